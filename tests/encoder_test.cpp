// The encoder: every type's bytes, room limits, strings and buffers from
// user and kernel memory, dynamic parameters, and its two diagnostics.
#include <cstring>
#include <functional>
#include <string>

#include "support.h"

using testing_support::log_texts;
using namespace std::string_literals;

namespace {

constexpr uint64_t kUser = 0x10000000;  // a mapped user area in the test task

class EncoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hosted::reset();
    task_ = hosted::make_task(100);
    task_->mm->map(kUser, 4 * hosted::kPageSize);
    scope_ = std::make_unique<hosted::CpuScope>(0, task_.get());
    record_.assign(200000, 0xee);
  }

  // Starts a record of event code with room bytes for data.
  void start(uint32_t code, uint32_t room, uint32_t first_arg = 0) {
    args_ = EventArgs{};
    args_.param_area = record_.data() + 26;
    args_.event_type = code;
    args_.widths = g_param_widths.of[code];
    args_.nargs = g_event_info[code].nparams;
    args_.curarg = first_arg;
    args_.data_offset = 2 * args_.nargs;
    args_.data_room = room;
    args_.syscall_id = -1;
  }

  // A new current task with nothing mapped: its address space.
  hosted::AddressSpace& fresh_task() {
    scope_.reset();
    task_ = hosted::make_task(100);
    scope_ = std::make_unique<hosted::CpuScope>(0, task_.get());
    return *task_->mm;
  }

  uint16_t len_of(uint32_t i) { return get_u16(args_.param_area + 2 * i); }
  const uint8_t* value_at(uint32_t offset) { return args_.param_area + offset; }
  std::string value_string(uint32_t offset, uint32_t n) {
    return std::string(reinterpret_cast<const char*>(value_at(offset)), n);
  }

  std::unique_ptr<kern_task> task_;
  std::unique_ptr<hosted::CpuScope> scope_;
  std::vector<uint8_t> record_;
  EventArgs args_{};
};

