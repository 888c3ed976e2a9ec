// The recorder: record bytes, ring arithmetic, admission, drop accounting,
// dropping mode, re-entry, hot-plug replacement and the statistics line.
#include <atomic>
#include <set>

#include "support.h"

using namespace testing_support;

namespace {

// Fixed so that expected bytes can be written out by hand. It is far more than a second past zero,
// so on a fresh ring, whose last_print_time is 0, a statistics line is due unless the occurrence
// is quiet.
constexpr uint64_t kTs = 1700000000123456789ull;
constexpr uint32_t kMarkerLen = 26 + 2 + 4;  // drop marker: one u32

// Each test sets up consumer and ring state by hand, sends occurrences through
// record_event_consumer, then checks three things: the return value (1 published, 0 not), the full
// counter list, and the ring contents. Comparing all counters at once, with only() giving the
// nonzero ones, also catches a counter that moved when it should not have.
class RecorderTest : public ::testing::Test {
 protected:
  // The reset comes first, because the task and the CPU scope are built on the hosted state it
  // clears. The scope puts the test thread on CPU 0 with task_ as current task, which is why
  // records carry thread id 42 and land in ring 0.
  void SetUp() override {
    hosted::reset();
    g_verbose = false;
    task_ = hosted::make_task(42);
    scope_ = std::make_unique<hosted::CpuScope>(0, task_.get());
  }
  // g_verbose is a global, so a test that turned it on would otherwise leave statistics logging on
  // for whatever runs next.
  void TearDown() override { g_verbose = false; }

  // A drop marker goes through every step from ring selection on.
  int marker(Consumer* c, uint64_t ts = kTs) {
    // Zeroed probe data is enough: the marker's single parameter is the consumer's sampling ratio
    // and owes nothing to the probe.
    ProbeData pd{};
    return record_event_consumer(c, PPME_DROP_E, UF_DROPPING_KEEP, ts, &pd, TP_NONE);
  }

