// The table-driven and generic fillers, through the recorder.
#include "support.h"

using testing_support::TestConsumer;

namespace {

constexpr uint64_t kUser = 0x10000000;

// Each test records one or more synthetic syscall exits through record() and compares the raw
// parameter bytes, which are little-endian.
class GenericFillerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hosted::reset();
    task_ = hosted::make_task(77);
    task_->mm->map(kUser, hosted::kPageSize);
    task_->mm->poke_string(kUser, "/srv/www");
    scope_ = std::make_unique<hosted::CpuScope>(0, task_.get());
  }

  // Records an exit of event code with the given result and arguments.
  quorl::Record record(TestConsumer& c, uint32_t code, int64_t nr, int64_t ret,
                       std::initializer_list<uint64_t> args, bool skip_mask = false) {
    // The result takes regs[0], so the first argument goes to orig_x0 and later ones to regs[1]
    // onwards. For {1000, 0xffffffffffffffff}, orig_x0 is 1000 and regs[1] is all ones.
    kern_regs regs{};
    regs.regs[0] = uint64_t(ret);
    int i = 0;
    for (uint64_t a : args) {
      (i == 0 ? regs.orig_x0 : regs.regs[i]) = a;
      i++;
    }
    ProbeData pd{};
    pd.kind = PROBE_SYSCALL;
    pd.syscall.regs = &regs;
    pd.syscall.id = nr;
    pd.skip_mask_check = skip_mask;
    EXPECT_EQ(record_event_consumer(c.get(), code, 0, 5, &pd, TP_SYS_EXIT), 1);
    bytes_ = c.drain();
    quorl::Record r;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros need a void function. If the count
    // is wrong, the caller gets a Record that was never parsed.
    EXPECT_EQ(bytes_.size(), 1u);
    if (bytes_.size() == 1) {
      EXPECT_TRUE(r.parse(bytes_[0]));
    }
    return r;
  }

  static std::vector<uint8_t> bytes(std::span<const uint8_t> s) { return {s.begin(), s.end()}; }

  std::unique_ptr<kern_task> task_;
  std::unique_ptr<hosted::CpuScope> scope_;
  // Kept in the fixture so the bytes outlive record(); the next call replaces them, so finish with
  // one Record before making another.
  std::vector<std::vector<uint8_t>> bytes_;
};

TEST_F(GenericFillerTest, AutofillReadsResultAndUserArguments) {
  TestConsumer c;
  quorl::Record r = record(c, 95, 49, 0, {kUser});  // chdir
  ASSERT_EQ(r.nparams(), 2u);
  EXPECT_EQ(bytes(r.param(0)), std::vector<uint8_t>(8, 0));
  EXPECT_EQ(bytes(r.param(1)), (std::vector<uint8_t>{'/', 's', 'r', 'v', '/', 'w', 'w', 'w', 0}));

  // An unreadable path is an empty parameter, not a lost record.
  r = record(c, 95, 49, -2, {kUser + 4 * hosted::kPageSize});
  // The result -2 as a signed 64-bit value, low byte first.
  EXPECT_EQ(bytes(r.param(0)), (std::vector<uint8_t>{0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}));
  EXPECT_EQ(r.param(1).size(), 0u);
}

TEST_F(GenericFillerTest, AutofillTruncatesIdsAndPassesRawFlags) {
  TestConsumer c;
  // Only the low 32 bits survive: 0x100000003e8 becomes 0x3e8, which is 1000.
  quorl::Record r = record(c, 203, 174, 0x100000003e8, {});  // getuid: uid from the result
  ASSERT_EQ(r.nparams(), 1u);
  EXPECT_EQ(bytes(r.param(0)), (std::vector<uint8_t>{0xe8, 0x03, 0, 0}));

  r = record(c, 321, 282, 5, {0x80801});  // userfaultfd: raw flag bits
  EXPECT_EQ(bytes(r.param(1)), (std::vector<uint8_t>{0x01, 0x08, 0x08, 0x00}));

  r = record(c, 427, 145, 0, {1000, 0xffffffffffffffff});  // setreuid
  ASSERT_EQ(r.nparams(), 3u);
  EXPECT_EQ(bytes(r.param(1)), (std::vector<uint8_t>{0xe8, 0x03, 0, 0}));
  EXPECT_EQ(bytes(r.param(2)), (std::vector<uint8_t>{0xff, 0xff, 0xff, 0xff}));
}

TEST_F(GenericFillerTest, GenericAndEmptyAndSingle) {
  TestConsumer c;
  quorl::Record r = record(c, 1, 22, 0, {});
  // The first parameter is looked up by system call number, the second is the number itself in 16
  // bits.
  EXPECT_EQ(bytes(r.param(0)), (std::vector<uint8_t>{218, 0}));
  EXPECT_EQ(bytes(r.param(1)), (std::vector<uint8_t>{22, 0}));

  r = record(c, 39, 204, 0, {});  // getsockname: header only
  EXPECT_EQ(r.nparams(), 0u);
  // With no parameters, no 2-byte lengths follow the header.
  EXPECT_EQ(r.len(), 26u);

  r = record(c, 77, 80, -9, {});  // fstat64: the result alone
  ASSERT_EQ(r.nparams(), 1u);
  // The low byte of -9 is 256 - 9 = 247, or 0xf7.
  EXPECT_EQ(r.param(0)[0], 0xf7);
}

TEST_F(GenericFillerTest, GenericWithANumberOutsideTheTable) {
  // The exit probe never passes one; the filler still stays in the table.
  TestConsumer c;
  // One number below the table and two past its end. The raw number is still recorded, cut to 16
  // bits: -1 gives ff ff, 512 gives 00 02, and 100000 (0x186a0) gives a0 86.
  for (int64_t nr : {-1L, 512L, 100000L}) {
    quorl::Record r = record(c, 1, nr, 0, {}, true);
    EXPECT_EQ(bytes(r.param(0)), (std::vector<uint8_t>{0, 0}));
    EXPECT_EQ(bytes(r.param(1)), (std::vector<uint8_t>{uint8_t(nr), uint8_t(nr >> 8)}));
  }
}

}  // namespace
