// The thread table and the record filter (threads.h).
//
// What the records say about threads (docs/recording.md):
//   clone, fork, vfork, clone3 exit: in the child (res 0) tid, pid and ptid
//     are the child's own, comm and cgroups its own; in the parent (res > 0)
//     they describe the parent and res is the child's thread id.
//   execve, execveat exit with res 0: the thread, which now has the
//     process's id as its tid, runs a new program (comm, trusted_exepath,
//     cgroups); the process's other threads are gone.
//   procexit: the record's thread leaves.
//   switch: the record's thread leaves the CPU for next.
// The child's and the parent's clone exits come in either order; the
// child's own record wins, the parent's fills in what it leaves open.
#include "threads.h"

#include <fnmatch.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace quorl {

namespace {

const Value* value_at(const Event& ev, int8_t i) {
  if (i < 0 || uint32_t(i) >= ev.nparams) return nullptr;
  const Value& v = ev.params[i].value;
  return v.kind == ValueKind::Empty ? nullptr : &v;
}

bool get_int(const Event& ev, int8_t i, int64_t* out) {
  const Value* v = value_at(ev, i);
  if (!v || (v->kind != ValueKind::Signed && v->kind != ValueKind::Unsigned)) return false;
  *out = v->s64;
  return true;
}

std::string_view get_str(const Event& ev, int8_t i) {
  const Value* v = value_at(ev, i);
  if (!v || (v->kind != ValueKind::String && v->kind != ValueKind::Bytes)) return {};
  return v->str;
}

uint64_t get_bits(const Event& ev, int8_t i) {
  const Value* v = value_at(ev, i);
  return v && v->kind == ValueKind::Unsigned ? v->u64 : 0;
}

bool one_of(const char* name, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (strcmp(name, n) == 0) return true;
  return false;
}

// The cgroup a control-group list puts the thread in: "controller=path"
// entries, each ending in a NUL, "NA" for a path the kernel could not give.
// On the unified hierarchy a controller not enabled down to the thread's
// cgroup reports the nearest ancestor that has it, so the deepest path is
// the thread's own.
std::string_view cgroup_of(std::string_view list) {
  std::string_view best;
  size_t best_depth = 0;
  while (!list.empty()) {
    size_t end = list.find('\0');
    std::string_view entry = list.substr(0, end);
    list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
    size_t eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view path = entry.substr(eq + 1);
    if (path.empty() || path[0] != '/') continue;  // "NA"
    size_t depth = 0;
    for (char c : path) depth += c == '/';
    if (best.empty() || depth > best_depth || (depth == best_depth && path.size() > best.size())) {
      best = path;
      best_depth = depth;
    }
  }
  return best;
}

// Assigns without allocating when the capacity suffices; true when it changed.
bool assign(std::string& to, std::string_view from) {
  if (to == from) return false;
  to.assign(from.data(), from.size());
  return true;
}

uint64_t age(uint64_t a, uint64_t b) { return a > b ? a - b : b - a; }

bool has_glob(const std::string& pattern) {
  return pattern.find_first_of("*?[\\") != std::string::npos;
}

bool name_matches(const std::string& pattern, bool glob, const std::string& name) {
  // Without FNM_PATHNAME a "*" spans "/", so "/system.slice/*" takes a
  // whole subtree of cgroups.
  return glob ? fnmatch(pattern.c_str(), name.c_str(), 0) == 0 : pattern == name;
}

}  // namespace

// ---- Parameter layouts -----------------------------------------------------------

namespace {

// clang-format off
struct LayoutField {
  const char* name;
  int8_t ThreadEventLayout::*field;
};
constexpr LayoutField kLayoutFields[] = {
    {"res",             &ThreadEventLayout::res},
    {"tid",             &ThreadEventLayout::tid},
    {"pid",             &ThreadEventLayout::pid},
    {"ptid",            &ThreadEventLayout::ptid},
    {"comm",            &ThreadEventLayout::comm},
    {"exe",             &ThreadEventLayout::exe},
    {"trusted_exepath", &ThreadEventLayout::trusted_exe},
    {"filename",        &ThreadEventLayout::filename},
    {"cgroups",         &ThreadEventLayout::cgroups},
    {"flags",           &ThreadEventLayout::flags},
    {"next",            &ThreadEventLayout::next},
};
// clang-format on

}  // namespace

