// The thread table, the record filter and the launched command: synthetic
// records against a fake /proc, the demo's workload captured from the
// hosted kernel, and real fork and exec.
#include "threads.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "capfile.h"
#include "decoder_records.h"
#include "demo.h"
#include "launch.h"
#include "tables/name_tables.h"

using namespace quorl;
using namespace decoder_records;
namespace fs = std::filesystem;

namespace {

constexpr uint64_t kT0 = 1700000000000000000ull;
constexpr uint16_t kCloneX = 223, kClone3X = 335, kCloneV1X = 15, kExecveX = 293, kExecveatX = 331,
                   kProcExit = 186, kSwitch = 152, kReadX = 7;

uint32_t clone_flag(const char* name) {
  for (const NameValue* nv = clone_flags; nv->name; nv++)
    if (strcmp(nv->name, name) == 0) return nv->value;
  ADD_FAILURE() << "no clone flag " << name;
  return 0;
}

// The control-group list of a thread in cgroup path on the unified
// hierarchy, where cpuset is only enabled at the root.
Bytes cgroups_in(const std::string& path) {
  Bytes b;
  for (const char* c : {"cpuset", "cpu", "memory", "pids"}) {
    std::string e = std::string(c) + "=" + (strcmp(c, "cpuset") == 0 ? "/" : path);
    Bytes v = cstr(e);
    b.insert(b.end(), v.begin(), v.end());
  }
  Bytes na = cstr("rdma=NA");
  b.insert(b.end(), na.begin(), na.end());
  return b;
}

// Records laid out from the event table by parameter name (the others
// empty), decoded, and kept alive as long as the events that point into
// them.
class Records {
 public:
  const Event& make(uint16_t type, uint64_t ts, int64_t tid,
                    const std::map<std::string, Bytes>& values) {
    const EventInfo& info = g_event_info[type];
    RecordBuilder b(type, ts, tid);
    size_t used = 0;
    for (uint32_t i = 0; i < info.nparams; i++) {
      auto it = values.find(info.params[i].name);
      if (it == values.end()) {
        b.empty();
      } else {
        b.param(it->second);
        used++;
      }
    }
    EXPECT_EQ(used, values.size()) << "a parameter " << info.name << " does not have";
    bytes_.push_back(b.build());
    events_.emplace_back();
    DecodeError err;
    EXPECT_TRUE(decode_record(bytes_.back(), &events_.back(), &err)) << err.message;
    return events_.back();
  }

  // A process-description exit (clone family, execve) by the thread tid.
  const Event& proc(uint16_t type, uint64_t ts, int64_t res, int64_t tid, int64_t pid, int64_t ptid,
                    const std::string& comm, std::map<std::string, Bytes> more = {}) {
    more["res"] = s64(res);
    more["tid"] = s64(tid);
    more["pid"] = s64(pid);
    more["ptid"] = s64(ptid);
    if (!comm.empty()) more["comm"] = cstr(comm);
    return make(type, ts, tid, more);
  }
  const Event& procexit(uint64_t ts, int64_t tid) {
    return make(kProcExit, ts, tid, {{"status", s64(0)}, {"ret", s64(0)}});
  }
  const Event& sw(uint64_t ts, int64_t tid, int64_t next) {
    return make(kSwitch, ts, tid, {{"next", s64(next)}});
  }
  const Event& read(uint64_t ts, int64_t tid) { return make(kReadX, ts, tid, {{"res", s64(0)}}); }

