// The timeline model (timeline.h): roles by event name, who each thread
// is, and the pairing of enters with exits.
#include "timeline.h"

#include <cstring>

#include "capfile.h"
#include "stored_schema.h"

namespace quorl {
namespace {

// A parameter by name, or null.
const Param* param(const Event& ev, const char* name) {
  // Names are compared in parameter order and the first match wins. The pointer leads into ev, so
  // it must not outlive the record.
  for (uint32_t i = 0; i < ev.nparams; i++)
    if (!strcmp(ev.params[i].info->name, name)) return &ev.params[i];
  return nullptr;
}

bool int_param(const Event& ev, const char* name, int64_t* out) {
  const Param* p = param(ev, name);
  // On failure *out is left as it was, and learn() counts on that: its -1 defaults survive a
  // missing or non-integer parameter. Unsigned values are read through the signed member too.
  if (!p || (p->value.kind != ValueKind::Signed && p->value.kind != ValueKind::Unsigned)) return false;
  *out = p->value.s64;
  return true;
}

bool str_param(const Event& ev, const char* name, std::string* out) {
  const Param* p = param(ev, name);
  if (!p || p->value.kind != ValueKind::String) return false;
  *out = std::string(p->value.str);
  return true;
}

// The first parameter, when it is the call's result.
bool result(const Event& ev, int64_t* out) {
  if (ev.nparams == 0) return false;
  const Param& p = ev.params[0];
  const uint32_t t = p.info->type;
  // Type and kind are both checked, so a call whose first parameter is something else yields no
  // result rather than a misleading number.
  if ((t != PTYPE_RESULT && t != PTYPE_FD && t != PTYPE_PID) || p.value.kind != ValueKind::Signed)
    return false;
  *out = p.value.s64;
  return true;
}

}  // namespace

// Gives each event code its role once, so that records need only an index. The named cases come
// before the EC_SYSCALL test, or clone and execve exits would end up as plain calls; their enters
// do fall through to it.
EventRoles::EventRoles(const EventTable& t) : role(t.count, Other) {
  for (uint32_t c = 0; c < t.count; c++) {
    const EventInfo& e = t.events[c];
    const char* n = e.name;
    // Exits have odd codes, each one above its enter; Pieces::add pairs by the same rule.
    const bool exit = c & 1;
    if (!strcmp(n, "switch")) {
      role[c] = Switch;
    } else if (!strcmp(n, "procexit")) {
      role[c] = ProcExit;
    } else if (!strcmp(n, "signaldeliver")) {
      role[c] = Signal;
    } else if (exit && (!strcmp(n, "clone") || !strcmp(n, "fork") || !strcmp(n, "vfork") ||
                        !strcmp(n, "clone3"))) {
      role[c] = ForkChild;  // the child's side when res is 0, else a call
    } else if (exit && (!strcmp(n, "execve") || !strcmp(n, "execveat"))) {
      role[c] = Exec;
    } else if (e.category & EC_SYSCALL) {
      role[c] = Call;
    }
  }
}

std::string params_json(const Event& ev) {
  std::string o = "{";
  for (uint32_t i = 0; i < ev.nparams; i++) {
    if (i) o += ',';
    o += '"';
    o += ev.params[i].info->name;  // identifiers: nothing to escape
    o += "\":";
    append_value_json(o, ev.params[i]);
  }
  return o + "}";
}

Timeline::Timeline(const FileReader& file) : roles_(file.schema().table()) {
  // The table at the start, then the one at the end for what it did not know.
  auto seed = [&](const std::vector<ThreadEntry>& table) {
    for (const ThreadEntry& t : table) {
      TimelineThread& th = thread(t.tid);
      // Only blanks are filled, so the first table to know something wins. learn() overwrites
      // instead, so what records say later outranks both tables.
      if (th.pid < 0) th.pid = t.pid;
      if (th.comm.empty()) th.comm = t.comm;
      if (t.pid < 0) continue;
      TimelineProcess& p = processes_[t.pid];
      p.pid = t.pid;
      // Only the thread whose tid equals the pid speaks for the process; another thread may carry
      // a name or parent of its own.
      if (t.pid == t.tid) {
        if (p.comm.empty()) p.comm = t.comm;
        if (p.ppid < 0) p.ppid = t.ppid;
      }
    }
  };
  seed(file.threads());
  if (const EndInfo* end = file.end()) seed(end->threads);
}

TimelineThread& Timeline::thread(int64_t tid) {
  TimelineThread& t = threads_[tid];
  t.tid = tid;
  return t;
}

// Takes records in capture order, since later names replace earlier ones and pid_of() answers from
// what has been learned so far. settle() comes after the last one.
void Timeline::learn(const Event& ev) {
  if (!first_ts_) first_ts_ = ev.ts;
  last_ts_ = std::max(last_ts_, ev.ts);
  TimelineThread& t = thread(ev.tid);
  // The count is tested before it is raised, so first_ts is set by the thread's first record
  // alone.
  if (!t.records++) t.first_ts = ev.ts;
  t.last_ts = ev.ts;
  const uint8_t role = ev.type < roles_.role.size() ? roles_.role[ev.type] : uint8_t(EventRoles::Other);
  int64_t res = -1, pid = -1, ptid = -1;
  std::string comm, exe;
  switch (role) {
    case EventRoles::ForkChild:
    case EventRoles::Exec: {
      // Either side of a fork and a successful exec say who the caller is.
      if (!result(ev, &res) || res < 0) break;
      int_param(ev, "pid", &pid);
      int_param(ev, "ptid", &ptid);
      // Without a comm parameter, exe stands in as the name; if both are missing, the name already
      // known is kept.
      if (!str_param(ev, "comm", &comm)) str_param(ev, "exe", &comm);
      str_param(ev, "exe", &exe);
      if (pid >= 0) t.pid = pid;
      if (!comm.empty()) t.comm = comm;
      if (pid < 0) break;
      TimelineProcess& p = processes_[pid];
      p.pid = pid;
      if (ev.tid == pid) {
        if (!comm.empty()) p.comm = comm;
        if (role == EventRoles::Exec && !exe.empty() && res == 0) p.exe = exe;
        // A fork returns 0 in the child and the child's id in the parent. If thread 100 forks 200,
        // the record with tid 200, res 0 and ptid 100 sets the start and parent of process 200,
        // while the one with tid 100 and res 200 only refreshes the name of 100.
        if (role == EventRoles::ForkChild && res == 0) {
          p.start_ts = ev.ts;
          // ptid is the parent thread; its process is the parent.
          if (ptid >= 0) p.ppid = pid_of(ptid);
        }
      }
      break;
    }
    case EventRoles::ProcExit: {
      const int64_t p = pid_of(ev.tid);
      auto it = processes_.find(p);
      // The end of a thread other than the leader does not end the process, and a process not yet
      // known is not created here.
      if (it != processes_.end() && p == ev.tid) {
        it->second.exit_ts = ev.ts;
        int64_t status = 0;
        if (int_param(ev, "status", &status)) it->second.exit_status = status;
      }
      break;
    }
    default: break;
  }
}

// Builds the process lists once learning is over. It appends to p.threads, so a second call would
// list the tids twice.
void Timeline::settle() {
  if (auto it = threads_.find(0); it != threads_.end() && it->second.comm.empty()) it->second.comm = "idle";
  for (auto& [tid, t] : threads_) {
    // A thread whose process was never learned is filed as a process of its own, under its tid.
    const int64_t pid = t.pid >= 0 ? t.pid : tid;
    TimelineProcess& p = processes_[pid];
    p.pid = pid;
    if (p.comm.empty() && tid == pid) p.comm = t.comm;
    p.threads.push_back(tid);
  }
  // A process still unnamed borrows the name of its first named thread. This needs the thread
  // lists to be complete, hence the second pass.
  for (auto& [pid, p] : processes_)
    if (p.comm.empty())
      for (int64_t tid : p.threads)
        if (const auto it = threads_.find(tid); it != threads_.end() && !it->second.comm.empty()) {
          p.comm = it->second.comm;
          break;
        }
}

int64_t Timeline::pid_of(int64_t tid) const {
  const auto it = threads_.find(tid);
  return it != threads_.end() && it->second.pid >= 0 ? it->second.pid : tid;
}

std::string Timeline::thread_name(int64_t tid) const {
  const auto it = threads_.find(tid);
  if (it != threads_.end() && !it->second.comm.empty()) return it->second.comm;
  return tid == 0 ? "idle" : "tid " + std::to_string(tid);
}

// Turns a record into pieces, holding at most one open enter per thread in pending_. A call is
// emitted at its exit but carries its enter's time, so out is not ordered by ts: a call from 1000
// to 1500 follows a switch at 1200.
void Pieces::add(const Event& ev, unsigned cpu, std::vector<Piece>* out) {
  const uint8_t role = ev.type < roles_.role.size() ? roles_.role[ev.type] : uint8_t(EventRoles::Other);
  Piece p;
  p.tid = ev.tid;
  p.cpu = cpu;
  p.ts = ev.ts;
  p.name = ev.info->name;
  p.code = ev.type;
  int64_t res = 0;
  const bool is_exit = ev.is_exit();
  if (is_exit && result(ev, &res)) {
    p.has_res = true;
    p.res = res;
  }
  const bool call_like = role == EventRoles::Call ||
                         ((role == EventRoles::ForkChild || role == EventRoles::Exec) && is_exit);
  if (call_like && !is_exit) {
    // An enter waits for its exit; one already waiting never got one.
    auto it = pending_.find(ev.tid);
    if (it != pending_.end()) out->push_back(std::move(it->second));
    p.kind = Piece::Call;
    p.has_enter = true;
    if (want_args_) p.enter_args = params_json(ev);
    pending_[ev.tid] = std::move(p);
    return;
  }
  if (call_like) {
    p.kind = Piece::Call;
    if (role == EventRoles::ForkChild && p.has_res && res == 0) p.kind = Piece::ForkChild;
    if (role == EventRoles::Exec && p.has_res && res == 0) p.kind = Piece::Exec;
    p.has_exit = true;
    if (want_args_) p.exit_args = params_json(ev);
    auto it = pending_.find(ev.tid);
    if (it != pending_.end()) {
      Piece& enter = it->second;
      // Enter code 10 at 1000 and exit code 11 at 1500 give one piece with ts 1000 and dur 500.
      // The time test keeps the subtraction from wrapping when the exit is stamped earlier.
      if (enter.code + 1 == ev.type && enter.ts <= ev.ts) {
        p.paired = true;
        p.has_enter = true;
        p.dur = ev.ts - enter.ts;
        p.ts = enter.ts;
        p.enter_args = std::move(enter.enter_args);
      } else {
        // An enter of another call goes out alone, ahead of this exit, which then stays unpaired
        // with its own time.
        out->push_back(std::move(enter));
      }
      // The enter is spent whether it matched or not; the reference to it is dead from here on.
      pending_.erase(it);
    }
    out->push_back(std::move(p));
    return;
  }
  switch (role) {
    case EventRoles::Switch: {
      p.kind = Piece::Switch;
      int64_t next;
      // next is read only when the parameter was found; otherwise next_tid keeps its default.
      if (int_param(ev, "next", &next)) p.next_tid = next;
      break;
    }
    case EventRoles::ProcExit: p.kind = Piece::ProcExit; break;
    case EventRoles::Signal: p.kind = Piece::Signal; break;
    default: p.kind = Piece::Other; break;
  }
  if (want_args_) (is_exit ? p.exit_args : p.enter_args) = params_json(ev);
  p.has_enter = !is_exit;
  p.has_exit = is_exit;
  out->push_back(std::move(p));
}

// Call after the last record: calls still open then have an enter but no exit or duration, and
// would otherwise be lost. Clearing pending_ keeps a second call from emitting them again.
void Pieces::finish(std::vector<Piece>* out) {
  for (auto& [tid, p] : pending_) out->push_back(std::move(p));
  pending_.clear();
}

}  // namespace quorl
