// Hosted open files behind descriptors: what the descriptor fillers read of
// a file (its path, device and inode numbers, open flags, the created mark,
// the overlay layer) and the seam functions that read a task's descriptor
// table slot by slot.
//
//   kern_task --files--> FdTable (hosted/socket.h, shared by threads)
//                          fd -> Slot { OpenFile (every descriptor),
//                                       kern_socket (sockets only) }
//   OpenFile -> kern_file with dentry, super block and inode (the
//               executable-file model of hosted/process.h, so d_path, the
//               inode number and the overlay layer read as for an exe)
//
// The table holds one file reference per descriptor; kern_fget takes
// another until kern_fput.
#pragma once

#include <memory>
#include <string>

#include "kernel/hosted/process.h"

namespace hosted {

struct FileSetup {
  std::string path = "/tmp/file";  // what d_path resolves
  bool path_fails = false;
  uint32_t dev = KERN_MKDEV(8, 1);  // s_dev of its file system
  bool no_sb = false;               // the inode has no super block
  uint64_t ino = 1000;
  Layer layer = Layer::None;  // not None: an overlay file system
  bool created = false;       // the open that made it created the file
  uint32_t f_mode = 0x3;      // FMODE_READ | FMODE_WRITE; KERN_FMODE_CREATED added
};

// A pipe end, an anonymous-inode file ("anon_inode:[eventfd]" and the
// like) and a socket's file, as the kernel names them.
FileSetup pipe_file(uint64_t ino);
FileSetup anon_inode_file(const std::string& kind, uint64_t ino);
FileSetup socket_file(uint64_t ino);

class OpenFile {
 public:
  explicit OpenFile(const FileSetup& setup);
  ~OpenFile();
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  kern_file* file() const { return exe_.file(); }
  const FileSetup& setup() const { return setup_; }
  kern_super_block* sb() { return kern_dentry_sb(exe_.dentry()); }

 private:
  FileSetup setup_;
  ExeFile exe_;
};

// Installs a file at fd (replacing what fd held) in the task's table,
// creating the table when the task has none; the capacity grows to hold fd.
void fd_install(kern_task* task, int fd, const FileSetup& setup);
// Both ends of a pipe sharing one inode.
void fd_install_pipe(kern_task* task, int read_fd, int write_fd, uint64_t ino);
// The table's capacity (max_fds); fds at or above it are not looked up.
unsigned fd_capacity(kern_task* task);
// References held on the file behind fd (the table's included), 0 if none.
int fd_file_refs(kern_task* task, int fd);

}  // namespace hosted
