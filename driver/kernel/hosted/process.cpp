// Hosted processes: task models, their builder, executable files, and the
// process-description functions of the seam.
#include "kernel/hosted/process.h"

#include <cstdlib>
#include <cstring>
#include <list>
#include <map>

#include "kernel/hosted/pidns.h"
#include "kernel/hosted/socket.h"

namespace hosted {
namespace {

std::mutex g_mu;  // models created on first use, reapers, user namespaces
std::map<const kern_pid_ns*, kern_task*> g_reapers;
std::list<kern_user_ns> g_user_namespaces;

// Executable files from the kernel-side objects: the back pointers the
// ExeFile keeps in its file and inodes (hosted/chardev.h).
const ExeFile* exe_of(const kern_file* file) { return file->exe.load(std::memory_order_acquire); }

struct InodeOwner {
  const ExeFile* exe;
  bool upper;
};

InodeOwner inode_of(const kern_inode* inode) {
  return {inode->exe.load(std::memory_order_acquire), inode->exe_upper};
}

std::shared_ptr<CgroupSet> root_cgroups() {
  auto set = std::make_shared<CgroupSet>();
  for (auto& c : set->of) c = std::make_shared<kern_cgroup>(kern_cgroup{"/", 0});
  return set;
}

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

uint32_t map_up(const kern_user_ns* ns, const std::vector<IdExtent>& map, uint32_t id) {
  if (id == kInvalidId) return kInvalidId;
  if (ns == nullptr || ns->parent == nullptr) return id;
  for (const IdExtent& e : map)
    if (id >= e.lower_first && id - e.lower_first < e.count) return e.first + (id - e.lower_first);
  return kInvalidId;
}

constexpr uint32_t kOverflowId = 65534;
constexpr int kCapFowner = 3;

}  // namespace

// Every task the hosted kernel makes (make_task, make_identity_task, the
// idle task) gets its model before another thread can see the task, so the
// accessors read it without a lock; the locked creation is for a task made
// some other way.
TaskModel& model(const kern_task* task) {
  kern_task* t = const_cast<kern_task*>(task);
  if (t->model) return *t->model;
  std::lock_guard<std::mutex> lock(g_mu);
  if (!t->model) t->model = std::make_shared<TaskModel>(default_model(t));
  return *t->model;
}

kern_task* init_task() {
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
  sb_.magic = setup.layer == Layer::None ? setup.sb_magic : kOverlayMagic;
  dentry_.name = setup.name.empty() ? last_component(setup.path) : setup.name;
  dentry_.is_root = setup.dentry_is_root;
  dentry_.sb = &sb_;
  dentry_.inode = &file_->inode;
  if (setup.layer == Layer::Upper) {
    upper_.name = dentry_.name;
    upper_.inode = &upper_inode_;
    dentry_.ovl_upper = &upper_;
  }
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
  if (m_.cgroups.use_count() > 1) m_.cgroups = std::make_shared<CgroupSet>(*m_.cgroups);
  return *m_.cgroups;
}

TaskBuilder& TaskBuilder::cgroup(int index, const std::string& path) {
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
  if (bytes.empty() || !task_->mm) return;
  task_->mm->map(base, bytes.size());
  task_->mm->poke(base, bytes.data(), bytes.size());
}

std::unique_ptr<kern_task> TaskBuilder::build() {
  kern_mm& mm = *m_.mm;
  if (has_args_) place(kArgBase, arg_bytes_, &mm.arg_start, &mm.arg_end);
  if (has_env_) place(kEnvBase, env_bytes_, &mm.env_start, &mm.env_end);
  if (has_arg_area_) {
    mm.arg_start = arg_area_[0];
    mm.arg_end = arg_area_[1];
  }
  if (has_env_area_) {
    mm.env_start = env_area_[0];
    mm.env_end = env_area_[1];
  }
  if (!exe_set_) {
    ExeSetup setup;
    setup.path = "/usr/bin/" + task_->comm;
    mm.exe = std::make_shared<ExeFile>(setup);
  }
  if (!task_->files && task_->mm) task_->files = std::make_shared<FdTable>();
  m_.group->threads.push_back(task_.get());
  if (parent_) model(parent_).children.push_back(task_.get());
  task_->model = std::make_shared<TaskModel>(m_);
  return std::move(task_);
}

// ---- Family, namespaces, credentials ----------------------------------------------

void set_child_subreaper(kern_task* task) {
  std::shared_ptr<ThreadGroup> group = model(task).group;
  group->is_child_subreaper = true;
  group->has_child_subreaper = true;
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

void pidns_set_child_reaper(kern_pid_ns* ns, kern_task* task) {
  std::lock_guard<std::mutex> lock(g_mu);
  if (!ns) ns = init_pid_ns();
  if (task)
    g_reapers[ns] = task;
  else
    g_reapers.erase(ns);
}

kern_user_ns* init_user_ns() {
  static kern_user_ns init;
  return &init;
}

kern_user_ns* userns_create(kern_user_ns* parent, std::vector<IdExtent> uid_map,
                            std::vector<IdExtent> gid_map) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_user_namespaces.push_back(
      kern_user_ns{parent ? parent : init_user_ns(), std::move(uid_map), std::move(gid_map)});
  return &g_user_namespaces.back();
}

void tty_set_fault(kern_task* task, TtyFault where) {
  ThreadGroup& g = *model(task).group;
  g.tty_unreadable = where == TtyFault::Signal;
  if (g.tty) {
    g.tty->unreadable = where == TtyFault::Tty;
    if (g.tty->driver) g.tty->driver->unreadable = where == TtyFault::Driver;
  }
}

int cred_refs(const kern_task* task) { return model(task).cred->refs.load(); }

void process_reset() {
  std::lock_guard<std::mutex> lock(g_mu);
  g_reapers.clear();
  g_user_namespaces.clear();
}

}  // namespace hosted

