// I/O vectors, poll descriptor lists and time intervals read from a task's
// memory and pushed into a record being built by hand, so each helper's
// result code and exact parameter bytes can be checked.
#include <string>
#include <vector>

#include "kernel/hosted/process.h"
#include "ppm_events/buffer_lists.h"
#include "proc_records.h"

using namespace proc_records;
using testing_support::TestConsumer;

namespace {

constexpr uint64_t kVec = 0x20000000;   // where element arrays go
constexpr uint64_t kData = 0x30000000;  // where element contents go
constexpr uint64_t kUnmapped = 0x50000000;
constexpr uint32_t kReadvX = 117;  // res, size, data, fd
constexpr uint32_t kPollX = 81;    // res, fds, timeout
constexpr uint32_t kNanosleepX = 135;

// A record under construction for one event, positioned at parameter first.
class Block {
 public:
  Block(Consumer* c, uint32_t code, uint32_t first, uint32_t room = 200000)
      : area_(room + 2 * PPM_MAX_EVENT_PARAMS), scratch_(KERN_PAGE_SIZE) {
    a_.consumer = c;
    a_.param_area = area_.data();
    a_.syscall_id = -1;
    a_.event_type = code;
    a_.nargs = g_event_info[code].nparams;
    a_.data_offset = 2 * a_.nargs;
    a_.data_room = room;
    a_.str_storage = scratch_.data();
    a_.fd = -1;
    a_.curarg = first;
  }
  EventArgs* args() { return &a_; }
  std::string param(uint32_t i) const {
    uint32_t off = 2 * a_.nargs;
    for (uint32_t k = 0; k < i; k++) off += get_u16(&area_[2 * k]);
    return std::string(reinterpret_cast<const char*>(&area_[off]), get_u16(&area_[2 * i]));
  }

 private:
  std::vector<uint8_t> area_;
  std::vector<uint8_t> scratch_;
  EventArgs a_{};
};

class BufferLists : public ::testing::Test {
 protected:
  void SetUp() override {
    hosted::reset();
    hosted::process_reset();
    c_ = std::make_unique<TestConsumer>();
    task_ = hosted::TaskBuilder(700).comm("app").build();
    scope_ = std::make_unique<hosted::CpuScope>(0, task_.get());
  }
  // Lays out the elements' contents back to back at kData, the array at
  // kVec; returns the array's address.
  uint64_t vector(const std::vector<std::string>& parts) {
    std::vector<uint64_t> words;
    std::string all;
    for (const auto& p : parts) {
      words.push_back(kData + all.size());
      words.push_back(p.size());
      all += p;
    }
    task_->mm->map(kData, all.size() + 1);
    task_->mm->poke(kData, all.data(), all.size());
    task_->mm->map(kVec, words.size() * 8 + 1);
    task_->mm->poke(kVec, words.data(), words.size() * 8);
    return kVec;
  }
  std::unique_ptr<TestConsumer> c_;
  std::unique_ptr<kern_task> task_;
  std::unique_ptr<hosted::CpuScope> scope_;
};

TEST_F(BufferLists, VectorSizeAndData) {
  const std::string a(10, 'a'), b(10, 'b'), c(10, 'c');
  struct Case {
    const char* what;
    uint32_t mode;
    int64_t limit;
    std::string size;  // empty: not pushed
    std::string data;
  };
  // clang-format off
  const Case cases[] = {
      {"read side, 15 of 30 moved",   VEC_PUSH_SIZE | VEC_PUSH_DATA,  15, u32(15), a + b.substr(0, 5)},
      {"read side, all moved",        VEC_PUSH_SIZE | VEC_PUSH_DATA,  30, u32(30), a + b + c},
      {"read side, limit above sum",  VEC_PUSH_SIZE | VEC_PUSH_DATA, 500, u32(30), a + b + c},
      {"read side, data only",        VEC_PUSH_DATA,                  15, "",      a + b.substr(0, 5)},
      {"write side, data only",       VEC_PUSH_DATA | VEC_WRITE_SIDE, 15, "",      a + b + c},
      {"write side, size only",       VEC_PUSH_SIZE | VEC_WRITE_SIDE, 15, u32(30), ""},
      {"write side, size and data",   7,                               1, u32(30), a + b + c},
      {"nothing moved: empty data",   VEC_PUSH_SIZE | VEC_PUSH_DATA,   0, u32(0),  ""},
  };
  // clang-format on
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    uint64_t vec = vector({a, b, c});
    Block blk(c_->get(), kReadvX, k.size.empty() ? 2 : 1);
    blk.args()->args[0] = 0xdead00000007ull;  // the descriptor is its low half
    ASSERT_EQ(parse_readv_writev_bufs(blk.args(), vec, 3, k.limit, k.mode), FILL_OK);
    const bool pushes_data = (k.mode & VEC_PUSH_DATA) != 0;
    EXPECT_EQ(blk.args()->curarg, pushes_data ? 3u : 2u);
    if (!k.size.empty()) {
      EXPECT_EQ(blk.param(1), k.size);
    }
    if (pushes_data) {
      EXPECT_EQ(blk.param(2), k.data);
    }
    if (pushes_data && k.limit > 0) {
      EXPECT_TRUE(blk.args()->apply_snaplen);
      EXPECT_EQ(blk.args()->fd, 7);
    }
  }
}

