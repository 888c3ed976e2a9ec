// Module, keyctl, quotactl, bpf and fsconfig exit records read back through
// the ring: exact parameter bytes, keyctl's per-operation argument forms,
// the quota records with their validity masks and unreadable memory.
#include <functional>

#include "kernel/hosted/pidns.h"
#include "proc_records.h"

using hosted::TaskBuilder;
using testing_support::counters;
using testing_support::DR_PF;
using namespace proc_records;

namespace {

// The fixture maps four pages from here. kUnmapped lies outside that range and outside the image
// one test maps at 0x40000000, so reads from it fail in every test of this suite.
constexpr uint64_t kData = 0x10000000;  // where tests put user memory
constexpr uint64_t kUnmapped = 0x20000000;
constexpr uint64_t kPage = KERN_PAGE_SIZE;

// keyctl_dynamic_param values: a number, or the string found in user memory.
std::string num(int64_t v) { return "\x00"s + s64(v); }
// The first byte tells the two forms apart, 0 for a number and 1 for a string. A terminating NUL
// is not added here: callers write "user\0"s for a string that was read, and str("") is the tag
// alone, for a null or unreadable pointer.
std::string str(const std::string& s) { return "\x01"s + s; }

class ConfigFillers : public RecordsTest {
 protected:
  // The base class is set up first, then the task is started, and only then is memory mapped into
  // that task. The tests place their data at small offsets from kData, well within the four pages.
  void SetUp() override {
    RecordsTest::SetUp();
    start(TaskBuilder(500).comm("cfg"));
    task_->mm->map(kData, 4 * kPage);
  }
};

TEST_F(ConfigFillers, ModulesAndBpf) {
  const uint64_t image = kData;
  // The literal is split after \x7f because the E of ELF would otherwise be read as another hex
  // digit. The s suffix keeps the three zero bytes, making ten in all, the length the calls pass.
  const std::string elf = "\x7f" "ELF\x02\x01\x01\x00\x00\x00"s;
  poke(image, elf);
  // put() leaves a terminated string in user memory, as the "\0" in the expected values shows, and
  // its result is used as the pointer argument. poke() above writes just the bytes it is given.
  const uint64_t params = put(kData + 0x100, "debug=1");
  const uint64_t name = put(kData + 0x200, "dummy");
  // Several rows pin down conversions. A descriptor argument of 0xffffffff is recorded as -1,
  // flags 0xf keep only 0x7, and 0x800 | 0x200 is translated to 0x3. For bpf the return value is
  // recorded as "fd", and only the low 32 bits of the command count. Unreadable memory gives an
  // empty parameter, not a lost record.
  check({
      {"init_module: a small image whole", 411, 105, {image, 10, params}, 0,
       {{"res", s64(0)}, {"img", elf}, {"length", u64(10)},
        {"uargs", "debug=1\0"s}}},
      {"init_module: unreadable image and arguments", 411, 105, {kUnmapped, 10, kUnmapped}, -14,
       {{"res", s64(-14)}, {"img", ""}, {"length", u64(10)}, {"uargs", ""}}},
      {"finit_module", 413, 273, {0xffffffff, params, 0xf}, -9,
       {{"res", s64(-9)}, {"fd", s64(-1)}, {"uargs", "debug=1\0"s}, {"flags", u32(0x7)}}},
      {"finit_module, no arguments", 413, 273, {3, 0, 0x1}, 0,
       {{"res", s64(0)}, {"fd", s64(3)}, {"uargs", ""}, {"flags", u32(0x1)}}},
      {"delete_module: O_NONBLOCK | O_TRUNC", 425, 106, {name, 0x800 | 0x200}, 0,
       {{"res", s64(0)}, {"name", "dummy\0"s}, {"flags", u32(0x3)}}},
      {"delete_module: other bits dropped", 425, 106, {name, 0x80000}, -2,
       {{"res", s64(-2)}, {"name", "dummy\0"s}, {"flags", u32(0)}}},
      {"bpf", 369, 280, {5, 0}, 4, {{"fd", s64(4)}, {"cmd", u32(5)}}},
      {"bpf: the command is an int", 369, 280, {0xabcdefffffffffff, 0}, -22,
       {{"fd", s64(-22)}, {"cmd", u32(0xffffffff)}}},
  });
}

TEST_F(ConfigFillers, InitModuleKeepsWhatFitsOneParameter) {
  // A 2 MiB image, each 64 KiB page filled with its own byte.
  const uint64_t image = 0x40000000, size = 2 << 20;
  // The image needs a mapping of its own, because it is far larger than the fixture's four pages.
  task_->mm->map(image, size);
  for (uint64_t p = 0; p < size / kPage; p++)
    poke(image + p * kPage, std::string(kPage, char('A' + p)));
  Rec r = one(411, 105, {image, size, 0}, -17);
  // 65000 is less than one page of 65536 bytes, so everything kept comes from the first page and
  // is 'A'. Bytes taken from a later page would show as another letter.
  EXPECT_EQ(r["img"], std::string(65000, 'A'));
  // The length is the one the caller passed, 2097152, although the image itself was cut, so a
  // reader can tell that it is not complete.
  EXPECT_EQ(r["length"], u64(size));
  // A null argument pointer gives an empty parameter, without even a NUL.
  EXPECT_EQ(r["uargs"], "");
}

// Each operation decides whether an argument is recorded as a number, as the string it points to,
// or not at all. The rows pass nonzero values in unused positions, so that a value let through by
// mistake shows.
TEST_F(ConfigFillers, KeyctlArgumentsByOperation) {
  const uint64_t type = put(kData, "user");
  const uint64_t desc = put(kData + 0x100, "mykey");
  const uint64_t info = put(kData + 0x200, "enc=pkcs1");
  const uint64_t sess = put(kData + 0x300, "_ses.1");
  const uint64_t session_keyring = uint64_t(-3);  // KEY_SPEC_SESSION_KEYRING
  struct Case {
    const char* what;
    std::vector<uint64_t> args;  // operation, then the call's arguments 2 to 5
    int64_t ret;
    // Kept apart from args[0] because only the low 32 bits of the operation count: 0x100000006 is
    // recorded as 6.
    uint32_t op;
    // All four are present in every record. An argument the operation does not use is num(0), as
    // for GET_KEYRING_ID, where 77 and 88 are passed and two zeros are expected.
    std::string a2, a3, a4, a5;
  };
  const Case cases[] = {
      {"SEARCH: keyring, type and description strings, destination",
       {10, session_keyring, type, desc, 0}, 123456, 10, num(-3), str("user\0"s), str("mykey\0"s),
       num(0)},
      {"GET_KEYRING_ID: two numbers", {0, session_keyring, 1, 77, 88}, 5, 0, num(-3), num(1),
       num(0), num(0)},
      {"JOIN_SESSION_KEYRING with a name", {1, sess, 9, 9, 9}, 7, 1, str("_ses.1\0"s), num(0),
       num(0), num(0)},
      {"JOIN_SESSION_KEYRING failing with NULL: an empty string", {1, 0, 0, 0, 0}, -22, 1,
       str(""), num(0), num(0), num(0)},
      {"DESCRIBE: pointers recorded as numbers", {6, 12, 0x7fff0000, 100, 5}, 40, 6, num(12),
       num(0x7fff0000), num(100), num(0)},
      {"upper bits of the operation ignored", {0x100000006, 12, 0x7fff0000, 100, 5}, 40, 6,
       num(12), num(0x7fff0000), num(100), num(0)},
      {"INSTANTIATE: four numbers", {12, 1, 2, 3, 4}, 0, 12, num(1), num(2), num(3), num(4)},
      {"SESSION_TO_PARENT: nothing", {18, 1, 2, 3, 4}, 0, 18, num(0), num(0), num(0), num(0)},
      {"PKEY_QUERY: the information string third", {24, 12, 0, info, 0x7fff0000}, 0, 24,
       num(12), num(0), str("enc=pkcs1\0"s), num(0)},
      {"PKEY_SIGN: the information string second", {27, 0x7fff1000, info, 0x7fff2000, 64}, 64,
       27, num(0x7fff1000), str("enc=pkcs1\0"s), num(0x7fff2000), num(64)},
      {"RESTRICT_KEYRING with unreadable strings", {29, 12, kUnmapped, kUnmapped, 1}, -14, 29,
       num(12), str(""), str(""), num(0)},
      {"WATCH_KEY", {32, 12, 4, 1, 1}, 0, 32, num(12), num(4), num(1), num(0)},
      {"operation 33: zeros", {33, 1, 2, 3, 4}, -95, 33, num(0), num(0), num(0), num(0)},
      {"res from the low 32 bits, sign-extended", {3, 12, 0, 0, 0}, 0x1ffffffff, 3, num(12),
       num(0), num(0), num(0)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // Takes the low half and extends its sign: 0x1ffffffff becomes 0xffffffff and then -1, while
    // -22 stays -22.
    const int64_t res = int64_t(int32_t(uint32_t(k.ret)));
    expect_params(one(453, 219, k.args, k.ret), {{"res", s64(res)},
                                                 {"operation", u32(k.op)},
                                                 {"arg2", k.a2},
                                                 {"arg3", k.a3},
                                                 {"arg4", k.a4},
                                                 {"arg5", k.a5}});
  }
}

// A quotactl command word: the sub-command above the quota type.
constexpr uint64_t qcmd(uint32_t sub, uint32_t type) { return uint64_t(sub) << 8 | type; }
// These are sub-commands without the quota type. qcmd() shifts them up by eight bits and adds the
// type: qcmd(kQGetQuota, 1) is 0x80000701.
constexpr uint32_t kQGetQuota = 0x800007, kQSetQuota = 0x800008, kQGetInfo = 0x800005,
                   kQSetInfo = 0x800006, kQGetFmt = 0x800004, kQQuotaOn = 0x800002,
                   kQSync = 0x800001, kQXGetQuota = 0x5803;

// A disk-quota block: limits, usage and expiry times, the validity mask.
std::string dqblk(uint32_t valid) {
  // Every field has its own value, so a mix-up of two fields shows. The sixth, 7, appears in no
  // expected record, but it must stay because it places the two times after it. The last zero pads
  // the block to 72 bytes.
  return u64(1000) + u64(800) + u64(4096) + u64(50) + u64(40) + u64(7) + u64(1700000000) +
         u64(1700000100) + u32(valid) + u32(0);
}
// The flags are wider than one byte on purpose: 0x1ff has to be recorded as 0xff.
std::string dqinfo(uint32_t valid) { return u64(604800) + u64(86400) + u32(0x1ff) + u32(valid); }

// The defaults are what a record holds for fields its command does not fill, so a case names only
// what differs. Note that the two format fields default to 0x1, not to 0.
struct Quota {
  std::string path = "";
  uint64_t bhard = 0, bsoft = 0, curspace = 0, ihard = 0, isoft = 0, btime = 0, itime = 0;
  uint64_t bgrace = 0, igrace = 0;
  uint8_t dqi_flags = 0;
  uint8_t fmt_out = 0x1;
  uint16_t cmd = 0;
  uint8_t type = 0;
  uint32_t id = 0;
  uint8_t fmt = 0x1;
};

Expected quota_params(int64_t res, const Quota& q) {
  // The device path is fixed because every case passes the same one. All parameters are listed, so
  // a field that should have stayed at its default is checked too.
  return {{"res", s64(res)},
          {"special", "/dev/vda1\0"s},
          {"quotafilepath", q.path},
          {"dqb_bhardlimit", u64(q.bhard)},
          {"dqb_bsoftlimit", u64(q.bsoft)},
          {"dqb_curspace", u64(q.curspace)},
          {"dqb_ihardlimit", u64(q.ihard)},
          {"dqb_isoftlimit", u64(q.isoft)},
          {"dqb_btime", u64(q.btime)},
          {"dqb_itime", u64(q.itime)},
          {"dqi_bgrace", u64(q.bgrace)},
          {"dqi_igrace", u64(q.igrace)},
          {"dqi_flags", u8(q.dqi_flags)},
          {"quota_fmt_out", u8(q.fmt_out)},
          {"cmd", u16(q.cmd)},
          {"type", u8(q.type)},
          {"id", u32(q.id)},
          {"quota_fmt", u8(q.fmt)}};
}

TEST_F(ConfigFillers, Quotactl) {
  const uint64_t dev = put(kData, "/dev/vda1");
  const uint64_t blk1 = kData + 0x100, blk3f = kData + 0x200, blk34 = kData + 0x300;
  // The three blocks hold the same values and differ only in the mask. A field missing from a
  // record is therefore missing because of the mask, not because the block lacked it.
  poke(blk1, dqblk(0x1));
  poke(blk3f, dqblk(0x3f));
  // 0x34 is 0x04 + 0x10 + 0x20, which selects the inode limits and the two times, but neither the
  // block limits nor the space used.
  poke(blk34, dqblk(0x34));
  const uint64_t info5 = kData + 0x400, info2 = kData + 0x500;
  // 0x5 selects the block grace time and the flags, and 0x2 below selects the inode grace time
  // alone.
  poke(info5, dqinfo(0x5));
  poke(info2, dqinfo(0x2));
  const uint64_t fmt4 = kData + 0x600;
  poke(fmt4, u32(4));
  const uint64_t qfile = put(kData + 0x700, "/aquota.user");

  // Starts from the defaults and applies the case's changes, so that each row can stay a single
  // expression.
  auto with = [](std::function<void(Quota&)> edit) {
    Quota q;
    edit(q);
    return q;
  };
  struct Case {
    const char* what;
    std::vector<uint64_t> args;  // cmd, special, id, addr
    int64_t ret;
    Quota want;
  };
  const Case cases[] = {
      {"get quota, block limits valid", {qcmd(kQGetQuota, 0), dev, 1000, blk1}, 0,
       with([](Quota& q) {
         // Only the block limits are taken. The space used stays 0 although the block holds 4096.
         q.bhard = 1000, q.bsoft = 800, q.cmd = 0x20, q.type = 0x1, q.id = 1000;
       })},
      {"get quota, all valid", {qcmd(kQGetQuota, 1), dev, 0x100000064, blk3f}, 0,
       with([](Quota& q) {
         q.bhard = 1000, q.bsoft = 800, q.curspace = 4096, q.ihard = 50, q.isoft = 40;
         // The id comes from the low 32 bits: 0x100000064 gives 100. Quota type 1 is recorded as
         // 0x2, type 0 as 0x1, and the project type, 2, as 0.
         q.btime = 1700000000, q.itime = 1700000100, q.cmd = 0x20, q.type = 0x2, q.id = 100;
       })},
      {"set quota, inode limits and both times", {qcmd(kQSetQuota, 0), dev, 7, blk34}, -1,
       with([](Quota& q) {
         q.ihard = 50, q.isoft = 40, q.btime = 1700000000, q.itime = 1700000100;
         q.cmd = 0x40, q.type = 0x1, q.id = 7;
       })},
      {"get info: grace and flags (low byte)", {qcmd(kQGetInfo, 0), dev, 0, info5}, 0,
       with([](Quota& q) { q.bgrace = 604800, q.dqi_flags = 0xff, q.cmd = 0x8, q.type = 0x1; })},
      {"set info: inode grace only", {qcmd(kQSetInfo, 1), dev, 0, info2}, 0,
       with([](Quota& q) { q.igrace = 86400, q.cmd = 0x10, q.type = 0x2; })},
      {"get format", {qcmd(kQGetFmt, 0), dev, 0, fmt4}, 0,
       with([](Quota& q) { q.fmt_out = 0x8, q.cmd = 0x4, q.type = 0x1; })},
      {"quota on, format 2, with its file", {qcmd(kQQuotaOn, 0), dev, 2, qfile}, 0,
       with([](Quota& q) {
         // For this command the third argument is the format, not an id: 2 is recorded as format
         // 0x4 and the id stays 0.
         q.path = "/aquota.user\0"s, q.cmd = 0x1, q.type = 0x1, q.fmt = 0x4;
       })},
      {"quota on, unknown format 9", {qcmd(kQQuotaOn, 1), dev, 9, qfile}, -22,
       with([](Quota& q) {
         // A format that is not known falls back to the default 0x1, and the file's path is still
         // recorded.
         q.path = "/aquota.user\0"s, q.cmd = 0x1, q.type = 0x2, q.fmt = 0x1;
       })},
      {"XFS get quota: the id, no block read", {qcmd(kQXGetQuota, 0), dev, 42, kUnmapped}, 0,
       with([](Quota& q) { q.cmd = 0x400, q.type = 0x1, q.id = 42; })},
      {"sync of a project quota: nothing read", {qcmd(kQSync, 2), dev, 42, kUnmapped}, 0,
       with([](Quota& q) { q.cmd = 0x80, q.type = 0; })},
      {"unknown command", {qcmd(0x800009, 0), dev, 42, blk3f}, -22,
       with([](Quota& q) { q.type = 0x1; })},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    expect_params(one(191, 60, k.args, k.ret), quota_params(k.ret, k.want));
  }

  // The records these commands need, unreadable: no event.
  for (uint32_t sub : {kQGetQuota, kQSetQuota, kQGetInfo, kQSetInfo, kQGetFmt}) {
    SCOPED_TRACE(sub);
    // Read before the call because the counter keeps running, so only its increase says something
    // about this call.
    const uint64_t before = counters(c_->info())[DR_PF];
    EXPECT_EQ(sys_exit(c_->get(), 191, 60, {qcmd(sub, 0), dev, 1000, kUnmapped}, 0), 0);
    // Unlike the XFS and sync rows above, which give a record with the same unmapped address,
    // these commands lose the whole event. The counter going up by one accounts for it.
    EXPECT_TRUE(c_->drain().empty());
    EXPECT_EQ(counters(c_->info())[DR_PF], before + 1);
  }
}

TEST_F(ConfigFillers, Fsconfig) {
  const uint64_t key = put(kData, "source");
  const uint64_t value = put(kData + 0x100, "/dev/vda2");
  const uint64_t blob = kData + 0x200;
  // Nineteen bytes, of which the calls ask for 16, so "XYZ" must not appear in the record.
  poke(blob, "0123456789abcdefXYZ");
  struct Case {
    const char* what;
    std::vector<uint64_t> args;  // fd, cmd, key, value, aux
    int64_t ret;
    // At most one of the two is filled, depending on the command: 2 puts raw bytes in the first,
    // while 1, 3 and 4 put a terminated string in the second. The other commands leave both empty
    // even though the value pointer is readable, and so does a failed call.
    std::string bytes, chars;
  };
  const Case cases[] = {
      {"set string", {3, 1, key, value, 0}, 0, "", "/dev/vda2\0"s},
      {"set binary: aux bytes of the value", {3, 2, key, blob, 16}, 0, "0123456789abcdef", ""},
      {"set binary, unreadable", {3, 2, key, kUnmapped, 16}, 0, "", ""},
      {"set path", {3, 3, key, value, 0xffffff9c}, 0, "", "/dev/vda2\0"s},
      {"set empty path", {3, 4, key, value, 5}, 0, "", "/dev/vda2\0"s},
      {"set flag", {3, 0, key, value, 0}, 0, "", ""},
      {"set descriptor", {3, 5, key, value, 7}, 0, "", ""},
      {"create", {3, 6, key, value, 0}, 0, "", ""},
      {"failed set string", {3, 1, key, value, 0}, -22, "", ""},
      {"failed set binary", {3, 2, key, blob, 16}, -22, "", ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // The key is expected in every row, failed calls included. The last argument is recorded
    // unsigned, so 0xffffff9c stays as it is, while a descriptor is signed.
    expect_params(one(373, 431, k.args, k.ret), {{"res", s64(k.ret)},
                                                 {"fd", s64(3)},
                                                 {"cmd", u32(k.args[1])},
                                                 {"key", "source\0"s},
                                                 {"value_bytebuf", k.bytes},
                                                 {"value_charbuf", k.chars},
                                                 {"aux", u32(k.args[4])}});
  }
  // The descriptor from the low half; no key.
  Rec r = one(373, 431, {0x1ffffffff, 7, 0, 0, 0}, -9);
  EXPECT_EQ(r["fd"], s64(-1));
  // A null key gives an empty parameter and the record is still written.
  EXPECT_EQ(r["key"], "");
}

}  // namespace