const ThreadEventLayout& ThreadEventLayouts::of(uint16_t type, const EventInfo* row) {
  // Sized once for every code (a stored schema may have more).
  if (type >= by_type_.size()) by_type_.resize(std::max<size_t>(size_t(type) + 1, PPM_EVENT_MAX));
  ThreadEventLayout& l = by_type_[type];
  if (l.info == row) return l;
  l = ThreadEventLayout{};
  l.info = row;
  if (!row) return l;
  const EventInfo& info = *row;
  for (uint32_t i = 0; i < info.nparams && i < PPM_MAX_EVENT_PARAMS; i++) {
    const ParamInfo& p = info.params[i];
    const int8_t at = int8_t(i);
    const char* n = p.name;
    for (const auto& [name, field] : kLayoutFields)
      if (strcmp(n, name) == 0) l.*field = at;
    if (strcmp(n, "flags") == 0) {
      if ((p.type == PTYPE_FLAG_BITS32 || p.type == PTYPE_FLAG_BITS16 ||
           p.type == PTYPE_FLAG_BITS8) &&
          p.info.names) {
        for (const NameValue* nv = p.info.names; nv->name; nv++) {
          if (strcmp(nv->name, "CLONE_THREAD") == 0) l.clone_thread = nv->value;
          if (strcmp(nv->name, "CLONE_PARENT") == 0) l.clone_parent = nv->value;
        }
      }
    }
  }
  const bool exit = (type & 1) != 0;  // Event::is_exit
  if (exit && l.res >= 0 && one_of(info.name, {"clone", "fork", "vfork", "clone3"})) {
    l.kind = ThreadEventLayout::Clone;
  } else if (exit && l.res >= 0 && one_of(info.name, {"execve", "execveat"})) {
    l.kind = ThreadEventLayout::Exec;
  } else if (strcmp(info.name, "procexit") == 0) {
    l.kind = ThreadEventLayout::ProcExit;
  } else if (strcmp(info.name, "switch") == 0 && l.next >= 0) {
    l.kind = ThreadEventLayout::Switch;
  }
  return l;
}

// ---- ThreadTable -------------------------------------------------------------------

bool ThreadTable::read_proc(int64_t tid, ThreadInfo* t) const {
  const std::string dir = proc_dir_ + "/" + std::to_string(tid);
  FILE* f = fopen((dir + "/status").c_str(), "re");
  if (!f) return false;
  char line[512];
  while (fgets(line, sizeof line, f)) {
    long long v;
    if (strncmp(line, "Name:\t", 6) == 0) {
      t->comm = line + 6;
      if (!t->comm.empty() && t->comm.back() == '\n') t->comm.pop_back();
    } else if (sscanf(line, "Tgid: %lld", &v) == 1) {
      t->pid = v;
    } else if (sscanf(line, "PPid: %lld", &v) == 1) {
      t->ppid = v;
    }
  }
  fclose(f);
  char buf[4096];
  ssize_t n = readlink((dir + "/exe").c_str(), buf, sizeof buf);
  if (n > 0) t->exe.assign(buf, size_t(n));
  if (FILE* c = fopen((dir + "/cgroup").c_str(), "re")) {
    while (fgets(buf, sizeof buf, c)) {
      if (strncmp(buf, "0::", 3) != 0) continue;
      t->cgroup = buf + 3;
      if (!t->cgroup.empty() && t->cgroup.back() == '\n') t->cgroup.pop_back();
      break;
    }
    fclose(c);
  }
  return true;
}

