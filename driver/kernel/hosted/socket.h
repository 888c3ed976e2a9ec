// Hosted descriptor tables and sockets: enough of them for the module to
// find the socket behind a descriptor, its family and its ports. The files
// behind descriptors are hosted/files.h's.
//
// A table belongs to a task (threads may share one). Two reference counts,
// as in the kernel:
//   kern_socket (the file side)  the table's reference per descriptor and
//                                one per kern_sockfd_lookup; the last put
//                                releases the socket: it drops the peer it
//                                points to and its own kern_sock.
//   kern_sock (sk_refcnt)        the socket's own reference, one per
//                                Unix-domain peer pointing at it, one per
//                                kern_unix_peer_get; the last put frees it.
// A Unix-domain socket's peer is read and replaced under the socket's state
// lock. A freed kern_sock stays allocated and marked until socket_reset
// (a quarantine, as KASAN keeps freed objects), so a read of one through
// the seam is recorded as a fault instead of going unseen.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kernel/hosted/hosted.h"

struct kern_sock {
  uint16_t family;
  uint16_t local_port;  // host byte order
  uint16_t peer_port;   // 0 when not connected
  // Addresses in network order; IPv4 uses the first four bytes.
  uint8_t rcv_saddr[16] = {};  // bound address (0: wildcard)
  uint8_t saddr[16] = {};      // source address in use
  uint8_t daddr[16] = {};      // connected peer
  // Unix-domain: the address stored at bind time (unix_addr_len 0: none)
  // and the connected peer, which holds a reference on it; the peer is
  // read and replaced under state_lock (unix_state_lock).
  uint8_t unix_addr[128] = {};
  uint32_t unix_addr_len = 0;
  kern_sock* unix_peer = nullptr;
  std::mutex state_lock;
  uint32_t ack_backlog = 0;
  uint32_t max_ack_backlog = 0;
  std::atomic<int> refs{1};  // sk_refcnt
  std::atomic<bool> freed{false};
};

struct kern_socket {
  int type;     // SOCK_STREAM, SOCK_DGRAM, ...
  bool has_sk;  // a socket without its protocol object has none
  kern_sock* sk = new kern_sock;  // holds one reference on it
  std::atomic<int> refs{1};
};

namespace hosted {

class OpenFile;  // hosted/files.h

struct FdTable {
  // Every open descriptor has its file; a socket's also has its socket.
  struct Slot {
    std::shared_ptr<OpenFile> file;
    kern_socket* sock = nullptr;
  };
  std::mutex mu;  // the table's spin lock
  std::map<int, Slot> fds;
  unsigned max_fds = 64;  // capacity; grows (doubling) to hold every fd
  ~FdTable();
};

struct SocketSetup {
  uint16_t family = KERN_AF_INET;
  int type = 1;  // SOCK_STREAM
  uint16_t local_port = 0;
  uint16_t peer_port = 0;
  bool has_sk = true;
  // Addresses as bytes in network order (IPv4: four bytes); shorter
  // strings are zero-padded.
  std::string bound_addr;  // the receive address bound to (empty: wildcard)
  std::string src_addr;    // the source address in use
  std::string peer_addr;
  // Unix-domain: the path bound to (a leading NUL for an abstract name);
  // unix_bound false: no address at all.
  std::string unix_path;
  bool unix_bound = false;
  uint32_t ack_backlog = 0;
  uint32_t max_ack_backlog = 0;
};

// Installs a socket (or replaces what fd held) in the task's table,
// creating the table when the task has none.
void fd_install_socket(kern_task* task, int fd, const SocketSetup& setup);
// Installs a descriptor that is not a socket (a default file; see
// hosted/files.h for files of one's own).
void fd_install_file(kern_task* task, int fd);
void fd_close(kern_task* task, int fd);
// References held on the socket behind fd (the table's included), 0 if none.
int socket_refs(kern_task* task, int fd);
// The protocol-level socket behind fd, or null; unix-domain tuples carry a
// keyed hash of its address.
kern_sock* socket_sk(kern_task* task, int fd);
// Connects the unix-domain sockets behind fd1 and fd2 to each other, as
// socketpair does.
void unix_connect_pair(kern_task* task, int fd1, int fd2);
// Connects the unix-domain socket behind fd to the one behind peer_fd
// (peer_fd < 0: disconnects it), as a datagram connect does: the old peer
// is dropped after the new one is in place.
void unix_connect(kern_task* task, int fd, int peer_fd);
// References held on the kern_sock behind fd (sk_refcnt), 0 if none.
int sock_refs(kern_task* task, int fd);
// Whether sk's last reference is gone (it is kept in quarantine).
bool sock_freed(const kern_sock* sk);
// The seam functions that read a freed kern_sock, in order, since the last
// socket_reset.
std::vector<std::string> sock_faults();
// Runs fn(sk) at the start of every kern_unix_addr, before the copy, with
// no lock held: the moment another CPU may change the socket (null: none).
void set_unix_addr_hook(std::function<void(const kern_sock*)> fn);
// Frees the quarantined sockets, forgets the faults and the hook.
void socket_reset();

// For hosted/files.cpp: the task's table (created when it has none), and
// installing a slot at fd, replacing what fd held.
FdTable& fd_table_of(kern_task* task);
void fd_install_slot(kern_task* task, int fd, FdTable::Slot slot);

}  // namespace hosted