 private:
  std::deque<Bytes> bytes_;
  std::deque<Event> events_;
};

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/quorl-threads-XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A /proc with the files the table reads, for one thread.
struct FakeThread {
  int64_t tid, tgid, ppid;
  std::string name;
  std::string exe;     // "": no exe link (a kernel thread's cannot be read)
  std::string cgroup;  // "": no unified line
};
void fake_proc(const fs::path& root, const std::vector<FakeThread>& threads) {
  for (const FakeThread& t : threads) {
    fs::path d = root / std::to_string(t.tid);
    fs::create_directories(d);
    std::ofstream(d / "status") << "Name:\t" << t.name
                                << "\nUmask:\t0022\nState:\tS (sleeping)\nTgid:\t" << t.tgid
                                << "\nNgid:\t0\nPid:\t" << t.tid << "\nPPid:\t" << t.ppid
                                << "\nTracerPid:\t0\n";
    if (!t.exe.empty()) fs::create_symlink(t.exe, d / "exe");
    std::ofstream c(d / "cgroup");
    c << "12:pids:/old-v1-path\n";
    if (!t.cgroup.empty()) c << "0::" << t.cgroup << "\n";
  }
}

std::vector<quorl::abi::ProcListEntry> proclist(std::initializer_list<int64_t> tids) {
  std::vector<quorl::abi::ProcListEntry> out;
  for (int64_t t : tids) out.push_back({uint64_t(t), 0, 0});
  return out;
}

ThreadInfo info(int64_t tid, int64_t pid, int64_t ppid, const std::string& comm,
                const std::string& exe = "", const std::string& cgroup = "") {
  ThreadInfo t;
  t.tid = tid;
  t.pid = pid;
  t.ppid = ppid;
  t.comm = comm;
  t.exe = exe;
  t.cgroup = cgroup;
  return t;
}

struct Want {
  int64_t tid, pid, ppid;
  std::string comm, exe, cgroup;
};
void expect_thread(const ThreadTable& table, const Want& w) {
  SCOPED_TRACE("thread " + std::to_string(w.tid));
  const ThreadInfo* t = table.find(w.tid);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->tid, w.tid);
  EXPECT_EQ(t->pid, w.pid);
  EXPECT_EQ(t->ppid, w.ppid);
  EXPECT_EQ(t->comm, w.comm);
  EXPECT_EQ(t->exe, w.exe);
  EXPECT_EQ(t->cgroup, w.cgroup);
}

}  // namespace

// ---- ThreadTable --------------------------------------------------------------------

TEST(ThreadTable, SeedsFromTheThreadListAndProc) {
  TempDir proc;
  fake_proc(proc.path(), {
                             {200, 200, 1, "make", "/usr/bin/make", "/user.slice/build.scope"},
                             {201, 200, 1, "make", "/usr/bin/make", "/user.slice/build.scope"},
                             {2, 2, 0, "kthreadd", "", ""},
                         });
  ThreadTable table;
  // 999 is listed but went away before its /proc entry was read.
  table.seed(proclist({200, 201, 2, 999}), proc.path().string());
  EXPECT_EQ(table.size(), 3u);
  expect_thread(table, {200, 200, 1, "make", "/usr/bin/make", "/user.slice/build.scope"});
  expect_thread(table, {201, 200, 1, "make", "/usr/bin/make", "/user.slice/build.scope"});
  expect_thread(table, {2, 2, 0, "kthreadd", "", ""});
  EXPECT_EQ(table.find(999), nullptr);

  // Without /proc: the ids alone.
  ThreadTable bare;
  bare.seed(proclist({200, 999}), "");
  EXPECT_EQ(bare.size(), 2u);
  expect_thread(bare, {999, -1, -1, "", "", ""});
}

// A thread first met in a record is looked up in /proc once; without it,
// its id is what the table knows. A switch teaches it the next thread too.
TEST(ThreadTable, LearnsThreadsMetInRecords) {
  TempDir proc;
  fake_proc(proc.path(), {{300, 300, 1, "sshd", "/usr/sbin/sshd", "/system.slice/ssh.service"}});
  Records r;
  ThreadTable table;
  table.seed({}, proc.path().string());
  table.observe(r.read(kT0, 300));
  expect_thread(table, {300, 300, 1, "sshd", "/usr/sbin/sshd", "/system.slice/ssh.service"});
  table.observe(r.sw(kT0 + 1, 300, 301));
  expect_thread(table, {301, -1, -1, "", "", ""});
  EXPECT_EQ(table.size(), 2u);
}

