// Scheduler and process-lifecycle records, produced by firing the hosted
// tracepoints with the probes attached: the child's side of a new task, a
// successful exec, process exit with the reaper choice, context switches,
// signal delivery and CPU hot-plug; and a client that sees a process's life
// through the devices, decoded by the capture library.
#include <functional>

#include "decoder.h"
#include "devices_support.h"
#include "fillers/fillers.h"
#include "kernel/hosted/pidns.h"
#include "kernel/hosted/tracepoint.h"
#include "main/tracepoints.h"
#include "proc_records.h"

using hosted::ExeSetup;
using hosted::TaskBuilder;
using testing_support::counters;
using testing_support::log_texts;
using testing_support::TestConsumer;
using namespace proc_records;

namespace {

// Nine bits set. Each consumer linked in these tests takes this as its tracepoint mask, so every
// record kind fired below reaches it.
constexpr uint32_t kAllTps = 0x1ff;

// The probes as the module sets them up at load, one consumer listening to
// every tracepoint, and a small process tree: init (1), sh (200) and bash
// (300), bash running on CPU 0.
class Sched : public RecordsTest {
 protected:
  // The base fixture comes first, then the capture, then the consumer, because linked_ is a
  // reference into capture_. The tasks are built last and bash is put on the CPU at the very end,
  // once its parents exist.
  void SetUp() override {
    RecordsTest::SetUp();
    capture_ = std::make_unique<testing_support::ModuleCapture>();
    linked_ = &capture_->link(0, kAllTps);

    // The start time 5000 comes back as pidns_init_start_ts in the fork records of children that
    // stay in the root pid namespace.
    init_ = TaskBuilder(1).comm("init").start_time(5000).build();
    // This gives the chain of parents an end: bash, sh, init, then the hosted first task.
    hosted::model(init_.get()).real_parent = hosted::init_task();
    // A null namespace stands for the root one here. Its reaper supplies both the 5000 start time
    // in fork records and the fallback reaper 1 in the exit tests.
    hosted::pidns_set_child_reaper(nullptr, init_.get());
    sh_ = TaskBuilder(200).child_of(init_.get()).comm("sh").build();
    // Children of sh stay in this group, which is where the 200 in pgid and vpgid of the exec
    // record comes from.
    hosted::model(sh_.get()).group->pgrp_leader = sh_.get();  // setsid()
    bash_ = bash().build();
    on(bash_.get());
  }

  // The running task is taken off the CPU first, then the probes and consumers go, then the base
  // state. The tasks are members, so they are destroyed only after this returns and nothing here
  // sees a freed task. linked_ dangles once capture_ is reset.
  void TearDown() override {
    scope_.reset();
    capture_.reset();
    RecordsTest::TearDown();
  }

  // Returns a builder and not a task, so a test can make a fresh bash with its own memory bounds
  // or exit state and leave the shared bash_ unchanged.
  TaskBuilder bash() { return bash_of(sh_.get()); }
  // Takes out what the first consumer has received so far. The loops below rely on this: each case
  // expects exactly one record, so the one before must already have been drained.
  std::vector<Rec> records() { return drain(*linked_); }

  // Borrowed from capture_, which owns the consumer.
  TestConsumer* linked_ = nullptr;
  std::unique_ptr<testing_support::ModuleCapture> capture_;
  // Members are destroyed in reverse order, so bash_ goes before sh_ and sh_ before init_: a child
  // never outlives its parent.
  std::unique_ptr<kern_task> init_, sh_, bash_;
};

// ---- The child's side of a new task -------------------------------------------------

TEST_F(Sched, NewThreadFromTheForkTracepoint) {
  // A thread of bash that also shares its descriptor table. The two facts show up as separate bits
  // in flags: 0xa800 for the thread and 0x1 for the table, together 0xa801.
  auto worker = TaskBuilder(301)
                    .thread_of(bash_.get())
                    .comm("worker")
                    .files_of(bash_.get())
                    .faults(1, 2)
                    .build();
  hosted::fire_sched_process_fork(bash_.get(), worker.get());
  auto recs = records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].type, 223);
  EXPECT_EQ(recs[0].tid, 301);  // attributed to the child
  // Memory figures are page counts times 64, so 33 resident pages give 2112 and 4 swapped pages
  // give 256. The fault counts are the worker's own 1 and 2, while exe and args are those of bash.
  expect_params(recs[0], {{"res", s64(0)},
                          {"exe", "bash\0"s},
                          {"args", "-c\0true\0"s},
                          {"tid", s64(301)},
                          {"pid", s64(300)},
                          {"ptid", s64(200)},  // a thread's parent is its group's
                          {"cwd", ""},
                          {"fdlimit", s64(4096)},
                          {"pgft_maj", u64(1)},
                          {"pgft_min", u64(2)},
                          {"vm_size", u32(6400)},
                          {"vm_rss", u32(33 * 64)},
                          {"vm_swap", u32(4 * 64)},
                          {"comm", "worker\0"s},
                          {"cgroups", kRootCgroups},
                          {"flags", u32(0xa800 | 0x1)},
                          {"uid", u32(1000)},
                          {"gid", u32(1001)},
                          {"vtid", s64(301)},
                          {"vpid", s64(300)},
                          {"pidns_init_start_ts", u64(5000)}});
}

