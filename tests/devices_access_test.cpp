// Who may open a capture device, when a device can first be opened, and the
// context rules of the module's log lines.
#include "devices_support.h"
#include "kernel/hosted/process.h"

using namespace devices_support;

namespace {

// Each test drives a hosted model of the kernel: it sets credentials, lockdown, CPUs or the clock,
// acts through clients or fired tracepoints, and compares the captured log with exact text. The
// log is shared by the whole run, so a test empties it just before the step it measures, and
// logs() and log_take() empty it again as they read. The clock moves only when a test moves it,
// which makes the rate-limit counts exact. Lockdown, the node hook and the capability sets are
// changed in place, so a test has to put back the global ones itself.
constexpr uint64_t kPerfmon = 1ull << hosted::kCapPerfmon;
constexpr uint64_t kSysAdmin = 1ull << hosted::kCapSysAdmin;
// The hosted clock counts nanoseconds, so this factor turns seconds into clock units.
constexpr uint64_t kSecond = 1000000000ull;
constexpr uint64_t kT0 = 1700000000ull * kSecond;

class DevicesAccess : public DevicesTest {};

TEST_F(DevicesAccess, OnlyPerfmonOrSysAdminInTheInitialNamespaceOpensAndNotUnderLockdown) {
  // Ids 0 to 65535 inside map to 100000 to 165535 outside, so root of this namespace holds full
  // capabilities there but is not root in the initial one.
  kern_user_ns* container =
      hosted::userns_create(nullptr, {{0, 100000, 65536}}, {{0, 100000, 65536}});
  using hosted::Lockdown;
  // Captured lines start with their level digit and a space; 3 is an error and 5 a notice.
  const std::string no_cap =
      "3 quorl: open refused for pid 100: CAP_PERFMON or CAP_SYS_ADMIN in the initial user "
      "namespace is needed\n";
  const std::string locked = "3 quorl: open refused for pid 100: the kernel is locked down\n";
  // The lockdown hook logs this notice itself, before the module adds its own error, so a
  // locked-down open gives two lines in that order.
  const std::string lsm =
      "5 Lockdown: client: use of tracefs is restricted; see man kernel_lockdown.7\n";
  struct Case {
    const char* what;
    uint64_t caps;  // effective set
    bool in_container;
    Lockdown lockdown;
    int result;
    // Left empty for an open that succeeds: that branch only searches the log for words of a
    // refusal, since a good open may log other things.
    std::vector<std::string> lines;  // of a refusal
  };
  // clang-format off
  const Case cases[] = {
    {"root",                         hosted::kRootCaps,                         false, Lockdown::None,            0,          {}},
    {"CAP_PERFMON alone",            kPerfmon,                                  false, Lockdown::None,            0,          {}},
    {"CAP_SYS_ADMIN alone",          kSysAdmin,                                 false, Lockdown::None,            0,          {}},
    {"no capability",                0,                                         false, Lockdown::None,            -KERN_EPERM, {no_cap}},
    {"every other capability",       hosted::kRootCaps & ~(kPerfmon | kSysAdmin), false, Lockdown::None,          -KERN_EPERM, {no_cap}},
    {"root of a user namespace",     hosted::kRootCaps,                         true,  Lockdown::None,            -KERN_EPERM, {no_cap}},
    {"integrity lockdown",           hosted::kRootCaps,                         false, Lockdown::Integrity,       0,          {}},
    {"confidentiality lockdown",     hosted::kRootCaps,                         false, Lockdown::Confidentiality, -KERN_EPERM, {lsm, locked}},
    {"lockdown and no capability",   0,                                         false, Lockdown::Confidentiality, -KERN_EPERM, {no_cap}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hosted::set_lockdown(c.lockdown);
    // A fresh client for each case, dropped at the end of the loop body, so the counts checked
    // after a refusal start from nothing.
    Client& a = client(100);
    kern_cred& cred = *hosted::model(a.task()).cred;
    cred.cap_effective = c.caps;
    // A null namespace stands for the initial one. Credentials have to be in place before the
    // open, which is what checks them.
    cred.user_ns = c.in_container ? container : nullptr;
    hosted::log_clear();
    EXPECT_EQ(a.open(0), c.result);
    if (c.result == 0) {
      for (const std::string& l : logs()) {
        EXPECT_EQ(l.find("refused"), std::string::npos) << l;
        EXPECT_EQ(l.find("Lockdown"), std::string::npos) << l;
      }
      // The answer is the caller's thread id, which shows that the new file is bound to a consumer
      // and serves commands.
      EXPECT_EQ(a.ioctl(PPM_IOCTL_GET_CALLER_TID), 100);
    } else {
      // The exact list also fixes the order of the checks: with lockdown and no capability
      // together only the capability line appears, so lockdown is not consulted for a caller
      // already refused.
      EXPECT_EQ(logs(), c.lines);
      // Refused before anything was made for it.
      EXPECT_EQ(consumer_count(), 0u);
      // Back at the fixture's count, so the refused open kept no memory; the next check says the
      // same of module references.
      EXPECT_EQ(allocations(), loaded_);
      EXPECT_EQ(hosted::module_refs(), 0);
    }
    drop_client(a);
    // Lockdown is global to the hosted kernel and the last case ends at Confidentiality, which
    // would otherwise outlast this test.
    hosted::set_lockdown(Lockdown::None);
  }
}

TEST_F(DevicesAccess, ADeviceOpenedAsSoonAsItsNodeAppearsIsServedWhole) {
  // The fixture has the module loaded already. It is unloaded so that the load below can run with
  // the node hook in place.
  ASSERT_EQ(hosted::module_unload(), 0);
  Client& a = client(100);
  bool opened = false;
  // As udev may, on the first node's event, before the load has returned.
  hosted::on_node_created([&](const std::string& name) {
    // The hook fires for other nodes too; acting on the first one alone opens the device at the
    // earliest moment it can be reached.
    if (name != "quorl0") return;
    opened = true;
    EXPECT_EQ(a.open(0), 0);
    EXPECT_EQ(a.ioctl(PPM_IOCTL_ENABLE_TP, TP_SYS_EXIT), 0);
  });
  // The open and the enable command both run inside this call, through the hook.
  ASSERT_EQ(hosted::module_load(&g_ppm_module, "g_buffer_bytes_dim=262144"), 0);
  // The hook refers to locals of this test and must be gone before they are.
  hosted::on_node_created(nullptr);
  // Without this the test would pass its hook by if the node never appeared.
  ASSERT_TRUE(opened);
  // The rest of the load left what the open did as it was.
  EXPECT_EQ(g_tracepoints_attached, 1u << TP_SYS_EXIT);
  // The reference word of a tracepoint has one bit for each consumer id. An initialisation that
  // ran after the open and zeroed it would lose this claim while the probe stayed attached.
  EXPECT_EQ(g_tracepoints_refs[TP_SYS_EXIT], 1u << a.consumer()->id);
  EXPECT_EQ(hosted::tracepoint_probe_count("sys_exit"), 1);
  a.close_all();
  // The only consumer that claimed the tracepoint is gone, so its probe must be gone too.
  EXPECT_EQ(hosted::tracepoint_probe_count("sys_exit"), 0);
}

// Every line logged from probe context came through the deferred form.
void expect_deferred(const std::vector<hosted::LogLine>& lines, const std::string& wanted) {
  bool seen = false;
  for (const hosted::LogLine& l : lines) {
    if (l.from_probe) {
      EXPECT_TRUE(l.deferred) << l.text;
    }
    if (l.text.find(wanted) != std::string::npos) {
      seen = true;
      // The wanted line must itself come from a probe; otherwise the deferred check above would
      // have skipped it.
      EXPECT_TRUE(l.from_probe) << l.text;
    }
  }
  // An empty log would satisfy the loop, so the line has to be found at least once.
  EXPECT_TRUE(seen) << "no line with: " << wanted;
}

TEST_F(DevicesAccess, LinesReachableFromProbesAreDeferred) {
  g_verbose = true;
  // CPU 3 is taken down before the opens, so the client holds devices 0 to 2 and the CPU can
  // arrive later as a hot-plugged one.
  hosted::set_cpu_online(3, false);
  hosted::clock_set(kT0);
  Client& a = client(100);
  for (unsigned cpu = 0; cpu < 3; cpu++) ASSERT_EQ(a.open(cpu), 0);
  for (unsigned tp : {TP_SYS_EXIT, TP_SCHED_SWITCH, TP_SCHED_PROC_FORK})
    ASSERT_EQ(a.ioctl(PPM_IOCTL_ENABLE_TP, tp), 0);
  ASSERT_EQ(a.ioctl(PPM_IOCTL_ENABLE_SYSCALL, 5), 0);
  Consumer* c = a.consumer();
  auto worker = hosted::make_task(700);
  auto other = hosted::make_task(701);
  // Only the start of the line is matched, because the counters after it vary. The consumer is
  // printed by its key, the client's task pointer.
  const std::string stats = hosted::format_kernel("quorl: consumer:%p CPU:0, use:", a.task());

  {
    SCOPED_TRACE("a pending drop marker under the scheduler tracepoint");
    // The flag is raised by hand, which reaches the marker path without running the sampling that
    // would normally raise it.
    c->need_drop_enter = 1;
    hosted::clock_set(kT0 + 2 * kSecond);
    hosted::log_clear();
    hosted::CpuScope on0(0, worker.get());
    hosted::fire_sched_switch(false, worker.get(), other.get(), 0);
    EXPECT_EQ(c->need_drop_enter, 0u);
    expect_deferred(hosted::log_take(), stats);
  }
  {
    SCOPED_TRACE("the hot-plug replacement under the scheduler tracepoint");
    hosted::set_cpu_online(3, true);
    {
      // This event on a CPU the client has no device for is what records the hot-plug. The scope
      // closes here so that the next event runs on CPU 0.
      hosted::CpuScope on3(3, worker.get());
      hosted::fire_sched_switch(false, worker.get(), other.get(), 0);
    }
    // If the CPU was not recorded, the event below would have no replacement to make and the case
    // would test nothing.
    ASSERT_EQ(c->hotplug_cpu, 3);
    hosted::clock_set(kT0 + 4 * kSecond);
    hosted::log_clear();
    hosted::CpuScope on0(0, worker.get());
    hosted::fire_sched_switch(false, worker.get(), other.get(), 0);
    expect_deferred(hosted::log_take(), stats);
  }
  {
    SCOPED_TRACE("a delayed drop marker on a system call's exit");
    // Syscall 5 was enabled above, so its exit on CPU 1 reaches the consumer with the flag still
    // pending.
    c->need_drop_exit = 1;
    hosted::log_clear();
    hosted::CpuScope on1(1, worker.get());
    hosted::syscall(5, {1, 2, 3}, 0);
    expect_deferred(hosted::log_take(), hosted::format_kernel(
                                            "quorl: consumer:%p drop exit event delayed insert",
                                            a.task()));
  }
  {
    SCOPED_TRACE("a filler's line");
    hosted::TaskBuilder b(702);
    auto child = b.kernel_thread().build();  // no address space
    // The builder's kernel thread supplies a task without an address space; clearing the mark
    // makes it pass for an ordinary task, so the filler meets the missing mm.
    child->kthread = false;
    hosted::log_clear();
    hosted::CpuScope on1(1, worker.get());
    hosted::fire_sched_process_fork(worker.get(), child.get());
    expect_deferred(hosted::log_take(), "quorl: 'f_sched_prog_fork' drop, mm=NULL");
  }
  // The device side's own lines stay plain: they never run in a probe.
  hosted::log_clear();
  a.close_all();
  for (const hosted::LogLine& l : hosted::log_take()) {
    EXPECT_FALSE(l.from_probe) << l.text;
    EXPECT_FALSE(l.deferred) << l.text;
  }
}

// A process may ask for what is refused as often as it likes: each line it
// can cause that way is rate-limited at its call site as printk_ratelimited
// does (10 in 5 s, then "FUNC: N callbacks suppressed" before the next),
// and reads as it always did when printed.
TEST_F(DevicesAccess, LinesAProcessCanCauseAreRateLimitedPerSite) {
  constexpr int ERR = KERN_LEVEL_ERR;
  Client& owner = client(100);
  ASSERT_EQ(owner.open(0), 0);
  Client& stranger = client(101);
  hosted::model(stranger.task()).cred->cap_effective = 0;
  void* p = nullptr;
  struct Case {
    const char* func;  // the site's function, named in the suppressed line
    std::string text;
    std::function<long()> refuse;
  };
  // Cases that share a function name still have separate limits. Each case ends with one line
  // spent in a new interval, so a limit shared with the next case would let only 9 of its 10 lines
  // through.
  const Case cases[] = {
      {"ppm_open",
       line(ERR,
            "quorl: open refused for pid %d: CAP_PERFMON or CAP_SYS_ADMIN in the initial user "
            "namespace is needed\n",
            101),
       [&] { return stranger.open(0); }},
      {"ppm_open", line(ERR, "quorl: open refused for pid %d: the kernel is locked down\n", 100),
       [&] {
         // Lockdown is raised around this one open, so the other cases are refused for their own
         // reasons.
         hosted::set_lockdown(hosted::Lockdown::Confidentiality);
         long res = owner.open(1);
         hosted::set_lockdown(hosted::Lockdown::None);
         return res;
       }},
      {"mmap_locked",
       line(ERR, "quorl: invalid mmap flags 0x%lx: the mapping must be shared\n", 0x73ul),
       [&] { return owner.mmap(0, kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE, 0, &p); }},
      {"mmap_locked",
       line(ERR, "quorl: invalid mmap flags 0x%lx: the mapping must not be executable\n", 0xfful),
       [&] { return owner.mmap(0, kPage, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_SHARED, 0, &p); }},
      {"mmap_locked", line(ERR, "quorl: invalid pgoff %lu, must be 0\n", 1ul),
       [&] { return owner.mmap(0, kPage, PROT_READ, MAP_SHARED, kPage, &p); }},
      {"mmap_locked", line(ERR, "quorl: Invalid mmap size %ld\n", long(3 * kPage)),
       [&] { return owner.mmap(0, 3 * kPage, PROT_READ, MAP_SHARED, 0, &p); }},
      {"enable_dropping_mode", line(ERR, "quorl: invalid sampling ratio %u\n", 3u),
       [&] { return owner.ioctl(PPM_IOCTL_ENABLE_DROPPING_MODE, 3); }},
      {"set_snaplen", line(ERR, "quorl: invalid snaplen %u\n", PPM_SNAPLEN_MAX + 1),
       [&] { return owner.ioctl(PPM_IOCTL_SET_SNAPLEN, PPM_SNAPLEN_MAX + 1); }},
      {"select_syscall", line(ERR, "quorl: invalid syscall %u\n", PPM_SYSCALL_NR_MAX + 1),
       [&] { return owner.ioctl(PPM_IOCTL_ENABLE_SYSCALL, PPM_SYSCALL_NR_MAX + 1); }},
      {"select_tracepoint", line(ERR, "quorl: invalid tp %u\n", unsigned(TP_MAX)),
       [&] { return owner.ioctl(PPM_IOCTL_ENABLE_TP, TP_MAX); }},
  };
  // What the site printed, less the lines of others (the lockdown module's).
  auto printed = [](const std::vector<std::string>& all) {
    std::vector<std::string> out;
    // The summary line starts with the function's name and has no module prefix, so it needs its
    // own match.
    for (const std::string& l : all)
      if (l.find("quorl") != std::string::npos || l.find("suppressed") != std::string::npos)
        out.push_back(l);
    return out;
  };
  hosted::clock_set(kT0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    hosted::log_clear();
    for (int i = 0; i < 100; i++) {
      EXPECT_LT(c.refuse(), 0);
      hosted::clock_advance(1000000);  // 100 ms in all, well inside the interval
    }
    // 100 refusals print 10 lines and hold back 90. Reading the log empties it, so the next
    // comparison sees only what follows.
    EXPECT_EQ(printed(logs()), std::vector<std::string>(10, c.text));
    // Still inside the interval: held back.
    EXPECT_LT(c.refuse(), 0);
    EXPECT_EQ(printed(logs()), std::vector<std::string>{});
    // A new interval: the count held back (91 with the one just now) first.
    hosted::clock_advance(5 * kSecond);
    EXPECT_LT(c.refuse(), 0);
    // The summary is exact: 90 from the loop plus 1 after it, at level 4, ahead of the line that
    // opened the new interval.
    EXPECT_EQ(printed(logs()),
              (std::vector<std::string>{line(4, "%s: %d callbacks suppressed\n", c.func, 91),
                                        c.text}));
  }
  // Nothing was made for any of them.
  EXPECT_EQ(consumer_count(), 1u);
  // Neither refused open left a file behind: the stranger has no device 0 and the owner no device
  // 1.
  EXPECT_FALSE(stranger.has(0));
  EXPECT_FALSE(owner.has(1));
}

}  // namespace