// The clone exits of the child and of the parent come in either order and
// give the same child, or the parent's alone gives what it can; the
// child's own record wins. CLONE_THREAD makes a thread of the parent's
// process, looked up by name in each version's parameter list.
TEST(ThreadTable, CloneExitsMakeTheChild) {
  const uint32_t kThread = clone_flag("CLONE_THREAD");
  enum Order { ParentOnly, ParentFirst, ChildFirst };
  struct Case {
    const char* what;
    uint16_t code;
    Order order;
    uint32_t flags;
    std::string child_cgroup;  // the child's record's
    Want want;
  };
  const std::string b = "/user.slice/b.scope", other = "/user.slice/other.scope";
  // clang-format off
  const std::vector<Case> cases = {
      {"fork, parent's only",     kCloneX,   ParentOnly,  0,       b,     {400, 400, 200, "make", "/usr/bin/make", b}},
      {"fork, parent's first",    kCloneX,   ParentFirst, 0,       b,     {400, 400, 200, "make", "/usr/bin/make", b}},
      {"fork, child's first",     kCloneX,   ChildFirst,  0,       b,     {400, 400, 200, "make", "/usr/bin/make", b}},
      {"clone3 into a cgroup, child's first",  kClone3X, ChildFirst,  0, other, {400, 400, 200, "make", "/usr/bin/make", other}},
      {"clone3 into a cgroup, parent's first", kClone3X, ParentFirst, 0, other, {400, 400, 200, "make", "/usr/bin/make", other}},
      {"thread, parent's only",   kCloneX,   ParentOnly,  kThread, b,     {400, 200, 1,   "make", "/usr/bin/make", b}},
      {"thread, parent's first",  kCloneX,   ParentFirst, kThread, b,     {400, 200, 1,   "make", "/usr/bin/make", b}},
      {"thread, child's first",   kClone3X,  ChildFirst,  kThread, b,     {400, 200, 1,   "make", "/usr/bin/make", b}},
      {"old clone, thread",       kCloneV1X, ParentOnly,  kThread, "",    {400, 200, 1,   "make", "/usr/bin/make", b}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Records r;
    ThreadTable table;
    table.add(info(200, 200, 1, "make", "/usr/bin/make", b));
    table.add(info(1, 1, 0, "init", "/sbin/init", "/"));
    const bool thread = c.flags != 0;
    const bool has_comm = c.code != kCloneV1X;  // the oldest clone exit has no comm nor cgroups
    auto more = [&](const std::string& cgroup) {
      std::map<std::string, Bytes> m = {{"flags", u32(c.flags)}};
      if (has_comm) m["cgroups"] = cgroups_in(cgroup);
      return m;
    };
    const int64_t child_pid = thread ? 200 : 400;
    const int64_t child_ptid = thread ? 1 : 200;
    const std::string comm = has_comm ? "make" : "";
    auto parent = [&] { table.observe(r.proc(c.code, kT0 + 10, 400, 200, 200, 1, comm, more(b))); };
    auto child = [&] {
      table.observe(
          r.proc(c.code, kT0 + 20, 0, 400, child_pid, child_ptid, comm, more(c.child_cgroup)));
    };
    if (c.order == ChildFirst) child();
    parent();
    if (c.order == ParentFirst) child();
    expect_thread(table, c.want);
    // The parent's record describes the parent, which stays as it was.
    expect_thread(table, {200, 200, 1, "make", "/usr/bin/make", b});
  }
}

// The parent's record alone (the child's may be lost): the child is its
// parent's copy, in its own process.
TEST(ThreadTable, ParentsRecordAloneMakesTheChild) {
  Records r;
  ThreadTable table;
  table.add(info(100, 100, 1, "sh", "/usr/bin/sh", "/demo"));
  table.observe(r.proc(kCloneX, kT0, 101, 100, 100, 1, "sh"));
  expect_thread(table, {101, 101, 100, "sh", "/usr/bin/sh", "/demo"});
  // A failed clone makes nothing.
  table.observe(r.proc(kCloneX, kT0 + 1, -11, 100, 100, 1, "sh"));
  EXPECT_EQ(table.find(-11), nullptr);
  EXPECT_EQ(table.size(), 2u);
}

// A successful exec gives the new program's name, executable and cgroup
// and ends the process's other threads; a failed one changes nothing. A
// thread that is not the leader comes out of exec with the leader's id.
TEST(ThreadTable, ExecReplacesTheProgram) {
  struct Case {
    const char* what;
    uint16_t code;
    int64_t by;  // the thread that calls exec
  };
  for (const Case& c : std::vector<Case>{{"execve by the leader", kExecveX, 500},
                                         {"execveat by another thread", kExecveatX, 502}}) {
    SCOPED_TRACE(c.what);
    Records r;
    ThreadTable table;
    for (int64_t t : {500, 501, 502})
      table.add(info(t, 500, 1, "python3", "/usr/bin/python3.11", "/a"));
    table.add(info(600, 600, 1, "other", "/bin/other", "/a"));
    table.observe(
        r.proc(c.code, kT0, -2, c.by, 500, 1, "python3", {{"trusted_exepath", cstr("/nope")}}));
    expect_thread(table, {501, 500, 1, "python3", "/usr/bin/python3.11", "/a"});
    table.observe(r.proc(c.code, kT0 + 1, 0, 500, 500, 1, "cc1",
                         {{"trusted_exepath", cstr("/usr/lib/gcc/cc1")},
                          {"exe", cstr("cc1")},
                          {"cgroups", cgroups_in("/b")}}));
    expect_thread(table, {500, 500, 1, "cc1", "/usr/lib/gcc/cc1", "/b"});
    EXPECT_EQ(table.find(501), nullptr);
    EXPECT_EQ(table.find(502), nullptr);
    expect_thread(table, {600, 600, 1, "other", "/bin/other", "/a"});
    EXPECT_EQ(table.size(), 2u);
  }
}

// A thread that exits stays for the lines just after (its last switch);
// once that time has passed in record time it is dropped, unless its id
// was given to a new thread meanwhile.
TEST(ThreadTable, ExitedThreadsStayBriefly) {
  Records r;
  ThreadTable table;
  table.add(info(700, 700, 1, "worker"));
  table.add(info(701, 701, 1, "worker"));
  table.add(info(100, 100, 1, "sh"));
  table.observe(r.procexit(kT0, 700));
  table.observe(r.procexit(kT0 + 5, 701));
  table.observe(r.sw(kT0 + 10, 700, 0));
  const ThreadInfo* t = table.find(700);
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(t->exited);
  EXPECT_EQ(t->comm, "worker");
  // 701's id goes to a new child of sh before the time is up.
  table.observe(r.proc(kCloneX, kT0 + 100, 701, 100, 100, 1, "sh"));
  table.observe(r.read(kT0 + 100 + ThreadTable::kExitGraceNs, 100));
  EXPECT_EQ(table.find(700), nullptr);
  ASSERT_NE(table.find(701), nullptr);
  EXPECT_FALSE(table.find(701)->exited);
  EXPECT_EQ(table.find(701)->comm, "sh");
}

// ---- EventFilter --------------------------------------------------------------------

namespace {

// The machine the filter cases look at: two make processes (one with a
// second thread), a shell, and the capture itself with two threads.
ThreadTable filter_machine() {
  ThreadTable t;
  t.add(info(100, 100, 1, "sh", "/usr/bin/sh", "/user.slice/user-1000.slice/session-1.scope"));
  t.add(info(200, 200, 100, "make", "/usr/bin/make", "/user.slice/build.scope"));
  t.add(info(201, 200, 100, "make", "/usr/bin/make", "/user.slice/build.scope"));
  t.add(info(300, 300, 1, "gmake", "/usr/bin/gmake", "/system.slice/ci.service"));
  t.add(info(400, 400, 1, "sshd", "/usr/sbin/sshd", "/system.slice/ssh.service"));
  t.add(info(50, 50, 100, "quorl", "/usr/bin/quorl", "/user.slice/session-1.scope"));
  t.add(info(51, 50, 100, "quorl", "/usr/bin/quorl", "/user.slice/session-1.scope"));
  return t;
}

FilterOptions opts(std::vector<int64_t> pids, std::vector<int64_t> tids,
                   std::vector<std::string> comms, std::vector<std::string> cgroups) {
  FilterOptions o;
  o.pids = std::move(pids);
  o.tids = std::move(tids);
  o.comms = std::move(comms);
  o.cgroups = std::move(cgroups);
  o.self_pid = 50;
  return o;
}

// The threads whose records (one read each) the filter keeps.
std::set<int64_t> kept_threads(EventFilter& f, ThreadTable& table, Records& r) {
  std::set<int64_t> kept;
  uint64_t ts = kT0;
  for (int64_t tid : {100, 200, 201, 300, 400, 50, 51, 999}) {
    const Event& ev = r.read(ts++, tid);
    table.observe(ev);
    if (f.keep(ev, table)) kept.insert(tid);
  }
  return kept;
}

}  // namespace

TEST(EventFilter, SelectsByPidTidCommAndCgroup) {
  struct Case {
    const char* what;
    FilterOptions o;
    std::set<int64_t> kept;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"nothing selected",      opts({}, {}, {}, {}),                          {100, 200, 201, 300, 400, 999}},
      {"a process",             opts({200}, {}, {}, {}),                       {200, 201}},
      {"two processes",         opts({200, 400}, {}, {}, {}),                  {200, 201, 400}},
      {"an unknown process",    opts({999}, {}, {}, {}),                       {999}},
      {"a thread",              opts({}, {201}, {}, {}),                       {201}},
      {"comm exact",            opts({}, {}, {"make"}, {}),                    {200, 201}},
      {"comm glob",             opts({}, {}, {"*make"}, {}),                   {200, 201, 300}},
      {"comm class",            opts({}, {}, {"s[hs]*"}, {}),                  {100, 400}},
      {"cgroup exact",          opts({}, {}, {}, {"/system.slice/ssh.service"}), {400}},
      {"cgroup subtree",        opts({}, {}, {}, {"/system.slice/*"}),           {300, 400}},
      {"cgroup deeper subtree", opts({}, {}, {}, {"/user.slice/*"}),             {100, 200, 201}},
      {"either of pid or comm", opts({100}, {}, {"sshd"}, {}),                 {100, 400}},
      {"self is never shown",   opts({50}, {51}, {"quorl"}, {}),               {}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ThreadTable table = filter_machine();
    Records r;
    EventFilter f(c.o);
    EXPECT_TRUE(f.active());
    EXPECT_EQ(kept_threads(f, table, r), c.kept);
  }
  // With self, the capture's own threads are like any other.
  ThreadTable table = filter_machine();
  Records r;
  FilterOptions o = opts({}, {}, {"quorl"}, {});
  o.self = true;
  EventFilter f(o);
  EXPECT_EQ(kept_threads(f, table, r), (std::set<int64_t>{50, 51}));
  FilterOptions all;
  all.self = true;
  EXPECT_FALSE(EventFilter(all).active());
}

// A switch belongs to both of its threads: shown when either is. Without
// self, a switch to or from one of the capture's threads is never shown.
TEST(EventFilter, SwitchesShowWithEitherSideAndHideTheCapture) {
  struct Case {
    const char* what;
    int64_t prev, next;
    bool by_pid;  // -p 200 (else nothing selected)
    bool self;
    bool kept;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"from a shown thread",        201, 400, true,  false, true},
      {"to a shown thread",          400, 200, true,  false, true},
      {"between others",             400, 100, true,  false, false},
      {"to the idle task",           200, 0,   true,  false, true},
      {"to the capture",             400, 51,  false, false, false},
      {"from the capture",           50,  400, false, false, false},
      {"shown thread to the capture", 200, 50, true,  false, false},
      {"to the capture, with self",  400, 51,  false, true,  true},
      {"between others, no filter",  400, 100, false, false, true},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ThreadTable table = filter_machine();
    Records r;
    FilterOptions o =
        opts(c.by_pid ? std::vector<int64_t>{200} : std::vector<int64_t>{}, {}, {}, {});
    o.self = c.self;
    EventFilter f(o);
    const Event& ev = r.sw(kT0, c.prev, c.next);
    table.observe(ev);
    EXPECT_EQ(f.keep(ev, table), c.kept);
  }
}