TEST_F(Sched, ForkedChildren) {
  kern_pid_ns* container = hosted::pidns_create(nullptr);
  // The start time 777 differs from init's 5000, so a record shows which namespace's init was
  // looked up.
  auto container_init = TaskBuilder(900).comm("cinit").pid_ns(container, {1}, {1})
                            .start_time(777).build();
  hosted::pidns_set_child_reaper(container, container_init.get());
  // This namespace never gets a reaper, so there is no init to take a start time from and the
  // record must carry 0.
  kern_pid_ns* empty = hosted::pidns_create(nullptr);
  // Ids 0 to 65535 inside map to 100000 to 165535 outside. Kernel ids 100000 and 100005 would read
  // as 0 and 5 from inside, so the last case can tell a translated id from an untranslated one.
  kern_user_ns* userns = hosted::userns_create(nullptr, {{0, 100000, 65536}}, {{0, 100000, 65536}});
  struct Case {
    const char* what;
    std::function<void(TaskBuilder&)> build;
    uint32_t flags;
    int64_t vtid, vpid;
    uint64_t init_start;
    uint32_t uid, gid;
  };
  // The flags column separates three independent facts: 0xa800 for a thread, 0x1 for a shared
  // descriptor table, and 0x20000000 for a child placed in another pid namespace than bash. vtid
  // and vpid are the numbers inside the child's own namespace, so the container child reads 5 and
  // not 301.
  const Case cases[] = {
      {"thread with its own descriptor table",
       [&](TaskBuilder& b) { b.thread_of(bash_.get()); }, 0xa800, 301, 300, 5000, 1000, 1001},
      {"process", [&](TaskBuilder& b) { b.child_of(bash_.get()); }, 0, 301, 301, 5000, 1000,
       1001},
      {"process sharing the descriptor table",
       [&](TaskBuilder& b) { b.child_of(bash_.get()).files_of(bash_.get()); }, 0x1, 301, 301,
       5000, 1000, 1001},
      {"process in a container's namespace",
       [&](TaskBuilder& b) { b.child_of(bash_.get()).pid_ns(container, {5}, {5}); }, 0x20000000,
       5, 5, 777, 1000, 1001},
      {"namespace without an init task",
       [&](TaskBuilder& b) { b.child_of(bash_.get()).pid_ns(empty, {1}, {1}); }, 0x20000000, 1,
       1, 0, 1000, 1001},
      {"ids stay the kernel's own",
       [&](TaskBuilder& b) { b.child_of(bash_.get()).user_ns(userns).ids(100000, 100005); }, 0,
       301, 301, 5000, 100000, 100005},
  };
  // Every case reuses tid 301, with the child rebuilt each time. It is destroyed at the end of the
  // iteration, after its record has been drained.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    TaskBuilder b(301);
    k.build(b);
    auto child = b.build();
    hosted::fire_sched_process_fork(bash_.get(), child.get());
    auto recs = records();
    ASSERT_EQ(recs.size(), 1u);
    const Rec& r = recs[0];
    // The record header keeps the root number 301 even where vtid is 5 or 1.
    EXPECT_EQ(r.tid, 301);
    EXPECT_EQ(r["flags"], u32(k.flags));
    EXPECT_EQ(r["vtid"], s64(k.vtid));
    EXPECT_EQ(r["vpid"], s64(k.vpid));
    EXPECT_EQ(r["pidns_init_start_ts"], u64(k.init_start));
    EXPECT_EQ(r["uid"], u32(k.uid));
    EXPECT_EQ(r["gid"], u32(k.gid));
    // The child's pages are not its own yet: its command line is read
    // through the parent.
    EXPECT_EQ(r["exe"], "bash\0"s);
    EXPECT_EQ(r["args"], "-c\0true\0"s);
  }
}