// Event 1 (generic exit): ID PTYPE_SYSCALL_ID, nativeID PTYPE_U16.
// Event 3 (open exit): fd FD, name PATH, flags FLAG_BITS32, mode U32, dev U32, ino U64.
TEST_F(EncoderTest, FixedWidthValuesAreTruncatedLittleEndian) {
  struct Case {
    uint32_t code, arg;
    uint64_t val;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {1, 1, uint64_t(-1), {0xff, 0xff}},
      {1, 1, 258, {0x02, 0x01}},
      {1, 0, 0x12345, {0x45, 0x23}},
      {3, 3, 0x1122334455ull, {0x55, 0x44, 0x33, 0x22}},
      {3, 0, uint64_t(-2), {0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
      {232, 2, 0x1ff, {0xff}},  // signaldeliver sig: PTYPE_SIGNAL, 1 byte
  };
  for (const Case& c : cases) {
    start(c.code, 100, c.arg);
    uint32_t at = args_.data_offset;
    ASSERT_EQ(val_to_ring(&args_, c.val, 0, false, 0), FILL_OK) << c.code << "/" << c.arg;
    EXPECT_EQ(len_of(c.arg), c.bytes.size());
    EXPECT_EQ(std::vector<uint8_t>(value_at(at), value_at(at) + c.bytes.size()), c.bytes);
    EXPECT_EQ(args_.data_offset, at + c.bytes.size());
    EXPECT_EQ(args_.data_room, 100 - c.bytes.size());
    EXPECT_EQ(args_.curarg, c.arg + 1);
  }
}

TEST_F(EncoderTest, RoomChecksByWidth) {
  struct Case {
    uint32_t code, arg, room;
    int expect;
  };
  const Case cases[] = {
      {3, 3, 3, FILL_BUFFER_FULL}, {3, 3, 4, FILL_OK},  // 4-byte flags
      {3, 0, 7, FILL_BUFFER_FULL}, {3, 0, 8, FILL_OK},  // 8-byte fd
      {1, 1, 1, FILL_BUFFER_FULL}, {1, 1, 2, FILL_OK},  // 2-byte
      {3, 0, 0, FILL_BUFFER_FULL}, {3, 1, 0, FILL_BUFFER_FULL},
  };
  for (const Case& c : cases) {
    start(c.code, c.room, c.arg);
    EXPECT_EQ(val_to_ring(&args_, 7, 0, false, 0), c.expect) << c.code << "/" << c.arg << "/" << c.room;
  }
  // An empty parameter needs no room at all.
  start(3, 0, 1);
  EXPECT_EQ(push_empty_param(&args_), FILL_OK);
  EXPECT_EQ(len_of(1), 0);
  EXPECT_EQ(args_.data_room, 0u);
}

TEST_F(EncoderTest, StringsFromUserAndKernelMemory) {
  const std::string long_path(300, 'p');
  task_->mm->poke_string(kUser, "/etc/passwd");
  task_->mm->poke_string(kUser + 100, "");
  task_->mm->poke_string(kUser + 1000, long_path);
  struct Case {
    uint64_t val;
    bool user;
    uint32_t room;
    std::string expect;  // bytes of the value, terminator included
  };
  const Case cases[] = {
      {0, true, 100, ""},                                       // null pointer: empty
      {0, false, 100, ""},
      {kUser, true, 100, std::string("/etc/passwd\0", 12)},
      {kUser + 100, true, 100, std::string("\0", 1)},           // empty string
      {kUser + 1000, true, 20, std::string(19, 'p') + '\0'},    // cut to the room
      {uint64_t(uintptr_t("kernel")), false, 100, std::string("kernel\0", 7)},
      {uint64_t(uintptr_t(long_path.c_str())), false, 20, std::string(19, 'p') + '\0'},
      {kUser + 8 * hosted::kPageSize, true, 100, ""},           // unmapped: empty
      {uint64_t(1) << 60, true, 100, ""},                       // kernel range: refused
  };
  for (const Case& c : cases) {
    start(3, c.room, 1);
    uint32_t at = args_.data_offset;
    ASSERT_EQ(val_to_ring(&args_, c.val, 0, c.user, 0), FILL_OK);
    EXPECT_EQ(len_of(1), c.expect.size());
    EXPECT_EQ(value_string(at, len_of(1)), c.expect);
  }
}

TEST_F(EncoderTest, NonResidentUserPagesAreNotFaultedIn) {
  // A string that crosses into a page that is mapped but not resident: the
  // no-fault copy fails, the parameter is empty, the page stays out.
  uint64_t page2 = kUser + hosted::kPageSize;
  std::string s(40, 'x');
  task_->mm->poke(page2 - 20, s.c_str(), s.size() + 1);
  task_->mm->set_state(page2, hosted::kPageSize, hosted::PageState::NotResident);
  start(3, 100, 1);
  ASSERT_EQ(val_to_ring(&args_, page2 - 20, 0, true, 0), FILL_OK);
  EXPECT_EQ(len_of(1), 0);
  EXPECT_FALSE(task_->mm->is_resident(page2));

  // The same read with faults enabled brings the page in.
  char buf[64];
  EXPECT_EQ(kern_copy_from_user(buf, page2 - 20, 41), 0u);
  EXPECT_TRUE(task_->mm->is_resident(page2));
}

TEST_F(EncoderTest, StrncpyFromUserContract) {
  // A string whose terminator sits on the last byte before an unmapped page:
  // the 4-byte step holding it still lies inside the mapping.
  uint64_t end = kUser + 4 * hosted::kPageSize;
  task_->mm->poke(end - 8, "abcdefg", 8);
  char buf[32];
  EXPECT_EQ(ppm_strncpy_from_user(buf, end - 8, 32), 8);
  EXPECT_EQ(ppm_strncpy_from_user(buf, end - 8, 5), 5);  // no NUL within n
  EXPECT_EQ(ppm_strncpy_from_user(buf, end - 8, 0), 0);
  EXPECT_EQ(ppm_strncpy_from_user(buf, end - 6, 32), 6);  // its last step meets the end
  EXPECT_EQ(ppm_strncpy_from_user(buf, end - 1, 32), 1);
  task_->mm->poke(end - 1, "z", 1);  // now the string runs into the end
  EXPECT_EQ(ppm_strncpy_from_user(buf, end - 6, 32), -1);
  EXPECT_EQ(ppm_strncpy_from_user(buf, end - 6, 6), 6);  // the bytes up to n are readable
  EXPECT_EQ(ppm_copy_from_user(buf, end - 4, 8), 8u - 4u);
  EXPECT_EQ(ppm_copy_from_user(buf, uint64_t(-16), 8), 8u);
  EXPECT_EQ(hosted::pagefault_disabled(), 0);
}

// Where a string ends relative to memory that cannot be read. The copy
// must give what reading the string one byte at a time gives: the bytes
// up to and including the NUL, n when no NUL comes first, -1 only when a
// byte before both cannot be read; never a failure for bytes past the NUL.
TEST_F(EncoderTest, StringsThatEndBeforeAHole) {
  constexpr uint64_t kPage = hosted::kPageSize;
  constexpr uint64_t kArea = 0x40000000;
  struct Hole {
    const char* what;
    uint64_t at;  // first unreadable byte; readable bytes lie before it
    bool readable_after;  // the bytes from at on can be read (no hole at all)
    std::function<void(hosted::AddressSpace&)> make;
  };
  const Hole holes[] = {
      {"unmapped page", kArea + kPage, false,
       [&](hosted::AddressSpace& mm) { mm.map(kArea, kPage); }},
      {"page not resident", kArea + kPage, false,
       [&](hosted::AddressSpace& mm) {
         mm.map(kArea, 2 * kPage);
         mm.set_state(kArea + kPage, kPage, hosted::PageState::NotResident);
       }},
      {"faulting bytes inside a page", kArea + 4099, false,
       [&](hosted::AddressSpace& mm) {
         mm.map(kArea, 2 * kPage);
         mm.fault_bytes(kArea + 4099, 16);
       }},
      {"end of the user address range", hosted::kUserTop, false,
       [&](hosted::AddressSpace& mm) { mm.map(hosted::kUserTop - kPage, kPage); }},
      {"two readable pages", kArea + kPage, true,
       [&](hosted::AddressSpace& mm) { mm.map(kArea, 2 * kPage); }},
  };
  for (const Hole& h : holes) {
    SCOPED_TRACE(h.what);
    hosted::AddressSpace& mm = fresh_task();
    h.make(mm);
    // Letters from 16 bytes before the hole (48 past it when there is none),
    // one NUL among them or none.
    const uint64_t first = h.at - 16;
    const uint64_t letters_end = h.readable_after ? h.at + 48 : h.at;
    const uint64_t unreadable = h.readable_after ? ~0ull : h.at;
    const uint64_t nul_end = h.readable_after ? h.at + 16 : h.at;
    const std::string letters(letters_end - first, 'q');
    auto expected = [&](uint64_t src, uint64_t nul, size_t n) -> long {
      for (size_t j = 0; j < n; j++) {
        if (src + j >= unreadable) return -1;
        if (src + j == nul) return long(j + 1);
      }
      return long(n);
    };
    for (uint64_t src = first + 1; src < h.at; src++) {
      for (uint64_t nul = src; nul <= nul_end; nul++) {
        const uint64_t placed = nul == nul_end ? 0 : nul;  // nul_end: no NUL at all
        mm.poke(first, letters.data(), letters.size());
        if (placed != 0) mm.poke(placed, "", 1);
        for (size_t n : {1, 2, 3, 4, 5, 7, 9, 17, 40}) {
          SCOPED_TRACE(::testing::Message()
                       << "src=hole" << int64_t(src - h.at) << " nul="
                       << (placed ? std::to_string(int64_t(placed - h.at)) : "none")
                       << " n=" << n);
          char buf[64];
          memset(buf, 0x5a, sizeof buf);
          size_t read = 12345;
          const long want = expected(src, placed, n);
          ASSERT_EQ(ppm_strncpy_from_user_counted(buf, src, n, &read), want);
          // What the copy read: the string, or its bytes before the hole.
          ASSERT_EQ(read, want >= 0 ? size_t(want) : size_t(h.at - src));
          for (long j = 0; j < want; j++)
            ASSERT_EQ(buf[j], src + j == placed ? '\0' : 'q') << "byte " << j;
          ASSERT_EQ(ppm_strncpy_from_user(buf, src, n), want);
          ASSERT_EQ(hosted::pagefault_disabled(), 0);
        }
      }
    }
  }

  // The rows of the record: paths whose NUL is the last byte before an
  // unmapped page, one at each of the four places in a 4-byte step, a hole
  // inside the string, an empty string on the last byte of a page.
  fresh_task().map(kArea, kPage);
  const uint64_t end = kArea + kPage;
  struct Row {
    const char* what;
    std::string bytes;  // laid out to end at the hole
    std::string expect;
  };
  const Row rows[] = {
      {"NUL at byte 0 of its step", "/tmp/abc"s + '\0', "/tmp/abc"s + '\0'},
      {"NUL at byte 1 of its step", "/init"s + '\0', "/init"s + '\0'},
      {"NUL at byte 2 of its step", "/tmp/abcde"s + '\0', "/tmp/abcde"s + '\0'},
      {"NUL at byte 3 of its step", "/tmp/ab"s + '\0', "/tmp/ab"s + '\0'},
      {"a hole inside the string", "/tmp/abc", ""},
      {"empty string at the last byte of a page", "\0"s, "\0"s},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const uint64_t at = end - r.bytes.size();
    task_->mm->poke(at, r.bytes.data(), r.bytes.size());
    start(3, 100, 1);
    uint32_t off = args_.data_offset;
    ASSERT_EQ(val_to_ring(&args_, at, 0, true, 0), FILL_OK);
    EXPECT_EQ(value_string(off, len_of(1)), r.expect);
  }
}

// The string copy takes whole words in steps that grow, never across a
// page's end; it must give exactly what a copy of one byte at a time gives,
// wherever the string starts relative to a word, a step and the hole, and
// write nothing past n.
TEST_F(EncoderTest, WideStringStepsMatchAByteAtATimeCopy) {
  constexpr uint64_t kPage = hosted::kPageSize;
  constexpr uint64_t kArea = 0x40000000;
  // One byte at a time through the same no-fault copy: the reference.
  auto reference = [](char* dst, uint64_t src, size_t n, size_t* read) -> long {
    for (size_t j = 0; j < n; j++) {
      if (ppm_copy_from_user(dst + j, src + j, 1) != 0) {
        *read = j;
        return -1;
      }
      if (dst[j] == '\0') {
        *read = j + 1;
        return long(j + 1);
      }
    }
    *read = n;
    return long(n);
  };
  struct Hole {
    const char* what;
    uint64_t at;  // first unreadable byte (for none: just a place)
    std::function<void(hosted::AddressSpace&)> make;
  };
  const Hole holes[] = {
      {"unmapped page", kArea + kPage, [&](hosted::AddressSpace& mm) { mm.map(kArea, kPage); }},
      {"page not resident", kArea + kPage,
       [&](hosted::AddressSpace& mm) {
         mm.map(kArea, 2 * kPage);
         mm.set_state(kArea + kPage, kPage, hosted::PageState::NotResident);
       }},
      {"faulting bytes off a word boundary", kArea + 4099,
       [&](hosted::AddressSpace& mm) {
         mm.map(kArea, 2 * kPage);
         mm.fault_bytes(kArea + 4099, 16);
       }},
      {"faulting bytes on a word boundary", kArea + 4104,
       [&](hosted::AddressSpace& mm) {
         mm.map(kArea, 2 * kPage);
         mm.fault_bytes(kArea + 4104, 1);
       }},
      {"end of the user address range", hosted::kUserTop,
       [&](hosted::AddressSpace& mm) { mm.map(hosted::kUserTop - kPage, kPage); }},
      {"two readable pages", kArea + kPage,
       [&](hosted::AddressSpace& mm) { mm.map(kArea, 2 * kPage); }},
  };
  // Starts: every word alignment near the hole, and either side of the
  // first steps' ends further away.
  std::vector<uint64_t> back;
  for (uint64_t d = 1; d <= 24; d++) back.push_back(d);
  for (uint64_t d : {63, 64, 65, 71, 72, 73, 127, 128, 129, 191, 192, 193, 199, 200, 201})
    back.push_back(d);
  const size_t ns[] = {1, 2, 3, 7, 8, 9, 15, 16, 17, 56, 63, 64, 65, 127, 128, 129, 250, 300};
  for (const Hole& h : holes) {
    SCOPED_TRACE(h.what);
    hosted::AddressSpace& mm = fresh_task();
    h.make(mm);
    const uint64_t first = h.at - 201;
    const std::string letters(201, 'w');
    for (uint64_t d : back) {
      const uint64_t src = h.at - d;
      // The NUL at each byte from src to the hole, or none.
      for (uint64_t nul = src; nul <= h.at; nul++) {
        mm.poke(first, letters.data(), letters.size());
        if (nul < h.at) mm.poke(nul, "", 1);
        for (size_t n : ns) {
          SCOPED_TRACE(::testing::Message() << "src=hole-" << d << " nul="
                                            << (nul < h.at ? std::to_string(nul - src) : "none")
                                            << " n=" << n);
          char want_buf[320], got_buf[320];
          memset(want_buf, 0x5a, sizeof want_buf);
          memset(got_buf, 0x5a, sizeof got_buf);
          size_t want_read = 0, got_read = 12345;
          const long want = reference(want_buf, src, n, &want_read);
          ASSERT_EQ(ppm_strncpy_from_user_counted(got_buf, src, n, &got_read), want);
          ASSERT_EQ(got_read, want_read);
          if (want > 0) {
            ASSERT_EQ(memcmp(got_buf, want_buf, size_t(want)), 0);
          }
          for (size_t j = n; j < sizeof got_buf; j++) {
            ASSERT_EQ(got_buf[j], '\x5a') << "written past n at " << j;
          }
          ASSERT_EQ(hosted::pagefault_disabled(), 0);
        }
      }
    }
    if (std::string(h.what) == "page not resident") {
      EXPECT_FALSE(mm.is_resident(h.at));
    }
  }
}

// Event 7 (read exit): res RESULT, data BYTES, fd FD, size U32.
TEST_F(EncoderTest, ByteBuffers) {
  std::vector<uint8_t> big(100000);
  for (size_t i = 0; i < big.size(); i++) big[i] = uint8_t(i * 7);
  task_->mm->map(kUser + 16 * hosted::kPageSize, 2 * hosted::kPageSize);
  task_->mm->poke(kUser + 16 * hosted::kPageSize, big.data(), big.size());
  const uint64_t ubig = kUser + 16 * hosted::kPageSize;
  const uint64_t kbig = uint64_t(uintptr_t(big.data()));
  struct Case {
    uint64_t val;
    uint32_t len;
    bool user;
    uint32_t room;
    int expect;
    uint32_t stored;
  };
  const Case cases[] = {
      {ubig, 10, true, 100, FILL_OK, 10},            // small: whole, no policy
      {ubig, 100000, true, 150000, FILL_OK, 65000},  // capped per parameter
      {ubig, 500, true, 500, FILL_OK, 500},          // user buffer of exactly room
      {ubig, 500, true, 300, FILL_OK, 300},          // a user buffer is cut, not refused
      {ubig, 16, true, 16, FILL_BUFFER_FULL, 0},     // first stage must fit
      {kbig, 500, false, 500, FILL_BUFFER_FULL, 0},  // kernel buffer of exactly room
      {kbig, 499, false, 500, FILL_OK, 499},
      {0, 10, true, 100, FILL_OK, 0},                // null
      {ubig, 0, true, 100, FILL_OK, 0},              // zero length
      {kUser + 40 * hosted::kPageSize, 50, true, 100, FILL_OK, 0},  // unreadable
  };
  for (const Case& c : cases) {
    start(7, c.room, 1);
    uint32_t at = args_.data_offset;
    ASSERT_EQ(val_to_ring(&args_, c.val, c.len, c.user, 0), c.expect) << c.len << "/" << c.room;
    if (c.expect != FILL_OK) continue;
    ASSERT_EQ(len_of(1), c.stored);
    EXPECT_EQ(memcmp(value_at(at), big.data(), c.stored), 0);
  }
}

TEST_F(EncoderTest, UserBufferWhoseTailIsUnreadableIsEmpty) {
  // The first 16 bytes are readable, the rest lies in an unmapped page.
  uint64_t end = kUser + 4 * hosted::kPageSize;
  start(7, 1000, 1);
  ASSERT_EQ(val_to_ring(&args_, end - 20, 100, true, 0), FILL_OK);
  EXPECT_EQ(len_of(1), 0);
  EXPECT_EQ(args_.curarg, 2u);
}

// Event 45 (setsockopt exit): val is dynamic over 5 alternatives
// (BYTES, RESULT, U32, U64, DURATION).
TEST_F(EncoderTest, DynamicParameters) {
  start(45, 100, 4);
  uint32_t at = args_.data_offset;
  ASSERT_EQ(val_to_ring(&args_, 0xaabbccdd, 0, false, 2), FILL_OK);
  EXPECT_EQ(len_of(4), 5);
  const uint8_t expect[] = {0x02, 0xdd, 0xcc, 0xbb, 0xaa};
  EXPECT_EQ(memcmp(value_at(at), expect, 5), 0);
  EXPECT_EQ(args_.data_room, 95u);

  start(45, 100, 4);
  ASSERT_EQ(val_to_ring(&args_, 7, 0, false, 1), FILL_OK);
  EXPECT_EQ(len_of(4), 9);

  // An index equal to the entry count: fatal, silently.
  start(45, 100, 4);
  EXPECT_EQ(val_to_ring(&args_, 7, 0, false, 5), FILL_FATAL);
  EXPECT_TRUE(hosted::log_take().empty());

  // The index byte is spent before the value fails for lack of room.
  start(45, 4, 4);
  EXPECT_EQ(val_to_ring(&args_, 7, 0, false, 2), FILL_BUFFER_FULL);
  EXPECT_EQ(args_.data_room, 3u);
}

TEST_F(EncoderTest, TooManyArgumentsIsFatalWithHexDump) {
  // Header bytes as the recorder would have written them.
  for (int i = 0; i < 32; i++) record_[i] = uint8_t(i);
  start(1, 100, 2);
  args_.nevents = 17;
  EXPECT_EQ(val_to_ring(&args_, 1, 0, false, 0), FILL_FATAL);
  EXPECT_EQ(push_empty_param(&args_), FILL_FATAL);
  auto lines = log_texts();
  const std::vector<std::string> one = {
      "3 quorl: (0)val_to_ring: too many arguments for event #17, type=1, curarg=2, nargs=2 tid:100\n",
      "6 quorl: 00 01 02 03 04 05 06 07\n",
      "6 quorl: 08 09 0a 0b 0c 0d 0e 0f\n",
      "6 quorl: 10 11 12 13 14 15 16 17\n",
      "6 quorl: 18 19 1a 1b 1c 1d 1e 1f\n",
  };
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 5), one);
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 5, lines.end()), one);
}

TEST_F(EncoderTest, UnencodableTypeIsFatalAndNamed) {
  // Event 440 (task_file_socket_inet) declares snapshot-only types.
  start(440, 100, 0);
  EXPECT_EQ(val_to_ring(&args_, 1, 0, false, 0), FILL_FATAL);
  start(440, 100, 3);
  EXPECT_EQ(val_to_ring(&args_, 1, 0, false, 0), FILL_FATAL);
  auto lines = log_texts();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "3 quorl: val_to_ring: invalid argument type 47. Event 440 (task_file_socket_inet) "
            "might have less parameters than what has been declared in nparams\n");
  EXPECT_EQ(lines[1].substr(0, 44), "3 quorl: val_to_ring: invalid argument type ");
  EXPECT_NE(lines[1].find("type 26. Event 440"), std::string::npos);
}

}  // namespace
