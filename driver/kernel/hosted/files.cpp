// Open files of hosted descriptor tables and the descriptor-table part of
// the seam.
#include "kernel/hosted/files.h"

#include <map>
#include <mutex>

#include "kernel/hosted/chardev.h"
#include "kernel/hosted/socket.h"

namespace hosted {
namespace {

// The OpenFile behind a kernel-side object: the back pointer it keeps there
// while it lives (hosted/chardev.h).
template <typename T>
const OpenFile* owner(const T* object) {
  return object->open_file.load(std::memory_order_acquire);
}

ExeSetup exe_setup(const FileSetup& f) {
  ExeSetup e;
  e.path = f.path;
  e.path_fails = f.path_fails;
  e.ino = f.ino;
  e.layer = f.layer;
  e.may_write = true;
  return e;
}

}  // namespace

FileSetup pipe_file(uint64_t ino) {
  FileSetup f;
  f.path = "pipe:[" + std::to_string(ino) + "]";
  f.dev = KERN_MKDEV(0, 13);  // pipefs
  f.ino = ino;
  return f;
}

FileSetup anon_inode_file(const std::string& kind, uint64_t ino) {
  FileSetup f;
  f.path = "anon_inode:[" + kind + "]";
  f.dev = KERN_MKDEV(0, 14);  // anon_inodefs
  f.ino = ino;
  return f;
}

FileSetup socket_file(uint64_t ino) {
  FileSetup f;
  f.path = "socket:[" + std::to_string(ino) + "]";
  f.dev = KERN_MKDEV(0, 8);  // sockfs
  f.ino = ino;
  return f;
}

OpenFile::OpenFile(const FileSetup& setup) : setup_(setup), exe_(exe_setup(setup)) {
  // Release: pairs with owner()'s acquire load.
  file()->open_file.store(this, std::memory_order_release);
  kern_file_inode(file())->open_file.store(this, std::memory_order_release);
  sb()->open_file.store(this, std::memory_order_release);
}

OpenFile::~OpenFile() {
  // The file may outlive us through other references: it stops leading here.
  file()->open_file.store(nullptr, std::memory_order_release);
  kern_file_inode(file())->open_file.store(nullptr, std::memory_order_release);
  sb()->open_file.store(nullptr, std::memory_order_release);
}

void fd_install(kern_task* task, int fd, const FileSetup& setup) {
  fd_install_slot(task, fd, {std::make_shared<OpenFile>(setup), nullptr});
}

void fd_install_pipe(kern_task* task, int read_fd, int write_fd, uint64_t ino) {
  FileSetup r = pipe_file(ino);
  r.f_mode = 0x1;
  FileSetup w = pipe_file(ino);
  w.f_mode = 0x2;
  fd_install(task, read_fd, r);
  fd_install(task, write_fd, w);
}

unsigned fd_capacity(kern_task* task) {
  FdTable& t = fd_table_of(task);
  std::lock_guard<std::mutex> lock(t.mu);
  return t.max_fds;
}

int fd_file_refs(kern_task* task, int fd) {
  if (!task->files) return 0;
  std::lock_guard<std::mutex> lock(task->files->mu);
  auto it = task->files->fds.find(fd);
  return it == task->files->fds.end() ? 0 : file_refs(it->second.file->file());
}

}  // namespace hosted

using namespace hosted;

namespace {
FdTable* table(const kern_files_struct* files) {
  return reinterpret_cast<FdTable*>(const_cast<kern_files_struct*>(files));
}
}  // namespace

extern "C" {

void kern_files_lock(kern_files_struct* files) { table(files)->mu.lock(); }
void kern_files_unlock(kern_files_struct* files) { table(files)->mu.unlock(); }
unsigned int kern_files_max_fds(const kern_files_struct* files) { return table(files)->max_fds; }

kern_file* kern_files_fd(const kern_files_struct* files, unsigned int fd) {
  FdTable* t = table(files);
  auto it = t->fds.find(int(fd));
  return it == t->fds.end() ? nullptr : it->second.file->file();
}

kern_file* kern_fget(unsigned int fd) {
  kern_task* task = kern_current();
  if (!task->files) return nullptr;
  std::lock_guard<std::mutex> lock(task->files->mu);
  auto it = task->files->fds.find(int(fd));
  if (it == task->files->fds.end()) return nullptr;
  kern_file* f = it->second.file->file();
  file_get(f);
  return f;
}

uint32_t kern_file_f_mode(const kern_file* file) {
  const OpenFile* o = owner(file);
  if (!o) return (file->readable ? 0x1u : 0u) | (file->writable ? 0x2u : 0u);
  return o->setup().f_mode | (o->setup().created ? KERN_FMODE_CREATED : 0u);
}

kern_super_block* kern_inode_sb(const kern_inode* inode) {
  const OpenFile* o = owner(inode);
  return o && !o->setup().no_sb ? const_cast<OpenFile*>(o)->sb() : nullptr;
}

uint32_t kern_sb_dev(const kern_super_block* sb) {
  const OpenFile* o = owner(sb);
  return o ? o->setup().dev : 0;
}

}  // extern "C"