TEST_F(Sched, ForkAndExecDropLines) {
  struct Case {
    const char* what;
    bool fork;
    std::function<void(TaskBuilder&)> build;
    std::string line;
  };
  // Each way of losing the command line is tried at both tracepoints, and the log line must name
  // the probe that gave up. An argument area ending at 0 is treated as missing, apart from a
  // missing address space.
  const Case cases[] = {
      {"fork, no address space", true, [](TaskBuilder& b) { b.kernel_thread(); },
       "6 quorl: 'f_sched_prog_fork' drop, mm=NULL\n"},
      {"fork, argument area without end", true, [](TaskBuilder& b) { b.arg_area(0, 0); },
       "6 quorl: 'f_sched_prog_fork' drop, mm->arg_end=NULL\n"},
      {"exec, no address space", false, [](TaskBuilder& b) { b.kernel_thread(); },
       "6 quorl: 'f_sched_prog_exec' drop, mm=NULL\n"},
      {"exec, argument area without end", false, [](TaskBuilder& b) { b.arg_area(0, 0); },
       "6 quorl: 'f_sched_prog_exec' drop, mm->arg_end=NULL\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    TaskBuilder b(301);
    b.child_of(bash_.get());
    k.build(b);
    auto task = b.build();
    task->kthread = false;  // the probes leave kernel threads out altogether
    // A newly linked consumer starts with its counters at zero, so the totals below belong to this
    // case alone. It is also the second consumer, which is why two log lines are expected.
    TestConsumer& c = capture_->link(1, kAllTps);
    // Throws away lines logged so far, linking included, so the comparison sees only what the
    // probe writes.
    log_texts();
    if (k.fork) {
      hosted::fire_sched_process_fork(bash_.get(), task.get());
    } else {
      // An exec is reported from the context of the task doing it, so that task must be current
      // while the tracepoint fires. The fork above runs with bash current, since the parent
      // reports it.
      hosted::CpuScope in(0, task.get());
      kern_bprm bprm{"/bin/true"};
      hosted::fire_sched_process_exec(task.get(), 301, &bprm);
    }
    // Each consumer drops the record and logs.
    EXPECT_EQ(log_texts(), (std::vector<std::string>{k.line, k.line}));
    EXPECT_TRUE(c.drain().empty());
    // Only the first two of the fifteen counters may move, by one each. Comparing the whole vector
    // also catches a drop booked under a wrong cause.
    std::vector<uint64_t> want(15, 0);
    want[0] = 1;
    want[1] = 1;
    EXPECT_EQ(counters(c.info()), want);
    records();
    // Without this the next case would have three consumers and three log lines.
    capture_->unlink(c);
  }
}

// ---- A successful exec ----------------------------------------------------------------

TEST_F(Sched, SuccessfulExecIsOneRecordFromTheExecTracepoint) {
  // Both choices end up in the exec flags: the writable file gives 0x1 and the lower overlay layer
  // gives 0x8, so 0x9 is expected.
  ExeSetup ls_exe;
  ls_exe.path = "/usr/bin/ls";
  ls_exe.ino = 9001;
  ls_exe.may_write = true;
  ls_exe.layer = hosted::Layer::Lower;
  // The values differ from one another so that swapped fields would show. The first argument
  // becomes exe and the others args. Resident pages are 1 + 2 + 3 = 6, giving 384, and the
  // terminal number is 136 * 256 + 4 = 0x8804. The task has bash's tid 300 but is a separate
  // object.
  auto ls = TaskBuilder(300)
                .child_of(sh_.get())
                .comm("ls")
                .args({"ls", "-l", "/tmp"})
                .env({"A=1", "PATH=/bin"})
                .ids(1000, 1001)
                .caps(0, 0, 0)
                .loginuid(1000)
                .tty(136, 0, 4)
                .exe(ls_exe)
                .faults(3, 4)
                .pages(10, 1, 2, 3, 0)
                .nofile(1024)
                .build();
  kern_bprm bprm{"/bin/ls"};  // the name it was executed by
  struct Case {
    const char* what;
    int32_t nr;
  };
  for (const Case& k : {Case{"execve", 221}, Case{"execveat", 281}}) {
    SCOPED_TRACE(k.what);
    on(ls.get());
    // A successful return of 0 goes through the system call path before the tracepoint fires. If
    // that path also produced a record, the count below would be two.
    hosted::syscall(k.nr, {0, 0, 0}, 0);  // the exit path leaves it to the tracepoint
    hosted::fire_sched_process_exec(ls.get(), 300, &bprm);
    auto recs = records();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].type, 293);
    // filename is the name handed to exec, /bin/ls, whereas trusted_exepath is the path of the
    // file actually run, /usr/bin/ls. The two must not be mixed up.
    expect_params(recs[0], {{"res", s64(0)},
                            {"exe", "ls\0"s},
                            {"args", "-l\0/tmp\0"s},
                            {"tid", s64(300)},
                            {"pid", s64(300)},
                            {"ptid", s64(200)},
                            {"cwd", ""},
                            {"fdlimit", u64(1024)},
                            {"pgft_maj", u64(3)},
                            {"pgft_min", u64(4)},
                            {"vm_size", u32(640)},
                            {"vm_rss", u32(6 * 64)},
                            {"vm_swap", u32(0)},
                            {"comm", "ls\0"s},
                            {"cgroups", kRootCgroups},
                            {"env", "A=1\0PATH=/bin\0"s},
                            {"tty", u32(0x8804)},
                            {"vpgid", s64(200)},
                            {"loginuid", u32(1000)},
                            {"flags", u32(0x1 | 0x8)},  // writable, overlay lower layer
                            {"cap_inheritable", u64(0)},
                            {"cap_permitted", u64(0)},
                            {"cap_effective", u64(0)},
                            {"exe_ino", u64(9001)},
                            {"exe_ino_ctime", u64(1700000000000000001ull)},
                            {"exe_ino_mtime", u64(1600000000000000002ull)},
                            {"uid", u32(1000)},
                            {"trusted_exepath", "/usr/bin/ls\0"s},
                            {"pgid", s64(200)},
                            {"gid", u32(1001)},
                            {"filename", "/bin/ls\0"s}});
  }
}

