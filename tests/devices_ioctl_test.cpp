// Control commands: each command's checks, effects, results and lines; the
// five that need no consumer; and hostile pointers.
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <thread>

#include "devices_support.h"

using namespace devices_support;

namespace {

// Sends control commands through a client's open device and compares the result, the state left in
// the consumer or in caller memory, and the log lines. Commands that change settings run as a
// table, with a new client for each row so that each starts from default settings. Commands that
// fill caller memory are checked with guarded buffers, which show writes past the end as well as
// partial ones. The remaining tests change what surrounds a command: the calling thread, a held
// mutex, bad addresses, a failing attach, or a file that has no consumer.
constexpr int ERR = KERN_LEVEL_ERR;
constexpr int INFO = KERN_LEVEL_INFO;
using Cmd = std::pair<unsigned, unsigned long>;

class DevicesIoctl : public DevicesTest {};

TEST_F(DevicesIoctl, ConsumerCommandsCheckTheirArgumentsAndSetTheConsumer) {
  struct Case {
    const char* what;
    // Commands that bring the consumer into the state under test. They must all succeed, and their
    // log lines are discarded.
    std::vector<Cmd> before;
    Cmd cmd;
    // Wide enough for both kinds of answer: a negative error, or an id returned as the result
    // itself.
    long result;
    std::function<void(const Consumer*)> check;
    std::vector<const char*> lines;  // "<level> text", %p = the consumer's key, %u = the number
  };
  // clang-format off
  const Case cases[] = {
    {"disable dropping", {{PPM_IOCTL_ENABLE_DROPPING_MODE, 4}}, {PPM_IOCTL_DISABLE_DROPPING_MODE, 0}, 0,
     [](const Consumer* c) { EXPECT_EQ(c->settings.sampling_ratio, 1u); EXPECT_EQ(c->sampling_interval, 1000000000u);
                             // The interval is one second in nanoseconds divided by the ratio, so
                             // ratio 1 gives 1000000000.
                             EXPECT_EQ(c->dropping_mode, 0u); },
     {"6 quorl: PPM_IOCTL_DISABLE_DROPPING_MODE, consumer %p\n"}},
    // A refused ratio changes nothing: dropping stays off (an interval of 0
    // would keep nothing), or stays at the ratio set before.
    {"ratio 3", {}, {PPM_IOCTL_ENABLE_DROPPING_MODE, 3}, -KERN_EINVAL,
     [](const Consumer* c) { EXPECT_EQ(c->dropping_mode, 0u); EXPECT_EQ(c->settings.sampling_ratio, 1u);
                             // Still 0 because neither enable nor disable has succeeded on this
                             // consumer. Disable would have stored 1000000000, as the case of 256
                             // after disable shows.
                             EXPECT_EQ(c->sampling_interval, 0u); },
     {"6 quorl: PPM_IOCTL_ENABLE_DROPPING_MODE, consumer %p\n", "3 quorl: invalid sampling ratio 3\n"}},
    {"ratio 0", {}, {PPM_IOCTL_ENABLE_DROPPING_MODE, 0}, -KERN_EINVAL,
     [](const Consumer* c) { EXPECT_EQ(c->dropping_mode, 0u); EXPECT_EQ(c->settings.sampling_ratio, 1u); },
     {"6 quorl: PPM_IOCTL_ENABLE_DROPPING_MODE, consumer %p\n", "3 quorl: invalid sampling ratio 0\n"}},
    {"ratio 6 after 4", {{PPM_IOCTL_ENABLE_DROPPING_MODE, 4}}, {PPM_IOCTL_ENABLE_DROPPING_MODE, 6}, -KERN_EINVAL,
     [](const Consumer* c) { EXPECT_EQ(c->dropping_mode, 1u); EXPECT_EQ(c->settings.sampling_ratio, 4u);
                             // 1000000000 / 4 = 250000000, the value from the earlier command: the
                             // refused 6 altered neither ratio nor interval.
                             EXPECT_EQ(c->sampling_interval, 250000000u); },
     {"6 quorl: PPM_IOCTL_ENABLE_DROPPING_MODE, consumer %p\n", "3 quorl: invalid sampling ratio 6\n"}},
    {"ratio 256 after disable", {{PPM_IOCTL_DISABLE_DROPPING_MODE, 0}}, {PPM_IOCTL_ENABLE_DROPPING_MODE, 256},
     -KERN_EINVAL,
     [](const Consumer* c) { EXPECT_EQ(c->dropping_mode, 0u); EXPECT_EQ(c->sampling_interval, 1000000000u); },
     {"6 quorl: PPM_IOCTL_ENABLE_DROPPING_MODE, consumer %p\n", "3 quorl: invalid sampling ratio 256\n"}},
    {"ratio 256", {}, {PPM_IOCTL_ENABLE_DROPPING_MODE, 256}, -KERN_EINVAL,
     [](const Consumer* c) { EXPECT_EQ(c->settings.sampling_ratio, 1u); },
     {"6 quorl: PPM_IOCTL_ENABLE_DROPPING_MODE, consumer %p\n", "3 quorl: invalid sampling ratio 256\n"}},
    {"ratio 128", {}, {PPM_IOCTL_ENABLE_DROPPING_MODE, 128}, 0,
     [](const Consumer* c) { EXPECT_EQ(c->dropping_mode, 1u); EXPECT_EQ(c->settings.sampling_ratio, 128u);
                             // 1000000000 / 128 = 7812500 with no remainder.
                             EXPECT_EQ(c->sampling_interval, 7812500u); },
     {"6 quorl: PPM_IOCTL_ENABLE_DROPPING_MODE, consumer %p\n", "6 quorl: new sampling ratio: 128\n"}},
    {"ratio 4 in the low word", {}, {PPM_IOCTL_ENABLE_DROPPING_MODE, (1ul << 32) | 4}, 0,
     [](const Consumer* c) { EXPECT_EQ(c->settings.sampling_ratio, 4u); EXPECT_EQ(c->sampling_interval, 250000000u); },
     {"6 quorl: PPM_IOCTL_ENABLE_DROPPING_MODE, consumer %p\n", "6 quorl: new sampling ratio: 4\n"}},
    {"snaplen 65000", {}, {PPM_IOCTL_SET_SNAPLEN, 65000}, 0,
     [](const Consumer* c) { EXPECT_EQ(c->settings.snaplen, 65000u); },
     {"6 quorl: PPM_IOCTL_SET_SNAPLEN, consumer %p\n", "6 quorl: new snaplen: 65000\n"}},
    {"snaplen 65001", {}, {PPM_IOCTL_SET_SNAPLEN, 65001}, -KERN_EINVAL,
     [](const Consumer* c) { EXPECT_EQ(c->settings.snaplen, 80u); },
     {"6 quorl: PPM_IOCTL_SET_SNAPLEN, consumer %p\n", "3 quorl: invalid snaplen 65001\n"}},
    {"snaplen 0", {}, {PPM_IOCTL_SET_SNAPLEN, 0}, 0,
     [](const Consumer* c) { EXPECT_EQ(c->settings.snaplen, 0u); },
     {"6 quorl: PPM_IOCTL_SET_SNAPLEN, consumer %p\n", "6 quorl: new snaplen: 0\n"}},
    {"lookahead on", {}, {PPM_IOCTL_ENABLE_LOOKAHEAD_SNAPLEN, 0}, 0,
     [](const Consumer* c) { EXPECT_TRUE(c->settings.lookahead_snaplen); }, {}},
    {"lookahead off", {{PPM_IOCTL_ENABLE_LOOKAHEAD_SNAPLEN, 0}}, {PPM_IOCTL_DISABLE_LOOKAHEAD_SNAPLEN, 0}, 0,
     [](const Consumer* c) { EXPECT_FALSE(c->settings.lookahead_snaplen); }, {}},
    {"port range", {}, {PPM_IOCTL_SET_FULLCAPTURE_PORT_RANGE, 0x1f900050}, 0,
     [](const Consumer* c) { EXPECT_EQ(c->settings.fullcapture_port_range_start, 80);
                             // One argument carries both ports: in 0x1f900050 the low half 0x0050
                             // is the start, 80, and the high half 0x1f90 is the end, 8080. The
                             // statsd port below likewise keeps only its low 16 bits, so 0x12345
                             // becomes 0x2345, which is 9029.
                             EXPECT_EQ(c->settings.fullcapture_port_range_end, 8080); },
     {"6 quorl: PPM_IOCTL_SET_FULLCAPTURE_PORT_RANGE, consumer %p\n",
      "6 quorl: new fullcapture_port_range_start: 80\n", "6 quorl: new fullcapture_port_range_end: 8080\n"}},
    {"statsd port", {}, {PPM_IOCTL_SET_STATSD_PORT, 0x12345}, 0,
     [](const Consumer* c) { EXPECT_EQ(c->settings.statsd_port, 0x2345); },
     {"6 quorl: new statsd_port: 9029\n"}},
    {"syscall 511", {}, {PPM_IOCTL_ENABLE_SYSCALL, 511}, 0,
     [](const Consumer* c) { for (int w = 0; w < 7; w++) EXPECT_EQ(c->syscalls_mask[w], 0u);
                             // The mask has 64 calls to a word: 511 = 7 * 64 + 63, the top bit of
                             // the last word. In the same way 65 is bit 1 of word 1, which leaves
                             // 2 once 64 is cleared, and 88 is bit 24 of that word.
                             EXPECT_EQ(c->syscalls_mask[7], 1ull << 63); },
     {"6 quorl: PPM_IOCTL_ENABLE_SYSCALL (511), consumer %p\n"}},
    {"syscall 512", {}, {PPM_IOCTL_ENABLE_SYSCALL, 512}, -KERN_EINVAL,
     [](const Consumer* c) { for (uint64_t w : c->syscalls_mask) EXPECT_EQ(w, 0u); },
     {"6 quorl: PPM_IOCTL_ENABLE_SYSCALL (512), consumer %p\n", "3 quorl: invalid syscall 512\n"}},
    {"disable syscall 64", {{PPM_IOCTL_ENABLE_SYSCALL, 64}, {PPM_IOCTL_ENABLE_SYSCALL, 65}},
     {PPM_IOCTL_DISABLE_SYSCALL, 64}, 0,
     [](const Consumer* c) { EXPECT_EQ(c->syscalls_mask[1], 2u); },
     {"6 quorl: PPM_IOCTL_DISABLE_SYSCALL (64), consumer %p\n"}},
    {"disable syscall 600", {{PPM_IOCTL_ENABLE_SYSCALL, 88}}, {PPM_IOCTL_DISABLE_SYSCALL, 600}, -KERN_EINVAL,
     [](const Consumer* c) { EXPECT_EQ(c->syscalls_mask[1], 1ull << 24); },
     {"6 quorl: PPM_IOCTL_DISABLE_SYSCALL (600), consumer %p\n", "3 quorl: invalid syscall 600\n"}},
    {"tp 3", {}, {PPM_IOCTL_ENABLE_TP, 3}, 0,
     [](const Consumer* c) { EXPECT_EQ(c->tp_set, 8u); EXPECT_EQ(g_tracepoints_attached, 8u); },
     {"6 quorl: consumer %p | requested tp set: 8\n", "6 quorl: consumer %p | set tp set: 8\n"}},
    {"tp 9", {}, {PPM_IOCTL_ENABLE_TP, 9}, -KERN_EINVAL,
     [](const Consumer* c) { EXPECT_EQ(c->tp_set, 0u); EXPECT_EQ(g_tracepoints_attached, 0u); },
     {"3 quorl: invalid tp 9\n"}},
    {"tp 3 off", {{PPM_IOCTL_ENABLE_TP, 3}, {PPM_IOCTL_ENABLE_TP, 1}}, {PPM_IOCTL_DISABLE_TP, 3}, 0,
     [](const Consumer* c) { EXPECT_EQ(c->tp_set, 2u); EXPECT_EQ(g_tracepoints_attached, 2u); },
     {"6 quorl: consumer %p | requested tp set: 2\n", "6 quorl: consumer %p | set tp set: 2\n"}},
    {"tp 100 off", {}, {PPM_IOCTL_DISABLE_TP, 100}, -KERN_EINVAL,
     [](const Consumer* c) { EXPECT_EQ(c->tp_set, 0u); }, {"3 quorl: invalid tp 100\n"}},
    {"drop failed", {}, {PPM_IOCTL_ENABLE_DROP_FAILED, 0}, 0,
     [](const Consumer* c) { EXPECT_TRUE(c->drop_failed); }, {}},
    {"keep failed", {{PPM_IOCTL_ENABLE_DROP_FAILED, 0}}, {PPM_IOCTL_DISABLE_DROP_FAILED, 0}, 0,
     [](const Consumer* c) { EXPECT_FALSE(c->drop_failed); }, {}},
    {"caller tid", {}, {PPM_IOCTL_GET_CALLER_TID, 0}, 100, [](const Consumer*) {}, {}},
    {"caller pid", {}, {PPM_IOCTL_GET_CALLER_PID, 0}, 100, [](const Consumer*) {}, {}},
  };
  // clang-format on
  g_verbose = true;
  // Tracepoint sets hold one bit for each number: tp 3 gives 8, and with tp 1 also enabled,
  // switching 3 off leaves 2.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Client& a = client(100);
    ASSERT_EQ(a.open(0), 0);
    for (auto [cmd, arg] : c.before) ASSERT_EQ(a.ioctl(cmd, arg), 0);
    // Drops the lines of the open and of the preparing commands, so the comparison covers the
    // tested command alone.
    hosted::log_clear();
    EXPECT_EQ(a.ioctl(c.cmd.first, c.cmd.second), c.result);
    std::vector<std::string> expected;
    // Splits "6 text" into the level digit and the format from the third character on. Every
    // format gets the task pointer as its argument; those without %p ignore it.
    for (const char* l : c.lines) expected.push_back(l[0] + std::string(" ") +
                                                     hosted::format_kernel(l + 2, a.task()));
    EXPECT_EQ(logs(), expected);
    // Runs while the file is still open, since the consumer goes away with the client.
    c.check(a.consumer());
    // Also releases the tracepoints the case attached. The row for tp 9 expects none attached
    // right after the row for tp 3 attached one.
    drop_client(a);
  }
}