// With follow, the children of a shown process are shown from their first
// record, and theirs too; the parent's and the child's clone records may
// come in either order. Without it, only the process asked for.
TEST(EventFilter, FollowsChildrenThroughTwoGenerations) {
  for (bool follow : {true, false}) {
    SCOPED_TRACE(follow ? "follow" : "no follow");
    ThreadTable table = filter_machine();
    Records r;
    FilterOptions o = opts({100}, {}, {}, {});
    o.follow = follow;
    EventFilter f(o);
    std::vector<std::pair<int64_t, bool>> seen;  // record's thread, kept
    auto feed = [&](const Event& ev) {
      table.observe(ev);
      seen.push_back({ev.tid, f.keep(ev, table)});
    };
    // sh (100) forks 110: the parent's record first.
    feed(r.proc(kCloneX, kT0 + 1, 110, 100, 100, 1, "sh"));
    feed(r.proc(kCloneX, kT0 + 2, 0, 110, 110, 100, "sh"));
    feed(r.proc(kExecveX, kT0 + 3, 0, 110, 110, 100, "make"));
    // make (110) forks 120: the child's record first.
    feed(r.proc(kCloneX, kT0 + 4, 0, 120, 120, 110, "make"));
    feed(r.proc(kCloneX, kT0 + 5, 120, 110, 110, 100, "make"));
    feed(r.read(kT0 + 6, 120));
    // An unrelated process (400) forks 130.
    feed(r.proc(kCloneX, kT0 + 7, 0, 130, 130, 400, "sshd"));
    feed(r.proc(kCloneX, kT0 + 8, 130, 400, 400, 1, "sshd"));
    feed(r.read(kT0 + 9, 130));
    std::vector<std::pair<int64_t, bool>> want = {
        {100, true},   {110, follow}, {110, follow}, {120, follow}, {110, follow},
        {120, follow}, {130, false},  {400, false},  {130, false},
    };
    EXPECT_EQ(seen, want);
  }
}