TEST_F(Sched, ExecEnvironmentArea) {
  // Base address for the environment areas. Nothing is mapped there until a case does so itself.
  constexpr uint64_t E = 0x20000000;
  struct Case {
    const char* what;
    std::function<void(kern_task*)> setup;
    std::string env;
  };
  // Moves only the recorded bounds and maps no memory, so a case can describe an area that cannot
  // be read.
  auto area = [](kern_task* t, uint64_t start, uint64_t end) {
    hosted::model(t).mm->env_start = start;
    hosted::model(t).mm->env_end = end;
  };
  // A bad environment area costs only the env parameter, never the record. In the third case the
  // four bytes A=12 have no terminator, so the last one is overwritten and A=1 remains.
  const Case cases[] = {
      {"empty", [&](kern_task* t) { area(t, E, E); }, ""},
      {"unreadable", [&](kern_task* t) { area(t, E, E + 100); }, ""},
      {"last byte becomes the terminator",
       [&](kern_task* t) {
         t->mm->map(E, 4);
         t->mm->poke(E, "A=12", 4);
         area(t, E, E + 4);
       },
       "A=1\0"s},
      {"ends before it starts",
       [&](kern_task* t) {
         // Real strings are present, but the end lies 8 bytes below the start. An unsigned length
         // would wrap to a huge value here, so the expected result is an empty env.
         put_strings(t, E, {"A=1"});
         area(t, E + 8, E);
       },
       ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // The bounds stay changed in the task, so each case gets a new bash.
    auto task = bash().build();
    k.setup(task.get());
    on(task.get());
    kern_bprm bprm{"/bin/bash"};
    hosted::fire_sched_process_exec(task.get(), 300, &bprm);
    auto recs = records();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0]["env"], k.env);
    // The command line still arrives, which shows that the environment failure did not spread to
    // it.
    EXPECT_EQ(recs[0]["exe"], "bash\0"s);
  }
}

// ---- Process exit ----------------------------------------------------------------------