TEST_F(DevicesIoctl, PortLinesAreLoggedAlsoWithoutVerbose) {
  Client& a = client(100);
  ASSERT_EQ(a.open(0), 0);
  hosted::log_clear();
  ASSERT_EQ(a.ioctl(PPM_IOCTL_SET_FULLCAPTURE_PORT_RANGE, 0x1f900050), 0);
  ASSERT_EQ(a.ioctl(PPM_IOCTL_SET_STATSD_PORT, 53), 0);
  // This command and the next log only when verbose is on. They are issued here so that the exact
  // list below proves them silent.
  ASSERT_EQ(a.ioctl(PPM_IOCTL_SET_SNAPLEN, 100), 0);
  ASSERT_EQ(a.ioctl(PPM_IOCTL_ENABLE_SYSCALL, 3), 0);
  EXPECT_EQ(logs(), (std::vector<std::string>{"6 quorl: new fullcapture_port_range_start: 80\n",
                                              "6 quorl: new fullcapture_port_range_end: 8080\n",
                                              "6 quorl: new statsd_port: 53\n"}));
}

TEST_F(DevicesIoctl, CodesWithoutACommandAnswerEnotty) {
  Client& a = client(100);
  ASSERT_EQ(a.open(0), 0);
  // The codes lie between and around the real commands, and one has bits set above the low 16, so
  // matching on part of a code would be noticed.
  const unsigned codes[] = {0x7305, 0x7306, 0x7307, 0x730e, 0x730f, 0x7311, 0x7312, 0x7313,
                            0x731a, 0x731b, 0x731c, 0x7300, 0x7301, 0x7323, 0x73ff, 0x7402,
                            0x1234, 0,      0x80087302u};
  hosted::log_clear();
  // The argument 1 is a value many settings would accept, so a code wrongly taken for a command
  // would show in the checks below.
  for (unsigned code : codes) EXPECT_EQ(a.ioctl(code, 1), -KERN_ENOTTY) << std::hex << code;
  EXPECT_TRUE(logs().empty());
  const Consumer* c = a.consumer();
  EXPECT_EQ(c->settings.snaplen, 80u);
  EXPECT_EQ(c->dropping_mode, 0u);
  EXPECT_EQ(c->tp_set, 0u);
}

