// Memory, IPC and process-control exit records read back through the ring:
// exact parameter bytes, the user structures the fillers read themselves
// (peek word, semaphore operations, limit records, ids, prctl answer, time
// interval, local I/O vector) with unreadable memory.
#include "kernel/hosted/pidns.h"
#include "proc_records.h"

using hosted::TaskBuilder;
using testing_support::counters;
using testing_support::DR_BUF;
using testing_support::DR_PF;
using testing_support::TestConsumer;
using namespace proc_records;

namespace {

// SetUp maps four pages from here. Each test lays out its own structures by hand at fixed offsets
// inside them, so a new structure must not overlap one the same test already uses.
constexpr uint64_t kData = 0x10000000;  // where tests put user memory
// Lies well past the end of the mapping at kData, which with 64 KiB pages is 0x10040000, so a
// filler that reads here has to take its fault path.
constexpr uint64_t kUnmapped = 0x20000000;
constexpr uint64_t kPage = KERN_PAGE_SIZE;

// A ptrace_dynamic_param value: the index byte, then the value.
std::string dyn_u64(uint64_t v) { return "\x00"s + u64(v); }
// Index 1 marks a signal, whose value is a single byte: the whole parameter is 2 bytes long,
// against 9 for dyn_u64. A wrong index therefore shows up as a wrong length too.
std::string dyn_sig(uint64_t v) { return "\x01"s + u8(v); }

// Fixture that gives each test a current task with known memory figures and four mapped pages.
// Tests either compare a recorded event field by field, through check(), one() and
// expect_params(), or use dropped() to require that no event came out and learn which counter
// accounts for it.
class MemFillers : public RecordsTest {
 protected:
  void SetUp() override {
    RecordsTest::SetUp();
    // The page counts feed kVmSize, kVmRss and kVmSwap below; change them together. This must come
    // before the mapping, which goes into the address space of task_.
    start(TaskBuilder(400).comm("mem").pages(100, 10, 20, 3, 4).caps(0, 0, 0));
    task_->mm->map(kData, 4 * kPage);
  }
  // Runs one exit that must produce nothing; returns the counter that rose.
  int dropped(uint32_t code, int32_t nr, std::vector<uint64_t> args, int64_t ret) {
    // Counters add up over the life of the consumer, so a drop is recognised by the difference
    // across one call. This lets a test call dropped() several times in a row.
    std::vector<uint64_t> before = counters(c_->info());
    // A return of 0 means that no record was stored; a stored one gives 1, as
    // MmapRecordGoldenBytes expects.
    EXPECT_EQ(sys_exit(c_->get(), code, nr, args, ret), 0);
    EXPECT_TRUE(c_->drain().empty());
    std::vector<uint64_t> after = counters(c_->info());
    int rose = -1;
    // Counter 0 is left out of the comparison. If none of 1 to 14 rose, the result stays -1, which
    // matches no counter index, so the caller's comparison with DR_PF or DR_BUF fails.
    for (int i = 1; i < 15; i++)
      if (after[i] != before[i]) {
        EXPECT_EQ(rose, -1) << "more than one drop counter rose";
        EXPECT_EQ(after[i], before[i] + 1);
        rose = i;
      }
    return rose;
  }
};

// The task's figures: 100 pages mapped, 10 + 20 + 3 resident, 4 swapped, in
// KiB of 64 KiB pages.
const std::string kVmSize = u32(6400), kVmRss = u32(33 * 64), kVmSwap = u32(4 * 64);

// The three figures follow the result whether the call worked or not. With 64 KiB pages the
// expected values are 100 * 64 = 6400 KiB mapped, 33 * 64 = 2112 resident and 4 * 64 = 256
// swapped.
TEST_F(MemFillers, MemoryEventsCarryTheFiguresAndArguments) {
  // A row holds a label, the event code, the arm64 syscall number, the arguments, the return value
  // and the expected fields. Protection and flag bits are translated, not copied: flags 0x20022
  // become 0xa because 0x2 stays 0x2, 0x20 becomes 0x8 and 0x20000 has no counterpart. The
  // descriptor is the low 32 bits, sign-extended, so 0xabcd0000ffffffff reads as -1.
  check({
      {"brk", 159, 214, {0x5000000}, 0x5010000,
       {{"res", u64(0x5010000)}, {"vm_size", kVmSize}, {"vm_rss", kVmRss},
        {"vm_swap", kVmSwap}, {"addr", u64(0x5000000)}}},
      // MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK; PROT_READ | PROT_WRITE |
      // PROT_BTI; descriptor -1 given with garbage in the upper half.
      {"mmap failing still has figures and arguments", 161, 222,
       {0, 0x20000, 0x13, 0x20022, 0xabcd0000ffffffff, 0x10000}, -12,
       {{"res", s64(-12)}, {"vm_size", kVmSize}, {"vm_rss", kVmRss}, {"vm_swap", kVmSwap},
        {"addr", u64(0)}, {"length", u64(0x20000)}, {"prot", u32(0x3)}, {"flags", u32(0xa)},
        {"fd", s64(-1)}, {"offset", u64(0x10000)}}},
      {"mmap2: the page offset unchanged", 163, 222,
       {0x4000000, 0x10000, 0x1000005, 0x11, 3, 7}, 0x4000000,
       {{"res", s64(0x4000000)}, {"vm_size", kVmSize}, {"vm_rss", kVmRss}, {"vm_swap", kVmSwap},
        {"addr", u64(0x4000000)}, {"length", u64(0x10000)}, {"prot", u32(0x15)},
        {"flags", u32(0x5)}, {"fd", s64(3)}, {"pgoffset", u64(7)}}},
      {"munmap", 165, 215, {0x4000000, 0x10000}, 0,
       {{"res", s64(0)}, {"vm_size", kVmSize}, {"vm_rss", kVmRss}, {"vm_swap", kVmSwap},
        {"addr", u64(0x4000000)}, {"length", u64(0x10000)}}},
  });

  // A kernel thread has no address space: zero figures, not an error.
  auto kthread = TaskBuilder(2).comm("kworker").kernel_thread().build();
  // Makes the kernel thread the caller of the next exit. on() is handed a bare pointer, so kthread
  // has to stay alive until the record has been made.
  on(kthread.get());
  Rec r = one(159, 214, {0}, 0);
  EXPECT_EQ(r["vm_size"], u32(0));
  EXPECT_EQ(r["vm_rss"], u32(0));
  EXPECT_EQ(r["vm_swap"], u32(0));
}

// The whole parameter area of one record, lengths and values, as a client
// finds it behind the header.
TEST_F(MemFillers, MmapRecordGoldenBytes) {
  // Flags 0x22 (private, anonymous) come out as 0xa, just as in the table above, where 0x20000 was
  // set as well.
  EXPECT_EQ(sys_exit(c_->get(), 161, 222, {0, 0x20000, 0x3, 0x22, uint64_t(-1), 0}, -12), 1);
  auto recs = c_->drain();
  ASSERT_EQ(recs.size(), 1u);
  // One 16-bit length per parameter, in parameter order and ahead of all the values: ten
  // parameters make 20 bytes here.
  const std::string lengths =
      u16(8) + u16(4) + u16(4) + u16(4) + u16(8) + u16(8) + u16(4) + u16(4) + u16(8) + u16(8);
  // The values follow without padding: 60 bytes, so the record is 26 + 20 + 60 = 106 bytes long.
  const std::string values = s64(-12) + kVmSize + kVmRss + kVmSwap + u64(0) + u64(0x20000) +
                             u32(0x3) + u32(0xa) + s64(-1) + u64(0);
  const std::string want = lengths + values;
  // This has to be an ASSERT: with a record shorter than the 26-byte header, the iterator
  // arithmetic on the next line would run outside the vector.
  ASSERT_EQ(recs[0].size(), 26 + want.size());
  EXPECT_EQ(std::string(recs[0].begin() + 26, recs[0].end()), want);
  // The event code sits in header bytes 20 and 21, low byte first, after the 8-byte timestamp, the
  // 8-byte thread id and the 4-byte record length.
  EXPECT_EQ(recs[0][20] | recs[0][21] << 8, 161);
}

// Events whose parameters come straight from the arguments and the result.
TEST_F(MemFillers, ArgumentOnlyEvents) {
  const uint64_t name = put_strings(task_.get(), kData, {"jit-cache"})[0];
  // Many arguments carry set bits above the width of their field, to pin down the truncation: uid
  // 0x1000003e8 gives 1000, signal 0x109 gives 9, and pgid 0xfffffffe gives -2 since ids are
  // signed. semctl is the subtle one: the command is translated from the low half, but the value
  // is kept only if the full register equals 16. So 0x100000010 still shows SETVAL, with val 0.
  check({
      {"mprotect drops the Arm bit", 329, 226, {0x7f0000, 0x2000, 0x15}, 0,
       {{"res", s64(0)}, {"addr", u64(0x7f0000)}, {"length", u64(0x2000)}, {"prot", u32(0x5)}}},
      {"mlock", 345, 228, {0x1000, 4096}, 0,
       {{"res", s64(0)}, {"addr", u64(0x1000)}, {"len", u64(4096)}}},
      {"munlock", 347, 229, {0x2000, 10}, -12,
       {{"res", s64(-12)}, {"addr", u64(0x2000)}, {"len", u64(10)}}},
      {"mlock2 keeps MLOCK_ONFAULT only", 371, 284, {0x1000, 10, 3}, 0,
       {{"res", s64(0)}, {"addr", u64(0x1000)}, {"len", u64(10)}, {"flags", u32(1)}}},
      {"mlockall", 349, 230, {0xf}, 0, {{"res", s64(0)}, {"flags", u32(7)}}},
      {"munlockall", 351, 231, {}, -1, {{"res", s64(-1)}}},
      {"memfd_create", 405, 279, {name, 0xf}, 3,
       {{"fd", s64(3)}, {"name", "jit-cache\0"s}, {"flags", u32(7)}}},
      {"memfd_create, unreadable name", 405, 279, {kUnmapped, 1}, -14,
       {{"fd", s64(-14)}, {"name", ""}, {"flags", u32(1)}}},
      {"kill: pid from the low half, signal one byte", 129, 129, {0x12345678ffffffff, 0x109}, 0,
       {{"res", s64(0)}, {"pid", s64(-1)}, {"sig", u8(9)}}},
      {"tkill", 131, 130, {301, 15}, -3, {{"res", s64(-3)}, {"tid", s64(301)}, {"sig", u8(15)}}},
      {"tgkill", 133, 131, {300, 301, 0x10a}, 0,
       {{"res", s64(0)}, {"pid", s64(300)}, {"tid", s64(301)}, {"sig", u8(0xa)}}},
      {"setuid", 199, 146, {0x1000003e8}, 0, {{"res", s64(0)}, {"uid", u32(1000)}}},
      {"setgid", 201, 144, {0xffffffff}, -1, {{"res", s64(-1)}, {"gid", u32(0xffffffff)}}},
      {"setresuid", 193, 147, {1, 2, 0xffffffff}, 0,
       {{"res", s64(0)}, {"ruid", u32(1)}, {"euid", u32(2)}, {"suid", u32(0xffffffff)}}},
      {"setresgid", 195, 149, {4, 5, 0x100000006}, -1,
       {{"res", s64(-1)}, {"rgid", u32(4)}, {"egid", u32(5)}, {"sgid", u32(6)}}},
      {"setpgid", 295, 154, {0, 0xfffffffe}, -22,
       {{"res", s64(-22)}, {"pid", s64(0)}, {"pgid", s64(-2)}}},
      {"setns into a network namespace", 241, 268, {5, 0x40000000}, 0,
       {{"res", s64(0)}, {"fd", s64(5)}, {"nstype", u32(0x10)}}},
      {"unshare: CLONE_NEWTIME is not carried", 285, 97, {0x20000 | 0x10000000 | 0x80}, 0,
       {{"res", s64(0)}, {"flags", u32(0x20 | 0x100000)}}},
      {"seccomp", 299, 277, {0x100000001, 0x8}, 0,
       {{"res", s64(0)}, {"op", u64(1)}, {"flags", u64(8)}}},
      {"futex: wait-bitset, private", 65, 98, {0xdead0, 0x89, 7}, 1,
       {{"res", s64(1)}, {"addr", u64(0xdead0)}, {"op", u16(0x89)}, {"val", u64(7)}}},
      {"pidfd_open, non-blocking", 409, 434, {300, 0x800}, 5,
       {{"fd", s64(5)}, {"pid", s64(300)}, {"flags", u32(1)}}},
      {"pidfd_open, other bits", 409, 434, {300, 0x1}, -22,
       {{"fd", s64(-22)}, {"pid", s64(300)}, {"flags", u32(0)}}},
      {"pidfd_getfd", 407, 438, {5, 0xffffffff, 0x123}, -9,
       {{"fd", s64(-9)}, {"pid_fd", s64(5)}, {"target_fd", s64(-1)}, {"flags", u32(0x123)}}},
      {"semget", 263, 190, {0x1234, 3, 0x200 | 0x400 | 0666}, 7,
       {{"res", s64(7)}, {"key", u32(0x1234)}, {"nsems", u32(3)}, {"semflg", u32(0x6000)}}},
      {"semctl SETVAL carries its value", 253, 191, {7, 2, 16, 42}, 0,
       {{"res", s64(0)}, {"semid", u32(7)}, {"semnum", u32(2)}, {"cmd", u16(0x1000)},
        {"val", u32(42)}}},
      {"semctl SETVAL with IPC_64", 253, 191, {7, 2, 0x110, 42}, 0,
       {{"res", s64(0)}, {"semid", u32(7)}, {"semnum", u32(2)}, {"cmd", u16(0)}, {"val", u32(0)}}},
      {"semctl: SETVAL only when the whole register says so", 253, 191, {7, 2, 0x100000010, 42},
       0, {{"res", s64(0)}, {"semid", u32(7)}, {"semnum", u32(2)}, {"cmd", u16(0x1000)},
           {"val", u32(0)}}},
      {"semctl IPC_STAT has no value", 253, 191, {7, 0, 2, 99}, -22,
       {{"res", s64(-22)}, {"semid", u32(7)}, {"semnum", u32(0)}, {"cmd", u16(0x1)},
        {"val", u32(0)}}},
  });
}

// The data parameter changes its meaning with the request. After a successful peek it is the word
// found at the data address, because the raw system call stores its answer there; for CONT and
// SYSCALL it is a signal; for the other requests shown it is the plain argument.
TEST_F(MemFillers, Ptrace) {
  const uint64_t word_at = kData + 0x100;
  poke(word_at, u64(0x1122334455667788));
  struct Case {
    const char* what;
    std::vector<uint64_t> args;  // request, pid, addr, data
    int64_t ret;
    std::string addr, data;
    uint16_t request;
  };
  // A failed call gives zeros in the number form for both parameters, even for CONT, which would
  // otherwise use the signal form. The failed PEEKDATA row points at unmapped memory and still
  // yields an event, which proves that the result is looked at before the word is read.
  const Case cases[] = {
      {"PEEKDATA: the peeked word", {2, 301, 0x400000, word_at}, 0, dyn_u64(0x400000),
       dyn_u64(0x1122334455667788), 0x3},
      {"PEEKUSR", {3, 301, 0x8, word_at}, 0, dyn_u64(0x8), dyn_u64(0x1122334455667788), 0x4},
      {"CONT: data is a signal", {7, 301, 0, 9}, 0, dyn_u64(0), dyn_sig(9), 0x8},
      {"SYSCALL: data is a signal, one byte", {24, 301, 0, 0x113}, 0, dyn_u64(0), dyn_sig(0x13),
       0xd},
      {"SYSEMU: data is a number", {31, 301, 0, 9}, 0, dyn_u64(0), dyn_u64(9), 0x24},
      {"POKEDATA", {5, 301, 0x400000, 0xabc}, 0, dyn_u64(0x400000), dyn_u64(0xabc), 0x6},
      {"request 12 is not an Arm request", {12, 301, 1, 2}, 0, dyn_u64(1), dyn_u64(2), 0},
      {"failed PEEKDATA: zeros, nothing read", {2, 301, 0x400000, kUnmapped}, -3, dyn_u64(0),
       dyn_u64(0), 0x3},
      {"failed CONT: zeros as numbers", {7, 301, 5, 9}, -1, dyn_u64(0), dyn_u64(0), 0x8},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // The request is carried as a translated code, not as the raw number: 24 becomes 0xd, and a
    // number with no translation, such as 12, becomes 0.
    expect_params(one(169, 117, k.args, k.ret), {{"res", s64(k.ret)},
                                                 {"addr", k.addr},
                                                 {"data", k.data},
                                                 {"request", u16(k.request)},
                                                 {"pid", s64(301)}});
  }
  // A successful peek whose word cannot be read produces no event.
  EXPECT_EQ(dropped(169, 117, {1, 301, 0x400000, kUnmapped}, 0), DR_PF);
}

// Only the first two operations have fields in the record, while nsops keeps the full count.
// Unlike a failed peek in Ptrace, operations that cannot be read leave zeros and the event is
// still recorded.
TEST_F(MemFillers, SemopShowsTheFirstTwoOperations) {
  // Three operations: {0, -1, IPC_NOWAIT | SEM_UNDO}, {1, +2, 0}, {2, 3, SEM_UNDO}.
  const uint64_t ops = kData + 0x200;
  // Each operation is 6 bytes: number, operation, flags. IPC_NOWAIT (0x800) becomes bit 0 and
  // SEM_UNDO (0x1000) bit 1, so 0x1800 is expected as 0x3.
  poke(ops, u16(0) + u16(0xffff) + u16(0x1800) + u16(1) + u16(2) + u16(0) + u16(2) + u16(3) +
                u16(0x1000));
  // One operation alone in the last 6 bytes of a mapping.
  const uint64_t last = kData + 4 * kPage - 6;
  // With nsops 1 the filler must read exactly these 6 bytes. With nsops 2 it needs 12, which
  // crosses into unmapped memory, and then the first operation is zero too although it could be
  // read.
  poke(last, u16(4) + u16(5) + u16(0x800));
  struct Case {
    const char* what;
    uint64_t sops, nsops;
    int64_t ret;
    std::string first, second;  // sem_num, sem_op, sem_flg of each
  };
  const std::string zeros = u16(0) + u16(0) + u16(0);
  const Case cases[] = {
      {"nsops 5: the first two", ops, 5, 0, u16(0) + u16(0xffff) + u16(0x3),
       u16(1) + u16(2) + u16(0)},
      {"nsops 1: the second record zero", ops, 1, 0, u16(0) + u16(0xffff) + u16(0x3), zeros},
      {"nsops 1 at the end of the mapping reads only 6 bytes", last, 1, 0,
       u16(4) + u16(5) + u16(0x1), zeros},
      {"nsops 2 across the end of the mapping: zeros", last, 2, 0, zeros, zeros},
      {"failed call: zeros", ops, 5, -11, zeros, zeros},
      {"null operations", 0, 1, 0, zeros, zeros},
      {"nsops 0", ops, 0, 0, zeros, zeros},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Rec r = one(251, 193, {0xffffffff, k.sops, k.nsops}, k.ret);
    // Each expected operation is a 6-byte string cut into its three 2-byte fields at offsets 0, 2
    // and 4.
    expect_params(r, {{"res", s64(k.ret)},
                      {"nsops", u32(k.nsops)},
                      {"sem_num_0", k.first.substr(0, 2)},
                      {"sem_op_0", k.first.substr(2, 2)},
                      {"sem_flg_0", k.first.substr(4, 2)},
                      {"sem_num_1", k.second.substr(0, 2)},
                      {"sem_op_1", k.second.substr(2, 2)},
                      {"sem_flg_1", k.second.substr(4, 2)},
                      {"semid", u32(0xffffffff)}});
  }
}

// An unreadable or null record gives 0, 0 and keeps the event. A failed call gives -1, -1 for
// limits the kernel would have written, whereas limits passed in by the caller are read whatever
// the result.
TEST_F(MemFillers, ResourceLimits) {
  const uint64_t lim = kData + 0x300, old = kData + 0x340;
  poke(lim, u64(1024) + u64(4096));
  poke(old, u64(256) + s64(-1));
  // Stands both for an unlimited value and for the failure mark, with the same bytes. The stored
  // old maximum is -1 already, so in the prlimit rows it is oldcur, 256 or -1, that tells a
  // successful read from a failed call.
  const uint64_t m1 = ~0ull;
  check({
      {"getrlimit", 141, 163, {7, lim}, 0,
       {{"res", s64(0)}, {"cur", u64(1024)}, {"max", u64(4096)}, {"resource", u8(7)}}},
      {"getrlimit failing: -1, -1", 141, 163, {7, lim}, -14,
       {{"res", s64(-14)}, {"cur", u64(m1)}, {"max", u64(m1)}, {"resource", u8(7)}}},
      {"getrlimit, unreadable record: 0, 0", 141, 163, {3, kUnmapped}, 0,
       {{"res", s64(0)}, {"cur", u64(0)}, {"max", u64(0)}, {"resource", u8(3)}}},
      {"getrlimit, unknown resource", 141, 163, {16, lim}, 0,
       {{"res", s64(0)}, {"cur", u64(1024)}, {"max", u64(4096)}, {"resource", u8(0xff)}}},
      {"setrlimit reads the new limit whatever the result", 143, 164, {7, lim}, -1,
       {{"res", s64(-1)}, {"cur", u64(1024)}, {"max", u64(4096)}, {"resource", u8(7)}}},
      {"setrlimit, unreadable record", 143, 164, {7, kUnmapped}, 0,
       {{"res", s64(0)}, {"cur", u64(0)}, {"max", u64(0)}, {"resource", u8(7)}}},
      {"prlimit: new and old", 145, 261, {0xffffffff, 7, lim, old}, 0,
       {{"res", s64(0)}, {"newcur", u64(1024)}, {"newmax", u64(4096)}, {"oldcur", u64(256)},
        {"oldmax", u64(m1)}, {"pid", s64(-1)}, {"resource", u8(7)}}},
      {"prlimit with a null new limit", 145, 261, {300, 7, 0, old}, 0,
       {{"res", s64(0)}, {"newcur", u64(0)}, {"newmax", u64(0)}, {"oldcur", u64(256)},
        {"oldmax", u64(m1)}, {"pid", s64(300)}, {"resource", u8(7)}}},
      {"prlimit failing: old is -1, new still read", 145, 261, {300, 7, lim, old}, -1,
       {{"res", s64(-1)}, {"newcur", u64(1024)}, {"newmax", u64(4096)}, {"oldcur", u64(m1)},
        {"oldmax", u64(m1)}, {"pid", s64(300)}, {"resource", u8(7)}}},
      {"prlimit with a null old limit", 145, 261, {300, 7, lim, 0}, 0,
       {{"res", s64(0)}, {"newcur", u64(1024)}, {"newmax", u64(4096)}, {"oldcur", u64(0)},
        {"oldmax", u64(0)}, {"pid", s64(300)}, {"resource", u8(7)}}},
  });
}

// The ids exist only in the caller's three buffers, and here an unreadable buffer loses the event,
// where the limit fillers would record zeros.
TEST_F(MemFillers, GetresidsReadTheCallersBuffersOrDropTheEvent) {
  const uint64_t ids = kData + 0x400;
  // Three different values, so that a filler reading the buffers in the wrong order is caught.
  poke(ids, u32(1000) + u32(0) + u32(0xfffffffe));
  for (uint32_t code : {211u, 213u}) {
    SCOPED_TRACE(code);
    Rec r = one(code, code == 211 ? 148 : 150, {ids, ids + 4, ids + 8}, 0);
    // The two events name their id fields differently, so the checks go by position: result first,
    // then the three ids. The count must hold before names is indexed.
    ASSERT_EQ(r.names.size(), 4u);
    EXPECT_EQ(r[r.names[0]], s64(0));
    EXPECT_EQ(r[r.names[1]], u32(1000));
    EXPECT_EQ(r[r.names[2]], u32(0));
    EXPECT_EQ(r[r.names[3]], u32(0xfffffffe));
    // Read whatever the call returned.
    r = one(code, code == 211 ? 148 : 150, {ids + 8, ids, ids + 4}, -14);
    // The buffers were passed in rotated order, so the first id now comes from ids + 8. The -14
    // result did not stop the read.
    EXPECT_EQ(r[r.names[1]], u32(0xfffffffe));
    for (int bad = 0; bad < 3; bad++) {
      SCOPED_TRACE(bad);
      std::vector<uint64_t> a = {ids, ids + 4, ids + 8};
      // One pointer is bad at a time while the other two stay readable, so a fault on any of the
      // three reads has to drop the whole event.
      a[bad] = kUnmapped;
      EXPECT_EQ(dropped(code, code == 211 ? 148 : 150, a, 0), DR_PF);
    }
  }
}

// Both user pointers are null here: the sets come from the task's credentials, not from the
// arguments. Bits from 41 up are masked off, so a full permitted set becomes (1 << 41) - 1 and bit
// 45 vanishes from the effective set.
TEST_F(MemFillers, CapsetRecordsTheSetsAfterTheCallAndDropsItsReference) {
  auto task = TaskBuilder(401).comm("cap").caps(0x3, ~0ull, 1ull << 21 | 1ull << 45).build();
  on(task.get());
  expect_params(one(353, 91, {0, 0}, 0), {{"res", s64(0)},
                                          {"cap_inheritable", u64(0x3)},
                                          {"cap_permitted", u64((1ull << 41) - 1)},
                                          {"cap_effective", u64(1ull << 21)}});
  // The count is back at the task's own single reference, so whatever the filler took while
  // reading the sets has been given back.
  EXPECT_EQ(hosted::cred_refs(task.get()), 1);

  // A ring with room for res and one set only: the second set's push fails.
  TestConsumer small(26 + 2 * 4 + 16 + 1);
  // A whole record takes 26 + 4 * 2 + 4 * 8 = 66 bytes and this consumer was given 51, so the
  // filler stops halfway through its parameters.
  EXPECT_EQ(sys_exit(small.get(), 353, 91, {0, 0}, 0), 0);
  EXPECT_TRUE(small.drain().empty());
  EXPECT_EQ(counters(small.info())[DR_BUF], 1u);
  // The early way out must drop the reference as well. Returning directly from a failed push would
  // leave the count at 2 and keep the credentials alive.
  EXPECT_EQ(hosted::cred_refs(task.get()), 1);
}

// The second argument lands in one of two fields depending on the option: names go to arg2_str,
// everything else to arg2_int, and the field not used stays empty or zero. Memory that cannot be
// read leaves the same empty values and does not lose the event.
TEST_F(MemFillers, Prctl) {
  const uint64_t name = put_strings(task_.get(), kData + 0x500, {"worker-1"})[0];
  const uint64_t answer = kData + 0x600;
  // The answer is a 32-bit signed integer, so 0xffffffff must come out widened to -1 and not as
  // 4294967295.
  poke(answer, u32(0xffffffff));
  struct Case {
    const char* what;
    std::vector<uint64_t> args;
    int64_t ret;
    // Kept apart from ret because the record holds the low 32 bits sign-extended: a return of
    // 0x1ffffffff is recorded as -1.
    int64_t res;
    uint32_t option;
    std::string str, num;
  };
  const Case cases[] = {
      {"PR_SET_NAME: the name", {15, name}, 0, 0, 15, "worker-1\0"s, s64(0)},
      {"PR_GET_NAME: what the kernel wrote", {16, name}, 0, 0, 16, "worker-1\0"s, s64(0)},
      {"PR_SET_NAME, unreadable name", {15, kUnmapped}, -14, -14, 15, "", s64(0)},
      {"PR_GET_DUMPABLE: the argument", {3, 0x1234}, 1, 1, 3, "", s64(0x1234)},
      {"PR_GET_CHILD_SUBREAPER: the stored answer", {37, answer}, 0, 0, 37, "", s64(-1)},
      {"PR_GET_CHILD_SUBREAPER, unreadable answer", {37, kUnmapped}, -14, -14, 37, "", s64(0)},
      {"option from the low half; res sign-extended from 32 bits",
       {0x100000003, 5}, 0x1ffffffff, -1, 3, "", s64(5)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    expect_params(one(401, 167, k.args, k.ret), {{"res", s64(k.res)},
                                                 {"option", u32(k.option)},
                                                 {"arg2_str", k.str},
                                                 {"arg2_int", k.num}});
  }
}

// The interval is seconds * 1000000000 + nanoseconds in one 64-bit number: 1 s and 500 ns give
// 1000000500. It is the time asked for, so an interrupted sleep records the same figure.
TEST_F(MemFillers, NanosleepInterval) {
  const uint64_t ts = kData + 0x700, neg = kData + 0x720;
  poke(ts, s64(1) + s64(500));
  // Nanoseconds of -1 are carried as they stand, and 0 - 1 shows up as the largest unsigned 64-bit
  // value.
  poke(neg, s64(0) + s64(-1));
  struct Case {
    const char* what;
    uint64_t addr;
    int64_t ret;
    uint64_t ns;
  };
  const Case cases[] = {
      {"1 s and 500 ns", ts, 0, 1000000500},
      {"interrupted", ts, -4, 1000000500},
      {"no range check", neg, 0, ~0ull},
      {"unreadable", kUnmapped, -14, 0},
      {"null", 0, -14, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    expect_params(one(135, 101, {k.addr, 0}, k.ret),
                  {{"res", s64(k.ret)}, {"interval", u64(k.ns)}});
  }
}

// The bytes recorded are limited by the return value, by what the local vector describes and by
// the snapshot length. A result of zero or less means no data, so the vector is not touched and a
// bad pointer does no harm; with bytes moved, an unreadable vector or buffer drops the event.
TEST_F(MemFillers, CrossProcessCopiesRecordTheLocalBuffers) {
  // Three 10-byte local buffers "aaaaaaaaaa", "bbbbbbbbbb", "cccccccccc".
  const uint64_t bufs = kData + 0x800, vec = kData + 0x900;
  // The buffers adjoin but hold different letters, so the expected strings show exactly how far
  // into which buffer the copy went.
  poke(bufs, std::string(10, 'a') + std::string(10, 'b') + std::string(10, 'c'));
  // An element is 16 bytes, address then length, so three of them take 48 bytes.
  poke(vec, u64(bufs) + u64(10) + u64(bufs + 10) + u64(10) + u64(bufs + 20) + u64(10));
  // One element whose second half is not mapped.
  const uint64_t cut_vec = kData + 0xa00;
  poke(cut_vec, u64(bufs) + u64(10) + u64(kUnmapped) + u64(10));
  // 200 bytes in one buffer, more than the snapshot length of 80.
  const uint64_t big = kData + kPage, big_vec = kData + 0xb00;
  // Placed in the second page, clear of the vectors and small buffers packed into the first.
  poke(big, std::string(200, 'z'));
  poke(big_vec, u64(big) + u64(200));
  struct Case {
    const char* what;
    std::vector<uint64_t> args;  // pid, local vector, its count
    int64_t ret;
    std::string data;
  };
  const Case cases[] = {
      {"15 bytes moved: 10 of the first, 5 of the second", {300, vec, 3}, 15,
       std::string(10, 'a') + std::string(5, 'b')},
      {"all of them", {300, vec, 3}, 30,
       std::string(10, 'a') + std::string(10, 'b') + std::string(10, 'c')},
      {"nothing moved", {300, vec, 3}, 0, ""},
      {"failed", {300, vec, 3}, -1, ""},
      {"failed with an unreadable vector: still recorded", {300, kUnmapped, 3}, -14, ""},
      {"nothing moved, unreadable vector: not read", {300, kUnmapped, 3}, 0, ""},
      {"no elements", {300, vec, 0}, 5, ""},
      {"cut to the snapshot length", {300, big_vec, 1}, 200, std::string(80, 'z')},
  };
  // Both directions of the copy share the same expectations, because either way it is the local
  // side that is recorded.
  for (uint32_t code : {421u, 423u}) {
    for (const Case& k : cases) {
      SCOPED_TRACE(std::to_string(code) + ": " + k.what);
      expect_params(one(code, code == 421 ? 270 : 271, k.args, k.ret),
                    {{"res", s64(k.ret)}, {"pid", s64(300)}, {"data", k.data}});
    }
    SCOPED_TRACE(code);
    const int32_t nr = code == 421 ? 270 : 271;
    // The arguments match the recorded row with the unmapped vector and result 0. Only the 15
    // bytes moved make the filler read the vector and fault.
    EXPECT_EQ(dropped(code, nr, {300, kUnmapped, 3}, 15), DR_PF);
    // With 20 bytes moved the second element is needed, and the fault there discards the 10 good
    // bytes of the first. The DR_BUF case that follows is about size: 4096 elements of 16 bytes
    // fill a 64 KiB page completely, and a DR_PF there would show that the vector had been read
    // first.
    EXPECT_EQ(dropped(code, nr, {300, cut_vec, 2}, 20), DR_PF);
    // An element array that cannot fit the scratch page is refused unread.
    EXPECT_EQ(dropped(code, nr, {300, kUnmapped, 4096}, 15), DR_BUF);
  }
  // 4095 elements leave 15 bytes of the scratch page for the data.
  EXPECT_EQ(one(421, 270, {300, vec, 4095}, 30)["data"],
            std::string(10, 'a') + std::string(5, 'b'));
}

}  // namespace