TEST_F(Sched, ExitCodeDecoding) {
  struct Case {
    const char* what;
    int32_t code;
    int64_t ret;
    uint8_t sig, core;
  };
  // The code is laid out as a wait status: bits 8 to 15 hold the exit value, the low seven bits
  // the signal, and 0x80 marks a core dump. So 768 >> 8 is 3, and 139 is 0x80 + 11. Low bits of
  // 127 mean a stopped task in that layout, so no signal is reported.
  const Case cases[] = {
      {"exit(3)", 768, 3, 0, 0},
      {"SIGSEGV with a core dump", 139, 0, 11, 1},
      {"SIGKILL", 9, 0, 9, 0},
      {"exit(0)", 0, 0, 0, 0},
      {"low bits 127 are no signal", 0x7f, 0, 0, 0},
      {"exit(255)", 0xff00, 255, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    auto task = bash().build();
    // The exit code is stored in the task before the tracepoint fires, because the tracepoint is
    // handed only the task.
    hosted::task_exit(task.get(), k.code);
    on(task.get());
    hosted::fire_sched_process_exit(task.get());
    auto recs = records();
    ASSERT_EQ(recs.size(), 1u);
    expect_params(recs[0], {{"status", s64(k.code)},
                            {"ret", s64(k.ret)},
                            {"sig", u8(k.sig)},
                            {"core", u8(k.core)},
                            {"reaper_tid", s64(0)}});  // no children
  }
}

TEST_F(Sched, ReaperChoice) {
  kern_pid_ns* container = hosted::pidns_create(nullptr);
  // Owns the tasks of one case, so they live until the iteration ends. exiting only points at one
  // of them, or at init_.
  struct Tree {
    std::vector<std::unique_ptr<kern_task>> tasks;
    kern_task* exiting = nullptr;
  };
  // p: a process of three threads (400, 401, 402) under parent; the leader
  // and thread 402 have a child each (500, 501).
  auto process = [](Tree& t, kern_task* parent, std::function<void(TaskBuilder&)> extra = {}) {
    TaskBuilder lb(400);
    lb.child_of(parent).comm("p");
    if (extra) extra(lb);
    t.tasks.push_back(lb.build());
    // The raw pointer stays valid as the vector grows, since growth moves the owning pointers and
    // not the tasks.
    kern_task* leader = t.tasks.back().get();
    for (int32_t tid : {401, 402}) {
      TaskBuilder b(tid);
      b.thread_of(leader);
      if (extra) extra(b);
      t.tasks.push_back(b.build());
    }
    t.tasks.push_back(TaskBuilder(500).child_of(leader).build());
    // After child 500 is pushed, the second to last entry is thread 402. Counting from the end
    // keeps this right when a case has put ancestors in the tree first.
    t.tasks.push_back(TaskBuilder(501).child_of(t.tasks[t.tasks.size() - 2].get()).build());
    return leader;
  };
  auto exit_all = [](kern_task* leader) {
    // With any thread left running, that thread would be the reaper and the search would never
    // reach the ancestors.
    for (kern_task* th : hosted::model(leader).group->threads) hosted::task_exit(th, 0);
  };
  auto subreaper = [](Tree& t, int32_t pid, kern_task* parent) {
    t.tasks.push_back(TaskBuilder(pid).child_of(parent).build());
    hosted::set_child_subreaper(t.tasks.back().get());
    return t.tasks.back().get();
  };
  struct Case {
    const char* what;
    std::function<void(Tree&)> build;
    int32_t reaper;
  };
  // The expected order of choice is: 0 if there are no children to hand over, then a live thread
  // of the same process, then the nearest ancestor marked as subreaper that is still alive and in
  // the same namespace level, then the namespace's init.
  const Case cases[] = {
      {"no children",
       [&](Tree& t) {
         t.tasks.push_back(TaskBuilder(400).child_of(sh_.get()).build());
         t.exiting = t.tasks.back().get();
         hosted::task_exit(t.exiting, 0);
       },
       0},
      {"a sibling thread still runs",
       [&](Tree& t) {
         kern_task* p = process(t, sh_.get());
         // Both 401 and 402 are still alive; the first of them in the group is expected.
         hosted::task_exit(p, 0);
         t.exiting = p;
       },
       401},
      {"the leader still runs",
       [&](Tree& t) {
         process(t, sh_.get());
         // Index 2 is thread 402 because process() filled an empty tree: 400, 401, 402, 500, 501.
         t.exiting = t.tasks[2].get();  // thread 402
         hosted::task_exit(t.exiting, 0);
       },
       400},
      {"every thread exits: the namespace's init",
       [&](Tree& t) {
         kern_task* p = process(t, sh_.get());
         exit_all(p);
         t.exiting = t.tasks[2].get();
       },
       1},
      {"a child subreaper ancestor",
       [&](Tree& t) {
         kern_task* g = subreaper(t, 350, sh_.get());
         kern_task* p = process(t, g);
         exit_all(p);
         t.exiting = p;
       },
       350},
      {"a subreaper whose threads all exit is passed over",
       [&](Tree& t) {
         kern_task* h = subreaper(t, 340, sh_.get());
         // The nearer subreaper 350 sits below 340. As 350 is exiting, the search must go on
         // upward and not stop at it or fall back to init.
         kern_task* g = subreaper(t, 350, h);
         hosted::task_exit(g, 0);
         kern_task* p = process(t, g);
         exit_all(p);
         t.exiting = p;
       },
       340},
      {"no live subreaper up to the first task: the namespace's init",
       [&](Tree& t) {
         kern_task* g = subreaper(t, 350, sh_.get());
         hosted::task_exit(g, 0);
         kern_task* p = process(t, g);
         exit_all(p);
         t.exiting = p;
       },
       1},
      {"an ancestor that is no subreaper is passed over",
       [&](Tree& t) {
         kern_task* h = subreaper(t, 340, sh_.get());
         // 350 is an ordinary process here, so being the direct parent does not make it the
         // reaper.
         t.tasks.push_back(TaskBuilder(350).child_of(h).build());
         kern_task* p = process(t, t.tasks.back().get());
         exit_all(p);
         t.exiting = p;
       },
       340},
      {"the namespace's init itself",
       [&](Tree& t) {
         t.tasks.push_back(TaskBuilder(500).child_of(init_.get()).build());
         // init has a child, but it is the reaper of its own namespace and is leaving, so nobody
         // is left to name. This marks the shared init_ as exiting, which the loop undoes.
         hosted::task_exit(init_.get(), 0);
         t.exiting = init_.get();
       },
       0},
      {"inside a container: its init",
       [&](Tree& t) {
         t.tasks.push_back(TaskBuilder(900).pid_ns(container, {1}, {1}).build());
         // The container's init is number 1 inside its namespace, yet the record is expected to
         // name it by its root number, 900.
         hosted::pidns_set_child_reaper(container, t.tasks.back().get());
         kern_task* p = process(t, t.tasks.back().get(), [&](TaskBuilder& b) {
           b.pid_ns(container, {40}, {40});
         });
         exit_all(p);
         t.exiting = p;
       },
       900},
      {"a subreaper outside the container's level is not used",
       [&](Tree& t) {
         t.tasks.push_back(TaskBuilder(900).pid_ns(container, {1}, {1}).build());
         hosted::pidns_set_child_reaper(container, t.tasks.back().get());
         // 350 is the parent and a live subreaper, but it lives in the root namespace while the
         // exiting process is in the container. Choosing it would take the children out of their
         // namespace, so 900 is expected.
         kern_task* g = subreaper(t, 350, sh_.get());
         kern_task* p = process(t, g, [&](TaskBuilder& b) { b.pid_ns(container, {40}, {40}); });
         exit_all(p);
         t.exiting = p;
       },
       900},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // init_ is shared by all cases, and one of them makes it exit. Left that way, later cases
    // could not fall back to it.
    hosted::model(init_.get()).exiting = false;
    Tree t;
    k.build(t);
    on(t.exiting);
    hosted::fire_sched_process_exit(t.exiting);
    auto recs = records();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0]["reaper_tid"], s64(k.reaper));
    // The reaper may point at a task owned by this case's tree, which is destroyed at the end of
    // the iteration. The container outlives it, so the pointer is cleared now.
    hosted::pidns_set_child_reaper(container, nullptr);
  }
}

