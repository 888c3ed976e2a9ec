// I/O vectors, poll descriptor lists and time intervals read from a task's
// memory and pushed into a record being built by hand, so each helper's
// result code and exact parameter bytes can be checked.
#include <string>
#include <vector>

#include "kernel/hosted/process.h"
#include "kernel/hosted/socket.h"
#include "fillers/buffer_lists.h"
#include "ppm_events/snaplen.h"
#include "proc_records.h"

using namespace proc_records;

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
    a_.settings = &c->settings;
    a_.param_area = area_.data();
    a_.syscall_id = -1;
    a_.event_type = code;
    a_.widths = g_param_widths.of[code];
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

class BufferLists : public RecordsTest {
 protected:
  void SetUp() override {
    RecordsTest::SetUp();
    start(hosted::TaskBuilder(700).comm("app"));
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

// The multiple-message calls gather a vector per message: what the encoder
// will cut away is not read.
TEST_F(BufferLists, GatherStopsAtWhatTheRecordKeeps) {
  hosted::SocketSetup setup;  // a TCP socket on port 8080, in the full-capture range
  setup.local_port = 40000;
  setup.peer_port = 8080;
  hosted::fd_install_socket(task_.get(), 7, setup);
  const uint64_t vec = vector(std::vector<std::string>(1000, "1"));
  struct Case {
    const char* what;
    uint32_t snaplen;
    bool lookahead;
    uint32_t room;
    uint32_t kept;
  };
  const Case cases[] = {
      {"the snapshot length", 80, false, 200000, 80},
      {"the full-capture length", 80, true, 200000, 1000},
      {"the room left", 65000, false, 500, 500},
      {"never below the 16 bytes the policy examines", 80, false, 8, 16},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    (*c_)->settings.snaplen = k.snaplen;
    (*c_)->settings.lookahead_snaplen = k.lookahead;
    (*c_)->settings.fullcapture_port_range_start = 8000;
    (*c_)->settings.fullcapture_port_range_end = 9000;
    Block blk(c_->get(), kReadvX, 2, k.room);
    blk.args()->args[0] = 7;
    const uint64_t before = task_->mm->copies_from();
    const int res =
        parse_readv_writev_bufs(blk.args(), vec, 1000, 1, VEC_PUSH_DATA | VEC_WRITE_SIDE);
    // The array in one copy, then one copy per element gathered.
    EXPECT_EQ(task_->mm->copies_from() - before, 1 + k.kept);
    if (k.room > k.kept) {
      EXPECT_EQ(res, FILL_OK);
      EXPECT_EQ(blk.param(2), std::string(k.kept, '1'));
    } else {
      EXPECT_EQ(res, FILL_BUFFER_FULL);
    }
  }

  // Empty elements cost no copy; an element past the kept bytes is not
  // read, so it cannot fail the event.
  (*c_)->settings.snaplen = 80;
  (*c_)->settings.lookahead_snaplen = false;
  {
    std::vector<std::string> parts(3000, "");
    parts.push_back("abc");
    const uint64_t v = vector(parts);
    Block blk(c_->get(), kReadvX, 2);
    const uint64_t before = task_->mm->copies_from();
    EXPECT_EQ(parse_readv_writev_bufs(blk.args(), v, 3001, 1, 6), FILL_OK);
    EXPECT_EQ(task_->mm->copies_from() - before, 2u);
    EXPECT_EQ(blk.param(2), "abc");
  }
  for (uint32_t snaplen : {80u, 81u}) {
    SCOPED_TRACE(snaplen);
    (*c_)->settings.snaplen = snaplen;
    std::vector<uint64_t> words = {kData, 80, kUnmapped, 10};
    task_->mm->map(kData, 80);
    task_->mm->poke(kData, std::string(80, 'k').data(), 80);
    task_->mm->map(kVec, words.size() * 8);
    task_->mm->poke(kVec, words.data(), words.size() * 8);
    Block blk(c_->get(), kReadvX, 2);
    const int res = parse_readv_writev_bufs(blk.args(), kVec, 2, 1, 6);
    EXPECT_EQ(res, snaplen == 80 ? FILL_OK : FILL_INVALID_USER_MEMORY);
    if (res == FILL_OK) {
      EXPECT_EQ(blk.param(2), std::string(80, 'k'));
    }
  }
}

// Bounding the gather changes no record: for every policy, room and
// vector, the data parameter is what the encoder makes of everything the
// vector offers (as it was given before).
TEST_F(BufferLists, BoundedGatherGivesTheRecordOfTheWholeGather) {
  dpi_lookahead_init();
  const std::vector<std::vector<std::string>> vectors = {
      {std::string(100, 'x')},
      {std::string(10, 'a'), std::string(10, 'b'), std::string(10, 'c')},
      {std::string(70000, 'h')},
      std::vector<std::string>(4000, "1"),
      {"GET / HTTP/1.1\r\n", std::string(3000, 'g')},
      {"", "", std::string(20000, 'e')},
      {"GET /"},
      {"ab"},
      {"abcde"},
      {"abcdefg"},
      // A MongoDB message header (operation 2004 at byte 12), then more.
      {std::string("\x30\0\0\0\1\0\0\0\0\0\0\0\xd4\x07\0\0", 16), std::string(100, 'm')},
      {std::string("Q\0\0\0\x10\x03\0select 1", 16)},
      {std::string("\x05\0\0\0\x03", 5), std::string(30, 's')},
  };
  struct Peer {
    const char* what;
    bool socket;
    uint16_t port;
    bool fullcapture;
  };
  const Peer peers[] = {
      {"no socket", false, 0, false},
      {"HTTP port", true, 80, false},
      {"DNS port", true, 53, false},
      {"full-capture port", true, 80, true},
      {"MySQL port", true, 3306, false},
      {"PostgreSQL port", true, 5432, false},
      {"MongoDB port", true, 27017, false},
  };
  for (const auto& parts : vectors) {
    // Everything the vector offers, up to the scratch page, as gathered
    // before the bound.
    std::string all;
    for (const auto& p : parts) all += p;
    const size_t space = KERN_PAGE_SIZE - parts.size() * 16 - 1;
    const uint64_t vec = vector(parts);
    for (const Peer& peer : peers) {
      hosted::fd_close(task_.get(), 7);
      if (peer.socket) {
        hosted::SocketSetup setup;
        setup.local_port = 40000;
        setup.peer_port = peer.port;
        hosted::fd_install_socket(task_.get(), 7, setup);
      }
      (*c_)->settings.fullcapture_port_range_start = peer.fullcapture ? 1 : 0;
      (*c_)->settings.fullcapture_port_range_end = peer.fullcapture ? 100 : 0;
      for (bool write_side : {true, false}) {
        for (uint32_t snaplen : {0u, 10u, 80u, 2000u, 65000u}) {
          for (bool lookahead : {false, true}) {
            for (uint32_t room : {1u, 3u, 5u, 6u, 7u, 8u, 15u, 16u, 17u, 100u, 2000u, 70000u}) {
              SCOPED_TRACE(::testing::Message()
                           << parts.size() << " parts, " << peer.what << ", write "
                           << write_side << ", snaplen " << snaplen << ", lookahead "
                           << lookahead << ", room " << room);
              (*c_)->settings.snaplen = snaplen;
              (*c_)->settings.lookahead_snaplen = lookahead;
              const int64_t limit = write_side ? 1 : 5000;
              std::string whole = all.substr(0, space);
              if (!write_side) whole = whole.substr(0, size_t(limit));
              Block ref(c_->get(), kReadvX, 2, room);
              ref.args()->args[0] = 7;
              ref.args()->fd = 7;
              ref.args()->apply_snaplen = true;
              const int want = val_to_ring(ref.args(), uint64_t(uintptr_t(whole.data())),
                                           uint32_t(whole.size()), false, 0);

              Block blk(c_->get(), kReadvX, 2, room);
              blk.args()->args[0] = 7;
              const uint32_t mode = VEC_PUSH_DATA | (write_side ? VEC_WRITE_SIDE : 0);
              ASSERT_EQ(parse_readv_writev_bufs(blk.args(), vec, parts.size(), limit, mode),
                        want);
              if (want == FILL_OK) {
                ASSERT_EQ(blk.param(2), ref.param(2));
              }
            }
          }
        }
      }
    }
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