bool ThreadTable::look_up(int64_t tid, ThreadInfo* t) {
  if (lookup_) return lookup_(tid, t);
  if (proc_dir_.empty() || !read_proc(tid, t)) return false;
  if (lookups_) {
    lookups_->push_back(*t);
    lookups_->back().tid = tid;
  }
  return true;
}

void ThreadTable::seed(const std::vector<abi::ProcListEntry>& threads,
                       const std::string& proc_dir) {
  proc_dir_ = proc_dir;
  for (const abi::ProcListEntry& e : threads) {
    ThreadInfo t;
    t.tid = int64_t(e.pid);
    if (!proc_dir_.empty() && !read_proc(t.tid, &t)) continue;  // gone meanwhile
    add(t);
  }
}

void ThreadTable::set_pid(Entry& e, int64_t pid) {
  if (e.info.pid == pid) return;
  if (e.info.pid >= 0) {
    auto it = per_process_.find(e.info.pid);
    if (it != per_process_.end() && --it->second == 0) per_process_.erase(it);
  }
  e.info.pid = pid;
  if (pid >= 0) per_process_[pid]++;
}

void ThreadTable::add(const ThreadInfo& t) {
  Entry& e = threads_[t.tid];
  set_pid(e, t.pid);
  e.info.tid = t.tid;
  e.info.ppid = t.ppid;
  e.info.comm = t.comm;
  e.info.exe = t.exe;
  e.info.cgroup = t.cgroup;
  e.info.exited = false;
  e.clone_ts = 0;
  e.own = false;
  changed(e);
}

const ThreadInfo* ThreadTable::find(int64_t tid) const {
  auto it = threads_.find(tid);
  return it == threads_.end() ? nullptr : &it->second.info;
}

ThreadTable::Entry& ThreadTable::touch(int64_t tid) {
  auto [it, inserted] = threads_.try_emplace(tid);
  Entry& e = it->second;
  if (inserted) {
    e.info.tid = tid;
    // Met first in a record: its clone came before the capture or was lost.
    ThreadInfo t;
    if (tid > 0 && look_up(tid, &t)) {
      set_pid(e, t.pid);
      e.info.ppid = t.ppid;
      e.info.comm = std::move(t.comm);
      e.info.exe = std::move(t.exe);
      e.info.cgroup = std::move(t.cgroup);
    }
    changed(e);
  }
  return e;
}

void ThreadTable::erase(int64_t tid) {
  auto it = threads_.find(tid);
  if (it == threads_.end()) return;
  set_pid(it->second, -1);
  threads_.erase(it);
}

void ThreadTable::expire(uint64_t now) {
  while (exit_head_ < exits_.size()) {
    const Exit& x = exits_[exit_head_];
    if (now < x.ts || now - x.ts < kExitGraceNs) break;
    auto it = threads_.find(x.tid);
    // Unless the id came back since (a clone or exec of a new thread).
    if (it != threads_.end() && it->second.info.exited && it->second.exit_ts == x.ts) erase(x.tid);
    exit_head_++;
  }
  if (exit_head_ == exits_.size()) {
    exits_.clear();  // keeps its capacity
    exit_head_ = 0;
  } else if (exit_head_ >= 1024 && exit_head_ * 2 >= exits_.size()) {
    exits_.erase(exits_.begin(), exits_.begin() + ptrdiff_t(exit_head_));
    exit_head_ = 0;
  }
}

void ThreadTable::observe(const Event& ev) {
  expire(ev.ts);
  const ThreadEventLayout& l = layouts_.of(ev);
  switch (l.kind) {
    case ThreadEventLayout::Clone:
      on_clone(ev, l);
      break;
    case ThreadEventLayout::Exec:
      on_exec(ev, l);
      break;
    case ThreadEventLayout::ProcExit:
      on_exit(ev);
      break;
    case ThreadEventLayout::Switch: {
      touch(ev.tid);
      int64_t next;
      if (get_int(ev, l.next, &next) && next >= 0) touch(next);
      break;
    }
    case ThreadEventLayout::Other:
      touch(ev.tid);
      break;
  }
}