using namespace hosted;

extern "C" {

// ---- Family and life cycle ----------------------------------------------------------

kern_task* kern_task_real_parent(kern_task* task) { return model(task).real_parent; }

int kern_task_has_children(const kern_task* task) { return !model(task).children.empty(); }

kern_task* kern_task_first_thread(kern_task* task) {
  const auto& threads = model(task).group->threads;
  return threads.empty() ? task : threads.front();
}

kern_task* kern_next_thread(kern_task* t) {
  const auto& threads = model(t).group->threads;
  for (size_t i = 0; i + 1 < threads.size(); i++)
    if (threads[i] == t) return threads[i + 1];
  return nullptr;
}

int kern_task_is_exiting(const kern_task* task) { return model(task).exiting; }
int32_t kern_task_exit_code(const kern_task* task) { return model(task).exit_code; }
int kern_task_is_child_subreaper(const kern_task* task) {
  return model(task).group->is_child_subreaper;
}
int kern_task_has_child_subreaper(const kern_task* task) {
  return model(task).group->has_child_subreaper;
}
int kern_task_is_init_task(const kern_task* task) { return task == init_task(); }
uint64_t kern_task_start_time(const kern_task* task) { return model(task).start_time; }

void kern_get_task_comm(char buf[16], const kern_task* task) {
  memset(buf, 0, 16);
  memcpy(buf, task->comm.data(), std::min<size_t>(task->comm.size(), 15));
}

kern_files_struct* kern_task_files(const kern_task* task) {
  return reinterpret_cast<kern_files_struct*>(task->files.get());
}

// ---- Limits and counters --------------------------------------------------------------

uint64_t kern_task_rlimit(const kern_task* task, unsigned int resource) {
  if (resource == KERN_RLIMIT_NOFILE) return model(task).group->rlim_nofile;
  return ~0ull;  // RLIM_INFINITY
}
uint64_t kern_task_maj_flt(const kern_task* task) { return model(task).maj_flt; }
uint64_t kern_task_min_flt(const kern_task* task) { return model(task).min_flt; }

// ---- Pid namespaces ---------------------------------------------------------------------

kern_pid_ns* kern_init_pid_ns(void) { return init_pid_ns(); }

kern_pid_ns* kern_task_active_pid_ns(kern_task* task) {
  return task->ns_ids.empty() ? init_pid_ns() : task->ns_ids.back().ns;
}

kern_pid_ns* kern_task_pid_ns_for_children(kern_task* task) {
  const TaskModel& m = model(task);
  if (m.no_nsproxy) return nullptr;
  return m.pid_ns_for_children ? m.pid_ns_for_children : kern_task_active_pid_ns(task);
}

unsigned int kern_pid_ns_level(const kern_pid_ns* ns) { return ns->level; }

kern_task* kern_pid_ns_child_reaper(const kern_pid_ns* ns) {
  std::lock_guard<std::mutex> lock(g_mu);
  auto it = g_reapers.find(ns);
  return it == g_reapers.end() ? nullptr : it->second;
}

int32_t kern_task_pgrp_nr_ns(kern_task* task, kern_pid_ns* ns) {
  const ThreadGroup& g = *model(task).group;
  kern_task* leader = g.pgrp_leader ? g.pgrp_leader
                                    : (g.threads.empty() ? task : g.threads.front());
  return kern_task_pid_nr_ns(leader, KERN_PIDTYPE_TGID, ns);
}

// ---- Credentials ---------------------------------------------------------------------------

const kern_cred* kern_task_cred_rcu(kern_task* task) { return model(task).cred.get(); }

const kern_cred* kern_get_task_cred(kern_task* task) {
  kern_cred* c = model(task).cred.get();
  c->refs.fetch_add(1);
  return c;
}

void kern_put_cred(const kern_cred* cred) {
  if (const_cast<kern_cred*>(cred)->refs.fetch_sub(1) <= 1) abort();  // unbalanced put
}

uint32_t kern_cred_euid(const kern_cred* cred) { return cred->euid; }
uint32_t kern_cred_egid(const kern_cred* cred) { return cred->egid; }
kern_user_ns* kern_cred_user_ns(const kern_cred* cred) {
  return cred->user_ns ? cred->user_ns : init_user_ns();
}
uint64_t kern_cred_cap_inheritable(const kern_cred* cred) { return cred->cap_inheritable; }
uint64_t kern_cred_cap_permitted(const kern_cred* cred) { return cred->cap_permitted; }
uint64_t kern_cred_cap_effective(const kern_cred* cred) { return cred->cap_effective; }

uint32_t kern_from_kuid(const kern_user_ns* ns, uint32_t kuid) {
  return map_up(ns, ns ? ns->uid_map : std::vector<IdExtent>{}, kuid);
}
uint32_t kern_from_kuid_munged(const kern_user_ns* ns, uint32_t kuid) {
  uint32_t id = kern_from_kuid(ns, kuid);
  return id == kInvalidId ? kOverflowId : id;
}
uint32_t kern_from_kgid_munged(const kern_user_ns* ns, uint32_t kgid) {
  uint32_t id = map_up(ns, ns ? ns->gid_map : std::vector<IdExtent>{}, kgid);
  return id == kInvalidId ? kOverflowId : id;
}

uint32_t kern_audit_get_loginuid(kern_task* task) { return model(task).loginuid; }

// ---- Address spaces --------------------------------------------------------------------------

kern_mm* kern_task_mm(const kern_task* task) {
  if (!task->mm && !task->identity_mm) return nullptr;
  return model(task).mm.get();
}
uint64_t kern_mm_arg_start(const kern_mm* mm) { return mm->arg_start; }
uint64_t kern_mm_arg_end(const kern_mm* mm) { return mm->arg_end; }
uint64_t kern_mm_env_start(const kern_mm* mm) { return mm->env_start; }
uint64_t kern_mm_env_end(const kern_mm* mm) { return mm->env_end; }
unsigned long kern_mm_total_vm(const kern_mm* mm) { return mm->total_vm; }
long kern_get_mm_counter(const kern_mm* mm, int member) {
  return member >= 0 && member < 4 ? mm->counters[member] : 0;
}

// ---- Control groups ----------------------------------------------------------------------------

kern_cgroup* kern_task_cgroup(kern_task* task, int index) {
  if (index < 0 || index >= kCgroupControllers) return nullptr;
  return model(task).cgroups->of[size_t(index)].get();
}

int kern_cgroup_path(const kern_cgroup* cgrp, char* buf, size_t buflen) {
  if (cgrp->error) return cgrp->error;
  size_t len = cgrp->path.size();
  if (buflen > 0) {
    size_t n = std::min(len, buflen - 1);
    memcpy(buf, cgrp->path.data(), n);
    buf[n] = '\0';
  }
  return int(len);
}

// ---- Controlling terminal ------------------------------------------------------------------------

int kern_task_tty_nofault(const kern_task* task, kern_tty** tty) {
  const ThreadGroup& g = *model(task).group;
  if (g.tty_unreadable) return -KERN_EFAULT;
  *tty = g.tty.get();
  return 0;
}

int kern_tty_index_nofault(const kern_tty* tty, int* index) {
  if (tty->unreadable) return -KERN_EFAULT;
  *index = tty->index;
  return 0;
}

int kern_tty_driver_nofault(const kern_tty* tty, kern_tty_driver** driver) {
  if (tty->unreadable) return -KERN_EFAULT;
  *driver = tty->driver;
  return 0;
}

int kern_tty_driver_major_nofault(const kern_tty_driver* driver, int* major) {
  if (driver->unreadable) return -KERN_EFAULT;
  *major = driver->major;
  return 0;
}

int kern_tty_driver_minor_start_nofault(const kern_tty_driver* driver, int* minor_start) {
  if (driver->unreadable) return -KERN_EFAULT;
  *minor_start = driver->minor_start;
  return 0;
}

// ---- Files, dentries, inodes ------------------------------------------------------------------------

kern_file* kern_get_mm_exe_file(kern_mm* mm) {
  if (!mm->exe) return nullptr;
  kern_file* f = mm->exe->file();
  file_get(f);
  return f;
}

void kern_fput(kern_file* file) { file_put(file); }

int kern_file_inode_permission(const kern_file* file, int mask) {
  const ExeFile* exe = exe_of(file);
  if (!exe) return -KERN_EACCES;
  if ((mask & KERN_MAY_WRITE) && !exe->setup().may_write) return -KERN_EACCES;
  return 0;
}

int kern_file_inode_owner_or_capable(const kern_file* file) {
  const ExeFile* exe = exe_of(file);
  if (!exe) return 0;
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
  if (buflen < 1 || path.size() + 1 > size_t(buflen)) return nullptr;  // ENAMETOOLONG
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
  return o.upper ? o.exe->setup().upper_ino : o.exe->setup().ino;
}

void kern_inode_get_ctime(const kern_inode* inode, int64_t* sec, long* nsec) {
  const InodeOwner o = inode_of(inode);
  *sec = o.exe ? o.exe->setup().ctime_sec : 0;
  *nsec = o.exe ? o.exe->setup().ctime_nsec : 0;
}

void kern_inode_get_mtime(const kern_inode* inode, int64_t* sec, long* nsec) {
  const InodeOwner o = inode_of(inode);
  *sec = o.exe ? o.exe->setup().mtime_sec : 0;
  *nsec = o.exe ? o.exe->setup().mtime_nsec : 0;
}

const char* kern_bprm_filename(const kern_bprm* bprm) { return bprm->filename.c_str(); }

}  // extern "C"
