// Open files of hosted descriptor tables, the descriptor-table part of the
// seam, and what a file leads to: dentry, inode, file system, permissions.
#include "kernel/hosted/files.h"

#include <cstring>
#include <map>
#include <mutex>

#include "kernel/hosted/chardev.h"
#include "kernel/hosted/process.h"
#include "kernel/hosted/socket.h"

namespace hosted {
namespace {

// The OpenFile behind a kernel-side object: the back pointer it keeps there
// while it lives (hosted/chardev.h).
template <typename T>
const OpenFile* owner(const T* object) {
  // Null when no OpenFile stands behind the object, as for a device file, so each caller needs a
  // fallback.
  return object->open_file.load(std::memory_order_acquire);
}

// Carries over only what the executable model holds; device number, mode, created mark and no_sb
// are read from the FileSetup through the back pointer. may_write is set so that
// kern_file_inode_permission does not refuse writes.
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

// The body runs before exe_ is destroyed, so file() and sb() still lead to live objects while the
// pointers are cleared.
OpenFile::~OpenFile() {
  // The file may outlive us through other references: it stops leading here.
  file()->open_file.store(nullptr, std::memory_order_release);
  kern_file_inode(file())->open_file.store(nullptr, std::memory_order_release);
  sb()->open_file.store(nullptr, std::memory_order_release);
}

void fd_install(kern_task* task, int fd, const FileSetup& setup) {
  // The null second member is the slot's socket: a file installed this way has none.
  fd_install_slot(task, fd, {std::make_shared<OpenFile>(setup), nullptr});
}

void fd_install_pipe(kern_task* task, int read_fd, int write_fd, uint64_t ino) {
  // The ends are two OpenFiles with the same inode number and path. Their modes replace the
  // default 0x3, leaving one end read-only and the other write-only.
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
  // The count is a snapshot: other holders can take or drop references once the lock is released.
  return it == task->files->fds.end() ? 0 : file_refs(it->second.file->file());
}

}  // namespace hosted

using namespace hosted;

namespace {

// Executable files from the kernel-side objects: the back pointers the
// ExeFile keeps in its file and inodes (hosted/chardev.h).
const ExeFile* exe_of(const kern_file* file) { return file->exe.load(std::memory_order_acquire); }

struct InodeOwner {
  const ExeFile* exe;
  bool upper;
};

// Braced initialisers run left to right, so the acquire load of exe comes before the plain read of
// exe_upper.
InodeOwner inode_of(const kern_inode* inode) {
  return {inode->exe.load(std::memory_order_acquire), inode->exe_upper};
}

constexpr int kCapFowner = 3;

// kern_files_struct is only an opaque name for FdTable. The const goes because even readers of the
// table must be able to lock its mutex.
FdTable* table(const kern_files_struct* files) {
  return reinterpret_cast<FdTable*>(const_cast<kern_files_struct*>(files));
}

}  // namespace

extern "C" {

kern_files_struct* kern_task_files(const kern_task* task) {
  // Null for a task without a table. No reference is taken, so the task must keep its table while
  // the pointer is in use.
  return reinterpret_cast<kern_files_struct*>(task->files.get());
}

// The mutex is not recursive: while holding it, a caller must not use kern_fget or fd_file_refs on
// the same table, as both lock it again.
void kern_files_lock(kern_files_struct* files) { table(files)->mu.lock(); }
void kern_files_unlock(kern_files_struct* files) { table(files)->mu.unlock(); }
unsigned int kern_files_max_fds(const kern_files_struct* files) { return table(files)->max_fds; }

// Neither locks nor takes a reference. Callers hold kern_files_lock across the call and for as
// long as they use the file, since replacing the slot may drop it.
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
  // The reference is taken before the table lock is released; otherwise the descriptor could be
  // closed in between and the file freed. The caller returns it with kern_fput.
  file_get(f);
  return f;
}

uint32_t kern_file_f_mode(const kern_file* file) {
  const OpenFile* o = owner(file);
  // A file without an OpenFile, such as an opened device node, gets its mode from its access
  // flags: readable and writable together give 0x3.
  if (!o) return (file->readable ? 0x1u : 0u) | (file->writable ? 0x2u : 0u);
  return o->setup().f_mode | (o->setup().created ? KERN_FMODE_CREATED : 0u);
}

kern_super_block* kern_inode_sb(const kern_inode* inode) {
  const OpenFile* o = owner(inode);
  // Null both for an inode without an OpenFile and for one set up with no_sb, so callers must
  // check before asking for the device number.
  return o && !o->setup().no_sb ? const_cast<OpenFile*>(o)->sb() : nullptr;
}

uint32_t kern_sb_dev(const kern_super_block* sb) {
  const OpenFile* o = owner(sb);
  return o ? o->setup().dev : 0;
}

kern_file* kern_get_mm_exe_file(kern_mm* mm) {
  if (!mm->exe) return nullptr;
  kern_file* f = mm->exe->file();
  // The caller owns this reference and drops it with kern_fput.
  file_get(f);
  return f;
}

void kern_fput(kern_file* file) { file_put(file); }

// A coarse model: a file without an ExeFile is refused whatever the mask, and otherwise only the
// write bit matters.
int kern_file_inode_permission(const kern_file* file, int mask) {
  const ExeFile* exe = exe_of(file);
  if (!exe) return -KERN_EACCES;
  if ((mask & KERN_MAY_WRITE) && !exe->setup().may_write) return -KERN_EACCES;
  return 0;
}

int kern_file_inode_owner_or_capable(const kern_file* file) {
  const ExeFile* exe = exe_of(file);
  if (!exe) return 0;
  // The check is against the current task's credentials, not those of whoever opened the file.
  // Either a matching euid or bit 3 of the effective set is enough.
  const kern_cred* cred = model(current_task()).cred.get();
  return cred->euid == exe->setup().owner || ((cred->cap_effective >> kCapFowner) & 1);
}

kern_dentry* kern_file_dentry(const kern_file* file) {
  const ExeFile* exe = exe_of(file);
  return exe ? const_cast<ExeFile*>(exe)->dentry() : nullptr;
}

const char* kern_d_path(const kern_file* file, char* buf, int buflen) {
  const ExeFile* exe = exe_of(file);
  if (!exe || exe->setup().path_fails) return nullptr;
  const std::string& path = exe->setup().path;
  // buflen is tested first because a negative value cast to size_t would look huge. The
  // terminating NUL counts, so a 9-character path needs 10 bytes.
  if (buflen < 1 || path.size() + 1 > size_t(buflen)) return nullptr;  // ENAMETOOLONG
  // The path is placed at the end of buf, as the kernel's d_path does, so callers must use the
  // returned pointer and not buf. For "/tmp/file" and buflen 16, p is buf + 6 and the NUL lands in
  // buf[15].
  char* p = buf + buflen - path.size() - 1;
  memcpy(p, path.c_str(), path.size() + 1);
  return p;
}

int kern_dentry_is_root(const kern_dentry* dentry) { return dentry->is_root; }
const char* kern_dentry_name(const kern_dentry* dentry) { return dentry->name.c_str(); }
kern_inode* kern_d_inode(const kern_dentry* dentry) { return dentry->inode; }
kern_super_block* kern_dentry_sb(const kern_dentry* dentry) { return dentry->sb; }
unsigned long kern_sb_magic(const kern_super_block* sb) { return sb->magic; }
kern_dentry* kern_ovl_dentry_upper(const kern_dentry* dentry) { return dentry->ovl_upper; }

uint64_t kern_inode_ino(const kern_inode* inode) {
  const InodeOwner o = inode_of(inode);
  if (!o.exe) return 0;
  // An overlay file's two inodes lead to the same ExeFile; the upper flag decides which of its
  // numbers is reported. An inode without an ExeFile reads as 0.
  return o.upper ? o.exe->setup().upper_ino : o.exe->setup().ino;
}

void kern_inode_get_ctime(const kern_inode* inode, int64_t* sec, long* nsec) {
  // Unlike the inode number, the times do not depend on the upper flag: both inodes of an overlay
  // file report the same ones, and an inode without an ExeFile reports zero.
  const InodeOwner o = inode_of(inode);
  *sec = o.exe ? o.exe->setup().ctime_sec : 0;
  *nsec = o.exe ? o.exe->setup().ctime_nsec : 0;
}

void kern_inode_get_mtime(const kern_inode* inode, int64_t* sec, long* nsec) {
  const InodeOwner o = inode_of(inode);
  *sec = o.exe ? o.exe->setup().mtime_sec : 0;
  *nsec = o.exe ? o.exe->setup().mtime_nsec : 0;
}

}  // extern "C"
