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

#include "kernel/hosted/hosted.h"

struct kern_sock {
  uint16_t family;
  uint16_t local_port;  // host byte order
  uint16_t peer_port;   // 0 when not connected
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

// For hosted/files.cpp: the task's table (created when it has none), and
// installing a slot at fd, replacing what fd held.
FdTable& fd_table_of(kern_task* task);
void fd_install_slot(kern_task* task, int fd, FdTable::Slot slot);

}  // namespace hosted