TEST_F(DevicesIoctl, NamespaceIdsOfATask) {
  Client& a = client(100);
  ASSERT_EQ(a.open(0), 0);
  // The second namespace is a child of the first, so a task in it has an id at both levels.
  kern_pid_ns* ns1 = hosted::pidns_create(nullptr);
  kern_pid_ns* ns2 = hosted::pidns_create(ns1);
  auto host = hosted::make_task(300);
  auto leader = hosted::make_task(301);
  auto thread = hosted::make_task(302, 301);
  auto nested = hosted::make_task(303);
  auto gone = hosted::make_task(304);
  // The first list holds thread ids and the second process ids, each from the outer namespace
  // inwards. The nested task is 7 in the first namespace and 1 in the second.
  hosted::task_set_ns_ids(leader.get(), ns1, {5}, {5});
  hosted::task_set_ns_ids(thread.get(), ns1, {6}, {5});
  hosted::task_set_ns_ids(nested.get(), ns2, {7, 1}, {7, 1});
  // The commands find a task by its number, so each one has to be registered first.
  for (auto* t : {host.get(), leader.get(), thread.get(), nested.get(), gone.get()})
    hosted::task_register(t);
  // The number 304 stays known but leads to no task any more, which is a different failure from
  // 999, a number never given out.
  hosted::pid_detach_task(304);

  struct Case {
    unsigned long arg;
    long tid, pid;
  };
  // clang-format off
  const Case cases[] = {
    {300,               300,          300},
    {301,               5,            5},
    {302,               6,            5},
    {303,               1,            1},   // the innermost namespace
    {(1ul << 32) | 300, 300,          300}, // only the low word is the number
    {304,               -KERN_EINVAL, -KERN_EINVAL},  // a pid without task
    {999,               -KERN_EINVAL, -KERN_EINVAL},
    {0xffffffff,        -KERN_EINVAL, -KERN_EINVAL},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    // Both commands take the same number. They differ for 302, a thread with its own id 6 in the
    // process whose id is 5.
    EXPECT_EQ(a.ioctl(PPM_IOCTL_GET_NS_TID, c.arg), c.tid);
    EXPECT_EQ(a.ioctl(PPM_IOCTL_GET_NS_PID, c.arg), c.pid);
  }
  // The tasks are owned by the pointers above, so they must leave the registry before those
  // pointers free them.
  for (auto* t : {host.get(), leader.get(), thread.get(), nested.get(), gone.get()})
    hosted::task_unregister(t);
}