const ThreadInfo* ThreadTable::settled(uint64_t ts, int64_t tid, uint16_t type,
                                       const EventInfo* info) {
  if (layouts_.of(type, info).kind != ThreadEventLayout::Other) return nullptr;
  // expire(ts) would drop nothing.
  if (exit_head_ < exits_.size()) {
    const Exit& x = exits_[exit_head_];
    if (!(ts < x.ts || ts - x.ts < kExitGraceNs)) return nullptr;
  }
  // touch(tid) would find it.
  return find(tid);
}

// What a process-description record says of its own thread: ids, parent,
// comm and cgroup. True when anything changed.
bool ThreadTable::describe(Entry& e, const Event& ev, const ThreadEventLayout& l, int64_t tid) {
  bool changed = false;
  int64_t pid, ptid;
  if (get_int(ev, l.pid, &pid) && pid > 0 && pid != e.info.pid) {
    set_pid(e, pid);
    changed = true;
  }
  if (get_int(ev, l.ptid, &ptid) && ptid >= 0) {
    // ptid is a thread; the table keeps its process.
    int64_t ppid = ptid;
    if (ptid > 0) {
      const ThreadInfo* p = find(ptid);
      if (p && p->pid >= 0) ppid = p->pid;
    }
    if (ppid != e.info.ppid) {
      e.info.ppid = ppid;
      changed = true;
    }
  }
  e.info.tid = tid;
  std::string_view comm = get_str(ev, l.comm);
  if (!comm.empty()) changed |= assign(e.info.comm, comm);
  std::string_view cg = cgroup_of(get_str(ev, l.cgroups));
  if (!cg.empty()) changed |= assign(e.info.cgroup, cg);
  return changed;
}

void ThreadTable::on_clone(const Event& ev, const ThreadEventLayout& l) {
  int64_t res;
  if (!get_int(ev, l.res, &res) || res < 0) {
    touch(ev.tid);
    return;
  }
  const uint64_t flags = get_bits(ev, l.flags);
  if (res == 0) {
    // The child's own first record.
    int64_t tid = ev.tid;
    get_int(ev, l.tid, &tid);
    auto [it, inserted] = threads_.try_emplace(tid);
    Entry& e = it->second;
    const bool reused =
        !inserted && (e.info.exited || e.clone_ts == 0 || age(ev.ts, e.clone_ts) >= kExitGraceNs);
    if (reused) {
      // The id belonged to a thread that is gone; nothing of it carries over.
      e.info.comm.clear();
      e.info.exe.clear();
      e.info.cgroup.clear();
      e.info.ppid = -1;
    }
    describe(e, ev, l, tid);
    if (e.info.pid < 0) set_pid(e, tid);
    // The program is the one it was cloned from: its process's when it is a
    // thread, else its parent's (unless CLONE_PARENT made that another).
    const ThreadInfo* from = nullptr;
    if (e.info.pid != tid) {
      from = find(e.info.pid);
    } else if (!(flags & l.clone_parent) && e.info.ppid > 0) {
      from = find(e.info.ppid);
    }
    if (from && from != &e.info) {
      if (e.info.exe.empty()) e.info.exe = from->exe;
      if (e.info.cgroup.empty()) e.info.cgroup = from->cgroup;
      if (e.info.comm.empty()) e.info.comm = from->comm;
    }
    e.info.exited = false;
    e.clone_ts = ev.ts ? ev.ts : 1;
    e.own = true;
    changed(e);
    return;
  }
  // The parent's: it describes the parent, res is the child.
  int64_t tid = ev.tid;
  Entry& parent = touch(tid);
  if (describe(parent, ev, l, tid)) changed(parent);
  auto [it, inserted] = threads_.try_emplace(res);
  Entry& c = it->second;
  if (!inserted && c.own && !c.info.exited && age(ev.ts, c.clone_ts) < kExitGraceNs) {
    // Its own record came first and said more; fill in only the gaps.
    bool gaps = false;
    if (c.info.exe.empty() && !parent.info.exe.empty()) gaps |= assign(c.info.exe, parent.info.exe);
    if (c.info.cgroup.empty() && !parent.info.cgroup.empty())
      gaps |= assign(c.info.cgroup, parent.info.cgroup);
    if (gaps) changed(c);
    return;
  }
  const bool thread = (flags & l.clone_thread) != 0;
  c.info.tid = res;
  set_pid(c, thread ? parent.info.pid : res);
  c.info.ppid = (thread || (flags & l.clone_parent)) ? parent.info.ppid : parent.info.pid;
  c.info.comm = parent.info.comm;
  c.info.exe = parent.info.exe;
  c.info.cgroup = parent.info.cgroup;
  c.info.exited = false;
  c.clone_ts = ev.ts ? ev.ts : 1;
  c.own = false;
  changed(c);
}