  // Declared before scope_, which holds a raw pointer to it. Members are destroyed in reverse
  // order, so the scope goes while the task still exists.
  std::unique_ptr<kern_task> task_;
  std::unique_ptr<hosted::CpuScope> scope_;
};

// Pins the byte layout that readers depend on: little-endian and packed, with ts at offset 0, tid
// at 8, len at 16, type at 20 and nparams at 22. The header is thus 26 bytes. The parameter
// lengths follow it, then the values.
TEST_F(RecorderTest, RecordBytesOfADropMarker) {
  TestConsumer c(1u << 16);
  c->settings.sampling_ratio = 7;
  ASSERT_EQ(marker(c.get()), 1);
  const std::vector<uint8_t> expect = {
      0x15, 0xcd, 0x85, 0x3d, 0xfe, 0x9c, 0x97, 0x17,  // ts
      42, 0, 0, 0, 0, 0, 0, 0,                         // tid
      32, 0, 0, 0,                                     // len
      148, 0,                                          // type
      1, 0, 0, 0,                                      // nparams
      4, 0,                                            // length of ratio
      7, 0, 0, 0,                                      // ratio
  };
  // Compared in the raw buffer and not through the reader, so that a layout mistake shared by
  // writer and reader would still show.
  EXPECT_EQ(std::vector<uint8_t>(c.ring(0)->buffer, c.ring(0)->buffer + 32), expect);
  EXPECT_EQ(c.info()->head, 32u);
  EXPECT_EQ(c.ring(0)->nevents, 1u);
  EXPECT_EQ(counters(c.info()), only({{EVT, 1}}));
  // Whatever preemption disabling the recorder does must be balanced by the time it returns.
  EXPECT_EQ(hosted::preempt_count(), 0);
}

// The task's pid is 32 bits and the record's tid 64. Zero extension would turn -5 into 4294967291.
TEST_F(RecorderTest, NegativeThreadIdIsSignExtended) {
  task_->pid = -5;
  TestConsumer c(1u << 16);
  ASSERT_EQ(marker(c.get()), 1);
  auto recs = c.drain();
  ASSERT_EQ(recs.size(), 1u);
  quorl::Record r;
  ASSERT_TRUE(r.parse(recs[0]));
  EXPECT_EQ(r.tid(), -5);
}

// One byte always stays unused so that head == tail can only mean empty. Free space is tail - head
// - 1 when tail is ahead, otherwise D - head + tail - 1. With head 0 and tail 33 that gives 32,
// just enough for the marker; tail 32 gives 31 and the marker is dropped.
TEST_F(RecorderTest, RingArithmetic) {
  constexpr uint32_t D = 1u << 16;
  struct Case {
    const char* what;
    uint32_t head, tail;
    bool published;
    uint32_t new_head;
  };
  // The wrap cases follow from (head + 32) % D. Starting at D - 32 the record ends at D and head
  // becomes 0, never D. Starting at D - 20, 12 bytes pass the end and head becomes 12.
  const Case cases[] = {
      {"empty ring", 0, 0, true, kMarkerLen},
      {"empty ring, elsewhere", 5000, 5000, true, 5000 + kMarkerLen},
      {"full: head one behind tail", 99, 100, false, 99},
      {"exact fit", 0, kMarkerLen + 1, true, kMarkerLen},
      {"one byte short", 0, kMarkerLen, false, 0},
      {"ends exactly at D", D - kMarkerLen, 5, true, 0},
      {"spills 12 past D", D - kMarkerLen + 12, 100, true, 12},
      {"tail ahead of head", 10, 60, true, 10 + kMarkerLen},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    TestConsumer c(D);
    c->settings.sampling_ratio = 0x01020304;
    c.info()->head = k.head;
    c.info()->tail = k.tail;
    EXPECT_EQ(marker(c.get()), k.published ? 1 : 0);
    EXPECT_EQ(c.info()->head, k.new_head);
    // A full ring still counts the occurrence in n_evt, so published and dropped ones add up to
    // it. The marker belongs to no call family, so DR_BUF is the only drop counter to move.
    EXPECT_EQ(counters(c.info()), k.published ? only({{EVT, 1}}) : only({{EVT, 1}, {DR_BUF, 1}}));
    if (!k.published) continue;
    // The record reads back contiguously whatever the wrap.
    c.info()->tail = k.head;
    // With tail moved back to the old head, the new record is the only unread one, whatever
    // positions the case began with.
    quorl::RingReader reader(c.info(), c.ring(0)->buffer, D, false);
    quorl::Record r;
    ASSERT_EQ(reader.peek(&r), quorl::ReadStatus::Ok);
    EXPECT_EQ(r.type(), PPME_DROP_E);
    ASSERT_EQ(r.param(0).size(), 4u);
    // The ratio 0x01020304 is stored low byte first as 04 03 02 01. Four different bytes make a
    // misplaced or swapped one visible.
    EXPECT_EQ(r.param(0)[0], 0x04);
    EXPECT_EQ(r.param(0)[3], 0x01);
  }
}

// The writer runs past D into the spill area and then copies the excess to the start. The ratio
// fills record bytes 28 to 31 as d4 c3 b2 a1. From D - 30 these fall on D - 2, D - 1, D and D + 1,
// so b2 and a1 must reappear at offsets 0 and 1.
TEST_F(RecorderTest, SpilledBytesAreCopiedToTheStart) {
  constexpr uint32_t D = 1u << 16;
  TestConsumer c(D);
  c->settings.sampling_ratio = 0xa1b2c3d4;
  c.info()->head = c.info()->tail = D - 30;  // 2 bytes spill
  ASSERT_EQ(marker(c.get()), 1);
  EXPECT_EQ(c.info()->head, 2u);
  const uint8_t* data = c.ring(0)->buffer;
  EXPECT_EQ(data[0], 0xb2);
  EXPECT_EQ(data[1], 0xa1);
  EXPECT_EQ(data[D - 1], 0xc3);
}

// Valid positions are 0 to D - 1, so D itself is the smallest bad value. A bad position is counted
// like a full ring, but the recorder neither repairs it nor prints from it.
TEST_F(RecorderTest, CorruptPositionsWriteNothing) {
  constexpr uint32_t D = 1u << 16;
  const std::pair<uint32_t, uint32_t> cases[] = {{D, 0}, {0, D}, {~0u, 5}, {5, 0x80000000u}};
  for (auto [h, t] : cases) {
    TestConsumer c(D);
    g_verbose = true;
    c.info()->head = h;
    c.info()->tail = t;
    c.ring(0)->last_print_time = 0;  // a statistics line would be due
    EXPECT_EQ(marker(c.get()), 0);
    EXPECT_EQ(c.info()->head, h);
    EXPECT_EQ(c.info()->tail, t);
    EXPECT_EQ(counters(c.info()), only({{EVT, 1}, {DR_BUF, 1}}));
    EXPECT_EQ(c.ring(0)->last_print_time, 0u);
    // The spill area is included, since a write that began near the end would land there first.
    for (uint32_t i = 0; i < D + RING_SPILL_BYTES; i++) ASSERT_EQ(c.ring(0)->buffer[i], 0) << i;
    EXPECT_TRUE(log_texts().empty());
  }
}

// Fillers with a fixed outcome, for events of the right parameter count.
int fill_full(EventArgs*) { return FILL_BUFFER_FULL; }
// The outcome decides the counter: this one goes to DR_PF, while a full buffer and a fatal result
// go to DR_BUF.
int fill_user_fault(EventArgs*) { return FILL_INVALID_USER_MEMORY; }
int fill_fatal(EventArgs*) { return FILL_FATAL; }
int fill_skip(EventArgs*) { return FILL_SKIP; }
// Claims success without adding a parameter, which the recorder must catch by comparing the added
// count with the event's declared one.
int fill_nothing(EventArgs*) { return FILL_OK; }

// The family counters by the calls they stand for, as the statistics line
// names them: each the exits (or enters) of the current rows of its calls.
struct Family {
  // The counter expected to rise together with DR_BUF when one of the calls finds no space.
  Counter counter;
  // Selects the direction by the lowest bit of the event code: odd codes are exits, even codes
  // enters.
  bool exit;
  std::set<std::string> calls;
};
// clang-format off
const Family kFamilies[] = {
    {CLONE_FORK_X, true,  {"clone", "fork", "vfork", "clone3"}},
    {EXECVE_X,     true,  {"execve", "execveat"}},
    {CONNECT_E,    false, {"connect"}},
    {CONNECT_X,    true,  {"connect"}},
    {OPEN_E,       false, {"open", "creat", "openat", "openat2"}},
    {OPEN_X,       true,  {"open", "creat", "openat", "openat2", "open_by_handle_at"}},
    {DIR_FILE_X,   true,  {"rename", "renameat", "renameat2", "symlink", "symlinkat", "link",
                           "linkat", "unlink", "unlinkat", "mkdir", "mkdirat", "rmdir", "chmod",
                           "fchmod", "fchmodat", "chown", "lchown", "fchown", "fchownat", "mount",
                           "umount", "umount2"}},
    {OTHER_X,      true,  {"ptrace", "setresuid", "setresgid", "setns", "setsid", "unshare",
                           "setpgid", "seccomp", "capset", "bpf", "keyctl"}},
    {CLOSE_EXIT,   true,  {"close"}},
    {PROC_EXIT,    false, {"procexit"}},
};
// clang-format on

// The family of an event code, found by its row's name; EVT for none.
Counter family_of(uint32_t code) {
  // Indexes the table unchecked, so the code must be below PPM_EVENT_MAX.
  const EventInfo& row = g_event_info[code];
  if (row.flags & EF_OLD_VERSION) return EVT;  // never produced
  // The first match is enough, because no call is listed twice for the same direction. The enter
  // of open_by_handle_at matches nothing, as only OPEN_X lists it, and so has no family.
  for (const Family& f : kFamilies)
    if (f.exit == ((code & 1) != 0) && f.calls.count(row.name)) return f.counter;
  return EVT;
}

// Derives the expected family from the event names and compares it with what the recorder counts,
// so a new or renumbered event that is left out of its family fails here.
TEST_F(RecorderTest, FamilyCountersCountTheirCallsOutOfSpace) {
  // Every row with a routine, its filler out of space.
  std::set<Counter> families_seen;
  // One consumer serves the whole loop: nothing is ever published, so head stays at 0 and the ring
  // never fills.
  TestConsumer c(1u << 16);
  for (uint32_t code = 0; code < PPM_EVENT_MAX; ++code) {
    // A row with neither a routine nor a routine id has nothing to override and is passed over.
    if (g_ppm_events[code].filler == nullptr && g_ppm_events[code].filler_id == 0) continue;
    SCOPED_TRACE(testing::Message() << "code " << code << " " << g_event_info[code].name);
    // Clears the run of 15 counters that starts at n_evt, leaving head and tail alone. A counter
    // added to that run must be added to this size too.
    memset(&c.info()->n_evt, 0, 15 * sizeof(uint64_t));
    FillerOverride o(code, fill_full);
    ProbeData pd{};
    EXPECT_EQ(record_event_consumer(c.get(), code, 0, kTs, &pd, TP_SYS_EXIT), 0);
    auto expect = only({{EVT, 1}, {DR_BUF, 1}});
    const Counter family = family_of(code);
    if (family != EVT) expect[family] = 1;
    families_seen.insert(family);
    EXPECT_EQ(counters(c.info()), expect);
    EXPECT_EQ(c.info()->head, 0u);
  }
  // Each family must have been reached by some row, and the one extra entry is EVT, standing for
  // rows without a family. Without this check, a misspelt call name in the table could pass
  // unnoticed.
  EXPECT_EQ(families_seen.size(), std::size(kFamilies) + 1);
  // A code past the tables has no family either: it is refused before
  // anything is counted or read from a table.
  for (uint32_t code : {PPM_EVENT_MAX, 306 + 1000u, ~0u}) {
    SCOPED_TRACE(code);
    TestConsumer c(1u << 16);
    ProbeData pd{};
    EXPECT_EQ(record_event_consumer(c.get(), code, 0, kTs, &pd, TP_SYS_EXIT), 0);
    EXPECT_EQ(counters(c.info()), only({}));
    EXPECT_EQ(c.info()->head, 0u);
  }
}

// Event 5 takes two parameters and event 39 none. Event 5 is also the exit of close, yet no case
// here moves CLOSE_EXIT: a fatal result or a wrong parameter count raises DR_BUF alone, and only a
// filler reporting a full buffer adds the family counter.
TEST_F(RecorderTest, FillerOutcomes) {
  struct Case {
    const char* what;
    uint32_t code;
    FillerFn fn;
    int published;
    std::vector<uint64_t> counts;
    std::vector<std::string> log;
  };
  // A null filler is logged but not itself a drop. The parameter count then decides: event 39
  // needs none, so its bare header is published, while event 5 is two short, logs a second line
  // and is dropped.
  const Case cases[] = {
      {"user memory", 5, fill_user_fault, 0, only({{EVT, 1}, {DR_PF, 1}}), {}},
      {"fatal", 5, fill_fatal, 0, only({{EVT, 1}, {DR_BUF, 1}}), {}},
      {"skip leaves only n_evt", 5, fill_skip, 0, only({{EVT, 1}}), {}},
      {"too few params", 5, fill_nothing, 0, only({{EVT, 1}, {DR_BUF, 1}}),
       {"3 quorl: corrupted filler for event type 5 (added 0 args, should have added 2)\n"}},
      {"all params empty", 5, fill_empty_params, 1, only({{EVT, 1}}), {}},
      {"null filler, no params", 39, nullptr, 1, only({{EVT, 1}}),
       {"3 quorl: corrupted filler for event type 39: NULL callback\n"}},
      {"null filler, params", 5, nullptr, 0, only({{EVT, 1}, {DR_BUF, 1}}),
       {"3 quorl: corrupted filler for event type 5: NULL callback\n",
        "3 quorl: corrupted filler for event type 5 (added 0 args, should have added 2)\n"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    TestConsumer c(1u << 16);
    FillerOverride o(k.code, k.fn);
    ProbeData pd{};
    EXPECT_EQ(record_event_consumer(c.get(), k.code, 0, kTs, &pd, TP_SYS_EXIT), k.published);
    EXPECT_EQ(counters(c.info()), k.counts);
    EXPECT_EQ(log_texts(), k.log);
    EXPECT_EQ(c.drain().size(), size_t(k.published));
  }
}

TEST_F(RecorderTest, HeaderOnlyFitStartsWithNoRoom) {
  // free = 26 + 2n exactly: the first value push fails for lack of room.
  TestConsumer c(1u << 16);
  // Head 0 and tail 31 leave 30 bytes free, all taken by the header (26) and two parameter lengths
  // (4). The filler is still called, with a data room of zero.
  FillerOverride o(5, [](EventArgs* a) {
    EXPECT_EQ(a->data_room, 0u);
    return val_to_ring(a, 0, 0, false, 0);
  });
  c.info()->head = 0;
  c.info()->tail = 26 + 4 + 1;
  ProbeData pd{};
  EXPECT_EQ(record_event_consumer(c.get(), 5, 0, kTs, &pd, TP_SYS_EXIT), 0);
  // Unlike a fatal result, running out of room inside the filler is charged to the call's family
  // as well.
  EXPECT_EQ(counters(c.info()), only({{EVT, 1}, {DR_BUF, 1}, {CLOSE_EXIT, 1}}));
}

// Saved registers of a system call with its arguments and result.
kern_regs make_regs(int64_t ret, std::initializer_list<uint64_t> args = {}) {
  // Register 0 is overwritten by the result when a call returns, so the first argument goes to
  // orig_x0 and the later ones to regs[1] onwards. At most six arguments make sense here.
  kern_regs r{};
  r.regs[0] = uint64_t(ret);
  int i = 0;
  for (uint64_t a : args) {
    if (i == 0) r.orig_x0 = a;
    else r.regs[i] = a;
    i++;
  }
  return r;
}

// Stores the pointer and not a copy, so regs must outlive each use of the returned probe.
ProbeData syscall_probe(kern_regs* regs, int64_t id) {
  ProbeData pd{};
  pd.kind = PROBE_SYSCALL;
  pd.syscall.regs = regs;
  pd.syscall.id = id;
  return pd;
}

// Occurrences refused at admission are as if they never happened: even n_evt stays at zero, in
// contrast to drops. Each refusal is set up alone and its setting restored afterwards, so that no
// other rule can be the cause.
TEST_F(RecorderTest, AdmissionChangesNoCounter) {
  TestConsumer c(1u << 16);
  FillerOverride o(5, fill_empty_params);
  kern_regs failed = make_regs(-9);
  kern_regs ok = make_regs(0);

  c->tp_set = ~(1u << TP_SYS_EXIT);  // tracepoint not selected
  ProbeData pd = syscall_probe(&ok, 57);
  EXPECT_EQ(record_event_consumer(c.get(), 5, 0, kTs, &pd, TP_SYS_EXIT), 0);
  c->tp_set = 0x1ff;

  c->syscalls_mask[0] &= ~(1ull << 57);  // system call not selected
  EXPECT_EQ(record_event_consumer(c.get(), 5, 0, kTs, &pd, TP_SYS_EXIT), 0);
  pd.syscall.id = 600;  // outside the mask
  EXPECT_EQ(record_event_consumer(c.get(), 5, 0, kTs, &pd, TP_SYS_EXIT), 0);
  // A negative id must be refused before it is used to pick a word and bit of the mask.
  pd.syscall.id = -3;
  EXPECT_EQ(record_event_consumer(c.get(), 5, 0, kTs, &pd, TP_SYS_EXIT), 0);
  c->syscalls_mask[0] = ~0ull;

  c->drop_failed = true;  // failed exit
  ProbeData fpd = syscall_probe(&failed, 57);
  EXPECT_EQ(record_event_consumer(c.get(), 5, 0, kTs, &fpd, TP_SYS_EXIT), 0);
  EXPECT_EQ(counters(c.info()), only({}));

  // The failed-call rule applies to exits only; the mask check can be skipped.
  EXPECT_EQ(record_event_consumer(c.get(), 5, 0, kTs, &fpd, TP_SYS_ENTER), 1);
  c->syscalls_mask[0] = 0;
  fpd.skip_mask_check = true;
  // drop_failed is still on and the result still -9, so this has to be an enter; as an exit it
  // would be refused for failing.
  EXPECT_EQ(record_event_consumer(c.get(), 5, 0, kTs, &fpd, TP_SYS_ENTER), 1);
}

TEST_F(RecorderTest, SyscallArgumentsComeFromTheSavedRegisters) {
  TestConsumer c(1u << 16);
  // Static because a filler is a plain function pointer, so the lambda cannot capture locals.
  static uint64_t seen[6];
  static int32_t seen_id;
  FillerOverride o(5, [](EventArgs* a) {
    for (int i = 0; i < 6; i++) seen[i] = a->args[i];
    seen_id = a->syscall_id;
    return fill_empty_params(a);
  });
  kern_regs regs = make_regs(0, {11, 12, 13, 14, 15, 16});
  // If the recorder took the first argument from x0, seen[0] would be 99 and not 11.
  regs.regs[0] = 99;  // x0 now holds the result; the argument was orig_x0
  ProbeData pd = syscall_probe(&regs, 57);
  ASSERT_EQ(record_event_consumer(c.get(), 5, 0, kTs, &pd, TP_SYS_EXIT), 1);
  EXPECT_EQ(std::vector<uint64_t>(seen, seen + 6), (std::vector<uint64_t>{11, 12, 13, 14, 15, 16}));
  EXPECT_EQ(seen_id, 57);
}

// A socketcall passes a sub-call number and the address of a block holding the real arguments.
// Only as much as the sub-call takes is read: three values of 8 bytes for connect, with the
// remaining slots left zero although the block holds 4, 5 and 6 there.
TEST_F(RecorderTest, SocketcallArgumentsAreReadFromTheBlock) {
  TestConsumer c(1u << 16);
  static uint64_t seen[6];
  FillerOverride o(5, [](EventArgs* a) {
    for (int i = 0; i < 6; i++) seen[i] = a->args[i];
    return fill_empty_params(a);
  });
  constexpr uint64_t kBlock = 0x20000000;
  task_->mm->map(kBlock, hosted::kPageSize);
  const uint64_t block[6] = {1, 2, 3, 4, 5, 6};
  task_->mm->poke(kBlock, block, sizeof block);

  kern_regs regs = make_regs(0, {3, kBlock});  // sub-call 3 (connect): 24 bytes
  ProbeData pd = syscall_probe(&regs, 57);
  pd.is_socketcall = true;
  ASSERT_EQ(record_event_consumer(c.get(), 5, 0, kTs, &pd, TP_SYS_EXIT), 1);
  EXPECT_EQ(std::vector<uint64_t>(seen, seen + 6), (std::vector<uint64_t>{1, 2, 3, 0, 0, 0}));

  for (uint64_t bad : {uint64_t(21), uint64_t(-1)}) {  // no such sub-call
    kern_regs r = make_regs(0, {bad, kBlock});
    ProbeData p = syscall_probe(&r, 57);
    p.is_socketcall = true;
    EXPECT_EQ(record_event_consumer(c.get(), 5, 0, kTs, &p, TP_SYS_EXIT), 0);
  }
  // Only one page is mapped at kBlock, so an address eight pages further on cannot be read.
  kern_regs unreadable = make_regs(0, {3, kBlock + 8 * hosted::kPageSize});
  ProbeData p = syscall_probe(&unreadable, 57);
  p.is_socketcall = true;
  EXPECT_EQ(record_event_consumer(c.get(), 5, 0, kTs, &p, TP_SYS_EXIT), 0);
  // The single event is the good call. A bad sub-call number and an unreadable block are refused
  // before n_evt is raised, and the failed read is not counted in DR_PF.
  EXPECT_EQ(counters(c.info()), only({{EVT, 1}}));
}

// ---- Dropping mode -------------------------------------------------------

class DroppingTest : public RecorderTest {
 protected:
  // A whole number of seconds, so the offset passed to occur is exactly the position within the
  // second that sampling looks at.
  static constexpr uint64_t kSecond = 1700000000000000000ull;

  // An occurrence subject to sampling: a syscall exit of event 5 with no
  // drop flags, at the given offset into its second.
  int occur(Consumer* c, uint64_t offset_ns, uint32_t flags = 0, uint32_t code = 5,
            int64_t ret = 0, uint64_t arg1 = 0) {
    // The first argument is a zero placeholder; arg1 is the second one, which for fcntl is the
    // command.
    kern_regs regs = make_regs(ret, {0, arg1});
    ProbeData pd = syscall_probe(&regs, 57);
    return record_event_consumer(c, code, flags, kSecond + offset_ns, &pd, TP_SYS_EXIT);
  }

  // (type, ts) of every record on CPU 0.
  std::vector<std::pair<uint16_t, uint64_t>> stream(TestConsumer& c) {
    // Draining consumes the records, so a second call returns only what was written since the
    // first.
    std::vector<std::pair<uint16_t, uint64_t>> out;
    for (auto& bytes : c.drain()) {
      quorl::Record r;
      EXPECT_TRUE(r.parse(bytes));
      out.emplace_back(r.type(), r.ts());
    }
    return out;
  }
};

// The first sampling_interval nanoseconds of every second are kept, the rest dropped. At
// 250000000, offset 1000 is kept and 300000000 dropped. Only a change of state writes a marker:
// 148 on entering the dropping state, 149 on leaving it.
TEST_F(DroppingTest, TwoStatesWithMarkers) {
  TestConsumer c(1u << 16);
  FillerOverride o5(5, fill_empty_params);
  FillerOverride o151(151, fill_empty_params);
  c->dropping_mode = 1;
  c->settings.sampling_ratio = 4;
  c->sampling_interval = 250000000;

  EXPECT_EQ(occur(c.get(), 1000), 1);          // kept part
  EXPECT_EQ(occur(c.get(), 300000000), 0);     // dropped part: -> dropping
  EXPECT_EQ(c->is_dropping, 1u);
  EXPECT_EQ(occur(c.get(), 400000000), 0);     // still dropping: no marker
  EXPECT_EQ(occur(c.get(), 1000000000), 1);    // next second, kept: -> keeping
  EXPECT_EQ(c->is_dropping, 0u);
  // This offset lies in the dropped part, but KEEP bypasses sampling altogether: the event is
  // recorded and the state does not flip, so no further 148 appears below.
  EXPECT_EQ(occur(c.get(), 999999999, UF_DROPPING_KEEP), 1);  // never sampled
  EXPECT_EQ(occur(c.get(), 10, UF_DROPPING_SKIP), 0);         // always discarded

  using P = std::pair<uint16_t, uint64_t>;
  // The leave marker comes before the event that caused it and has the same timestamp. The enter
  // marker stands in place of its event, which is discarded.
  EXPECT_EQ(stream(c), (std::vector<P>{{5, kSecond + 1000},
                                       {148, kSecond + 300000000},
                                       {149, kSecond + 1000000000},
                                       {5, kSecond + 1000000000},
                                       {5, kSecond + 999999999}}));
  // Both markers found room at once, so neither is left pending.
  EXPECT_EQ(c->need_drop_enter, 0u);
  EXPECT_EQ(c->need_drop_exit, 0u);
}

TEST_F(DroppingTest, MarkersCarryTheRatio) {
  TestConsumer c(1u << 16);
  c->dropping_mode = 1;
  c->settings.sampling_ratio = 8;
  // With nothing kept, the very first occurrence switches to dropping and leaves its marker as the
  // only record.
  c->sampling_interval = 0;
  EXPECT_EQ(occur(c.get(), 5), 0);
  auto recs = c.drain();
  ASSERT_EQ(recs.size(), 1u);
  quorl::Record r;
  ASSERT_TRUE(r.parse(recs[0]));
  EXPECT_EQ(r.type(), 148);
  ASSERT_EQ(r.param(0).size(), 4u);
  EXPECT_EQ(r.param(0)[0], 8);
}

// In dropping mode some events are discarded whatever the sampling says: failed closes, failed
// binds, and fcntl commands other than the listed three. The interval covers the whole second, so
// offset 999999999 is still kept and sampling cannot explain any discard.
TEST_F(DroppingTest, SpecialDiscards) {
  TestConsumer c(1u << 16);
  FillerOverride o5(5, fill_empty_params);
  FillerOverride o21(21, fill_empty_params);
  FillerOverride o151(151, fill_empty_params);
  c->dropping_mode = 1;
  c->sampling_interval = 1000000000;  // ratio 1: keeps everything sampled
  struct Case {
    uint32_t code;
    uint32_t flags;
    int64_t ret;
    uint64_t arg1;
    int recorded;
  };
  const Case cases[] = {
      {5, UF_DROPPING_KEEP, -9, 0, 0},  // failed close: discarded despite KEEP
      {5, UF_DROPPING_KEEP, 0, 0, 1},
      {21, 0, -1, 0, 0},                // failed bind
      {21, 0, 3, 0, 1},
      {151, 0, 0, 3, 0},                // fcntl: only commands 0, 2, 1030 go on
      {151, 0, 0, 0, 1},
      {151, 0, 0, 2, 1},
      {151, 0, 0, 1030, 1},
      {151, UF_DROPPING_SKIP, 0, 1030, 0},
      {5, 0, 0, 0, 1},
      {5, UF_DROPPING_SKIP, 0, 0, 0},
  };
  for (const Case& k : cases)
    EXPECT_EQ(occur(c.get(), 999999999, k.flags, k.code, k.ret, k.arg1), k.recorded)
        << k.code << " " << k.ret << " " << k.arg1;
  EXPECT_EQ(c->is_dropping, 0u);
  // Six cases expect a record. Discarded occurrences are not counted, and a marker would have
  // raised the count, since markers go through the recorder like other events.
  EXPECT_EQ(counters(c.info())[EVT], 6u);  // no marker was ever written

  // Switching dropping mode off lifts the special discards.
  c->dropping_mode = 0;
  EXPECT_EQ(occur(c.get(), 0, 0, 5, -9), 1);
}

TEST_F(DroppingTest, IntervalZeroDiscardsEverythingSampled) {
  TestConsumer c(1u << 16);
  FillerOverride o5(5, fill_empty_params);
  c->dropping_mode = 1;
  c->sampling_interval = 0;
  for (uint64_t off : {0ull, 1ull, 500000000ull, 999999999ull}) EXPECT_EQ(occur(c.get(), off), 0);
  using P = std::pair<uint16_t, uint64_t>;
  // Four discards but one marker, because the state changes only on the first.
  EXPECT_EQ(stream(c), (std::vector<P>{{148, kSecond}}));
}

// The state changes even if its marker finds no room; the pending flag remembers the debt, so the
// reader still learns of the change later.
TEST_F(DroppingTest, PendingMarkerIsRetriedFirst) {
  TestConsumer c(1u << 16);
  FillerOverride o5(5, fill_empty_params);
  c->dropping_mode = 1;
  c->sampling_interval = 500000000;
  g_verbose = true;

  // Ring full: the drop-enter marker cannot be written.
  c.info()->head = 10;
  // Head directly behind tail leaves no free byte.
  c.info()->tail = 11;
  EXPECT_EQ(occur(c.get(), 600000000), 0);
  EXPECT_EQ(c->is_dropping, 1u);
  EXPECT_EQ(c->need_drop_enter, 1u);

  // Room again: the next occurrence of any kind writes the marker first,
  // even with dropping mode off, and logs the delayed insert.
  c.info()->head = c.info()->tail = 0;
  c->dropping_mode = 0;
  EXPECT_EQ(occur(c.get(), 700000000), 1);
  EXPECT_EQ(c->need_drop_enter, 0u);
  using P = std::pair<uint16_t, uint64_t>;
  // The late marker carries the time of the occurrence that triggered the retry, 700000000, and
  // not that of the change at 600000000. This keeps it in time order with the event after it.
  EXPECT_EQ(stream(c), (std::vector<P>{{148, kSecond + 700000000}, {5, kSecond + 700000000}}));
  auto lines = log_texts();
  const std::string expect = "3 " + hosted::format_kernel("quorl: consumer:%p drop enter event delayed insert\n",
                                                          c->owner_task);
  // Counted rather than compared as a whole, because verbose mode may add statistics lines to the
  // same log.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), expect), 1);

  // A pending exit marker is retried the same way; with UF_QUIET no line.
  c->need_drop_exit = 1;
  // Quiet suppresses only the message; the marker itself is still written and the flag cleared.
  EXPECT_EQ(occur(c.get(), 800000000, UF_QUIET), 1);
  EXPECT_EQ(c->need_drop_exit, 0u);
  EXPECT_EQ(stream(c), (std::vector<P>{{149, kSecond + 800000000}, {5, kSecond + 800000000}}));
  for (auto& l : log_texts()) EXPECT_EQ(l.find("delayed insert"), std::string::npos) << l;
}

// ---- Re-entry, hot-plug, statistics --------------------------------------

Consumer* g_nested_consumer;
// Globals, because the filler below is a plain function and cannot capture the test's locals.
int g_nested_result;

// The outer call is still building its record when the nested one arrives. The nested one must not
// touch the ring, or both would write from the same head; it raises n_pr and returns 0. Total
// occurrences are therefore n_evt plus n_pr.
TEST_F(RecorderTest, ReentryCountsAndTouchesNothing) {
  TestConsumer c(1u << 16);
  g_nested_consumer = c.get();
  FillerOverride o(5, [](EventArgs* a) {
    // A probe firing on this CPU while the filler works on the same ring.
    ProbeData pd{};
    g_nested_result = record_event_consumer(g_nested_consumer, PPME_DROP_E, UF_DROPPING_KEEP,
                                            kTs, &pd, TP_NONE);
    return fill_empty_params(a);
  });
  ProbeData pd{};
  EXPECT_EQ(record_event_consumer(c.get(), 5, 0, kTs, &pd, TP_SYS_EXIT), 1);
  EXPECT_EQ(g_nested_result, 0);
  EXPECT_EQ(counters(c.info()), only({{EVT, 1}, {PR, 1}}));
  auto recs = c.drain();
  ASSERT_EQ(recs.size(), 1u);
  // Byte 20 is the low byte of the type, after ts (8), tid (8) and len (4).
  EXPECT_EQ(recs[0][20], 5);
  // The guard must be back at zero, or every later occurrence on this CPU would look like a
  // re-entry.
  EXPECT_EQ(c.ring(0)->preempt_count, 0u);
}

// For a hot-plug notice the two sched fields carry plain numbers, the CPU and the action, and not
// task pointers.
int fill_hotplug(EventArgs* a) {
  int res = val_to_ring(a, a->sched_prev, 0, false, 0);
  if (res != FILL_OK) return res;
  return val_to_ring(a, a->sched_next, 0, false, 0);
}

// A consumer has no ring for a CPU that was offline when it was created. The first occurrence
// there is lost, but it leaves the CPU number in hotplug_cpu, and from then on the consumer
// receives notices in place of its events. A consumer that does have the ring must see no
// difference.
TEST_F(RecorderTest, HotplugReplacementIsPrivateToTheConsumer) {
  hosted::set_nr_cpus(4);
  hosted::set_cpu_online(3, false);
  TestConsumer late(1u << 16);  // created while CPU 3 was offline
  hosted::set_cpu_online(3, true);
  TestConsumer other(1u << 16);
  FillerOverride oh(244, fill_hotplug);
  FillerOverride o5(5, fill_empty_params);
  ASSERT_EQ(late.ring(3)->info, nullptr);

  ProbeData pd{};
  {
    // Moves the thread to CPU 3 for this block only; the calls after it run on CPU 0 again.
    hosted::CpuScope on3(3, task_.get());
    EXPECT_EQ(record_event_consumer(late.get(), 5, 0, kTs, &pd, TP_SYS_EXIT), 0);
    EXPECT_EQ(record_event_consumer(other.get(), 5, 0, kTs, &pd, TP_SYS_EXIT), 1);
  }
  EXPECT_EQ(late->hotplug_cpu, 3);

  // Every occurrence on CPU 0 becomes a hot-plug notice for this consumer
  // only, and stays one.
  ProbeData sw{};
  sw.kind = PROBE_SWITCH;
  sw.sched.prev = task_.get();
  sw.sched.next = task_.get();
  for (int i = 0; i < 2; i++) {
    EXPECT_EQ(record_event_consumer(late.get(), 5, UF_QUIET, kTs, &pd, TP_SYS_EXIT), 1);
    EXPECT_EQ(record_event_consumer(other.get(), 5, 0, kTs, &pd, TP_SYS_EXIT), 1);
  }
  EXPECT_EQ(record_event_consumer(late.get(), PPME_SWITCH_E, UF_QUIET, kTs, &sw,
                                  TP_SCHED_SWITCH), 1);
  // The caller's probe data must come back unchanged, since the same object can be handed to
  // several consumers in turn.
  EXPECT_EQ(sw.kind, uint32_t(PROBE_SWITCH));
  EXPECT_EQ(late->hotplug_cpu, 3);
  EXPECT_EQ(counters(late.info(0))[CS], 0u);  // the replacement is no switch

  auto recs = late.drain(0);
  // Two from the loop and one from the switch: each occurrence is replaced, not accompanied, by a
  // notice.
  ASSERT_EQ(recs.size(), 3u);
  for (auto& bytes : recs) {
    quorl::Record r;
    ASSERT_TRUE(r.parse(bytes));
    EXPECT_EQ(r.type(), PPME_CPU_HOTPLUG_E);
    ASSERT_EQ(r.nparams(), 2u);
    EXPECT_EQ(r.param(0)[0], 3);  // cpu
    EXPECT_EQ(r.param(1)[0], 0);  // action
  }
  // The other consumer got both occurrences on CPU 0 as themselves.
  auto others = other.drain(0);
  ASSERT_EQ(others.size(), 2u);
  for (auto& bytes : others) EXPECT_EQ(bytes[20], 5);
  EXPECT_EQ(other.drain(3).size(), 1u);
}

// The filler skips, so no record results, yet the switch is counted: n_cs follows admission and
// not publication.
TEST_F(RecorderTest, SwitchesAreCountedBeforeTheGuard) {
  TestConsumer c(1u << 16);
  FillerOverride o(PPME_SWITCH_E, fill_skip);
  ProbeData sw{};
  sw.kind = PROBE_SWITCH;
  sw.sched.prev = task_.get();
  EXPECT_EQ(record_event_consumer(c.get(), PPME_SWITCH_E, 0x14, kTs, &sw, TP_SCHED_SWITCH), 0);
  c->tp_set = 0;  // not admitted: not counted
  EXPECT_EQ(record_event_consumer(c.get(), PPME_SWITCH_E, 0x14, kTs, &sw, TP_SCHED_SWITCH), 0);
  EXPECT_EQ(counters(c.info()), only({{EVT, 1}, {CS, 1}}));
}

// The results fit an unsigned ts - last - 1 compared with one second. A gap of 1000000001 gives
// exactly a second and is not due; one more is. Equal or earlier times wrap to a huge value and
// are due, so a clock set back cannot silence the line for long.
TEST_F(RecorderTest, StatisticsLine) {
  constexpr uint64_t kLast = 5000000000ull;
  struct Case {
    uint64_t ts;
    bool due;
  };
  const Case cases[] = {
      {kLast + 1000000000 + 1, false}, {kLast + 1000000000 + 2, true},
      {kLast, true}, {kLast - 7, true}, {kLast + 500, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.ts);
    TestConsumer c(1u << 16);
    g_verbose = true;
    c.ring(0)->last_print_time = kLast;
    marker(c.get(), k.ts);
    auto lines = log_texts();
    EXPECT_EQ(lines.size(), k.due ? 1u : 0u);
    EXPECT_EQ(c.ring(0)->last_print_time, k.due ? k.ts : kLast);
    // Without verbose the time still moves, silently.
    c.ring(0)->last_print_time = kLast;
    g_verbose = false;
    marker(c.get(), k.ts);
    EXPECT_TRUE(log_texts().empty());
    // The time advances even when nothing is printed, so turning verbose on later does not at once
    // release an overdue line.
    EXPECT_EQ(c.ring(0)->last_print_time, k.due ? k.ts : kLast);
  }
}

// Usage is the unread share of the ring in whole percent, rounded down: 4 MiB of 8 gives 50, and D
// - 1 bytes give 99. In that last case no byte is free, so the marker itself is dropped and the
// line already shows dr_buf as 1.
TEST_F(RecorderTest, StatisticsLineText) {
  constexpr uint32_t D = 8u << 20;
  struct Case {
    uint32_t unread;
    unsigned long use;
  };
  for (const Case& k : {Case{4u << 20, 50}, Case{D - 1, 99}, Case{0, 0}}) {
    TestConsumer c(D);
    g_verbose = true;
    c.info()->tail = 0;
    c.info()->head = k.unread;
    // Values planted directly, to show that the line prints the ring's running totals.
    c.info()->n_dr_pf = 3;
    c.info()->n_cs = 9;
    marker(c.get(), 10ull * 1000000000);
    auto lines = log_texts();
    ASSERT_EQ(lines.size(), 1u);
    const bool dropped = k.unread == D - 1;
    EXPECT_EQ(lines[0], "6 " + hosted::format_kernel(
                                   "quorl: consumer:%p CPU:%d, use:%lu%%, ev:%llu, dr_buf:%llu, "
                                   "dr_buf_clone_fork_x:0, dr_buf_execve_x:0, dr_buf_connect_e:0, "
                                   "dr_buf_connect_x:0, dr_buf_open_e:0, dr_buf_open_x:0, "
                                   "dr_buf_dir_file_x:0, dr_buf_other_x:0, dr_buf_close_exit:0, "
                                   "dr_buf_proc_exit:0, dr_pf:3, pr:0, cs:9\n",
                                   c->owner_task, 0, k.use, 1ull, dropped ? 1ull : 0ull));
  }
}

// With quiet set, the record is still published but the time stays at 0, unlike the non-verbose
// case, where it moves. The next occurrence that is not quiet therefore still finds the line due.
TEST_F(RecorderTest, QuietOccurrencesSkipStatistics) {
  TestConsumer c(1u << 16);
  g_verbose = true;
  ProbeData pd{};
  EXPECT_EQ(record_event_consumer(c.get(), PPME_DROP_E, UF_QUIET, kTs, &pd, TP_NONE), 1);
  EXPECT_EQ(c.ring(0)->last_print_time, 0u);
  EXPECT_TRUE(log_texts().empty());
}

}  // namespace