TEST_F(DevicesIoctl, CallerIdsAreThoseOfTheCallingThread) {
  Client& a = client(100);
  ASSERT_EQ(a.open(0), 0);
  // A second thread, 107, of the client's process 100, so thread id and process id differ.
  auto other = hosted::make_identity_task(107, 100);
  hosted::CpuScope scope(2, other.get());
  // Called directly so that the current task is the one set by the scope and not the client's own.
  EXPECT_EQ(hosted::dev_ioctl(a.file(0), PPM_IOCTL_GET_CALLER_TID, 0), 107);
  EXPECT_EQ(hosted::dev_ioctl(a.file(0), PPM_IOCTL_GET_CALLER_PID, 0), 100);
  // Settings through that thread still reach the file's consumer.
  EXPECT_EQ(hosted::dev_ioctl(a.file(0), PPM_IOCTL_SET_SNAPLEN, 300), 0);
  // The consumer is found through the file: the setting landed on the client's consumer, and no
  // second one was made for thread 107.
  EXPECT_EQ(a.consumer()->settings.snaplen, 300u);
  EXPECT_EQ(consumer_count(), 1u);
}

// A buffer with guard bytes on both sides, to see what a command wrote.
struct Guarded {
  static constexpr size_t kGuard = 64;
  // Everything starts as 0xee, the guards included. For n = 16 that is 16 + 128 = 144 bytes, with
  // the usable part starting at offset 64.
  explicit Guarded(size_t n) : bytes(n + 2 * kGuard, 0xee), size(n) {}
  uint8_t* at() { return bytes.data() + kGuard; }
  unsigned long arg() { return reinterpret_cast<unsigned long>(at()); }
  // Bytes written, as the length of the changed prefix; -1 if anything
  // outside [at, at + size) changed.
  long written() const {
    // Walks the front and back guards together, one byte of each at a time.
    for (size_t i = 0; i < kGuard; i++)
      if (bytes[i] != 0xee || bytes[kGuard + size + i] != 0xee) return -1;
    long last = 0;
    // Keeps the last changed position, so unchanged gaps before it still count. A written byte
    // that happens to be 0xee cannot be told from an untouched one, so the result can fall short
    // of what was really written.
    for (size_t i = 0; i < size; i++)
      if (bytes[kGuard + i] != 0xee) last = long(i) + 1;
    return last;
  }
  std::vector<uint8_t> bytes;
  size_t size;
};