void ThreadTable::on_exec(const Event& ev, const ThreadEventLayout& l) {
  int64_t res;
  if (!get_int(ev, l.res, &res) || res != 0) {
    touch(ev.tid);  // it failed: the old program goes on
    return;
  }
  int64_t tid = ev.tid;
  get_int(ev, l.tid, &tid);
  auto [it, inserted] = threads_.try_emplace(tid);
  Entry& e = it->second;
  describe(e, ev, l, tid);
  if (e.info.pid < 0) set_pid(e, tid);
  std::string_view exe = get_str(ev, l.trusted_exe);
  if (exe.empty()) exe = get_str(ev, l.filename);
  if (exe.empty()) exe = get_str(ev, l.exe);  // argv[0], the best there is
  assign(e.info.exe, exe);
  e.info.exited = false;
  changed(e);
  // The other threads of the process ended in the exec; the thread that ran
  // it, if it was not the leader, now has the leader's id.
  const int64_t pid = e.info.pid;
  auto n = per_process_.find(pid);
  if (n == per_process_.end() || n->second <= 1) return;
  scratch_.clear();
  for (const auto& [other, entry] : threads_)
    if (entry.info.pid == pid && other != tid) scratch_.push_back(other);
  for (int64_t other : scratch_) erase(other);
}

void ThreadTable::on_exit(const Event& ev) {
  Entry& e = touch(ev.tid);
  if (e.info.exited) return;
  e.info.exited = true;
  e.exit_ts = ev.ts;
  exits_.push_back({ev.ts, ev.tid});
}

void ThreadTable::each(const std::function<void(const ThreadInfo&)>& fn) const {
  for (const auto& [tid, e] : threads_) fn(e.info);
}

// ---- EventFilter -------------------------------------------------------------------

EventFilter::EventFilter(FilterOptions options) : options_(std::move(options)) {
  for (const std::string& c : options_.comms) comm_glob_.push_back(has_glob(c));
  for (const std::string& c : options_.cgroups) cgroup_glob_.push_back(has_glob(c));
}

bool EventFilter::active() const {
  return options_.selects() || (!options_.self && options_.self_pid >= 0);
}

bool EventFilter::is_self(int64_t tid, const ThreadInfo* t) const {
  if (options_.self || options_.self_pid < 0) return false;
  return tid == options_.self_pid || (t && t->pid == options_.self_pid);
}

bool EventFilter::matches(const ThreadInfo& t) {
  if (options_.comms.empty() && options_.cgroups.empty()) return false;
  auto [it, inserted] = verdicts_.try_emplace(t.tid, Verdict{0, false});
  if (!inserted && it->second.version == t.version) return it->second.match;
  bool match = false;
  for (size_t i = 0; !match && i < options_.comms.size(); i++)
    match = name_matches(options_.comms[i], comm_glob_[i], t.comm);
  for (size_t i = 0; !match && !t.cgroup.empty() && i < options_.cgroups.size(); i++)
    match = name_matches(options_.cgroups[i], cgroup_glob_[i], t.cgroup);
  it->second = Verdict{t.version, match};
  return match;
}

