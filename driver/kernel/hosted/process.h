// Hosted processes: what the kernel keeps about a task beyond its ids and
// memory, for the process-description part of the seam.
//
//   kern_task --model--> TaskModel (per thread)
//                          group ----> ThreadGroup (shared by the threads:
//                          |           thread list, subreaper marks, limits,
//                          |           terminal, process-group leader)
//                          mm -------> kern_mm (shared with CLONE_VM: argument
//                          |           and environment areas, page counters,
//                          |           executable file)
//                          cred -----> kern_cred (ids, user namespace, caps)
//                          cgroups --> CgroupSet (one cgroup per controller)
//
// Whether a task has an address space at all is kern_task::mm (null for
// kernel threads); kern_mm only holds its figures. A task built without a
// model gets a default one on first use: a one-thread group, root
// credentials in the initial user namespace, empty areas, every cgroup "/".
//
// Pid namespaces and per-namespace ids are the pid table's (hosted/pidns.h);
// this file adds each namespace's child reaper and a task's namespace for
// children.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "kernel/hosted/chardev.h"
#include "kernel/hosted/hosted.h"

namespace hosted {

// One line of a user namespace's uid_map or gid_map: ids first .. first +
// count - 1 of the namespace are the kernel's lower_first .. (already in
// the initial namespace's terms, as the kernel stores them).
struct IdExtent {
  uint32_t first;
  uint32_t lower_first;
  uint32_t count;
};

}  // namespace hosted

struct kern_user_ns {
  kern_user_ns* parent = nullptr;  // null: the initial namespace
  std::vector<hosted::IdExtent> uid_map;
  std::vector<hosted::IdExtent> gid_map;
};

struct kern_cred {
  uint32_t uid = 0, euid = 0;  // kernel-internal values
  uint32_t gid = 0, egid = 0;
  kern_user_ns* user_ns = nullptr;  // null: the initial namespace
  uint64_t cap_inheritable = 0;
  uint64_t cap_permitted = 0;
  uint64_t cap_effective = 0;
  std::atomic<int> refs{1};
};

namespace hosted {
class ExeFile;
}

struct kern_mm {
  uint64_t arg_start = 0, arg_end = 0;
  uint64_t env_start = 0, env_end = 0;
  unsigned long total_vm = 0;
  long counters[4] = {};  // KERN_MM_*
  std::shared_ptr<hosted::ExeFile> exe;
};

struct kern_cgroup {
  std::string path;  // kernfs path, "/" for the root
  int error = 0;     // non-zero: the path cannot be produced (negated errno)
};

struct kern_tty_driver {
  int major = 0;
  int minor_start = 0;
  bool unreadable = false;  // reads of it fault
};

struct kern_tty {
  int index = 0;
  kern_tty_driver* driver = nullptr;
  bool unreadable = false;
  std::shared_ptr<kern_tty_driver> own_driver;
};

struct kern_super_block {
  unsigned long magic = 0;
  std::atomic<const hosted::OpenFile*> open_file{nullptr};  // as kern_inode's (hosted/chardev.h)
};

struct kern_dentry {
  std::string name;
  bool is_root = false;  // its own parent
  kern_super_block* sb = nullptr;
  kern_inode* inode = nullptr;
  kern_dentry* ovl_upper = nullptr;  // overlay: the upper-layer dentry
};

struct kern_bprm {
  std::string filename;
};

namespace hosted {

constexpr int kCgroupControllers = 15;
constexpr unsigned long kOverlayMagic = 0x794c7630;
constexpr unsigned long kExt4Magic = 0xef53;
constexpr unsigned long kTmpfsMagic = 0x01021994;
constexpr uint32_t kInvalidId = 0xffffffff;

struct CgroupSet {
  // null: the css set has no state for that controller
  std::array<std::shared_ptr<kern_cgroup>, kCgroupControllers> of;
};

struct ThreadGroup {
  std::vector<kern_task*> threads;  // thread-list order, leader first
  bool is_child_subreaper = false;
  bool has_child_subreaper = false;
  uint64_t rlim_nofile = 1024;
  std::shared_ptr<kern_tty> tty;  // controlling terminal, null if none
  bool tty_unreadable = false;    // reading the terminal pointer faults
  kern_task* pgrp_leader = nullptr;  // null: the group's first thread
};

struct TaskModel {
  std::shared_ptr<ThreadGroup> group;
  std::shared_ptr<kern_mm> mm;
  std::shared_ptr<kern_cred> cred;
  std::shared_ptr<CgroupSet> cgroups;
  kern_task* real_parent = nullptr;
  std::vector<kern_task*> children;
  int32_t exit_code = 0;
  bool exiting = false;
  uint64_t maj_flt = 0, min_flt = 0;
  uint32_t loginuid = kInvalidId;
  uint64_t start_time = 0;
  kern_pid_ns* pid_ns_for_children = nullptr;  // null: the active namespace
  bool no_nsproxy = false;
};

// ---- Executable files ----------------------------------------------------------

enum class Layer { None, Upper, Lower };

struct ExeSetup {
  std::string path = "/usr/bin/task";  // what d_path resolves
  bool path_fails = false;
  std::string name;  // dentry name; empty: the path's last component
  bool dentry_is_root = false;
  unsigned long sb_magic = kExt4Magic;
  Layer layer = Layer::None;  // not None: an overlay file system
  uint64_t upper_ino = 77;    // inode number of the upper-layer inode
  uint64_t ino = 4242;
  int64_t ctime_sec = 1700000000;
  long ctime_nsec = 1;
  int64_t mtime_sec = 1600000000;
  long mtime_nsec = 2;
  uint32_t owner = 0;  // kernel-internal uid
  bool may_write = false;  // inode_permission for writing grants it
};

// An executable run from a memfd created with this name.
ExeSetup memfd_exe(const std::string& name);

// An open executable file (a kern_file the address space holds a
// reference on) with its dentry, super block and inode.
class ExeFile {
 public:
  explicit ExeFile(const ExeSetup& setup);
  ~ExeFile();
  ExeFile(const ExeFile&) = delete;
  ExeFile& operator=(const ExeFile&) = delete;
  kern_file* file() const { return file_; }
  const ExeSetup& setup() const { return setup_; }
  kern_dentry* dentry() { return &dentry_; }