TEST_F(DevicesIoctl, ProcListAsksForRoomThenFillsExactly) {
  Client& a = client(100);
  ASSERT_EQ(a.open(0), 0);
  // The client (registered first), a process with two threads, a lone one.
  auto p = hosted::make_task(200);
  auto t1 = hosted::make_task(201, 200);
  auto t2 = hosted::make_task(202, 200);
  auto lone = hosted::make_task(300);
  // Times are reported in ticks of 10 ms and rounded down: 2500000000 ns is 250 ticks, 19999999 ns
  // is 1, and 70000000000 ns is 7000.
  p->utime_ns = 2500000000;  // 250 ticks
  p->stime_ns = 19999999;    // 1 tick
  t2->utime_ns = 10000000;
  lone->stime_ns = 70000000000;
  // The lone process is registered before the threads of 200, yet the expected list has 201 and
  // 202 directly after 200: threads are listed with their process, not in order of registration.
  for (auto* t : {p.get(), lone.get(), t1.get(), t2.get()}) hosted::task_register(t);
  // clang-format off
  const std::vector<ProcListEntry> expected = {
    {100, 0, 0}, {200, 250, 1}, {201, 0, 0}, {202, 1, 0}, {300, 0, 7000},
  };
  // clang-format on
  const uint64_t n = expected.size();
  g_verbose = true;
  hosted::log_clear();

  // No room: the header tells how much is needed.
  Guarded small(16 + 24 * n);
  // The header is 16 bytes, the entry count and then the caller's capacity; entries of 24 bytes
  // follow it. Capacity 0 is the way to ask for the size.
  ProcList hdr{0, 0};
  memcpy(small.at(), &hdr, 16);
  EXPECT_EQ(a.ioctl(PPM_IOCTL_GET_PROCLIST, small.arg()), -KERN_ENOSPC);
  memcpy(&hdr, small.at(), 16);
  // The caller can take this count, allocate that many entries and ask again.
  EXPECT_EQ(hdr.n_entries, n);
  EXPECT_EQ(hdr.max_entries, 0u);
  // The buffer has space for all five entries, so a command that copied them despite capacity 0
  // would be seen here.
  EXPECT_EQ(small.written(), 16);  // the header only
  EXPECT_EQ(logs(), (std::vector<std::string>{
                        "6 quorl: PPM_IOCTL_GET_PROCLIST, size=0\n",
                        line(INFO,
                             "quorl: PPM_IOCTL_GET_PROCLIST: not enough space (%d avail, %d "
                             "required)\n",
                             0, int(n))}));

  // Exactly that much room, and more.
  for (uint64_t room : {n, n + 3}) {
    // Equal room must be enough, which catches a comparison that is off by one; the larger room
    // must leave its spare entries alone.
    SCOPED_TRACE(room);
    Guarded buf(16 + 24 * room);
    // The incoming count of 99 is meaningless to the command and must be overwritten with the real
    // one.
    ProcList in{99, room};
    memcpy(buf.at(), &in, 16);
    EXPECT_EQ(a.ioctl(PPM_IOCTL_GET_PROCLIST, buf.arg()), 0);
    ProcList out;
    memcpy(&out, buf.at(), 16);
    EXPECT_EQ(out.n_entries, n);
    EXPECT_EQ(out.max_entries, room);
    for (uint64_t i = 0; i < n; i++) {
      ProcListEntry e;
      memcpy(&e, buf.at() + 16 + 24 * i, 24);
      EXPECT_EQ(e.pid, expected[i].pid) << i;
      EXPECT_EQ(e.utime, expected[i].utime) << i;
      EXPECT_EQ(e.stime, expected[i].stime) << i;
    }
    // With room for 8 entries the buffer has 208 bytes, but only 16 + 24 * 5 = 136 may change.
    EXPECT_LE(buf.written(), long(16 + 24 * n));
    // A result of -1 would mean that a guard byte was hit.
    EXPECT_GE(buf.written(), 0);
  }
  // Called only to empty the log before the next exact comparison.
  logs();

  // Too many asked for: nothing written.
  Guarded big(16);
  // The buffer behind this request holds only a header, so copying even one entry would run into
  // the guard.
  ProcList huge{0, 1000001};
  memcpy(big.at(), &huge, 16);
  // The copy includes the guards, so one comparison covers the buffer and both its sides.
  std::vector<uint8_t> before = big.bytes;
  EXPECT_EQ(a.ioctl(PPM_IOCTL_GET_PROCLIST, big.arg()), -KERN_EINVAL);
  EXPECT_EQ(big.bytes, before);
  EXPECT_EQ(logs(), (std::vector<std::string>{
                        "6 quorl: PPM_IOCTL_GET_PROCLIST: invalid max_entries 1000001\n"}));

  // The kernel buffer cannot be had.
  Guarded buf(16 + 24 * n);
  ProcList in{0, n};
  memcpy(buf.at(), &in, 16);
  before = buf.bytes;
  // Makes the kernel-side allocation fail. The caller then gets EINVAL, not ENOMEM, and its header
  // keeps the values it passed in.
  hosted::fail_alloc(hosted::Alloc::Vmalloc);
  EXPECT_EQ(a.ioctl(PPM_IOCTL_GET_PROCLIST, buf.arg()), -KERN_EINVAL);
  EXPECT_EQ(buf.bytes, before);
  for (auto* t : {p.get(), lone.get(), t1.get(), t2.get()}) hosted::task_unregister(t);
}