bool EventFilter::selected(int64_t tid, const ThreadInfo* t) {
  for (int64_t x : options_.tids)
    if (x == tid) return true;
  // A thread not known at all may still be a process's first thread.
  const int64_t pid = t && t->pid >= 0 ? t->pid : tid;
  for (int64_t x : options_.pids)
    if (x == pid) return true;
  return t && matches(*t);
}

bool EventFilter::shown(int64_t tid, const ThreadInfo* t) {
  if (selected(tid, t)) return true;
  if (followed_.empty()) return false;
  return followed_.count(t && t->pid >= 0 ? t->pid : tid) != 0;
}

void EventFilter::prime(const ThreadTable& threads) {
  primed_ = true;
  if (!options_.follow || !options_.selects()) return;
  // Descendants that were running before the capture: their clones came
  // before it, so the parent links seeded from /proc say whose they are.
  threads.each([&](const ThreadInfo& t) {
    if (t.pid < 0 || selected(t.tid, &t)) return;
    int64_t up = t.ppid;
    for (int depth = 0; up > 0 && depth < 64; depth++) {
      const ThreadInfo* p = threads.find(up);
      if (selected(up, p)) {
        followed_.insert(t.pid);
        return;
      }
      if (!p || p->ppid == up) return;
      up = p->ppid;
    }
  });
}

void EventFilter::follow_clone(const Event& ev, const ThreadEventLayout& l,
                               const ThreadTable& threads) {
  int64_t res;
  if (!get_int(ev, l.res, &res) || res < 0) return;
  const uint64_t flags = get_bits(ev, l.flags);
  if (flags & l.clone_thread) return;  // a thread: shown with its process
  if (res == 0) {
    // The child, maybe before its parent's record: ptid is the thread that
    // made it (but for CLONE_PARENT, whose parent's record decides).
    int64_t tid = ev.tid, pid = ev.tid, ptid = -1;
    get_int(ev, l.tid, &tid);
    get_int(ev, l.pid, &pid);
    if (pid != tid || !get_int(ev, l.ptid, &ptid) || ptid <= 0) return;
    if ((flags & l.clone_parent) == 0 && shown(ptid, threads.find(ptid))) followed_.insert(pid);
    return;
  }
  const ThreadInfo* child = threads.find(res);
  if (child && child->pid >= 0 && child->pid != res) return;
  // The parent knows: a process id that came back for a stranger's child
  // stops being followed here.
  if (shown(ev.tid, threads.find(ev.tid))) {
    followed_.insert(res);
  } else {
    followed_.erase(res);
  }
}

bool EventFilter::keep(const Event& ev, const ThreadTable& threads) {
  if (!primed_) prime(threads);
  const ThreadEventLayout& l = layouts_.of(ev);
  if (options_.follow && l.kind == ThreadEventLayout::Clone) follow_clone(ev, l, threads);
  const ThreadInfo* t = threads.find(ev.tid);
  if (is_self(ev.tid, t)) return false;
  int64_t next = -1;
  const ThreadInfo* n = nullptr;
  if (l.kind == ThreadEventLayout::Switch && get_int(ev, l.next, &next)) {
    n = threads.find(next);
    if (is_self(next, n)) return false;
  }
  if (!options_.selects()) return true;
  // Verdicts of threads long gone are dropped now and then.
  if (verdicts_.size() > 4 * threads.size() + 4096) verdicts_.clear();
  if (shown(ev.tid, t)) return true;
  return next >= 0 && shown(next, n);
}

// keep()'s steps for a record that is not a switch and not a followed clone.
bool EventFilter::keep_thread(int64_t tid, const ThreadInfo* t, const ThreadTable& threads) {
  if (!primed_) prime(threads);
  if (is_self(tid, t)) return false;
  if (!options_.selects()) return true;
  if (verdicts_.size() > 4 * threads.size() + 4096) verdicts_.clear();
  return shown(tid, t);
}

}  // namespace quorl