// ---- Context switch, signal, hot-plug ------------------------------------------------------

TEST_F(Sched, SwitchReportsNextAndTheFiguresOfTheTaskSwitchedOut) {
  auto kthread = TaskBuilder(2).comm("kthreadd").faults(0, 3).kernel_thread().build();
  struct Case {
    const char* what;
    kern_task* prev;
    kern_task* next;
    Expected want;
  };
  // next comes from the incoming task and all other figures from the outgoing one, so the two rows
  // are mirror images. A kernel thread has no address space: its sizes are 0 while its fault
  // counts, 0 and 3, are still reported.
  const Case cases[] = {
      {"to a kernel thread", bash_.get(), kthread.get(),
       {{"next", s64(2)}, {"pgft_maj", u64(7)}, {"pgft_min", u64(90)}, {"vm_size", u32(6400)},
        {"vm_rss", u32(33 * 64)}, {"vm_swap", u32(256)}}},
      {"away from a kernel thread", kthread.get(), bash_.get(),
       {{"next", s64(300)}, {"pgft_maj", u64(0)}, {"pgft_min", u64(3)}, {"vm_size", u32(0)},
        {"vm_rss", u32(0)}, {"vm_swap", u32(0)}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // The tracepoint fires before the switch takes effect, so the outgoing task must still be
    // current.
    on(k.prev);
    hosted::fire_sched_switch(false, k.prev, k.next, 0);
    auto recs = records();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].type, 152);
    expect_params(recs[0], k.want);
  }
}