TEST_F(DevicesIoctl, HitCountersPerPossibleCpu) {
  Client& a = client(100);
  ASSERT_EQ(a.open(0), 0);
  ASSERT_EQ(a.ioctl(PPM_IOCTL_ENABLE_TP, TP_SYS_EXIT), 0);
  // The counts differ from CPU to CPU, with a zero among them, so swapped or summed counters would
  // show.
  const int calls[4] = {3, 0, 5, 1};
  std::vector<std::unique_ptr<kern_task>> workers;
  for (unsigned cpu = 0; cpu < 4; cpu++) {
    workers.push_back(hosted::make_task(500 + cpu));
    // The scope ends with each turn of the loop, so the next worker runs on its own CPU.
    hosted::CpuScope on(cpu, workers.back().get());
    // None of these calls was enabled with a command. The counter counts hits of the tracepoint,
    // before any selection of system calls.
    for (int i = 0; i < calls[cpu]; i++) hosted::syscall(100 + i, {}, 0);
  }
  hosted::set_cpu_online(3, false);  // still possible: still reported
  // Exactly one 64-bit counter for each of the four possible CPUs; one more would land in the
  // guard.
  Guarded buf(4 * 8);
  EXPECT_EQ(a.ioctl(PPM_IOCTL_GET_TRACEPOINT_HITS, buf.arg()), 0);
  uint64_t hits[4];
  memcpy(hits, buf.at(), sizeof hits);
  EXPECT_EQ(std::vector<uint64_t>(hits, hits + 4), (std::vector<uint64_t>{3, 0, 5, 1}));
  EXPECT_GE(buf.written(), 0);
}

TEST_F(DevicesIoctl, Versions) {
  Client& a = client(100);
  ASSERT_EQ(a.open(0), 0);
  Guarded s(14);
  EXPECT_EQ(a.ioctl(PPM_IOCTL_GET_VERSION_STRING, s.arg()), 0);
  // The text has 13 characters and a terminating zero. Giving the length 14 makes the comparison
  // include that zero.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(s.at()), 14), std::string("10.1.0+driver\0", 14));
  EXPECT_EQ(s.written(), 14);
  for (auto [cmd, value] : {std::pair<unsigned, uint64_t>{PPM_IOCTL_GET_API_VERSION, 0xa00000000000ull},
                            {PPM_IOCTL_GET_SCHEMA_VERSION, 0x400005000000ull}}) {
    Guarded v(8);
    EXPECT_EQ(a.ioctl(cmd, v.arg()), 0);
    uint64_t got;
    memcpy(&got, v.at(), 8);
    EXPECT_EQ(got, value);
    EXPECT_GE(v.written(), 0);
  }
}