// Descendants already running when the capture starts are known from the
// parents /proc gave, and a process id that comes back for a stranger's
// child is not followed any more.
TEST(EventFilter, FollowsDescendantsThatWereAlreadyRunning) {
  ThreadTable table = filter_machine();
  table.add(info(210, 210, 200, "cc1"));
  table.add(info(211, 211, 210, "as"));
  table.add(info(212, 212, 400, "bash"));
  Records r;
  FilterOptions o = opts({200}, {}, {}, {});
  o.follow = true;
  EventFilter f(o);
  std::set<int64_t> kept;
  uint64_t ts = kT0;
  for (int64_t tid : {200, 210, 211, 212, 100}) {
    const Event& ev = r.read(ts++, tid);
    table.observe(ev);
    if (f.keep(ev, table)) kept.insert(tid);
  }
  EXPECT_EQ(kept, (std::set<int64_t>{200, 210, 211}));
  // 211 exits; its id goes to a child of sshd.
  const Event& exit = r.procexit(ts++, 211);
  table.observe(exit);
  EXPECT_TRUE(f.keep(exit, table));
  const Event& fork = r.proc(kCloneX, ts++, 211, 400, 400, 1, "sshd");
  table.observe(fork);
  EXPECT_FALSE(f.keep(fork, table));
  const Event& later = r.read(ts++, 211);
  table.observe(later);
  EXPECT_FALSE(f.keep(later, table));
}