TEST_F(Sched, SignalDeliveryNamesTheSender) {
  struct Case {
    const char* what;
    int sig;
    bool info;
    int32_t code, pid;
    int64_t spid;
  };
  // The sender is not simply copied from the signal information. SIGTERM with code 0x80 came from
  // the kernel, so its pid 200 is ignored; SIGKILL with the same code keeps 77. SIGSEGV gives 0 in
  // both cases, even when sent with kill. With no information at all the sender is 0.
  const Case cases[] = {
      {"kill -TERM from a shell", 15, true, 0, 200, 200},
      {"SIGTERM raised by the kernel", 15, true, 0x80, 200, 0},
      {"SIGSEGV raised by the kernel", 11, true, 1, 0, 0},
      {"SIGSEGV sent with kill", 11, true, 0, 200, 0},
      {"SIGKILL", 9, true, 0x80, 77, 77},
      {"SIGCHLD", 17, true, 1, 500, 500},
      {"real-time signal", 34, true, -1, 88, 88},
      {"no information", 15, false, 0, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // Filled in for every case, but passed on only where the case has information. The receiver is
    // the current task, hence dpid 300 throughout.
    kern_siginfo info{k.sig, k.code, k.pid, 1000};
    hosted::fire_signal_deliver(k.sig, k.info ? &info : nullptr, nullptr);
    auto recs = records();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].type, 232);
    expect_params(recs[0], {{"spid", s64(k.spid)}, {"dpid", s64(300)}, {"sig", u8(k.sig)}});
  }
}

TEST_F(Sched, CpuHotplugNotice) {
  // The order matters: the second consumer must be linked while CPU 3 is offline, so it gets no
  // ring for it. The first was linked in SetUp with that CPU present.
  hosted::set_cpu_online(3, false);
  TestConsumer& late = capture_->link(1, kAllTps);  // no ring for CPU 3
  hosted::set_cpu_online(3, true);
  {
    // The first signal happens on CPU 3, where the late consumer has nowhere to write; the one
    // after this block happens on CPU 0.
    hosted::CpuScope on3(3, bash_.get());
    hosted::fire_signal_deliver(15, nullptr, nullptr);
  }
  hosted::fire_signal_deliver(15, nullptr, nullptr);
  auto recs = drain(late);
  // Two signals leave the late consumer with a single record, the notice naming CPU 3, and no
  // signal record.
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].type, 244);
  expect_params(recs[0], {{"cpu", u32(3)}, {"action", u32(0)}});
  // The other consumer got both signals, on the CPUs they happened on.
  EXPECT_EQ(drain(*linked_, 3).size(), 1u);
  EXPECT_EQ(records().size(), 1u);
}

// ---- End to end through the devices -------------------------------------------------------

class SchedDevices : public devices_support::DevicesTest {};

// Looks a parameter up by its name, so the checks do not depend on parameter order. The result
// points into ev and is valid only as long as ev is. ADD_FAILURE records the failure without
// ending the test, so a null return is still needed.
const quorl::Param* param(const quorl::Event& ev, const char* name) {
  for (uint32_t i = 0; i < ev.nparams; i++)
    if (std::string(ev.params[i].info->name) == name) return &ev.params[i];
  ADD_FAILURE() << "no parameter " << name;
  return nullptr;
}