TEST_F(DevicesIoctl, FiveCommandsAnswerWhileAnotherOperationHoldsTheMutex) {
  Client& a = client(100);
  ASSERT_EQ(a.open(0), 0);
  // The first promise tells the test that the mutex is held, the second tells the holder to let
  // go.
  std::promise<void> locked, release;
  std::thread holder([&] {
    // Taken on a thread of its own, as another operation in progress would hold it.
    kern_mutex_lock(g_consumer_mutex);
    locked.set_value();
    release.get_future().wait();
    kern_mutex_unlock(g_consumer_mutex);
  });
  // Without this wait the commands could run before the mutex is taken, and the test would prove
  // nothing.
  locked.get_future().wait();

  // Run on another thread so that a command that blocks shows up as a timeout and does not hang
  // the test.
  auto free_commands = std::async(std::launch::async, [&] {
    std::vector<long> res;
    // Room for 8 tasks, and 32 bytes for the counters of four CPUs.
    Guarded list(16 + 24 * 8), hits(32), str(14), api(8), schema(8);
    ProcList in{0, 8};
    memcpy(list.at(), &in, 16);
    res.push_back(a.ioctl(PPM_IOCTL_GET_PROCLIST, list.arg()));
    res.push_back(a.ioctl(PPM_IOCTL_GET_TRACEPOINT_HITS, hits.arg()));
    res.push_back(a.ioctl(PPM_IOCTL_GET_VERSION_STRING, str.arg()));
    res.push_back(a.ioctl(PPM_IOCTL_GET_API_VERSION, api.arg()));
    res.push_back(a.ioctl(PPM_IOCTL_GET_SCHEMA_VERSION, schema.arg()));
    return res;
  });
  auto bound = std::async(std::launch::async, [&] { return a.ioctl(PPM_IOCTL_GET_CALLER_TID); });

  // The bound is generous because it only ends the wait when a command is stuck; commands that
  // answer finish it at once.
  bool answered = free_commands.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // A failure here must not return early: the holder thread still has to be released and joined.
  EXPECT_TRUE(answered);
  // A consumer-bound command waits for the mutex.
  EXPECT_EQ(bound.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  // Has to come before the join and before reading the blocked command's result, since both wait
  // for the mutex to be let go.
  release.set_value();
  holder.join();
  if (answered) {
    // Read only if the answers came while the mutex was held, so a late success is not taken for a
    // good one.
    EXPECT_EQ(free_commands.get(), (std::vector<long>{0, 0, 0, 0, 0}));
  }
  // The blocked command was delayed, not refused: it completes normally once the mutex is free.
  EXPECT_EQ(bound.get(), 100);
}

TEST_F(DevicesIoctl, HostilePointersGetEinvalAndNothingIsWrittenOutsideTheBuffer) {
  Client& a = client(100);
  ASSERT_EQ(a.open(0), 0);
  const long host_page = sysconf(_SC_PAGESIZE);
  // Page 0 read-only, page 1 writable, page 2 unmapped.
  auto* area = static_cast<uint8_t*>(
      mmap(nullptr, 3 * host_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(area, MAP_FAILED);
  // Filling has to come before the protection change below, after which the first page can no
  // longer be written.
  memset(area, 0xee, 2 * host_page);
  // A capacity of 100 is more than enough, so on the read-only page the process list passes its
  // header check and fails only when it writes back.
  ProcList ok{0, 100};
  memcpy(area, &ok, 16);  // a valid header on the read-only page
  ASSERT_EQ(mprotect(area, host_page, PROT_READ), 0);
  // Leaves a hole directly behind the writable page, so an access starting 4 bytes before its end
  // begins well and then faults.
  ASSERT_EQ(munmap(area + 2 * host_page, host_page), 0);
  uint8_t* readonly = area;
  uint8_t* writable = area + host_page;
  uint8_t* unmapped = area + 2 * host_page;

  struct Where {
    const char* what;
    unsigned long addr;
  };
  // Each address fails differently: by its range, by a missing page, by protection, or part of the
  // way through. The one 4 bytes below 2^48 starts in the user range, but any longer access runs
  // out of it.
  const Where places[] = {
      {"null", 0},
      {"unmapped", reinterpret_cast<unsigned long>(unmapped)},
      {"kernel range", 0xffff800000001000ul},
      {"top of user range", (1ul << 48) - 4},
      {"read-only", reinterpret_cast<unsigned long>(readonly)},
      {"crossing into unmapped", reinterpret_cast<unsigned long>(unmapped - 4)},
  };
  // These five take a pointer and need no consumer, and each is tried with every address.
  const unsigned commands[] = {PPM_IOCTL_GET_PROCLIST, PPM_IOCTL_GET_TRACEPOINT_HITS,
                               PPM_IOCTL_GET_VERSION_STRING, PPM_IOCTL_GET_API_VERSION,
                               PPM_IOCTL_GET_SCHEMA_VERSION};
  for (unsigned cmd : commands)
    for (const Where& w : places) {
      SCOPED_TRACE(std::to_string(cmd) + " " + w.what);
      // Taken anew for each pair, because an earlier copy that crossed the boundary may have
      // changed the last 4 bytes.
      std::vector<uint8_t> before(writable, writable + host_page);
      EXPECT_EQ(a.ioctl(cmd, w.addr), -KERN_EINVAL);
      // Only a copy that starts in the last 4 bytes of the writable page
      // may have put bytes in it, and only there.
      std::vector<uint8_t> now(writable, writable + host_page);
      EXPECT_TRUE(std::equal(before.begin(), before.end() - 4, now.begin()));
      // The header on the protected page must survive, also when the command could read it and
      // failed only on writing.
      EXPECT_EQ(memcmp(readonly, &ok, 16), 0);
    }
  // The module keeps serving.
  Guarded v(8);
  EXPECT_EQ(a.ioctl(PPM_IOCTL_GET_API_VERSION, v.arg()), 0);
  EXPECT_EQ(a.ioctl(PPM_IOCTL_SET_SNAPLEN, 200), 0);
  // Two pages are left to unmap; the third went earlier.
  munmap(area, 2 * host_page);
}

TEST_F(DevicesIoctl, ATracepointThatCannotBeAttachedIsAnErrorAndStaysUnclaimed) {
  Client& a = client(100);
  ASSERT_EQ(a.open(0), 0);
  // Gives the failing request below something to preserve: this claim must come through unchanged.
  ASSERT_EQ(a.ioctl(PPM_IOCTL_ENABLE_TP, TP_SYS_EXIT), 0);
  // The failure is used up by one attempt, since the later request succeeds without it being
  // cleared.
  hosted::tracepoint_fail_register("sched_switch");
  hosted::log_clear();
  EXPECT_EQ(a.ioctl(PPM_IOCTL_ENABLE_TP, TP_SCHED_SWITCH), -KERN_ENOMEM);
  EXPECT_EQ(logs(), (std::vector<std::string>{"3 quorl: can't attach the sched_switch tracepoint\n"}));
  EXPECT_EQ(a.consumer()->tp_set, 1u << TP_SYS_EXIT);
  EXPECT_EQ(g_tracepoints_attached, 1u << TP_SYS_EXIT);
  // No reference is kept for the failed tracepoint; a stale one would make it look attached to
  // later requests.
  EXPECT_EQ(g_tracepoints_refs[TP_SCHED_SWITCH], 0u);
  EXPECT_EQ(hosted::tracepoint_probe_count("sched_switch"), 0);
  // Disabling what was never attached is no error; a new request attaches.
  EXPECT_EQ(a.ioctl(PPM_IOCTL_DISABLE_TP, TP_SCHED_SWITCH), 0);
  EXPECT_EQ(a.ioctl(PPM_IOCTL_ENABLE_TP, TP_SCHED_SWITCH), 0);
  // The second tracepoint is added to the first, and exactly one probe is registered for it.
  EXPECT_EQ(a.consumer()->tp_set, (1u << TP_SYS_EXIT) | (1u << TP_SCHED_SWITCH));
  EXPECT_EQ(hosted::tracepoint_probe_count("sched_switch"), 1);
}

TEST_F(DevicesIoctl, AFileWithoutConsumerReachesNoSettings) {
  Client& a = client(100);
  ASSERT_EQ(a.open(0), 0);
  auto stranger = hosted::make_identity_task(999);
  // The file never went through open, so no consumer was set up for it, and it is freed by hand at
  // the end.
  kern_file* f = hosted::make_unopened_file(KERN_MKDEV(g_ppm_major, 0), stranger.get());
  hosted::CpuScope scope(0, stranger.get());
  hosted::log_clear();
  // The code 0x7305 is not a command, yet it gets EBUSY here and not ENOTTY: the consumer is
  // looked up before the code is examined.
  for (unsigned cmd : {unsigned(PPM_IOCTL_SET_SNAPLEN), unsigned(PPM_IOCTL_ENABLE_TP), 0x7305u}) {
    EXPECT_EQ(hosted::dev_ioctl(f, cmd, 5), -KERN_EBUSY);
    // Each refusal logs one line with the caller's task pointer. Reading the log in each turn
    // empties it for the next.
    EXPECT_EQ(logs(), (std::vector<std::string>{
                          line(ERR, "quorl: ioctl: unknown consumer %p\n", stranger.get())}));
  }
  // The argument 5 would have been a valid snaplen and tracepoint number, so the other client's
  // defaults show that nothing reached its consumer.
  EXPECT_EQ(a.consumer()->settings.snaplen, 80u);
  EXPECT_EQ(a.consumer()->tp_set, 0u);
  // The consumer-free commands answer anyone.
  uint64_t v = 0;
  EXPECT_EQ(hosted::dev_ioctl(f, PPM_IOCTL_GET_SCHEMA_VERSION, reinterpret_cast<unsigned long>(&v)), 0);
  EXPECT_EQ(v, 0x400005000000ull);
  hosted::free_unopened_file(f);
}

}  // namespace