// ---- Through the hosted kernel --------------------------------------------------------

// The demo's workload (sh forks cp and a sleeper, which exec; a server and
// a client talk) as the module records it, read back from a capture file
// with the table seeded from the file's thread list, as `quorl read` does.
TEST(ThreadTable, FollowsTheDemoWorkload) {
  TempDir dir;
  DemoOptions d;
  d.summary = false;
  d.write_path = (dir.path() / "demo.qrl").string();
  FILE* null = fopen("/dev/null", "w");
  ASSERT_EQ(run_demo(d, null, stderr), 0);
  fclose(null);
  FileError ferr;
  std::unique_ptr<FileReader> file = FileReader::open(d.write_path, &ferr);
  ASSERT_TRUE(file) << ferr.message;

  // Whether a record of these threads is shown: its own thread's, or for a
  // switch either side's.
  auto of = [](std::set<int64_t> tids) {
    return [tids](const Event& ev, int64_t next) {
      return tids.count(ev.tid) || (next >= 0 && tids.count(next));
    };
  };
  struct Pass {
    const char* what;
    FilterOptions o;
    std::function<bool(const Event&, int64_t)> want;  // null: see below
  };
  FilterOptions sh_f = opts({100}, {}, {}, {});
  sh_f.follow = true;
  FilterOptions srv_is_self = opts({}, {}, {}, {});
  srv_is_self.self_pid = 110;
  std::vector<Pass> passes = {
      {"-p sh -f", sh_f, of({100, 101, 102})},
      {"-p sh", opts({100}, {}, {}, {}), of({100})},
      {"the server as the capture", srv_is_self,
       [](const Event& ev, int64_t next) { return ev.tid != 110 && next != 110; }},
      {"--comm cp", opts({}, {}, {"cp"}, {}), nullptr},
  };
  for (Pass& p : passes) {
    SCOPED_TRACE(p.what);
    file->rewind();
    ThreadTable table;
    for (const ThreadEntry& t : file->threads()) table.add(info(t.tid, t.pid, t.ppid, t.comm));
    EventFilter f(p.o);
    std::vector<std::string> kept;
    size_t records = 0, wrong = 0;
    RecordRef rec;
    Event ev;
    DecodeError err;
    while (file->next(&rec)) {
      ASSERT_TRUE(decode_record(rec.bytes, &ev, &err)) << err.message;
      records++;
      table.observe(ev);
      const bool keep = f.keep(ev, table);
      const int64_t next = strcmp(ev.info->name, "switch") == 0 ? ev.params[0].value.s64 : -1;
      if (keep) kept.push_back(std::to_string(ev.tid) + " " + ev.info->name);
      if (p.want && p.want(ev, next) != keep) {
        wrong++;
        ADD_FAILURE() << (keep ? "shown: " : "left out: ") << ev.tid << " " << ev.info->name
                      << " next " << next;
      }
    }
    EXPECT_EQ(records, 74u);
    EXPECT_EQ(wrong, 0u);
    if (!p.want) {
      // cp is "sh" until its exec, and keeps its name for its last switch.
      ASSERT_EQ(kept.size(), 15u);
      EXPECT_EQ(kept.front(), "101 execve");
      EXPECT_EQ(kept.back(), "101 switch");
    }
    // What the table learnt: cp and sleep from their execs, as sh's children.
    const ThreadInfo* cp = table.find(101);
    ASSERT_NE(cp, nullptr);
    EXPECT_EQ(cp->pid, 101);
    EXPECT_EQ(cp->ppid, 100);
    EXPECT_EQ(cp->comm, "cp");
    EXPECT_EQ(cp->exe, "/usr/bin/cp");
    EXPECT_TRUE(cp->exited);
    const ThreadInfo* sleeper = table.find(102);
    ASSERT_NE(sleeper, nullptr);
    EXPECT_EQ(sleeper->comm, "sleep");
    EXPECT_EQ(sleeper->exe, "/usr/bin/sleep");
  }
}