 private:
  ExeSetup setup_;
  kern_file* file_;
  kern_super_block sb_;
  kern_dentry dentry_;
  kern_dentry upper_;
  kern_inode upper_inode_{};
};

// References on the file (the address space's own included).
int file_refs(const kern_file* file);

// ---- Tasks ------------------------------------------------------------------------

// Where the builder places argument and environment strings.
constexpr uint64_t kArgBase = 0x7ffe00000000ull;
constexpr uint64_t kEnvBase = 0x7ffe00400000ull;

class TaskBuilder {
 public:
  explicit TaskBuilder(int32_t pid);
  TaskBuilder& comm(const std::string& comm);
  // A new process of parent (call it first): command name, real parent,
  // credentials (with their user namespace), cgroups, limits, terminal,
  // process group, subreaper ancestry, namespace for children, executable
  // and area figures come from the parent. Its pages are not copied: what
  // it has is read through the parent until it runs. Ids in pid namespaces
  // below the initial one are the caller's to give (pid_ns).
  TaskBuilder& child_of(kern_task* parent);
  // A new thread of leader's group (call it first): tgid, command name,
  // thread group, address space, credentials and cgroups are shared; the
  // real parent is the leader's.
  TaskBuilder& thread_of(kern_task* leader);
  // Argument or environment strings, each with its NUL, placed in the
  // task's memory (at build) at kArgBase and kEnvBase; the area spans them
  // exactly.
  TaskBuilder& args(const std::vector<std::string>& args);
  TaskBuilder& env(const std::vector<std::string>& env);
  // Raw area contents (no NULs added) and raw area bounds.
  TaskBuilder& arg_bytes(const std::string& bytes);
  TaskBuilder& arg_area(uint64_t start, uint64_t end);
  TaskBuilder& env_area(uint64_t start, uint64_t end);
  TaskBuilder& ids(uint32_t uid, uint32_t gid);  // real and effective
  TaskBuilder& user_ns(kern_user_ns* ns);
  TaskBuilder& caps(uint64_t inheritable, uint64_t permitted, uint64_t effective);
  TaskBuilder& loginuid(uint32_t uid);
  // Ids in ns and the namespaces between it and the initial one,
  // outermost first.
  TaskBuilder& pid_ns(kern_pid_ns* ns, const std::vector<int32_t>& tids,
                      const std::vector<int32_t>& tgids);
  TaskBuilder& pid_ns_for_children(kern_pid_ns* ns);
  TaskBuilder& exe(const ExeSetup& setup);
  TaskBuilder& no_exe();
  TaskBuilder& tty(int major, int minor_start, int index);
  TaskBuilder& faults(uint64_t maj, uint64_t min);
  // Page counts: total mapped, then the file, anon, shmem and swap counters.
  TaskBuilder& pages(unsigned long total, long file, long anon, long shmem, long swap);
  TaskBuilder& nofile(uint64_t limit);
  TaskBuilder& start_time(uint64_t ns);
  TaskBuilder& cgroup(int index, const std::string& path);
  TaskBuilder& cgroup_missing(int index);            // no state for it
  TaskBuilder& cgroup_fails(int index, int error);  // kernfs path fails
  // Shares other's descriptor table; without it, a task with an address
  // space gets one of its own.
  TaskBuilder& files_of(kern_task* other);
  TaskBuilder& kernel_thread();             // no address space
  std::unique_ptr<kern_task> build();

 private:
  kern_cred& own_cred();
  CgroupSet& own_cgroups();
  void place(uint64_t base, const std::string& bytes, uint64_t* start, uint64_t* end);
  std::unique_ptr<kern_task> task_;
  TaskModel m_;
  kern_task* parent_ = nullptr;
  bool exe_set_ = false;  // else a default one named after comm
  bool has_args_ = false, has_env_ = false;
  std::string arg_bytes_, env_bytes_;
  bool has_arg_area_ = false, has_env_area_ = false;
  std::array<uint64_t, 2> arg_area_{}, env_area_{};
};

// The task's model, created with defaults on first use.
TaskModel& model(const kern_task* task);

// The idle task of CPU 0, the end of every real-parent chain (its own real
// parent).
kern_task* init_task();

// Marks the task's thread group as a child subreaper; descendants that
// exist now learn that they have one, as prctl does.
void set_child_subreaper(kern_task* task);
// do_exit up to the tracepoint: PF_EXITING and the exit code.
void task_exit(kern_task* task, int32_t exit_code);
// Makes task the namespace's child reaper (init task); null clears it.
void pidns_set_child_reaper(kern_pid_ns* ns, kern_task* task);
// A user namespace below parent (null: the initial one); lives until
// process_reset.
kern_user_ns* userns_create(kern_user_ns* parent, std::vector<IdExtent> uid_map,
                            std::vector<IdExtent> gid_map);
kern_user_ns* init_user_ns();
// The controlling terminal's reads fault at the given object.
enum class TtyFault { None, Signal, Tty, Driver };
void tty_set_fault(kern_task* task, TtyFault where);
// Credential references held (1 when only the task holds them).
int cred_refs(const kern_task* task);

// Forgets child reapers and user namespaces (between tests).
void process_reset();

}  // namespace hosted