TEST_F(SchedDevices, AClientSeesAProcessForkExecAndExit) {
  // Clears process state before the run, and again at the end, so that neither an earlier test nor
  // a later one is affected.
  hosted::process_reset();
  devices_support::Client& client = this->client(100);
  ASSERT_EQ(client.open(0), 0);
  RingInfo* info = client.map_info(0);
  const uint8_t* data = client.map_data(0);
  ASSERT_TRUE(info && data);
  // Just these three tracepoints are enabled, which is why exactly three events are expected from
  // the ring.
  for (uint32_t tp : {TP_SCHED_PROC_FORK, TP_SCHED_PROC_EXEC, TP_SCHED_PROCESS_EXIT})
    ASSERT_EQ(client.ioctl(PPM_IOCTL_ENABLE_TP, tp), 0);

  // The last argument contains a space and must come through as one string, not two.
  auto sh = TaskBuilder(200).comm("sh").args({"sh", "-c", "ls /"}).ids(1000, 1000).build();
  auto child = TaskBuilder(201).child_of(sh.get()).build();
  ExeSetup ls_exe;
  ls_exe.path = "/usr/bin/ls";
  // The same process after the exec: a new program in it.
  auto ls = TaskBuilder(201).child_of(sh.get()).comm("ls").args({"ls", "/"}).env({"HOME=/"})
                .exe(ls_exe).build();
  kern_bprm bprm{"/usr/bin/ls"};
  {
    // The fork is reported with the parent current, the exec and the exit with the child current,
    // as in a real process's life.
    hosted::CpuScope on0(0, sh.get());
    hosted::fire_sched_process_fork(sh.get(), child.get());
  }
  {
    hosted::CpuScope on0(0, ls.get());
    hosted::fire_sched_process_exec(ls.get(), 201, &bprm);
    // 2 << 8 is 512, the status of exit(2). The exit record must show both the raw 512 and the
    // decoded 2.
    hosted::task_exit(ls.get(), 2 << 8);
    hosted::fire_sched_process_exit(ls.get());
  }

  quorl::RingReader reader(info, data, devices_support::kDim, true);
  std::vector<quorl::Event> events;
  std::vector<std::string> lines;
  quorl::Record r;
  // Peek shows the next record without moving on; consume steps past it. A record that fails to
  // decode ends the test at once with the decoder's message.
  while (reader.peek(&r) == quorl::ReadStatus::Ok) {
    quorl::Event ev;
    quorl::DecodeError err;
    ASSERT_TRUE(quorl::decode_record(r.bytes(), &ev, &err)) << err.message;
    events.push_back(ev);
    lines.emplace_back();
    quorl::append_text(lines.back(), ev);
    reader.consume();
  }
  ASSERT_EQ(events.size(), 3u);
  // The events point into the mapping: read them before handing it back.
  const quorl::Event& fork = events[0];
  EXPECT_EQ(fork.type, 223);
  EXPECT_EQ(fork.tid, 201);
  EXPECT_EQ(param(fork, "res")->value.s64, 0);
  EXPECT_EQ(param(fork, "exe")->value.str, "sh");
  EXPECT_EQ(param(fork, "args")->value.str, "-c\0ls /\0"s);
  EXPECT_EQ(param(fork, "ptid")->value.s64, 200);
  EXPECT_EQ(param(fork, "uid")->value.u64, 1000u);
  // Neither a thread nor sharing the descriptor table, and in its parent's namespace, so no flag
  // is set.
  EXPECT_EQ(param(fork, "flags")->value.u64, 0u);

  const quorl::Event& exec = events[1];
  EXPECT_EQ(exec.type, 293);
  EXPECT_EQ(exec.tid, 201);
  // Decoded strings come without their terminator, while args and env keep the zero bytes that
  // separate their entries.
  EXPECT_EQ(param(exec, "exe")->value.str, "ls");
  EXPECT_EQ(param(exec, "args")->value.str, "/\0"s);
  EXPECT_EQ(param(exec, "env")->value.str, "HOME=/\0"s);
  EXPECT_EQ(param(exec, "comm")->value.str, "ls");
  EXPECT_EQ(param(exec, "trusted_exepath")->value.str, "/usr/bin/ls");
  EXPECT_EQ(param(exec, "filename")->value.str, "/usr/bin/ls");

  const quorl::Event& exit = events[2];
  EXPECT_EQ(exit.type, 186);
  EXPECT_EQ(param(exit, "status")->value.s64, 512);
  EXPECT_EQ(param(exit, "ret")->value.s64, 2);
  EXPECT_EQ(param(exit, "sig")->value.u64, 0u);
  for (const auto& l : lines) EXPECT_FALSE(l.empty());
  // Gives the space back to the producer, so it has to follow the last look at the events.
  reader.release();
  hosted::process_reset();
}

}  // namespace