// ---- Launch -------------------------------------------------------------------------

namespace {

// The program a process runs, from /proc.
std::string exe_of(pid_t pid) {
  std::error_code ec;
  return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
}

}  // namespace

TEST(Launch, RunsTheCommandAndGivesItsStatus) {
  struct Case {
    std::vector<std::string> argv;
    bool runs;
    int status;
    std::string error;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {{"true"},                                    true,  0,   ""},
      {{"/bin/sh", "-c", "exit 3"},                 true,  3,   ""},
      {{"sh", "-c", "kill -TERM $$"},               true,  143, ""},
      {{"quorl-no-such-command", "x"},              false, 127, "cannot run quorl-no-such-command: No such file or directory"},
      {{"/dev/null"},                               false, 127, "cannot run /dev/null: Permission denied"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv[0]);
    std::string error;
    std::unique_ptr<Launch> l = Launch::start(c.argv, &error);
    ASSERT_TRUE(l) << error;
    EXPECT_GT(l->pid(), 0);
    EXPECT_EQ(l->release(&error), c.runs);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(l->wait(), c.status);
    EXPECT_EQ(l->status(), c.status);
    EXPECT_TRUE(l->exited());
  }
}

// Nothing of the command runs before release(): the child waits as a copy
// of this program.
TEST(Launch, WaitsUntilReleased) {
  std::string error;
  std::unique_ptr<Launch> l = Launch::start({"/bin/sh", "-c", "exit 7"}, &error);
  ASSERT_TRUE(l) << error;
  const std::string self = exe_of(getpid());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(l->exited());
  EXPECT_EQ(exe_of(l->pid()), self);
  ASSERT_TRUE(l->release(&error)) << error;
  EXPECT_EQ(l->wait(), 7);

  // One never released goes when its Launch does, without running.
  char dir[] = "/tmp/quorl-launch-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string mark = std::string(dir) + "/ran";
  pid_t pid;
  {
    std::unique_ptr<Launch> never = Launch::start({"/bin/sh", "-c", "touch " + mark}, &error);
    ASSERT_TRUE(never);
    pid = never->pid();
  }
  EXPECT_EQ(kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  EXPECT_FALSE(fs::exists(mark));
  fs::remove_all(dir);
}

// The capture loop learns of the exit from a flag that SIGCHLD sets, and
// only for this child: another child's exit leaves it alone.
TEST(Launch, FlagsTheExit) {
  struct sigaction before, after;
  ASSERT_EQ(sigaction(SIGCHLD, nullptr, &before), 0);
  {
    std::string error;
    std::unique_ptr<Launch> l = Launch::start({"sleep", "0.3"}, &error);
    ASSERT_TRUE(l) << error;
    volatile int flag = 0;
    l->notify_exit(&flag);
    ASSERT_TRUE(l->release(&error)) << error;
    pid_t other = fork();
    if (other == 0) _exit(0);
    int ws;
    ASSERT_EQ(waitpid(other, &ws, 0), other);
    EXPECT_EQ(flag, 0);
    EXPECT_FALSE(l->exited());
    for (int i = 0; i < 500 && !flag; i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(flag, 1);
    EXPECT_TRUE(l->exited());
    EXPECT_EQ(l->status(), 0);

    // Watching a child that is gone already flags at once.
    std::unique_ptr<Launch> quick = Launch::start({"true"}, &error);
    ASSERT_TRUE(quick);
    ASSERT_TRUE(quick->release(&error));
    EXPECT_EQ(quick->wait(), 0);
    volatile int done = 0;
    quick->notify_exit(&done);
    EXPECT_EQ(done, 1);
    // So does one that is gone but not reaped yet.
    std::unique_ptr<Launch> gone = Launch::start({"true"}, &error);
    ASSERT_TRUE(gone);
    ASSERT_TRUE(gone->release(&error));
    siginfo_t si{};
    ASSERT_EQ(waitid(P_PID, id_t(gone->pid()), &si, WEXITED | WNOWAIT), 0);
    volatile int gone_flag = 0;
    gone->notify_exit(&gone_flag);
    EXPECT_EQ(gone_flag, 1);
    EXPECT_EQ(gone->wait(), 0);
  }
  // With every Launch gone, SIGCHLD is as it was: nothing points at their flags.
  ASSERT_EQ(sigaction(SIGCHLD, nullptr, &after), 0);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
  EXPECT_EQ(after.sa_flags & SA_SIGINFO, before.sa_flags & SA_SIGINFO);
}
