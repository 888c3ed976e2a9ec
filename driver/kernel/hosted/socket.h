// Hosted descriptor tables and sockets: enough of them for the module to
// find the socket behind a descriptor, its family and its ports. The files
// behind descriptors are hosted/files.h's.
//
// A table belongs to a task (threads may share one). Each socket is
// reference counted: the table holds one reference per descriptor, every
// kern_sockfd_lookup another until kern_sockfd_put.
#pragma once

#include <atomic>
#include <memory>
#include <string>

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
  // and the connected peer, which holds no reference on it.
  uint8_t unix_addr[128] = {};
  uint32_t unix_addr_len = 0;
  kern_sock* unix_peer = nullptr;
  uint32_t ack_backlog = 0;
  uint32_t max_ack_backlog = 0;
};

struct kern_socket {
  int type;     // SOCK_STREAM, SOCK_DGRAM, ...
  bool has_sk;  // a socket without its protocol object has none
  kern_sock sk;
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

struct SocketSpec {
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
void fd_install_socket(kern_task* task, int fd, const SocketSpec& spec);
// Installs a descriptor that is not a socket (a default file; see
// hosted/files.h for files of one's own).
void fd_install_file(kern_task* task, int fd);
void fd_close(kern_task* task, int fd);
// References held on the socket behind fd (the table's included), 0 if none.
int socket_refs(kern_task* task, int fd);
// The protocol-level socket behind fd, or null; its address is the
// identity unix-domain tuples carry.
kern_sock* socket_sk(kern_task* task, int fd);
// Connects the unix-domain sockets behind fd1 and fd2 to each other.
void unix_connect_pair(kern_task* task, int fd1, int fd2);

// For hosted/files.cpp: the task's table (created when it has none), and
// installing a slot at fd, replacing what fd held.
FdTable& fd_table_of(kern_task* task);
void fd_install_slot(kern_task* task, int fd, FdTable::Slot slot);

}  // namespace hosted