TEST_F(BufferLists, VectorSnapshotAndFailures) {
  // Gathered data goes through the snapshot length (80 by default).
  {
    uint64_t vec = vector({std::string(100, 'x'), std::string(100, 'y')});
    Block blk(c_->get(), kReadvX, 1);
    ASSERT_EQ(parse_readv_writev_bufs(blk.args(), vec, 2, 1000, 7), FILL_OK);
    EXPECT_EQ(blk.param(1), u32(200));
    EXPECT_EQ(blk.param(2), std::string(80, 'x'));
  }
  // Too many elements: refused before the (unmapped) array is read.
  {
    Block blk(c_->get(), kReadvX, 1);
    EXPECT_EQ(parse_readv_writev_bufs(blk.args(), kUnmapped, 4096, 10, 3), FILL_BUFFER_FULL);
    EXPECT_EQ(blk.args()->curarg, 1u);
    EXPECT_EQ(parse_readv_writev_bufs(blk.args(), kUnmapped, 4095, 10, 3),
              FILL_INVALID_USER_MEMORY);
  }
  // An element in the middle that cannot be read fails the whole vector,
  // though the first one was already gathered.
  {
    std::vector<uint64_t> words = {kData, 10, kUnmapped, 10, kData, 10};
    task_->mm->map(kData, 10);
    task_->mm->map(kVec, words.size() * 8);
    task_->mm->poke(kVec, words.data(), words.size() * 8);
    Block blk(c_->get(), kReadvX, 1);
    EXPECT_EQ(parse_readv_writev_bufs(blk.args(), kVec, 3, 30, 3), FILL_INVALID_USER_MEMORY);
  }
  // A record with too little room left for the gathered bytes.
  {
    uint64_t vec = vector({std::string(50, 'z')});
    Block blk(c_->get(), kReadvX, 1, 4 + 40);
    EXPECT_EQ(parse_readv_writev_bufs(blk.args(), vec, 1, 50, 3), FILL_BUFFER_FULL);
  }
}

TEST_F(BufferLists, PollDescriptorList) {
  // {fd, events, revents} as the caller's array holds them.
  auto put_pollfds = [&](const std::vector<std::array<int32_t, 2>>& fds) {
    std::string raw;
    for (const auto& f : fds) {
      raw += u32(uint32_t(f[0]));
      raw += le(0x1, 2);  // requested events: ignored
      raw += le(uint32_t(f[1]), 2);
    }
    task_->mm->map(kVec, raw.size() + 1);
    task_->mm->poke(kVec, raw.data(), raw.size());
  };
  put_pollfds({{3, 0x1}, {-1, 0x10}});
  struct Case {
    const char* what;
    uint64_t addr;
    uint64_t n;
    std::string want;
  };
  const Case cases[] = {
      {"readable and hang-up", kVec, 2, le(2, 2) + s64(3) + le(0x1, 2) + s64(-1) + le(0x20, 2)},
      {"no entries", kVec, 0, le(0, 2)},
      {"unreadable array", kUnmapped, 2, le(0, 2)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Block blk(c_->get(), kPollX, 1);
    blk.args()->args[0] = k.addr;
    blk.args()->args[1] = k.n;
    ASSERT_EQ(poll_parse_fds(blk.args()), FILL_OK);
    EXPECT_EQ(blk.param(1), k.want);
  }

  // The largest list that the scratch page holds, and one more.
  std::vector<std::array<int32_t, 2>> many(3641, {5, 0x4});
  put_pollfds(many);
  Block big(c_->get(), kPollX, 1);
  big.args()->args[0] = kVec;
  big.args()->args[1] = 3641;
  EXPECT_EQ(poll_parse_fds(big.args()), FILL_BUFFER_FULL);
  big.args()->args[1] = 3640;
  ASSERT_EQ(poll_parse_fds(big.args()), FILL_OK);
  const std::string list = big.param(1);
  ASSERT_EQ(list.size(), 2u + 10 * 3640);
  EXPECT_EQ(list.substr(0, 2), le(3640, 2));
  EXPECT_EQ(list.substr(2 + 10 * 3639), s64(5) + le(0x4, 2));
}

TEST_F(BufferLists, TimeInterval) {
  task_->mm->map(kVec, 32);
  task_->mm->poke(kVec, (u64(1) + u64(500) + s64(-2) + u64(999999999)).data(), 32);
  struct Case {
    const char* what;
    uint64_t addr;
    uint64_t ns;
  };
  const Case cases[] = {
      {"1 s 500 ns", kVec, 1000000500},
      {"negative seconds wrap", kVec + 16, uint64_t(-2000000000ll + 999999999)},
      {"null", 0, 0},
      {"unreadable", kUnmapped, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Block blk(c_->get(), kNanosleepX, 1);
    ASSERT_EQ(timespec_parse(blk.args(), k.addr), FILL_OK);
    EXPECT_EQ(blk.param(1), u64(k.ns));
  }
}

}  // namespace
