// Hosted processes: task models, their builder, executable files and user
// namespaces. The seam functions that read them are in the files of their
// sections (family, creds, mm, resources, tty, files).
#include "kernel/hosted/process.h"

#include <cstdlib>
#include <cstring>
#include <list>

#include "kernel/hosted/pidns.h"
#include "kernel/hosted/socket.h"

namespace hosted {
namespace {

// Describes processes in two steps: a TaskBuilder gathers settings in a task and a draft
// TaskModel, and build() lays out memory, fills in defaults, links the task to its group and
// parent, and attaches the model. From then on model() is the way to that state. Threads share
// parts of a model through shared_ptr, so a setter either changes the part for the whole group or,
// for credentials and cgroups, first takes a private copy. child_of and thread_of replace much of
// the draft and would discard earlier settings.
std::mutex g_mu;  // models created on first use, user namespaces
std::list<kern_user_ns> g_user_namespaces;

std::shared_ptr<CgroupSet> root_cgroups() {
  auto set = std::make_shared<CgroupSet>();
  for (auto& c : set->of) c = std::make_shared<kern_cgroup>(kern_cgroup{"/", 0});
  return set;
}

// Copied field by field because the atomic reference count makes kern_cred non-copyable; the clone
// starts with a count of its own at 1.
std::shared_ptr<kern_cred> clone_cred(const kern_cred& c) {
  auto n = std::make_shared<kern_cred>();
  n->uid = c.uid;
  n->euid = c.euid;
  n->gid = c.gid;
  n->egid = c.egid;
  n->user_ns = c.user_ns;
  n->cap_inheritable = c.cap_inheritable;
  n->cap_permitted = c.cap_permitted;
  n->cap_effective = c.cap_effective;
  return n;
}

TaskModel default_model(kern_task* task) {
  TaskModel m;
  m.group = std::make_shared<ThreadGroup>();
  m.group->threads.push_back(task);
  m.mm = std::make_shared<kern_mm>();
  m.cred = std::make_shared<kern_cred>();
  m.cgroups = root_cgroups();
  return m;
}

std::string last_component(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Every task the hosted kernel makes (make_task, make_identity_task, the
// idle task) gets its model before another thread can see the task, so the
// accessors read it without a lock; the locked creation is for a task made
// some other way.
TaskModel& model(const kern_task* task) {
  // The cast allows the model to be attached on first use even through a const task.
  kern_task* t = const_cast<kern_task*>(task);
  if (t->model) return *t->model;
  std::lock_guard<std::mutex> lock(g_mu);
  // Checked again under the lock: another thread may have created the model since the first check,
  // and references to that one must stay valid.
  if (!t->model) t->model = std::make_shared<TaskModel>(default_model(t));
  return *t->model;
}

kern_task* init_task() {
  // Built once, on the first call, and released from its unique_ptr so that it is never destroyed;
  // parent chains may point to it until the program ends.
  static kern_task* idle = [] {
    kern_task* t = make_task(0, 0, "swapper/0").release();
    t->mm = nullptr;
    t->kthread = true;
    model(t).real_parent = t;  // its own parent, as in the kernel
    return t;
  }();
  return idle;
}

// ---- Executable files ----------------------------------------------------------

ExeSetup memfd_exe(const std::string& name) {
  ExeSetup s;
  s.path = "/memfd:" + name + " (deleted)";
  s.name = "memfd:" + name;
  s.dentry_is_root = true;
  s.sb_magic = kTmpfsMagic;
  return s;
}

ExeFile::ExeFile(const ExeSetup& setup) : setup_(setup), file_(new kern_file) {
  file_->readable = true;
  // An overlay layer overrides the configured magic: Layer::Lower with kExt4Magic still reports
  // kOverlayMagic. Only Layer::Upper gets an upper dentry below.
  sb_.magic = setup.layer == Layer::None ? setup.sb_magic : kOverlayMagic;
  dentry_.name = setup.name.empty() ? last_component(setup.path) : setup.name;
  dentry_.is_root = setup.dentry_is_root;
  // These point into this object itself, which is why ExeFile can be neither copied nor moved.
  dentry_.sb = &sb_;
  dentry_.inode = &file_->inode;
  if (setup.layer == Layer::Upper) {
    upper_.name = dentry_.name;
    upper_.inode = &upper_inode_;
    dentry_.ovl_upper = &upper_;
  }
  // Set before the pointers are published, so a reader arriving through this inode can tell it
  // from the file's own.
  upper_inode_.exe_upper = true;
  // Release: pairs with the seam's acquire loads (exe_of, inode_of).
  file_->exe.store(this, std::memory_order_release);
  file_->inode.exe.store(this, std::memory_order_release);
  upper_inode_.exe.store(this, std::memory_order_release);
}

ExeFile::~ExeFile() {
  // The file may outlive us through other references: it stops leading here.
  file_->exe.store(nullptr, std::memory_order_release);
  file_->inode.exe.store(nullptr, std::memory_order_release);
  upper_inode_.exe.store(nullptr, std::memory_order_release);
  // Our reference goes last, as the stores above still write into the file.
  file_put(file_);
}

int file_refs(const kern_file* file) { return file->refs.load(); }

// ---- Tasks ------------------------------------------------------------------------

TaskBuilder::TaskBuilder(int32_t pid) : task_(make_task(pid)) {
  m_.group = std::make_shared<ThreadGroup>();
  m_.mm = std::make_shared<kern_mm>();
  m_.cred = std::make_shared<kern_cred>();
  m_.cgroups = root_cgroups();
}

TaskBuilder& TaskBuilder::comm(const std::string& comm) {
  task_->comm = comm;
  return *this;
}

// The child gets its own copies, so later setters leave the parent alone. The copied kern_mm still
// shares the parent's ExeFile, and exe_set_ keeps build() from replacing it with a default.
TaskBuilder& TaskBuilder::child_of(kern_task* parent) {
  const TaskModel& p = model(parent);
  parent_ = parent;
  task_->comm = parent->comm;
  m_.real_parent = parent;
  m_.cred = clone_cred(*p.cred);
  m_.cgroups = std::make_shared<CgroupSet>(*p.cgroups);
  m_.group = std::make_shared<ThreadGroup>();
  m_.group->rlim_nofile = p.group->rlim_nofile;
  m_.group->tty = p.group->tty;
  // The child has a subreaper above it if its parent is one or has one. Being one is not
  // inherited, so is_child_subreaper stays false.
  m_.group->has_child_subreaper = p.group->has_child_subreaper || p.group->is_child_subreaper;
  m_.group->pgrp_leader =
      p.group->pgrp_leader ? p.group->pgrp_leader
                           : (p.group->threads.empty() ? parent : p.group->threads.front());
  m_.mm = std::make_shared<kern_mm>(*p.mm);
  m_.loginuid = p.loginuid;
  m_.pid_ns_for_children = p.pid_ns_for_children;
  exe_set_ = true;
  return *this;
}

// The parts are shared, not copied: pages(), exe(), nofile() or tty() called afterwards change the
// leader too, while ids(), caps() and cgroup() do not. parent_ stays null, so the thread is not
// listed among the real parent's children.
TaskBuilder& TaskBuilder::thread_of(kern_task* leader) {
  const TaskModel& l = model(leader);
  task_->tgid = leader->tgid;
  task_->comm = leader->comm;
  task_->mm = leader->mm;
  task_->identity_mm = leader->identity_mm;
  m_.group = l.group;
  m_.mm = l.mm;
  m_.cred = l.cred;
  m_.cgroups = l.cgroups;
  m_.real_parent = l.real_parent;
  m_.loginuid = l.loginuid;
  m_.pid_ns_for_children = l.pid_ns_for_children;
  exe_set_ = true;
  return *this;
}

TaskBuilder& TaskBuilder::args(const std::vector<std::string>& args) {
  std::string bytes;
  // {"a", "bc"} becomes the five bytes a, NUL, b, c, NUL, and the area ends at kArgBase + 5.
  for (const auto& a : args) bytes.append(a).push_back('\0');
  return arg_bytes(bytes);
}

TaskBuilder& TaskBuilder::env(const std::vector<std::string>& env) {
  std::string bytes;
  for (const auto& e : env) bytes.append(e).push_back('\0');
  env_bytes_ = bytes;
  has_env_ = true;
  return *this;
}

TaskBuilder& TaskBuilder::arg_bytes(const std::string& bytes) {
  arg_bytes_ = bytes;
  has_args_ = true;
  return *this;
}

// Bounds given here win over those from args() whatever the call order; the strings are still
// placed at kArgBase.
TaskBuilder& TaskBuilder::arg_area(uint64_t start, uint64_t end) {
  arg_area_ = {start, end};
  has_arg_area_ = true;
  return *this;
}

TaskBuilder& TaskBuilder::env_area(uint64_t start, uint64_t end) {
  env_area_ = {start, end};
  has_env_area_ = true;
  return *this;
}

kern_cred& TaskBuilder::own_cred() {
  // Copy on write: a thread still sharing its leader's credentials gets its own before the first
  // change.
  if (m_.cred.use_count() > 1) m_.cred = clone_cred(*m_.cred);
  return *m_.cred;
}

TaskBuilder& TaskBuilder::ids(uint32_t uid, uint32_t gid) {
  kern_cred& c = own_cred();
  c.uid = c.euid = uid;
  c.gid = c.egid = gid;
  return *this;
}

TaskBuilder& TaskBuilder::user_ns(kern_user_ns* ns) {
  own_cred().user_ns = ns;
  return *this;
}

TaskBuilder& TaskBuilder::caps(uint64_t inheritable, uint64_t permitted, uint64_t effective) {
  kern_cred& c = own_cred();
  c.cap_inheritable = inheritable;
  c.cap_permitted = permitted;
  c.cap_effective = effective;
  return *this;
}

TaskBuilder& TaskBuilder::loginuid(uint32_t uid) {
  m_.loginuid = uid;
  return *this;
}

TaskBuilder& TaskBuilder::pid_ns(kern_pid_ns* ns, const std::vector<int32_t>& tids,
                                 const std::vector<int32_t>& tgids) {
  task_set_ns_ids(task_.get(), ns, tids, tgids);
  return *this;
}

TaskBuilder& TaskBuilder::pid_ns_for_children(kern_pid_ns* ns) {
  m_.pid_ns_for_children = ns;
  return *this;
}

TaskBuilder& TaskBuilder::exe(const ExeSetup& setup) {
  m_.mm->exe = std::make_shared<ExeFile>(setup);
  exe_set_ = true;
  return *this;
}

TaskBuilder& TaskBuilder::no_exe() {
  m_.mm->exe = nullptr;
  exe_set_ = true;
  return *this;
}

TaskBuilder& TaskBuilder::tty(int major, int minor_start, int index) {
  auto t = std::make_shared<kern_tty>();
  t->own_driver = std::make_shared<kern_tty_driver>();
  t->own_driver->major = major;
  t->own_driver->minor_start = minor_start;
  // The driver pointer is a plain one; own_driver keeps its target alive as long as the terminal.
  t->driver = t->own_driver.get();
  t->index = index;
  m_.group->tty = t;
  return *this;
}

TaskBuilder& TaskBuilder::faults(uint64_t maj, uint64_t min) {
  m_.maj_flt = maj;
  m_.min_flt = min;
  return *this;
}

TaskBuilder& TaskBuilder::pages(unsigned long total, long file, long anon, long shmem, long swap) {
  m_.mm->total_vm = total;
  m_.mm->counters[KERN_MM_FILEPAGES] = file;
  m_.mm->counters[KERN_MM_ANONPAGES] = anon;
  m_.mm->counters[KERN_MM_SHMEMPAGES] = shmem;
  m_.mm->counters[KERN_MM_SWAPENTS] = swap;
  return *this;
}

TaskBuilder& TaskBuilder::nofile(uint64_t limit) {
  m_.group->rlim_nofile = limit;
  return *this;
}

TaskBuilder& TaskBuilder::start_time(uint64_t ns) {
  m_.start_time = ns;
  return *this;
}

CgroupSet& TaskBuilder::own_cgroups() {
  // Copies only the set of pointers. The setters below therefore replace a slot and leave the
  // kern_cgroup it pointed to unchanged, as other sets may share it.
  if (m_.cgroups.use_count() > 1) m_.cgroups = std::make_shared<CgroupSet>(*m_.cgroups);
  return *m_.cgroups;
}

TaskBuilder& TaskBuilder::cgroup(int index, const std::string& path) {
  // at() throws for an index outside 0 to 14; a negative one becomes a huge size_t and throws as
  // well.
  own_cgroups().of.at(size_t(index)) = std::make_shared<kern_cgroup>(kern_cgroup{path, 0});
  return *this;
}

TaskBuilder& TaskBuilder::cgroup_missing(int index) {
  own_cgroups().of.at(size_t(index)) = nullptr;
  return *this;
}

TaskBuilder& TaskBuilder::cgroup_fails(int index, int error) {
  own_cgroups().of.at(size_t(index)) = std::make_shared<kern_cgroup>(kern_cgroup{"", error});
  return *this;
}

TaskBuilder& TaskBuilder::files_of(kern_task* other) {
  // The table is created on the other task if it has none, so that both end up with the same one.
  if (!other->files) other->files = std::make_shared<FdTable>();
  task_->files = other->files;
  return *this;
}

TaskBuilder& TaskBuilder::kernel_thread() {
  task_->mm = nullptr;
  task_->kthread = true;
  return *this;
}

void TaskBuilder::place(uint64_t base, const std::string& bytes, uint64_t* start, uint64_t* end) {
  *start = base;
  *end = base + bytes.size();
  // The bounds are set even when nothing is written: empty bytes give start equal to end, and a
  // kernel thread has no memory to write to.
  if (bytes.empty() || !task_->mm) return;
  task_->mm->map(base, bytes.size());
  task_->mm->poke(base, bytes.data(), bytes.size());
}

std::unique_ptr<kern_task> TaskBuilder::build() {
  kern_mm& mm = *m_.mm;
  if (has_args_) place(kArgBase, arg_bytes_, &mm.arg_start, &mm.arg_end);
  if (has_env_) place(kEnvBase, env_bytes_, &mm.env_start, &mm.env_end);
  // Explicit bounds come after place() so that they overwrite the ones it computed.
  if (has_arg_area_) {
    mm.arg_start = arg_area_[0];
    mm.arg_end = arg_area_[1];
  }
  if (has_env_area_) {
    mm.env_start = env_area_[0];
    mm.env_end = env_area_[1];
  }
  // Left until build() because the default path uses the final command name: comm "sh" gives
  // /usr/bin/sh.
  if (!exe_set_) {
    ExeSetup setup;
    setup.path = "/usr/bin/" + task_->comm;
    mm.exe = std::make_shared<ExeFile>(setup);
  }
  if (!task_->files && task_->mm) task_->files = std::make_shared<FdTable>();
  // The group and the parent keep plain pointers, so the task must outlive walks over those lists.
  // Since threads are appended as they are built, the leader has to be built first.
  m_.group->threads.push_back(task_.get());
  if (parent_) model(parent_).children.push_back(task_.get());
  task_->model = std::make_shared<TaskModel>(m_);
  // The task leaves the builder here, so a builder can build only once.
  return std::move(task_);
}

// ---- Family, namespaces, credentials ----------------------------------------------

void set_child_subreaper(kern_task* task) {
  std::shared_ptr<ThreadGroup> group = model(task).group;
  group->is_child_subreaper = true;
  group->has_child_subreaper = true;
  // Starts from all threads of the group, because a child is listed under the thread that was
  // named as its parent. If 10 has child 20 and 20 has child 30, both are marked as having a
  // subreaper. Children built later get the mark in child_of.
  std::vector<kern_task*> todo(group->threads.begin(), group->threads.end());
  while (!todo.empty()) {
    kern_task* t = todo.back();
    todo.pop_back();
    for (kern_task* c : model(t).children) {
      model(c).group->has_child_subreaper = true;
      todo.push_back(c);
    }
  }
}

void task_exit(kern_task* task, int32_t exit_code) {
  TaskModel& m = model(task);
  m.exiting = true;
  m.exit_code = exit_code;
}

kern_user_ns* init_user_ns() {
  static kern_user_ns init;
  return &init;
}

kern_user_ns* userns_create(kern_user_ns* parent, std::vector<IdExtent> uid_map,
                            std::vector<IdExtent> gid_map) {
  std::lock_guard<std::mutex> lock(g_mu);
  // A list keeps earlier returned pointers valid as it grows. A null parent is replaced by the
  // initial namespace, so that a stored null marks only the initial one.
  g_user_namespaces.push_back(
      kern_user_ns{parent ? parent : init_user_ns(), std::move(uid_map), std::move(gid_map)});
  return &g_user_namespaces.back();
}

void tty_set_fault(kern_task* task, TtyFault where) {
  ThreadGroup& g = *model(task).group;
  // Each flag is assigned, not just set, so choosing one fault clears the others and None clears
  // them all. This flag belongs to the group, whereas the two below sit on the terminal and also
  // affect child processes that inherited it.
  g.tty_unreadable = where == TtyFault::Signal;
  if (g.tty) {
    g.tty->unreadable = where == TtyFault::Tty;
    if (g.tty->driver) g.tty->driver->unreadable = where == TtyFault::Driver;
  }
}

// Reads the credentials' own counter, not the shared_ptr count, so threads sharing them do not
// raise it.
int cred_refs(const kern_task* task) { return model(task).cred->refs.load(); }

void process_reset() {
  std::lock_guard<std::mutex> lock(g_mu);
  // Credentials that still name one of these namespaces are left with a dangling pointer, so their
  // tasks must not be used afterwards.
  g_user_namespaces.clear();
}

}  // namespace hosted

