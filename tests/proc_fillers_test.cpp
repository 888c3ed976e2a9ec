// Process start: the clone-family and exec exit records, read back through
// the ring, and the routines behind them (argument collection, control-group
// list, terminal, overlay layer, memory figures) with hostile user memory.
#include <functional>

#include "fillers/fillers.h"
#include "fillers/proc_fillers.h"
#include "kernel/hosted/pidns.h"
#include "proc_records.h"

using hosted::ExeSetup;
using hosted::TaskBuilder;
using testing_support::counters;
using testing_support::log_texts;
using testing_support::TestConsumer;
using namespace proc_records;

namespace {

constexpr uint64_t kStrings = 0x10000000;  // where tests put user strings
constexpr uint64_t kPage = KERN_PAGE_SIZE;

// sh (200) is there; each test builds its bash and runs on it.
class ProcStart : public RecordsTest {
 protected:
  // The base fixture goes first, as sh is built on the state it sets up. sh is a member because it
  // is the parent of each bash and has to outlive it.
  void SetUp() override {
    RecordsTest::SetUp();
    sh_ = TaskBuilder(200).comm("sh").build();
  }
  TaskBuilder bash() { return bash_of(sh_.get()); }
  std::unique_ptr<kern_task> sh_;
};

// The parameters of bash's clone-family records besides res, exe, args and
// flags.
Expected bash_clone(int64_t res, const std::string& exe, const std::string& args,
                    uint32_t flags) {
  // The memory figures follow from page counts at 64 KiB a page: 100 pages give a vm_size of 6400,
  // 10 + 20 + 3 give a vm_rss of 2112, and 4 give a vm_swap of 256. The task is in the initial
  // namespace, so vtid and vpid equal tid and pid.
  return {{"res", s64(res)},         {"exe", exe},
          {"args", args},            {"tid", s64(300)},
          {"pid", s64(300)},         {"ptid", s64(200)},
          {"cwd", ""},               {"fdlimit", s64(4096)},
          {"pgft_maj", u64(7)},      {"pgft_min", u64(90)},
          {"vm_size", u32(6400)},    {"vm_rss", u32((10 + 20 + 3) * 64)},
          {"vm_swap", u32(4 * 64)},  {"comm", "bash\0"s},
          {"cgroups", kRootCgroups}, {"flags", u32(flags)},
          {"uid", u32(1000)},        {"gid", u32(1001)},
          {"vtid", s64(300)},        {"vpid", s64(300)},
          {"pidns_init_start_ts", u64(0)}};
}

TEST_F(ProcStart, CloneParentSideAndFailure) {
  auto task = bash().build();
  on(task.get());
  // CLONE_CHILD_SETTID | CLONE_CHILD_CLEARTID | SIGCHLD, as a fork does.
  Rec r = one(223, 220, {0x1200011}, 301);
  // The native flags 0x1200011 come out as 0x1800000: one bit for each of the two flags, and
  // nothing for the signal number 0x11 in the low byte.
  EXPECT_EQ(r.tid, 300);
  expect_params(r, bash_clone(301, "bash\0"s, "-c\0true\0"s, 0x1800000));

  // A failed clone: a single NUL for exe, no arguments, all else the caller's.
  r = one(223, 220, {0x1200011}, -11);
  expect_params(r, bash_clone(-11, "\0"s, "", 0x1800000));
  // Neither the successful nor the failed clone was dropped for want of room.
  EXPECT_EQ(counters(c_->info())[testing_support::DR_BUF], 0u);
}

TEST_F(ProcStart, CloneFlagsAndNamespaces) {
  kern_pid_ns* container = hosted::pidns_create(nullptr);
  struct Case {
    const char* what;
    uint32_t code;
    int32_t nr;
    // Changes bash's builder before the task is built.
    std::function<void(TaskBuilder&)> build;
    // Lays out user memory; returns the call's first argument.
    std::function<uint64_t(kern_task*)> arg0;
    uint32_t flags;
    int64_t vtid, vpid;
  };
  auto value = [](uint64_t v) { return [v](kern_task*) { return v; }; };
  // Maps just the page that at lies in and writes the first mapped bytes of an 88-byte structure
  // of eleven words, flags first. With at 8 bytes before the page's end, the flags word alone is
  // readable; the record then shows flags 0, so a structure that cannot be read whole contributes
  // none of its flags.
  auto clone_args = [](uint64_t at, uint64_t flags, size_t mapped) {
    return [=](kern_task* t) {
      t->mm->map(at & ~(kPage - 1), kPage);
      uint64_t block[11] = {flags, 1, 2, 3, 17};
      t->mm->poke(at, block, mapped);
      return at;
    };
  };
  auto plain = [](TaskBuilder&) {};
  // 0x100 comes out as 0x8000 and 0x10000 as 0x2000. 0x20000000 comes from the namespaces and not
  // from the argument: it appears with an argument of 0, both for a task inside the container and
  // for one whose children will go there. fork and vfork are given clone flags to show that they
  // ignore them.
  const Case cases[] = {
      {"clone: share memory and thread", 223, 220, plain, value(0x100 | 0x10000), 0x8000 | 0x2000,
       300, 300},
      {"fork takes no flags", 225, 220, plain, value(0x100 | 0x10000), 0, 300, 300},
      {"vfork takes no flags", 227, 220, plain, value(0x4000 | 0x100), 0, 300, 300},
      {"clone3: flags from the structure", 335, 435, plain,
       clone_args(kStrings, 0x100 | 0x10000, 88), 0x8000 | 0x2000, 300, 300},
      {"clone3: unreadable structure", 335, 435, plain, value(0x5000), 0, 300, 300},
      {"clone3: structure cut by an unmapped page", 335, 435, plain,
       clone_args(kStrings + kPage - 8, 0x100, 8), 0, 300, 300},
      {"inside a container's pid namespace", 223, 220,
       [&](TaskBuilder& b) { b.pid_ns(container, {7}, {7}); }, value(0), 0x20000000, 7, 7},
      {"thread inside the container", 223, 220,
       [&](TaskBuilder& b) { b.pid_ns(container, {9}, {7}); }, value(0x100), 0x20000000 | 0x8000,
       9, 7},
      {"initial namespace, children get a new one", 223, 220,
       [&](TaskBuilder& b) { b.pid_ns_for_children(container); }, value(0), 0x20000000, 300, 300},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    TaskBuilder b = bash();
    k.build(b);
    auto task = b.build();
    on(task.get());
    // arg0 writes into the task's own memory, so it can run only once the task is built.
    Rec r = one(k.code, k.nr, {k.arg0(task.get())}, 301);
    EXPECT_EQ(r["flags"], u32(k.flags));
    EXPECT_EQ(r["vtid"], s64(k.vtid));
    EXPECT_EQ(r["vpid"], s64(k.vpid));
    EXPECT_EQ(r["tid"], s64(300));
    EXPECT_EQ(r["pidns_init_start_ts"], u64(0));  // only the child's side has it
  }
}

// Ids seen from the task's own user namespace: clone's uid and gid, exec's
// uid, gid and loginuid.
TEST_F(ProcStart, IdsAreMappedIntoTheTasksUserNamespace) {
  // A range is given as first id inside, first id outside and length. Uid 100000 is thus 0 inside,
  // gid 200050 is 50 and login id 101000 is 1000. Id 5 is outside both ranges: as uid or gid it
  // becomes 65534, but as login id 0xffffffff, the same as one that is unset.
  kern_user_ns* ns = hosted::userns_create(nullptr, {{0, 100000, 65536}}, {{0, 200000, 65536}});
  struct Case {
    const char* what;
    kern_user_ns* ns;
    uint32_t kuid, kgid, kloginuid;
    uint32_t uid, gid, loginuid;
  };
  const Case cases[] = {
      {"initial namespace", nullptr, 1000, 1001, 1000, 1000, 1001, 1000},
      {"login id unset", nullptr, 1000, 1001, 0xffffffff, 1000, 1001, 0xffffffff},
      {"mapped", ns, 100000, 200050, 101000, 0, 50, 1000},
      {"not mapped: overflow ids", ns, 5, 7, 5, 65534, 65534, 0xffffffff},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    auto task = bash().ids(k.kuid, k.kgid).user_ns(k.ns).loginuid(k.kloginuid).build();
    on(task.get());
    Rec clone = one(223, 220, {0}, 301);
    EXPECT_EQ(clone["uid"], u32(k.uid));
    EXPECT_EQ(clone["gid"], u32(k.gid));
    // The exec has to fail, since a successful one gives no record at its exit. It is needed
    // beside the clone because the clone record has no loginuid.
    Rec exec = one(293, 221, {0, 0, 0}, -2);
    EXPECT_EQ(exec["uid"], u32(k.uid));
    EXPECT_EQ(exec["gid"], u32(k.gid));
    EXPECT_EQ(exec["loginuid"], u32(k.loginuid));
  }
}

TEST_F(ProcStart, FailedExecveDescribesTheCallerWithTheArgumentsItPassed) {
  ExeSetup exe;
  exe.path = "/usr/bin/bash";
  exe.ino = 555;
  // Permitted and effective are given with all 64 bits set, but the record keeps 41, bits 0 to 40.
  // CAP_FOWNER is bit 3; in the effective set it would by itself raise flag 0x1, and flags is
  // expected to be 0.
  auto task = bash()
                  .exe(exe)
                  .caps(0x3, ~0ull, ~0ull & ~(1ull << 3))  // all but CAP_FOWNER
                  .tty(136, 0, 2)
                  .loginuid(1000)
                  .build();
  on(task.get());
  // The strings and the two arrays start four pages apart, so that laying out one does not
  // overwrite another.
  uint64_t filename = put_strings(task.get(), kStrings, {"/usr/bin/ls"})[0];
  uint64_t argv = put_argv(task.get(), kStrings + 4 * kPage, {"ls", "-l"});
  uint64_t envp = put_argv(task.get(), kStrings + 8 * kPage, {"A=1"});

  // Two sources meet in this record. exe, args, env and filename come from what was passed to the
  // call, argv[0] becoming exe and the rest args. comm, the inode figures and trusted_exepath
  // still describe the running bash, because the call failed.
  Rec r = one(293, 221, {filename, argv, envp}, -2);
  expect_params(r, {{"res", s64(-2)},
                    {"exe", "ls\0"s},
                    {"args", "-l\0"s},
                    {"tid", s64(300)},
                    {"pid", s64(300)},
                    {"ptid", s64(200)},
                    {"cwd", ""},
                    {"fdlimit", u64(4096)},
                    {"pgft_maj", u64(7)},
                    {"pgft_min", u64(90)},
                    {"vm_size", u32(6400)},
                    {"vm_rss", u32(33 * 64)},
                    {"vm_swap", u32(4 * 64)},
                    {"comm", "bash\0"s},
                    {"cgroups", kRootCgroups},
                    {"env", "A=1\0"s},
                    {"tty", u32(0x8802)},  // major 136, minor 2
                    {"vpgid", s64(200)},  // a forked child stays in sh's group
                    {"loginuid", u32(1000)},
                    {"flags", u32(0)},
                    {"cap_inheritable", u64(0x3)},
                    {"cap_permitted", u64((1ull << 41) - 1)},
                    {"cap_effective", u64(((1ull << 41) - 1) & ~(1ull << 3))},
                    {"exe_ino", u64(555)},
                    {"exe_ino_ctime", u64(1700000000000000001ull)},
                    {"exe_ino_mtime", u64(1600000000000000002ull)},
                    {"uid", u32(1000)},
                    {"trusted_exepath", "/usr/bin/bash\0"s},
                    {"pgid", s64(200)},
                    {"gid", u32(1001)},
                    {"filename", "/usr/bin/ls\0"s}});
  // The references the filler took are back.
  EXPECT_EQ(hosted::file_refs(hosted::model(task.get()).mm->exe->file()), 1);
  EXPECT_EQ(hosted::cred_refs(task.get()), 1);

  // execveat: the arrays one argument further on, no filename.
  r = one(331, 281, {uint64_t(-100), filename, argv, envp, 0}, -13);
  // The 31 parameters of execve less filename. In execveat the directory descriptor comes first,
  // so the file name sits where execve has argv; reading at execve's positions would walk the name
  // as an array.
  EXPECT_EQ(r.names.size(), 30u);
  EXPECT_EQ(r["res"], s64(-13));
  EXPECT_EQ(r["exe"], "ls\0"s);
  EXPECT_EQ(r["args"], "-l\0"s);
  EXPECT_EQ(r["env"], "A=1\0"s);
  EXPECT_EQ(r["trusted_exepath"], "/usr/bin/bash\0"s);
}

TEST_F(ProcStart, SuccessfulExecOnTheExitPathIsSkipped) {
  auto task = bash().build();
  on(task.get());
  for (uint32_t code : {293u, 331u}) {
    // sys_exit returns 1 when a record was written and 0 when none was.
    EXPECT_EQ(sys_exit(c_->get(), code, code == 293 ? 221 : 281, {0, 0, 0}, 0), 0);
  }
  EXPECT_TRUE(c_->drain().empty());
  // Reached the ring, counted nowhere else.
  std::vector<uint64_t> want(15, 0);
  // Counter 0 counts arrivals. The others stay 0, so a skipped exec is not reported as a lost
  // event.
  want[0] = 2;
  EXPECT_EQ(counters(c_->info()), want);
}

TEST_F(ProcStart, ExecutableIdentity) {
  struct Case {
    const char* what;
    std::function<void(TaskBuilder&)> build;
    // 0x1 stands for a file the caller can write or could make writable, 0x2 for the overlay's
    // upper layer, 0x4 for a memfd and 0x8 for the lower layer. The bits combine: upper and
    // writable gives 0x3.
    uint32_t flags;
    uint64_t ino;
    std::string path;
  };
  // Replaces the whole executable that the loop set before. Fields that edit leaves alone take the
  // defaults of ExeSetup, such as /usr/bin/task, whereas the CAP_FOWNER case changes no file and
  // so keeps /usr/bin/bash.
  auto with = [](std::function<void(ExeSetup&)> edit) {
    return [edit](TaskBuilder& b) {
      ExeSetup s;
      edit(s);
      b.exe(s);
    };
  };
  const Case cases[] = {
      {"neither writable nor owned", with([](ExeSetup&) {}), 0, 4242, "/usr/bin/task\0"s},
      {"write permission", with([](ExeSetup& s) { s.may_write = true; }), 0x1, 4242,
       "/usr/bin/task\0"s},
      {"owned by the caller", with([](ExeSetup& s) { s.owner = 1000; }), 0x1, 4242,
       "/usr/bin/task\0"s},
      {"CAP_FOWNER", [&](TaskBuilder& b) { b.caps(0, 1u << 3, 1u << 3); }, 0x1, 4242,
       "/usr/bin/bash\0"s},
      {"memfd", [](TaskBuilder& b) { b.exe(hosted::memfd_exe("payload")); }, 0x4, 4242,
       "/memfd:payload (deleted)\0"s},
      {"memfd name away from a root dentry",
       with([](ExeSetup& s) {
         // A memfd needs both a root dentry and a name beginning with "memfd:". This case lacks
         // the root dentry and the next one the colon, so both give 0.
         s.path = "/tmp/memfd:x";
         s.dentry_is_root = false;
       }),
       0, 4242, "/tmp/memfd:x\0"s},
      {"root dentry named memfd without the colon",
       with([](ExeSetup& s) {
         s.name = "memfdx";
         s.dentry_is_root = true;
       }),
       0, 4242, "/usr/bin/task\0"s},
      {"overlay, upper layer", with([](ExeSetup& s) { s.layer = hosted::Layer::Upper; }), 0x2,
       4242, "/usr/bin/task\0"s},
      {"overlay, upper inode number 0",
       with([](ExeSetup& s) {
         // An upper inode numbered 0 counts as no upper file, so the flag is 0x8, as for the lower
         // layer.
         s.layer = hosted::Layer::Upper;
         s.upper_ino = 0;
       }),
       0x8, 4242, "/usr/bin/task\0"s},
      {"overlay, lower layer", with([](ExeSetup& s) { s.layer = hosted::Layer::Lower; }), 0x8,
       4242, "/usr/bin/task\0"s},
      {"overlay upper and writable",
       with([](ExeSetup& s) {
         s.layer = hosted::Layer::Upper;
         s.may_write = true;
       }),
       0x3, 4242, "/usr/bin/task\0"s},
      {"path the kernel cannot produce", with([](ExeSetup& s) { s.path_fails = true; }), 0, 4242,
       ""},
      {"no executable", [](TaskBuilder& b) { b.no_exe(); }, 0, 0, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    TaskBuilder b = bash();
    ExeSetup bash_exe;
    bash_exe.path = "/usr/bin/bash";
    b.exe(bash_exe);
    k.build(b);
    auto task = b.build();
    on(task.get());
    Rec r = one(293, 221, {0, 0, 0}, -2);
    EXPECT_EQ(r["flags"], u32(k.flags));
    EXPECT_EQ(r["exe_ino"], u64(k.ino));
    // Without an executable the two times are 0, like the inode number.
    EXPECT_EQ(r["exe_ino_ctime"], u64(k.ino ? 1700000000000000001ull : 0));
    EXPECT_EQ(r["exe_ino_mtime"], u64(k.ino ? 1600000000000000002ull : 0));
    EXPECT_EQ(r["trusted_exepath"], k.path);
    // The filler must give back its reference to the executable in each case, also when the path
    // cannot be produced. Without an executable there is no count to check.
    if (auto& exe = hosted::model(task.get()).mm->exe) {
      EXPECT_EQ(hosted::file_refs(exe->file()), 1);
    }
  }
}

TEST_F(ProcStart, ControllingTerminal) {
  struct Case {
    const char* what;
    bool has_tty;
    // The terminal's minor number is minor_start + index.
    int major, minor_start, index;
    hosted::TtyFault fault;
    uint32_t tty;
  };
  using F = hosted::TtyFault;
  // The low 8 bits of the minor come first, the major starts at bit 8 and the rest of the minor at
  // bit 20. Major 136 with minor 300 gives 0x2c + 0x8800 + 0x100000 = 0x10882c, and major 4 with
  // minor 64 + 1 gives 0x441. Each of the three faults gives 0, the value for no terminal.
  const Case cases[] = {
      {"none", false, 0, 0, 0, F::None, 0},
      {"pts/2", true, 136, 0, 2, F::None, 0x8802},
      {"first minor plus index", true, 4, 64, 1, F::None, 0x441},
      {"minor above 255", true, 136, 0, 300, F::None, 0x10882c},
      {"signal state unreadable", true, 136, 0, 2, F::Signal, 0},
      {"terminal unreadable", true, 136, 0, 2, F::Tty, 0},
      {"driver unreadable", true, 136, 0, 2, F::Driver, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    TaskBuilder b = bash();
    if (k.has_tty) b.tty(k.major, k.minor_start, k.index);
    auto task = b.build();
    hosted::tty_set_fault(task.get(), k.fault);
    on(task.get());
    // Checked directly as well as in the record, which tells a wrong reading from wrong recording.
    EXPECT_EQ(ppm_get_tty(), k.tty);
    Rec r = one(293, 221, {0, 0, 0}, -2);
    EXPECT_EQ(r["tty"], u32(k.tty));
  }
}

TEST_F(ProcStart, ProcessGroupInTheTasksNamespaceAndTheInitialOne) {
  kern_pid_ns* container = hosted::pidns_create(nullptr);
  auto leader = TaskBuilder(250).comm("sh").pid_ns(container, {3}, {3}).build();
  auto lone = bash().pid_ns(container, {7}, {7}).build();
  hosted::model(lone.get()).group->pgrp_leader = lone.get();  // setpgid(0, 0)
  on(lone.get());
  Rec r = one(293, 221, {0, 0, 0}, -2);
  // The task leads its own group, so both ids are its own: 7 in the container and 300 in the
  // initial namespace.
  EXPECT_EQ(r["vpgid"], s64(7));
  EXPECT_EQ(r["pgid"], s64(300));

  // Here the leader is another task, 3 inside and 250 outside. The member's own numbers are 8 and
  // 300, so ids taken from the caller instead of the leader would show.
  auto member = bash().pid_ns(container, {8}, {8}).build();
  hosted::model(member.get()).group->pgrp_leader = leader.get();
  on(member.get());
  r = one(293, 221, {0, 0, 0}, -2);
  EXPECT_EQ(r["vpgid"], s64(3));
  EXPECT_EQ(r["pgid"], s64(250));
}

// ---- Control groups ---------------------------------------------------------------

TEST_F(ProcStart, ControlGroupList) {
  // An entry with this 6400-character path takes its name plus 6402 bytes for the equals sign, the
  // path and the NUL. Ten entries with 63 characters of names make 64083 bytes; hugetlb would
  // bring the list to 70492, more than the scratch page holds.
  const std::string long_path = "/" + std::string(6399, 'p');
  struct Case {
    const char* what;
    std::function<void(TaskBuilder&)> build;
    std::string list;
  };
  std::string ten_long;
  for (const char* name : {"cpuset", "cpu", "cpuacct", "io", "memory", "devices", "freezer",
                           "net_cls", "perf_event", "net_prio"})
    ten_long += std::string(name) + "=" + long_path + '\0';
  // A missing controller ends the list, and the entries before it are kept. A path that cannot be
  // produced is written as NA and the list goes on.
  const Case cases[] = {
      {"every controller at its root", [](TaskBuilder&) {}, kRootCgroups},
      {"third controller missing: the first two",
       [](TaskBuilder& b) { b.cgroup_missing(2); }, "cpuset=/\0cpu=/\0"s},
      {"first controller missing: none", [](TaskBuilder& b) { b.cgroup_missing(0); }, ""},
      {"paths as the kernel writes them",
       [](TaskBuilder& b) {
         b.cgroup(1, "/user.slice/user-1000.slice/session-2.scope").cgroup(14, "/a");
       },
       "cpuset=/\0cpu=/user.slice/user-1000.slice/session-2.scope\0cpuacct=/\0io=/\0memory=/\0"
       "devices=/\0freezer=/\0net_cls=/\0perf_event=/\0net_prio=/\0hugetlb=/\0pids=/\0rdma=/\0"
       "misc=/\0dmem=/a\0"s},
      {"a path the kernel cannot produce", [](TaskBuilder& b) { b.cgroup_fails(4, -36); },
       "cpuset=/\0cpu=/\0cpuacct=/\0io=/\0memory=NA\0devices=/\0freezer=/\0net_cls=/\0"
       "perf_event=/\0net_prio=/\0hugetlb=/\0pids=/\0rdma=/\0misc=/\0dmem=/\0"s},
      {"the list stops at the first entry that does not fit",
       [&](TaskBuilder& b) {
         // Indexes above 10 keep their short root paths, which would still fit after the tenth
         // entry. Their absence from the expected list shows that it ends at hugetlb and does not
         // skip it.
         for (int i = 0; i <= 10; i++) b.cgroup(i, long_path);
       },
       ten_long},
  };
  ASSERT_EQ(ten_long.size(), 64083u);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    TaskBuilder b = bash();
    k.build(b);
    auto task = b.build();
    on(task.get());
    Rec r = one(223, 220, {0}, 301);
    EXPECT_EQ(r["cgroups"], k.list);
  }
}

TEST_F(ProcStart, AppendCgroupAtTheBound) {
  auto task = bash().cgroup(3, "/abc").cgroup_fails(4, -36).cgroup_missing(13).build();
  on(task.get());
  struct Case {
    const char* what;
    const char* name;
    int index;
    int32_t remaining;
    // 0 when the entry was appended, 1 when it was not.
    int result;
    std::string written;  // at dst
    int32_t left;
  };
  // An entry needs its name, the equals sign, the path and a NUL: io=/abc takes 2 + 1 + 4 + 1 = 8
  // bytes, so 8 leave 0 and 7 are refused. memory=NA takes 10 in the same way. After a refusal the
  // remaining space is unchanged, whatever the reason.
  const Case cases[] = {
      {"exact fit", "io", 3, 8, 0, "io=/abc\0"s, 0},
      {"one byte short", "io", 3, 7, 1, "", 7},
      {"NA exact fit", "memory", 4, 10, 0, "memory=NA\0"s, 0},
      {"NA one byte short", "memory", 4, 9, 1, "", 9},
      {"nothing left", "io", 3, 0, 1, "", 0},
      {"a root cgroup", "rdma", 12, 100, 0, "rdma=/\0"s, 93},
      {"no cgroup for the controller", "misc", 13, 100, 1, "", 100},
      {"index beyond the controllers", "x", 15, 100, 1, "", 100},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // The filling reveals writes past the free space. Bytes within it are compared only on
    // success, so the test does not say what a refused entry leaves there.
    std::string buf(128, '\xa5');
    int32_t remaining = k.remaining;
    EXPECT_EQ(append_cgroup(k.name, k.index, buf.data(), &remaining), k.result);
    EXPECT_EQ(remaining, k.left);
    if (k.result == 0) {
      EXPECT_EQ(buf.substr(0, k.written.size()), k.written);
    }
    // Nothing beyond the free space is touched.
    EXPECT_EQ(buf.substr(size_t(k.remaining)), std::string(128 - size_t(k.remaining), '\xa5'));
  }
}

// ---- Figures ------------------------------------------------------------------------

TEST_F(ProcStart, MemoryFigures) {
  struct Case {
    const char* what;
    unsigned long total;
    long file, anon, shmem, swap;
    MmCounters kb;
  };
  // A negative counter is raised to 0 before the sum: 0 + 20 + 0 pages give 1280, whereas adding
  // first would give 14 * 64 = 896. In the last case 2^26 + 1 pages are 2^32 + 64 KiB, of which 32
  // bits keep 64.
  const Case cases[] = {
      {"pages to KiB", 100, 10, 20, 3, 4, {6400, 2112, 256}},
      {"negative counters count as 0", 10, -5, 20, -1, -3, {640, 1280, 0}},
      {"truncated to 32 bits", (1ul << 26) + 1, 1l << 26, 0, 0, (1l << 26) + 2, {64, 0, 128}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    auto task = TaskBuilder(300).pages(k.total, k.file, k.anon, k.shmem, k.swap).build();
    MmCounters m = mm_counters_kb(task.get());
    EXPECT_EQ(m.vm_size, k.kb.vm_size);
    EXPECT_EQ(m.vm_rss, k.kb.vm_rss);
    EXPECT_EQ(m.vm_swap, k.kb.vm_swap);
  }
  // The page counts make no difference for a task without an address space: its figures are 0.
  auto kthread = TaskBuilder(2).pages(100, 10, 10, 10, 10).kernel_thread().build();
  MmCounters m = mm_counters_kb(kthread.get());
  EXPECT_EQ(m.vm_size + m.vm_rss + m.vm_swap, 0u);
}

TEST_F(ProcStart, OverlayLayerOfAFile) {
  struct Case {
    const char* what;
    hosted::Layer layer;
    uint64_t upper_ino;
    unsigned long magic;
    // 0 for a file that is not on an overlay, 1 for the upper layer and 2 for the lower one, which
    // is also the answer for an upper inode numbered 0.
    int code;
  };
  const Case cases[] = {
      {"ext4", hosted::Layer::None, 1, hosted::kExt4Magic, 0},
      {"overlay upper", hosted::Layer::Upper, 1, 0, 1},
      {"overlay upper, inode 0", hosted::Layer::Upper, 0, 0, 2},
      {"overlay lower", hosted::Layer::Lower, 1, 0, 2},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ExeSetup s;
    s.layer = k.layer;
    s.upper_ino = k.upper_ino;
    s.sb_magic = k.magic;
    hosted::ExeFile f(s);
    EXPECT_EQ(ppm_get_overlay_layer(f.file()), k.code);
  }
  // A null file and a file without a dentry count as not being on an overlay, so both have to be
  // caught before the dentry is followed.
  EXPECT_EQ(ppm_get_overlay_layer(nullptr), 0);
  kern_file no_dentry;  // a device file: no dentry of its own here
  EXPECT_EQ(ppm_get_overlay_layer(&no_dentry), 0);
}

TEST(ProcClock, NanosecondsToTicks) {
  // A tick is 10000000 ns, and the division rounds down: 9999999 gives 0. The largest value must
  // not wrap, which rules out adding half a tick before dividing.
  const std::pair<uint64_t, uint64_t> cases[] = {
      {0, 0}, {9999999, 0}, {10000000, 1}, {1500000000, 150}, {~0ull, ~0ull / 10000000}};
  for (auto [ns, ticks] : cases) EXPECT_EQ(nsec_to_clock_t(ns), ticks) << ns;
}

// ---- What drops the event ---------------------------------------------------------------

TEST_F(ProcStart, MissingAddressSpaceOrArgumentArea) {
  struct Case {
    const char* what;
    std::function<void(TaskBuilder&)> build;
    int64_t ret;
    std::vector<std::string> log;
    uint64_t dropped;
  };
  // The address space and arg_end are needed to collect the caller's own arguments, which happens
  // when the clone succeeded. A clone that failed with -11 is recorded without them, even for a
  // task with no address space.
  const Case cases[] = {
      {"no address space", [](TaskBuilder& b) { b.kernel_thread(); }, 301,
       {"6 quorl: f_proc_startupdate drop, mm=NULL\n"}, 1},
      {"argument area without an end", [](TaskBuilder& b) { b.arg_area(0, 0); }, 301,
       {"6 quorl: f_proc_startupdate drop, mm->arg_end=NULL\n"}, 1},
      {"a failed call needs neither", [](TaskBuilder& b) { b.kernel_thread(); }, -11, {}, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    TaskBuilder b = bash();
    k.build(b);
    auto task = b.build();
    on(task.get());
    // A consumer of its own starts with counters at 0, so the figures below belong to this case
    // alone. Log lines from before are thrown away for the same reason.
    TestConsumer c;
    log_texts();
    EXPECT_EQ(sys_exit(c.get(), 223, 220, {0}, k.ret), k.dropped ? 0 : 1);
    EXPECT_EQ(log_texts(), k.log);
    std::vector<uint64_t> want(15, 0);
    // Counter 0 rises for a dropped event too, as it counts arrivals and not records.
    want[0] = 1;
    want[1] = k.dropped;
    EXPECT_EQ(counters(c.info()), want);
  }
}

// ---- Hostile user memory ----------------------------------------------------------------

// A filler run on a record and a scratch page of its own, both followed by
// poisoned guard bytes.
class FillerHarness {
 public:
  // Holds three full parameters of 65000 bytes with space to spare, so a cut seen in these tests
  // comes from the limit of a parameter or of the scratch page, not from the record's end.
  static constexpr uint32_t kRoom = 200000;
  static constexpr size_t kGuard = 4096;
  static constexpr char kPoison = '\x5a';

  // Lays out a record by hand: a 26-byte header, a table of two-byte lengths for the n parameters,
  // then the data. That is why the data starts at 2 * n and the room shrinks by as much. a_ points
  // into record_, scratch_ and regs_, so a harness must not be copied or moved.
  FillerHarness(uint32_t code, std::vector<uint64_t> sysargs, int64_t ret)
      : record_(26 + kRoom + kGuard, kPoison), scratch_(STR_STORAGE_SIZE + kGuard, kPoison) {
    const uint32_t n = g_event_info[code].nparams;
    for (size_t i = 0; i < sysargs.size() && i < 6; i++) a_.args[i] = sysargs[i];
    regs_.regs[0] = uint64_t(ret);
    a_.regs = &regs_;
    a_.param_area = reinterpret_cast<uint8_t*>(record_.data()) + 26;
    a_.syscall_id = -1;
    a_.nargs = n;
    a_.data_offset = 2 * n;
    a_.data_room = kRoom - 2 * n;
    a_.event_type = code;
    a_.widths = g_param_widths.of[code];
    a_.str_storage = reinterpret_cast<uint8_t*>(scratch_.data());
  }
  int run() { return f_proc_startupdate(&a_); }
  const std::string& scratch() const { return scratch_; }
  // A write past the end of the record or of the scratch page changes one of these bytes, even if
  // the record itself still parses.
  bool guards_intact() const {
    return record_.substr(26 + kRoom) == std::string(kGuard, kPoison) &&
           scratch_.substr(STR_STORAGE_SIZE) == std::string(kGuard, kPoison);
  }
  // Fills in the header fields that a filler does not write: length at 16, type at 20, parameter
  // count at 22. The length follows from data_offset, which moves as parameters are pushed, so
  // this must come after run().
  Rec rec() {
    uint32_t len = 26 + a_.data_offset;
    uint8_t* hdr = reinterpret_cast<uint8_t*>(record_.data());
    put_u32(hdr + 16, len);
    put_u16(hdr + 20, uint16_t(a_.event_type));
    put_u32(hdr + 22, a_.nargs);
    return parse(std::vector<uint8_t>(hdr, hdr + len));
  }

 private:
  std::string record_;
  std::string scratch_;
  kern_regs regs_{};
  EventArgs a_{};
};

TEST_F(ProcStart, HostileUserMemory) {
  constexpr uint64_t B = kStrings;
  // Sets the two bounds and maps nothing, so a case can choose bounds that do not match the memory
  // behind them.
  auto area = [](uint64_t start, uint64_t end) {
    return [=](kern_task* t) {
      hosted::model(t).mm->arg_start = start;
      hosted::model(t).mm->arg_end = end;
    };
  };
  // Pointers to a 1000-character string filling a page, with no end.
  auto endless = [](kern_task* t, uint64_t at) {
    // The kPage / 8 pointers fill one page without a NULL among them. They share one string, so
    // each step of the walk adds 1001 bytes.
    uint64_t s = put_strings(t, at, {std::string(1000, 'x')})[0];
    return put_array(t, at + kPage, std::vector<uint64_t>(kPage / 8, s));
  };
  std::string cut = "";
  // What is left for args when the 65536 bytes of scratch are full. 65 strings of 1001 bytes make
  // 65065, and the first of them goes to exe. The 66th gets the last 471 bytes: 470 letters and a
  // NUL.
  for (int i = 0; i < 64; i++) cut += std::string(1000, 'x') + '\0';
  cut += std::string(470, 'x') + '\0';

  struct Case {
    const char* what;
    bool exec;  // execve arrays (failed call) rather than the argument area
    std::function<void(kern_task*, std::vector<uint64_t>&)> setup;
    int result;
    std::string exe, args, env, filename;
  };
  using Args = std::vector<uint64_t>;
  const Case cases[] = {
      // The argument area (the caller's own, on a successful clone).
      {"area ends before it starts", false,
       [&](kern_task* t, Args&) {
         // The end lies 100 bytes below the start, which as an unsigned length would be huge. The
         // area has to count as empty, leaving exe a single NUL.
         put_strings(t, B, {"ls"});
         area(B + 100, B)(t);
       },
       FILL_OK, "\0"s, ""},
      {"area longer than the scratch page", false,
       [&](kern_task* t, Args&) {
         // The area of 70001 bytes is cut twice: to the scratch page when it is read, then to what
         // a parameter holds, here 64999 letters and a NUL. No second string follows, so args is
         // empty.
         put_strings(t, B, {std::string(70000, 'a')});
         area(B, B + 70001)(t);
       },
       FILL_OK, std::string(64999, 'a') + '\0', ""},
      {"no NUL anywhere", false,
       [&](kern_task* t, Args&) {
         // The last byte that was read is overwritten with a NUL, which costs the j here and, in
         // the next case, the l of -l.
         t->mm->map(B, 10);
         t->mm->poke(B, "abcdefghij", 10);
         area(B, B + 10)(t);
       },
       FILL_OK, "abcdefghi\0"s, ""},
      {"last string unterminated", false,
       [&](kern_task* t, Args&) {
         t->mm->map(B, 5);
         t->mm->poke(B, "ls\0-l", 5);
         area(B, B + 5)(t);
       },
       FILL_OK, "ls\0"s, "-\0"s},
      {"unmapped page in the middle", false,
       [&](kern_task* t, Args&) {
         // The area is read as one piece, so the hole in its second page also voids the 100
         // readable bytes before it.
         put_strings(t, B, {std::string(3 * kPage - 1, 'm')});
         t->mm->unmap(B + kPage, kPage);
         area(B + kPage - 100, B + 3 * kPage)(t);
       },
       FILL_OK, "\0"s, ""},
      {"page not resident", false,
       [&](kern_task* t, Args&) {
         put_strings(t, B, {"ls", "-l"});
         // A page that is mapped but not resident counts as unreadable. The filler does not bring
         // it in, so the strings are recorded as missing although they exist.
         t->mm->set_state(B, kPage, hosted::PageState::NotResident);
         area(B, B + 6)(t);
       },
       FILL_OK, "\0"s, ""},
      {"area beyond the user range", false,
       [&](kern_task* t, Args&) { area(hosted::kUserTop - 16, hosted::kUserTop + 16)(t); },
       FILL_OK, "\0"s, ""},
      {"empty area", false, [&](kern_task* t, Args&) { area(B, B)(t); }, FILL_OK, "\0"s, ""},
      // The argv and envp arrays of a failed execve.
      {"no arrays", true, [](kern_task*, Args&) {}, FILL_OK, "\0"s, "", "", ""},
      {"arrays in unmapped memory", true,
       [](kern_task*, Args& a) { a = {0x5000, 0x6000, 0x7000}; }, FILL_OK, "\0"s, "", "", ""},
      {"an unmapped string is left out", true,
       [&](kern_task* t, Args& a) {
         // The bad pointer 0xdead0000 is passed over and the walk goes on to -l. Only an
         // unreadable place in the array itself ends it, as two cases further on.
         auto s = put_strings(t, B, {"ls", "-l", "/"});
         a = {s[2], put_array(t, B + kPage, {s[0], 0xdead0000, s[1], 0}), 0};
       },
       FILL_OK, "ls\0"s, "-l\0"s, "", "/\0"s},
      {"an array that never ends stops at the scratch page", true,
       [&](kern_task* t, Args& a) { a = {0, endless(t, B), 0}; }, FILL_OK,
       std::string(1000, 'x') + '\0', cut, "", ""},
      {"an array that runs into an unmapped page", true,
       [&](kern_task* t, Args& a) {
         auto s = put_strings(t, B, {"a", "b"});
         // The two pointers take the last 16 bytes of a page, so the read of a third one fails.
         // That ends the walk like a NULL, and the strings found so far are kept.
         a = {0, put_array(t, B + 2 * kPage - 16, {s[0], s[1]}), 0};
       },
       FILL_OK, "a\0"s, "b\0"s, "", ""},
      {"one string longer than the scratch page", true,
       [&](kern_task* t, Args& a) {
         // argv[0] alone fills the scratch page, so nothing is left for args.
         a = {0, put_argv(t, B, {std::string(70000, 'y')}), 0};
       },
       FILL_OK, std::string(64999, 'y') + '\0', "", "", ""},
      // A full scratch page is more than one parameter may hold: cut to fit,
      // still ending in a NUL.
      {"an environment that never ends", true,
       [&](kern_task* t, Args& a) { a = {0, 0, endless(t, B)}; }, FILL_OK, "\0"s, "",
       cut.substr(0, 64 * 1001) + std::string(934, 'x') + '\0', ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    auto task = bash().build();
    on(task.get());
    Args sysargs = {0, 0, 0};
    k.setup(task.get(), sysargs);
    // A result of -2 under code 293 sends the filler to the arrays in sysargs, 301 under code 223
    // to the area in the address space. The harness copies sysargs, so setup has to fill them
    // first.
    FillerHarness h(k.exec ? 293 : 223, sysargs, k.exec ? -2 : 301);
    EXPECT_EQ(h.run(), k.result);
    EXPECT_TRUE(h.guards_intact());
    if (k.result != FILL_OK) continue;
    Rec r = h.rec();
    EXPECT_EQ(r["exe"], k.exe);
    EXPECT_EQ(r["args"], k.args);
    if (k.exec) {
      EXPECT_EQ(r["env"], k.env);
      EXPECT_EQ(r["filename"], k.filename);
    }
  }
}

TEST_F(ProcStart, ArgumentAreaIsCutAtTheScratchPage) {
  auto task = bash().args({"ls", std::string(70000, 'a')}).build();
  on(task.get());
  FillerHarness h(223, {0}, 301);
  // The arguments beyond exe are more than one parameter may hold: they are
  // cut to fit, still ending in a NUL, and the event is recorded.
  EXPECT_EQ(h.run(), FILL_OK);
  EXPECT_TRUE(h.guards_intact());
  Rec r = h.rec();
  EXPECT_EQ(r["exe"], "ls\0"s);
  // args starts behind ls and its NUL, because exe is a parameter of its own. It takes
  // PPM_MAX_ARG_SIZE - 1 bytes, the last of them the NUL.
  EXPECT_EQ(r["args"], std::string(PPM_MAX_ARG_SIZE - 2, 'a') + '\0');
}

TEST_F(ProcStart, CollectingArgumentsIsBoundedByTheScratchPage) {
  auto task = bash().build();
  on(task.get());
  // The 64 bytes beyond STR_STORAGE_SIZE are a guard that must keep its filling.
  std::string dst(STR_STORAGE_SIZE + 64, '\x5a');
  uint64_t argv = put_argv(task.get(), kStrings, {"x", std::string(70000, 'b')});
  // The result counts the NULs. x and its NUL take 2 bytes; STR_STORAGE_SIZE - 3 letters and a
  // last NUL fill the rest exactly.
  EXPECT_EQ(accumulate_argv_or_env(argv, dst.data()), STR_STORAGE_SIZE);
  EXPECT_EQ(dst.substr(0, 2), "x\0"s);
  EXPECT_EQ(dst.substr(2, STR_STORAGE_SIZE - 3), std::string(STR_STORAGE_SIZE - 3, 'b'));
  EXPECT_EQ(dst[STR_STORAGE_SIZE - 1], '\0');
  EXPECT_EQ(dst.substr(STR_STORAGE_SIZE), std::string(64, '\x5a'));

  // Without an array the result is 0, yet dst still becomes an empty string, so text from an
  // earlier walk cannot be taken for this one's.
  EXPECT_EQ(accumulate_argv_or_env(0, dst.data()), 0u);
  EXPECT_EQ(dst[0], '\0');

  // Through the ring: such a command line is cut to what one parameter can
  // hold and the event is recorded, not dropped.
  EXPECT_EQ(sys_exit(c_->get(), 293, 221, {0, argv, 0}, -2), 1);
  auto cnt = counters(c_->info());
  EXPECT_EQ(cnt[1], 0u);  // n_dr_buf
  EXPECT_EQ(cnt[3], 0u);  // n_dr_buf_execve_x
}

// The argument walk runs with preemption off over an array the caller
// chose: its work stops at the caps, however long the array.
TEST_F(ProcStart, WalkOfUnreadableStringsStopsAtTheCaps) {
  auto task = bash().build();
  on(task.get());
  // Two million pointers, all to one page that is not mapped; the array
  // itself has no end but unmapped memory 16 MiB on.
  const uint64_t hole = 0x70000000;
  const uint64_t argv = put_array(task.get(), kStrings, std::vector<uint64_t>(2u << 20, hole));
  std::string dst(STR_STORAGE_SIZE, '\x5a');
  uint64_t before = task->mm->copies_from();
  // No string can be read, so the length stays 0 and a full buffer cannot end the walk. The cap on
  // failures has to.
  EXPECT_EQ(accumulate_argv_or_env(argv, dst.data()), 0u);
  EXPECT_EQ(dst[0], '\0');
  // A read per pointer, two per string (its step, then its first byte).
  EXPECT_LE(task->mm->copies_from() - before, 3u * ARGV_WALK_MAX_FAILURES);

  // The failed execve passing it as both arrays: recorded, both empty,
  // and the work of both walks bounded alike.
  before = task->mm->copies_from();
  Rec r = one(293, 221, {0, argv, argv}, -14);
  EXPECT_EQ(r["exe"], "\0"s);
  EXPECT_EQ(r["args"], "");
  EXPECT_EQ(r["env"], "");
  // Two walks at three reads a failure, with 16 more allowed for reads outside the walks.
  EXPECT_LE(task->mm->copies_from() - before, 6u * ARGV_WALK_MAX_FAILURES + 16);
}

TEST_F(ProcStart, WalkCaps) {
  constexpr uint64_t kHole = 0x70000000;  // never mapped
  constexpr uint64_t kArray = 0x20000000;
  std::string many_empty(65436, '\0');
  struct Case {
    const char* what;
    std::function<std::vector<uint64_t>(kern_task*)> array;  // NULL added
    std::string expect;
    // The last case puts two pointers and the NULL in the last 24 bytes of a page, so a read
    // beyond the NULL would hit unmapped memory.
    uint64_t at = kArray;  // where the array lies
  };
  // Strings at kStrings: "x", "Z", "" and, one page on, 40000 letters that
  // run into an unmapped page.
  auto x = [](kern_task*) { return kStrings; };
  auto z = [](kern_task*) { return kStrings + 2; };
  auto empty = [](kern_task*) { return kStrings + 4; };
  // The letters end exactly at the page's end without a NUL, so a copy reads 40000 bytes and then
  // fails. One such string stays below the 64 KiB allowed in vain; two make 80000 and go over.
  auto runs_into_hole = [](kern_task*) { return kStrings + 2 * kPage - 40000; };
  auto repeat = [](uint64_t v, size_t n) { return std::vector<uint64_t>(n, v); };
  auto cat = [](std::vector<uint64_t> a, const std::vector<uint64_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // In the pointer cases the 100 unreadable strings keep the buffer from filling first: 100 +
  // 65435 + 1 = 65536 pointers give only 65435 + 2 = 65437 bytes, and 100 failures are below the
  // 256 that end a walk. One more empty string moves Z to the 65537th place, out of reach.
  const Case cases[] = {
      {"255 unreadable strings, then one",
       [&](kern_task* t) { return cat(repeat(kHole, 255), {x(t)}); }, "x\0"s},
      {"the 256th unreadable string ends the walk",
       [&](kern_task* t) { return cat(repeat(kHole, 256), {x(t)}); }, ""},
      {"a string that runs into a hole, then one",
       [&](kern_task* t) { return std::vector<uint64_t>{runs_into_hole(t), x(t)}; }, "x\0"s},
      {"two such strings read 64 KiB in vain: the walk ends",
       [&](kern_task* t) {
         return std::vector<uint64_t>{runs_into_hole(t), runs_into_hole(t), x(t)};
       },
       ""},
      {"the 65536th pointer is still read",
       [&](kern_task* t) {
         return cat(cat(repeat(kHole, 100), repeat(empty(t), 65435)), {z(t)});
       },
       std::string(65435, '\0') + "Z\0"s},
      {"the 65537th is not",
       [&](kern_task* t) {
         return cat(cat(repeat(kHole, 100), repeat(empty(t), 65436)), {z(t)});
       },
       many_empty},
      {"an array whose NULL is the last word before a hole",
       [&](kern_task* t) { return std::vector<uint64_t>{x(t), z(t)}; }, "x\0Z\0"s,
       kArray + kPage - 24},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    auto task = bash().build();
    on(task.get());
    put_strings(task.get(), kStrings, {"x", "Z", ""});
    task->mm->map(kStrings + kPage, kPage);
    const std::string letters(40000, 'r');
    task->mm->poke(kStrings + 2 * kPage - 40000, letters.data(), letters.size());
    std::vector<uint64_t> ptrs = k.array(task.get());
    ptrs.push_back(0);
    std::string dst(STR_STORAGE_SIZE, '\x5a');
    uint32_t n = accumulate_argv_or_env(put_array(task.get(), k.at, ptrs), dst.data());
    EXPECT_EQ(n, k.expect.size());
    EXPECT_TRUE(dst.substr(0, n) == k.expect);
  }
}

// The walk without its caps, as it was: the caps must not change what any
// array of readable strings gives.
uint32_t uncapped_walk(uint64_t uptr, char* dst) {
  uint32_t len = 0;
  // A null array is not walked. Otherwise the loop ends at a NULL, at a pointer that cannot be
  // read or at a full buffer. A string that cannot be read adds nothing and the loop goes on,
  // however often that happens.
  for (uint64_t at = uptr; uptr != 0; at += 8) {
    uint64_t str = 0;
    if (ppm_copy_from_user(&str, at, 8) != 0 || str == 0) break;
    // The count includes the NUL, so the next string starts right behind it. A string too long for
    // the space left uses all of it, which brings len to STR_STORAGE_SIZE and ends the loop.
    long n = ppm_strncpy_from_user(dst + len, str, STR_STORAGE_SIZE - len);
    if (n > 0) len += uint32_t(n);
    if (len >= STR_STORAGE_SIZE) break;
  }
  if (len == 0) {
    dst[0] = '\0';
    return 0;
  }
  // A string cut at the buffer's end has no NUL of its own. Where the last string was complete,
  // this byte is its NUL already.
  dst[len - 1] = '\0';
  return len;
}

TEST_F(ProcStart, CapsLeaveReadableArraysAlone) {
  constexpr uint64_t kArray = 0x20000000;
  std::vector<std::string> paths;
  for (int i = 0; paths.size() * 48 < 70000; i++)
    paths.push_back("/usr/share/doc/package-" + std::to_string(1000 + i) + "/changelog.gz");
  struct Case {
    const char* what;
    std::function<std::vector<uint64_t>(kern_task*)> array;  // NULL included
  };
  auto strings = [](const std::vector<std::string>& s) {
    return [s](kern_task* t) {
      std::vector<uint64_t> p = put_strings(t, kStrings, s);
      p.push_back(0);
      return p;
    };
  };
  // All n pointers share one string, which keeps the strings to one page however long the array
  // is. Unterminated, the array has no NULL for the walk to stop at.
  auto repeat_of = [](const std::string& s, uint64_t at, size_t n, bool terminated) {
    return [=](kern_task* t) {
      t->mm->map(at & ~(kPage - 1), kPage);
      t->mm->poke_string(at, s);
      std::vector<uint64_t> p(n, at);
      if (terminated) p.push_back(0);
      return p;
    };
  };
  // Empty strings are the tightest case: each adds one byte, so the 65536th fills the buffer just
  // as the pointer cap is reached. Longer strings fill it sooner; one-letter strings, at 2 bytes
  // each, do so at the 32768th.
  const Case cases[] = {
      {"70 KB of paths", strings(paths)},
      {"65535 empty strings", repeat_of("", kStrings, 65535, true)},
      {"65536 empty strings of an array that goes on", repeat_of("", kStrings, 70000, false)},
      {"70000 one-letter strings", repeat_of("a", kStrings, 70000, true)},
      {"65536 empty strings on the last byte of a page",
       [&](kern_task* t) {
         t->mm->map(kStrings, kPage);
         // The string is a single NUL on the last mapped byte, so a copy that reads more than it
         // needs would cross into unmapped memory and must not make the string count as
         // unreadable.
         t->mm->poke(kStrings + kPage - 1, "", 1);
         std::vector<uint64_t> p(65536, kStrings + kPage - 1);
         p.push_back(0);
         return p;
       }},
      {"one string longer than the buffer", strings({std::string(70000, 'y')})},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    auto task = bash().build();
    on(task.get());
    const uint64_t argv = put_array(task.get(), kArray, k.array(task.get()));
    std::string want(STR_STORAGE_SIZE, '\x5a'), got(STR_STORAGE_SIZE, '\x5a');
    const uint32_t n = uncapped_walk(argv, want.data());
    // Two empty results would agree without testing anything.
    EXPECT_GT(n, 0u);
    EXPECT_EQ(accumulate_argv_or_env(argv, got.data()), n);
    EXPECT_TRUE(got.substr(0, n) == want.substr(0, n));
  }
}

}  // namespace
