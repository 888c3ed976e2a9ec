// The record decoder: golden lines for records written out byte by byte,
// every type's reading and rendering, the naming of flags and enumerations,
// agreement with the encoder over the whole event table, and malformed
// records, each of which must give a decode error and nothing worse.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "decoder.h"
#include "decoder_records.h"
#include "loop.h"
#include "threads.h"
#include "view.h"
#include "kernel/hosted/hosted.h"
#include "ppm_events/ppm_events.h"
#include "tables/event_table.h"
#include "tables/name_tables.h"
#include "tables/syscall_table.h"

namespace {

using namespace decoder_records;
using quorl::DecodeError;
using quorl::Event;
using quorl::Origin;
using quorl::ValueKind;

// Feeds records built byte by byte to the decoder and compares the decoded fields, the text and
// JSON renderings and the error reports with expected values. A record is a 26-byte header, two
// bytes of length per parameter, and then the values, so tests can patch a field by its offset.
// Single-value tests leave the other parameters empty, and the encoder test decodes what
// val_to_ring wrote. The plan tests at the end take the decoder's own lines as their reference, so
// they prove agreement between two ways of writing a line, and the correctness of those lines
// rests on the literal expectations before them.
std::string text_of(const Event& ev) {
  std::string s;
  quorl::append_text(s, ev);
  return s;
}

// Starts from an empty string because the append functions add to what the string already holds;
// the result has no newline.
std::string json_of(const Event& ev) {
  std::string s;
  quorl::append_json(s, ev);
  return s;
}

// Finding a parameter by name keeps the cases independent of its position in the table. An unknown
// name fails the test, but 0 is still returned because ASSERT cannot be used in a function with a
// result, so the caller goes on with the first parameter.
uint32_t param_index(uint16_t code, const char* name) {
  const EventInfo& e = g_event_info[code];
  for (uint32_t i = 0; i < e.nparams; ++i) {
    if (std::strcmp(e.params[i].name, name) == 0) return i;
  }
  ADD_FAILURE() << "event " << code << " has no parameter " << name;
  return 0;
}

// A record of event code whose parameters are all empty but one.
Bytes with_one_param(uint16_t code, const char* name, const Bytes& value) {
  const uint32_t at = param_index(code, name);
  RecordBuilder b(code);
  // A length of zero is accepted for a parameter of whatever type and reads as NULL, so the other
  // parameters need no plausible values. The size follows easily: event 45 has 6 parameters, so a
  // 5-byte value makes 26 + 12 + 5 = 43 bytes.
  for (uint32_t i = 0; i < g_event_info[code].nparams; ++i) b.param(i == at ? value : Bytes{});
  return b.build();
}

// ---- golden records ----

struct Golden {
  const char* what;
  Bytes record;
  // -1 stands for an unknown CPU, which is shown as "-" in text and null in JSON.
  int32_t cpu;
  const char* text;
  const char* json;
};

// The first three records are spelled out in hex, so their layout does not depend on
// RecordBuilder. In the openat record, 7 parameters take 14 bytes of lengths, and the values take
// 8 + 8 + 12 + 4 + 4 + 4 + 8 = 48, so the length field holds 26 + 14 + 48 = 88, or 0x58. The same
// value appears in two forms: flags 0x1007 as names in text, and in JSON as the number 4103 beside
// the names.
TEST(DecoderGolden, TextAndJsonLines) {
  // clang-format off
  const Golden cases[] = {
      {"openat exit, hand-written bytes",
       hex("7b 00 2a 36 fe 9c 97 17"                // ts 1700000000000000123
           "2a 00 00 00 00 00 00 00"                // tid 42
           "58 00 00 00"                            // len 88
           "33 01"                                  // type 307
           "07 00 00 00"                            // nparams 7
           "08 00 08 00 0c 00 04 00 04 00 04 00 08 00"
           "03 00 00 00 00 00 00 00"                // fd 3
           "9c ff ff ff ff ff ff ff"                // dirfd -100
           "2f 65 74 63 2f 70 61 73 73 77 64 00"    // name "/etc/passwd"
           "07 10 00 00"                            // flags 0x1007
           "a4 01 00 00"                            // mode 0644
           "03 08 00 00"                            // dev 0x803
           "87 d6 12 00 00 00 00 00"),              // ino 1234567
       2,
       "1700000000.000000123 2 42 < openat fd=3 dirfd=-100(AT_FDCWD) name=\"/etc/passwd\" "
       "flags=O_RDWR|O_CREAT|O_CLOEXEC mode=0644 dev=0x803 ino=1234567",
       "{\"ts\":1700000000000000123,\"cpu\":2,\"tid\":42,\"code\":307,\"name\":\"openat\","
       "\"dir\":\"exit\",\"params\":{\"fd\":3,\"dirfd\":-100,\"name\":\"/etc/passwd\","
       "\"flags\":{\"value\":4103,\"flags\":[\"O_RDWR\",\"O_CREAT\",\"O_CLOEXEC\"]},"
       "\"mode\":420,\"dev\":2051,\"ino\":1234567}}"},
      {"connect exit refused, hand-written bytes",
       hex("00 65 f7 53 fe 9c 97 17"                // ts 1700000000500000000
           "e9 03 00 00 00 00 00 00"                // tid 1001
           "46 00 00 00"                            // len 70
           "17 00"                                  // type 23
           "04 00 00 00"                            // nparams 4
           "08 00 0d 00 08 00 07 00"
           "91 ff ff ff ff ff ff ff"                // res -111
           "02 0a 00 00 02 40 9c 0a 00 00 01 50 00" // tuple 10.0.0.2:40000 -> 10.0.0.1:80
           "05 00 00 00 00 00 00 00"                // fd 5
           "02 0a 00 00 01 50 00"),                 // addr 10.0.0.1:80
       0,
       "1700000000.500000000 0 1001 < connect res=-111(ECONNREFUSED) "
       "tuple=10.0.0.2:40000->10.0.0.1:80 fd=5 addr=10.0.0.1:80",
       "{\"ts\":1700000000500000000,\"cpu\":0,\"tid\":1001,\"code\":23,\"name\":\"connect\","
       "\"dir\":\"exit\",\"errno\":\"ECONNREFUSED\","
       "\"params\":{\"res\":{\"value\":-111,\"errno\":\"ECONNREFUSED\"},"
       "\"tuple\":{\"family\":\"AF_INET\",\"src\":\"10.0.0.2\",\"sport\":40000,"
       "\"dst\":\"10.0.0.1\",\"dport\":80},\"fd\":5,"
       "\"addr\":{\"family\":\"AF_INET\",\"addr\":\"10.0.0.1\",\"port\":80}}}"},
      {"poll exit, hand-written bytes, CPU unknown",
       hex("7b 00 2a 36 fe 9c 97 17 2a 00 00 00 00 00 00 00"
           "46 00 00 00 51 00 03 00 00 00"          // len 70, type 81, nparams 3
           "08 00 16 00 08 00"
           "02 00 00 00 00 00 00 00"                // res 2
           "02 00"                                  // 2 entries
           "03 00 00 00 00 00 00 00 01 00"          // fd 3 POLLIN
           "04 00 00 00 00 00 00 00 30 00"          // fd 4 POLLERR|POLLHUP
           "ff ff ff ff ff ff ff ff"),              // timeout -1
       -1,
       "1700000000.000000123 - 42 < poll res=2 fds=[3:POLLIN,4:POLLERR|POLLHUP] timeout=-1",
       "{\"ts\":1700000000000000123,\"cpu\":null,\"tid\":42,\"code\":81,\"name\":\"poll\","
       "\"dir\":\"exit\",\"params\":{\"res\":{\"value\":2},\"fds\":["
       "{\"fd\":3,\"events\":{\"value\":1,\"flags\":[\"POLLIN\"]}},"
       "{\"fd\":4,\"events\":{\"value\":48,\"flags\":[\"POLLERR\",\"POLLHUP\"]}}],"
       "\"timeout\":-1}}"},
      {"setsockopt exit with a dynamic value",
       RecordBuilder(45).param(s64(0)).param(s64(7)).param(u8(1)).param(u8(8))
           .param(cat({{2}, u32(65536)})).param(u32(4)).build(),
       1,
       "1700000000.000000123 1 42 < setsockopt res=0 fd=7 level=SOL_SOCKET optname=SO_RCVBUF "
       "val=65536 optlen=4",
       "{\"ts\":1700000000000000123,\"cpu\":1,\"tid\":42,\"code\":45,\"name\":\"setsockopt\","
       "\"dir\":\"exit\",\"params\":{\"res\":{\"value\":0},\"fd\":7,"
       "\"level\":{\"value\":1,\"name\":\"SOL_SOCKET\"},"
       "\"optname\":{\"value\":8,\"name\":\"SO_RCVBUF\"},"
       "\"val\":{\"index\":2,\"type\":\"PTYPE_U32\",\"value\":65536},\"optlen\":4}}"},
      {"write exit whose data needs escaping",
       RecordBuilder(9).param(s64(9)).param(raw("hi\n\"\\\x01\xc3\xa9\xff")).param(s64(1))
           .param(u32(9)).build(),
       3,
       "1700000000.000000123 3 42 < write res=9 data=\"hi\\n\\\"\\\\\\x01\\xc3\\xa9\\xff\" fd=1 "
       "size=9",
       "{\"ts\":1700000000000000123,\"cpu\":3,\"tid\":42,\"code\":9,\"name\":\"write\","
       "\"dir\":\"exit\",\"params\":{\"res\":{\"value\":9},"
       "\"data\":\"hi\\n\\\"\\\\\\u0001\xc3\xa9\\u00ff\",\"fd\":1,\"size\":9}}"},
      {"accept exit on a Unix socket",
       RecordBuilder(27, 1700000001000000000ull, 7).param(s64(4))
           .param(tuple_un(0xffff000011112222ull, 0xffff000033334444ull, "/run/x.sock"))
           .param(u8(50)).build(),
       0,
       "1700000001.000000000 0 7 < accept fd=4 "
       "tuple=unix:0xffff000011112222->0xffff000033334444:\"/run/x.sock\" queuepct=50",
       "{\"ts\":1700000001000000000,\"cpu\":0,\"tid\":7,\"code\":27,\"name\":\"accept\","
       "\"dir\":\"exit\",\"params\":{\"fd\":4,\"tuple\":{\"family\":\"AF_UNIX\","
       "\"src\":\"0xffff000011112222\",\"dst\":\"0xffff000033334444\",\"path\":\"/run/x.sock\"},"
       "\"queuepct\":50}}"},
      {"procexit of a process killed by SIGSEGV",
       RecordBuilder(186, 1700000000000000123ull, 300).param(s64(139)).param(s64(0))
           .param(u8(11)).param(u8(1)).param(s64(1)).build(),
       1,
       "1700000000.000000123 1 300 > procexit status=139(killed by SIGSEGV, core dumped) ret=0 "
       "sig=SIGSEGV core=1 reaper_tid=1",
       "{\"ts\":1700000000000000123,\"cpu\":1,\"tid\":300,\"code\":186,\"name\":\"procexit\","
       "\"dir\":\"enter\",\"params\":{\"status\":{\"value\":139},\"ret\":{\"value\":0},"
       "\"sig\":{\"value\":11,\"name\":\"SIGSEGV\"},\"core\":1,\"reaper_tid\":1}}"},
  };
  // clang-format on
  for (const Golden& c : cases) {
    SCOPED_TRACE(c.what);
    Event ev;
    DecodeError err;
    ASSERT_TRUE(quorl::decode_record(c.record, &ev, &err, Origin{c.cpu, 0})) << err.message;
    // The decoded length comes from the header, so this also shows that the bytes written in the
    // case add up to what its header claims.
    EXPECT_EQ(ev.len, c.record.size());
    EXPECT_EQ(text_of(ev), c.text);
    EXPECT_EQ(json_of(ev), c.json);
  }
}

// ---- one parameter at a time ----

struct ValueCase {
  // Text and JSON are given separately because they differ for one value: text follows the
  // parameter's display format and adds names, while JSON keeps plain numbers and puts names in
  // members of their own.
  uint16_t code;
  const char* param;
  uint32_t type;  // the declared type the case is about
  Bytes value;
  const char* text;
  const char* json;
};

void check_values(const std::vector<ValueCase>& cases) {
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + "." + c.param + " = " + c.text);
    const uint32_t at = param_index(c.code, c.param);
    // Pins the declared type, so a change in the event table fails here and does not leave the
    // case quietly testing another type.
    ASSERT_EQ(g_event_info[c.code].params[at].type, c.type);
    const Bytes rec = with_one_param(c.code, c.param, c.value);
    Event ev;
    DecodeError err;
    ASSERT_TRUE(quorl::decode_record(rec, &ev, &err)) << err.message;
    // Rendering the value alone comes first; the whole line is then searched for exactly this
    // piece.
    std::string text, json;
    quorl::append_value_text(text, ev.params[at]);
    quorl::append_value_json(json, ev.params[at]);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(json, c.json);
    // The whole line shows the value as the value alone does.
    if (quorl::generic_call_name(ev) == nullptr) {
      // A generic event shown under its call's name has no name=value pairs in its text, so the
      // search below applies only when there is no such name.
      const std::string line = text_of(ev), object = json_of(ev);
      // The leading space makes the name match from its start: " fd=5" is not found inside "
      // dirfd=5".
      const std::string piece = std::string(" ") + c.param + "=" + c.text;
      const size_t pos = line.find(piece);
      ASSERT_NE(pos, std::string::npos) << line;
      const size_t end = pos + piece.size();
      // The piece has to end the line or be followed by a space; otherwise an expected 5 would
      // also be found at the front of 53.
      EXPECT_TRUE(end == line.size() || line[end] == ' ') << line;
      const bool last = at + 1 == g_event_info[c.code].nparams;
      // What follows the value depends on its place: the last parameter closes the params object
      // and the event with "}}", and an earlier one is followed by a comma and the quote of the
      // next name.
      const std::string member = std::string("\"") + c.param + "\":" + c.json + (last ? "}}" : ",\"");
      EXPECT_NE(object.find(member), std::string::npos) << object;
    }
  }
}

// The declared type sets width and sign, so the bytes of 0xfffe read as -2 in a 16-bit signed
// parameter. The display format then sets the text: 0755 prints in octal but is 493 in JSON, and a
// signed hex parameter holding -1 prints 0xffffffff. A descriptor's meaning depends on its place:
// -1 as the result of event 3 names an error, while the same -1 as an argument of event 70 is a
// bare number, and -100 is AT_FDCWD only where a path refers to it.
TEST(DecoderValues, Numbers) {
  // clang-format off
  check_values({
      {251, "sem_op_0", PTYPE_S16, u16(0xfffe), "-2", "-2"},
      {24, "backlog", PTYPE_S32, u32(128), "128", "128"},
      {56, "flags", PTYPE_S32, u32(0xffffffff), "0xffffffff", "-1"},  // signed, hex format
      {15, "fdlimit", PTYPE_S64, s64(INT64_MIN), "-9223372036854775808", "-9223372036854775808"},
      {27, "queuepct", PTYPE_U8, u8(200), "200", "200"},
      {126, "flags", PTYPE_U8, u8(0x80), "0x80", "128"},
      {0, "nativeID", PTYPE_U16, u16(0xffff), "65535", "65535"},
      {6, "size", PTYPE_U32, u32(0xffffffff), "4294967295", "4294967295"},
      {3, "dev", PTYPE_U32, u32(0x803), "0x803", "2051"},
      {2, "mode", PTYPE_U32, u32(0755), "0755", "493"},
      {2, "mode", PTYPE_U32, u32(0), "0", "0"},
      {3, "ino", PTYPE_U64, u64(UINT64_MAX), "18446744073709551615", "18446744073709551615"},
      {11, "res", PTYPE_U64, u64(0x55550000), "0x55550000", "1431633920"},
      {3, "fd", PTYPE_FD, s64(-1), "-1(EPERM)", "-1"},  // open's result
      {3, "fd", PTYPE_FD, s64(-100), "-100(ENETDOWN)", "-100"},  // not a directory reference here
      {70, "fd", PTYPE_FD, s64(-1), "-1", "-1"},  // an argument
      {70, "fd", PTYPE_FD, s64(-100), "-100", "-100"},
      {70, "fd", PTYPE_FD, s64(5), "5", "5"},
      {13, "tid", PTYPE_PID, s64(1234), "1234", "1234"},
      {0, "ID", PTYPE_SYSCALL_ID, u16(56), "56", "56"},
      {134, "interval", PTYPE_DURATION, u64(1000000500), "1000000500", "1000000500"},
      {293, "exe_ino_ctime", PTYPE_TIMESTAMP, u64(1700000000000000123ull), "1700000000.000000123",
       "1700000000000000123"},
      {192, "ruid", PTYPE_UID, u32(0xffffffff), "4294967295", "4294967295"},
      {194, "rgid", PTYPE_GID, u32(1000), "1000", "1000"},
      {254, "sigmask", PTYPE_SIGNAL_SET, u32(0x4002), "16386", "16386"},
  });
  // clang-format on
}

// A negative result is looked up by its absolute value. JSON then tells three cases apart: no
// "errno" member for zero and above, a name such as ENOENT for -2, and null for negative numbers
// without a name, such as -41 and -1000. INT64_MIN is included because its absolute value does not
// fit in 64 signed bits. The hex result of event 161 stays hex for an address but turns to decimal
// for -12.
TEST(DecoderValues, ResultsAndSignals) {
  // clang-format off
  check_values({
      {5, "res", PTYPE_RESULT, s64(0), "0", "{\"value\":0}"},
      {5, "res", PTYPE_RESULT, s64(17), "17", "{\"value\":17}"},
      {5, "res", PTYPE_RESULT, s64(-2), "-2(ENOENT)", "{\"value\":-2,\"errno\":\"ENOENT\"}"},
      {5, "res", PTYPE_RESULT, s64(-133), "-133(EHWPOISON)",
       "{\"value\":-133,\"errno\":\"EHWPOISON\"}"},
      {5, "res", PTYPE_RESULT, s64(-512), "-512(ERESTARTSYS)",
       "{\"value\":-512,\"errno\":\"ERESTARTSYS\"}"},
      {5, "res", PTYPE_RESULT, s64(-41), "-41", "{\"value\":-41,\"errno\":null}"},
      {5, "res", PTYPE_RESULT, s64(-1000), "-1000", "{\"value\":-1000,\"errno\":null}"},
      {5, "res", PTYPE_RESULT, s64(INT64_MIN), "-9223372036854775808",
       "{\"value\":-9223372036854775808,\"errno\":null}"},
      // A hex result stays hex, but an error reads in decimal.
      {161, "res", PTYPE_RESULT, s64(0x7f0000001000), "0x7f0000001000",
       "{\"value\":139637976731648}"},
      {161, "res", PTYPE_RESULT, s64(-12), "-12(ENOMEM)", "{\"value\":-12,\"errno\":\"ENOMEM\"}"},
      {128, "sig", PTYPE_SIGNAL, u8(9), "SIGKILL", "{\"value\":9,\"name\":\"SIGKILL\"}"},
      {128, "sig", PTYPE_SIGNAL, u8(0), "0", "{\"value\":0,\"name\":null}"},
      {128, "sig", PTYPE_SIGNAL, u8(40), "40", "{\"value\":40,\"name\":null}"},
  });
  // clang-format on
}

// An empty string still carries its NUL and prints as "", while a parameter of zero length is
// NULL; the two must not be merged. Text escapes bytes outside printable ASCII one at a time, so é
// becomes \xc3\xa9, while JSON keeps well-formed UTF-8 as it is. Byte buffers have no terminator,
// so a zero inside one is data, and the test strings are built with explicit lengths to keep
// theirs. The raw types print the bytes in memory order: port 80 is stored as 50 00 and shows as
// 5000.
TEST(DecoderValues, StringsBuffersAndRawTypes) {
  // clang-format off
  check_values({
      {13, "exe", PTYPE_STRING, cstr("/bin/ls"), "\"/bin/ls\"", "\"/bin/ls\""},
      {13, "exe", PTYPE_STRING, cstr(""), "\"\"", "\"\""},
      {13, "exe", PTYPE_STRING, Bytes{}, "NULL", "null"},
      {2, "name", PTYPE_PATH, cstr("a b\t\"q\"\\"), "\"a b\\t\\\"q\\\"\\\\\"",
       "\"a b\\t\\\"q\\\"\\\\\""},
      {2, "name", PTYPE_PATH, cstr("caf\xc3\xa9\x7f"), "\"caf\\xc3\\xa9\\x7f\"",
       "\"caf\xc3\xa9\\u007f\""},
      // Broken UTF-8 is escaped byte by byte in JSON: a lone continuation
      // byte, a truncated sequence, an overlong form, a surrogate.
      {2, "name", PTYPE_PATH, cstr("\x80|\xe2\x82|\xc0\xaf|\xed\xa0\x80"),
       "\"\\x80|\\xe2\\x82|\\xc0\\xaf|\\xed\\xa0\\x80\"",
       "\"\\u0080|\\u00e2\\u0082|\\u00c0\\u00af|\\u00ed\\u00a0\\u0080\""},
      {177, "oldpath", PTYPE_DIRFD_PATH, cstr("a/b"), "\"a/b\"", "\"a/b\""},
      {7, "data", PTYPE_BYTES, raw(std::string("ls\0-l\0\r", 7)), "\"ls\\0-l\\0\\r\"",
       "\"ls\\u0000-l\\u0000\\r\""},
      {7, "data", PTYPE_BYTES, Bytes{}, "NULL", "null"},
      // Types only snapshot rows declare are shown as their raw bytes, in
      // the parameter's format.
      {440, "local_port", PTYPE_PORT, u16(80), "5000", "\"5000\""},
      {430, "argv", PTYPE_STRING_LIST, raw(std::string("a\0b", 3)), "\"a\\0b\"",
       "\"a\\u0000b\""},
  });
  // clang-format on
}

TEST(DecoderValues, SocketAddressesAndTuples) {
  // The first address has one long run of zero groups, which is shortened to "::". The second has
  // ffff before its last four bytes, which makes it an IPv4-mapped address whose tail is printed
  // in dotted form. In text both are put in brackets, so that the port's colon can be told from
  // those of the address.
  const Bytes v6a = hex("20 01 0d b8 00 00 00 00 00 00 00 00 00 00 00 01");  // 2001:db8::1
  const Bytes v6b = hex("00 00 00 00 00 00 00 00 00 00 ff ff c0 a8 01 05");  // ::ffff:192.168.1.5
  // clang-format off
  check_values({
      {21, "addr", PTYPE_SOCKADDR, sockaddr_in(ipv4(192, 168, 1, 5), 53), "192.168.1.5:53",
       "{\"family\":\"AF_INET\",\"addr\":\"192.168.1.5\",\"port\":53}"},
      {21, "addr", PTYPE_SOCKADDR, sockaddr_in(ipv4(0, 0, 0, 0), 0), "0.0.0.0:0",
       "{\"family\":\"AF_INET\",\"addr\":\"0.0.0.0\",\"port\":0}"},
      {21, "addr", PTYPE_SOCKADDR, sockaddr_in6(v6a, 443), "[2001:db8::1]:443",
       "{\"family\":\"AF_INET6\",\"addr\":\"2001:db8::1\",\"port\":443}"},
      {21, "addr", PTYPE_SOCKADDR, sockaddr_un("/tmp/s"), "unix:\"/tmp/s\"",
       "{\"family\":\"AF_UNIX\",\"path\":\"/tmp/s\"}"},
      {21, "addr", PTYPE_SOCKADDR, sockaddr_un(""), "unix:\"\"",
       "{\"family\":\"AF_UNIX\",\"path\":\"\"}"},
      {21, "addr", PTYPE_SOCKADDR, Bytes{}, "NULL", "null"},
      {23, "tuple", PTYPE_CONN_TUPLE, tuple_in(ipv4(10, 0, 0, 2), 40000, ipv4(10, 0, 0, 1), 80),
       "10.0.0.2:40000->10.0.0.1:80",
       "{\"family\":\"AF_INET\",\"src\":\"10.0.0.2\",\"sport\":40000,\"dst\":\"10.0.0.1\","
       "\"dport\":80}"},
      {23, "tuple", PTYPE_CONN_TUPLE, tuple_in6(v6b, 5353, v6a, 443),
       "[::ffff:192.168.1.5]:5353->[2001:db8::1]:443",
       "{\"family\":\"AF_INET6\",\"src\":\"::ffff:192.168.1.5\",\"sport\":5353,"
       "\"dst\":\"2001:db8::1\",\"dport\":443}"},
      {23, "tuple", PTYPE_CONN_TUPLE, tuple_un(0xffff8880aa00ull, 0, ""),
       "unix:0xffff8880aa00->0x0:\"\"",
       "{\"family\":\"AF_UNIX\",\"src\":\"0xffff8880aa00\",\"dst\":\"0x0\",\"path\":\"\"}"},
  });
  // clang-format on
}

// An empty list is not an empty parameter: it still holds its two-byte count and prints as [], not
// NULL. In the two-entry case 0x405 is 0x1 + 0x4 + 0x400, giving POLLIN, POLLOUT and POLLWRBAND in
// this table's numbering, and 0x1800 has no named bits and is shown whole in hex. Zero events
// print as 0 in text and as an empty list of flags in JSON.
TEST(DecoderValues, PollLists) {
  // clang-format off
  check_values({
      {80, "fds", PTYPE_POLL_FDS, poll_list({}), "[]", "[]"},
      {80, "fds", PTYPE_POLL_FDS, poll_list({{-1, 0}}), "[-1:0]",
       "[{\"fd\":-1,\"events\":{\"value\":0,\"flags\":[]}}]"},
      {80, "fds", PTYPE_POLL_FDS, poll_list({{7, 0x405}, {8, 0x1800}}),
       "[7:POLLIN|POLLOUT|POLLWRBAND,8:0x1800]",
       "[{\"fd\":7,\"events\":{\"value\":1029,\"flags\":[\"POLLIN\",\"POLLOUT\",\"POLLWRBAND\"]}},"
       "{\"fd\":8,\"events\":{\"value\":6144,\"flags\":[\"0x1800\"]}}]"},
  });
  // clang-format on
}

// The first byte picks one of the alternatives listed for the parameter, and the rest is read as
// that alternative's type: index 1 with the eight bytes of -22 is a result and prints -22(EINVAL).
// Text shows only the value; JSON keeps the index and type beside it. A lone index byte is an
// alternative without a value, so JSON still names the type and gives null inside, whereas no
// bytes at all make the entire parameter null.
TEST(DecoderValues, DynamicParametersByIndex) {
  // clang-format off
  check_values({
      {45, "val", PTYPE_DYNAMIC, cat({{0}, {0x0a, 0x0b}}), "0a0b",
       "{\"index\":0,\"type\":\"PTYPE_BYTES\",\"value\":\"0a0b\"}"},
      {45, "val", PTYPE_DYNAMIC, cat({{1}, s64(-22)}), "-22(EINVAL)",
       "{\"index\":1,\"type\":\"PTYPE_RESULT\",\"value\":{\"value\":-22,\"errno\":\"EINVAL\"}}"},
      {45, "val", PTYPE_DYNAMIC, cat({{4}, u64(250000)}), "250000",
       "{\"index\":4,\"type\":\"PTYPE_DURATION\",\"value\":250000}"},
      {45, "val", PTYPE_DYNAMIC, Bytes{0}, "NULL",  // an index and no value
       "{\"index\":0,\"type\":\"PTYPE_BYTES\",\"value\":null}"},
      {45, "val", PTYPE_DYNAMIC, Bytes{}, "NULL", "null"},
      {169, "addr", PTYPE_DYNAMIC, cat({{0}, u64(0x7fff0000)}), "0x7fff0000",
       "{\"index\":0,\"type\":\"PTYPE_U64\",\"value\":2147418112}"},
      {169, "data", PTYPE_DYNAMIC, cat({{1}, u8(15)}), "SIGTERM",
       "{\"index\":1,\"type\":\"PTYPE_SIGNAL\",\"value\":{\"value\":15,\"name\":\"SIGTERM\"}}"},
      {453, "arg2", PTYPE_DYNAMIC, cat({{1}, cstr("user")}), "\"user\"",
       "{\"index\":1,\"type\":\"PTYPE_STRING\",\"value\":\"user\"}"},
      {297, "res_or_fd", PTYPE_DYNAMIC, cat({{0}, s64(3)}), "3",
       "{\"index\":0,\"type\":\"PTYPE_FD\",\"value\":3}"},
  });
  // clang-format on
}

// Some tables mix a field of several bits with single bits, so the field is matched first. In
// 0x1007 the low two bits are 3, O_RDWR; read as single bits they would print as
// O_RDONLY|O_WRONLY. Then 0x4 is O_CREAT and 0x1000 is O_CLOEXEC. For futex, 0x89 is command 9 in
// the low seven bits plus 0x80. Bits without a name are gathered into one hex piece at the end:
// 0x300002 gives O_WRONLY|0x300000. A zero prints its row's name where the table has one and 0
// where it has none.
TEST(DecoderValues, FlagsByName) {
  // clang-format off
  check_values({
      // file_flags: the two low bits are the access mode, the rest single bits.
      {2, "flags", PTYPE_FLAG_BITS32, u32(0x1007), "O_RDWR|O_CREAT|O_CLOEXEC",
       "{\"value\":4103,\"flags\":[\"O_RDWR\",\"O_CREAT\",\"O_CLOEXEC\"]}"},
      {2, "flags", PTYPE_FLAG_BITS32, u32(1), "O_RDONLY", "{\"value\":1,\"flags\":[\"O_RDONLY\"]}"},
      {2, "flags", PTYPE_FLAG_BITS32, u32(0x2403), "O_RDWR|O_DIRECTORY|O_TMPFILE",
       "{\"value\":9219,\"flags\":[\"O_RDWR\",\"O_DIRECTORY\",\"O_TMPFILE\"]}"},
      {2, "flags", PTYPE_FLAG_BITS32, u32(0x4), "O_CREAT", "{\"value\":4,\"flags\":[\"O_CREAT\"]}"},
      {2, "flags", PTYPE_FLAG_BITS32, u32(0), "O_NONE", "{\"value\":0,\"flags\":[\"O_NONE\"]}"},
      {2, "flags", PTYPE_FLAG_BITS32, u32(0x300002), "O_WRONLY|0x300000",
       "{\"value\":3145730,\"flags\":[\"O_WRONLY\",\"0x300000\"]}"},
      // clone_flags: single bits, no zero row.
      {15, "flags", PTYPE_FLAG_BITS32, u32(0xa803),
       "CLONE_FILES|CLONE_FS|CLONE_SIGHAND|CLONE_THREAD|CLONE_VM",
       "{\"value\":43011,\"flags\":[\"CLONE_FILES\",\"CLONE_FS\",\"CLONE_SIGHAND\","
       "\"CLONE_THREAD\",\"CLONE_VM\"]}"},
      {15, "flags", PTYPE_FLAG_BITS32, u32(0xc00001), "CLONE_FILES|CLONE_CHILD_CLEARTID|0x400000",
       "{\"value\":12582913,\"flags\":[\"CLONE_FILES\",\"CLONE_CHILD_CLEARTID\",\"0x400000\"]}"},
      {15, "flags", PTYPE_FLAG_BITS32, u32(0), "0", "{\"value\":0,\"flags\":[]}"},
      // futex_operations: the command in the low seven bits, FUTEX_WAIT being 0.
      {65, "op", PTYPE_FLAG_BITS16, u16(0x89), "FUTEX_WAIT_BITSET|FUTEX_PRIVATE_FLAG",
       "{\"value\":137,\"flags\":[\"FUTEX_WAIT_BITSET\",\"FUTEX_PRIVATE_FLAG\"]}"},
      {65, "op", PTYPE_FLAG_BITS16, u16(0x80), "FUTEX_WAIT|FUTEX_PRIVATE_FLAG",
       "{\"value\":128,\"flags\":[\"FUTEX_WAIT\",\"FUTEX_PRIVATE_FLAG\"]}"},
      {65, "op", PTYPE_FLAG_BITS16, u16(0), "FUTEX_WAIT", "{\"value\":0,\"flags\":[\"FUTEX_WAIT\"]}"},
      {65, "op", PTYPE_FLAG_BITS16, u16(0x17f), "FUTEX_CLOCK_REALTIME|0x7f",
       "{\"value\":383,\"flags\":[\"FUTEX_CLOCK_REALTIME\",\"0x7f\"]}"},
      // Modes: permission bits, and for mknod a file type in bits 0xf000.
      {313, "mode", PTYPE_FILE_MODE, u32(0644), "S_IROTH|S_IRGRP|S_IWUSR|S_IRUSR",
       "{\"value\":420,\"flags\":[\"S_IROTH\",\"S_IRGRP\",\"S_IWUSR\",\"S_IRUSR\"]}"},
      {415, "mode", PTYPE_FILE_MODE, u32(0x2000 | 0600), "S_IFCHR|S_IWUSR|S_IRUSR",
       "{\"value\":8576,\"flags\":[\"S_IFCHR\",\"S_IWUSR\",\"S_IRUSR\"]}"},
      {415, "mode", PTYPE_FILE_MODE, u32(0x1000), "S_IFIFO", "{\"value\":4096,\"flags\":[\"S_IFIFO\"]}"},
      {415, "mode", PTYPE_FILE_MODE, u32(0xa000 | 01), "S_IXOTH|0xa000",
       "{\"value\":40961,\"flags\":[\"S_IXOTH\",\"0xa000\"]}"},
      // An enumeration carried as flag bits.
      {448, "fd_type", PTYPE_FLAG_BITS8, u8(6), "ANON_INODE_FD_TYPE_IO_URING",
       "{\"value\":6,\"flags\":[\"ANON_INODE_FD_TYPE_IO_URING\"]}"},
      {448, "fd_type", PTYPE_FLAG_BITS8, u8(0x10), "0x10", "{\"value\":16,\"flags\":[\"0x10\"]}"},
      {190, "type", PTYPE_FLAG_BITS8, u8(2), "GRPQUOTA", "{\"value\":2,\"flags\":[\"GRPQUOTA\"]}"},
  });
  // clang-format on
}

// An enumeration matches the whole value and does not split bits. A value with a row named
// UNKNOWN, such as 0 for level, differs from one without a row, such as 77, which prints as a
// number and has a null name in JSON. That number follows the parameter's display format, so 0x33
// stays hex in text and is 51 in JSON.
TEST(DecoderValues, EnumerationsByName) {
  // clang-format off
  check_values({
      {45, "level", PTYPE_ENUM8, u8(1), "SOL_SOCKET", "{\"value\":1,\"name\":\"SOL_SOCKET\"}"},
      {45, "level", PTYPE_ENUM8, u8(0), "UNKNOWN", "{\"value\":0,\"name\":\"UNKNOWN\"}"},
      {45, "level", PTYPE_ENUM8, u8(77), "77", "{\"value\":77,\"name\":null}"},
      {36, "how", PTYPE_ENUM8, u8(1), "SHUT_WR", "{\"value\":1,\"name\":\"SHUT_WR\"}"},
      {36, "how", PTYPE_ENUM8, u8(0x33), "0x33", "{\"value\":51,\"name\":null}"},  // hex format
      // SHUT_UNKNOWN is 0xffff, stored as 0xff in this 8-bit parameter.
      {36, "how", PTYPE_ENUM8, u8(0xff), "SHUT_UNKNOWN", "{\"value\":255,\"name\":\"SHUT_UNKNOWN\"}"},
      {168, "request", PTYPE_ENUM16, u16(0x10), "PTRACE_GETSIGINFO",
       "{\"value\":16,\"name\":\"PTRACE_GETSIGINFO\"}"},
      // Aliases: the later row of the table is shown.
      {18, "domain", PTYPE_ENUM32, u32(1), "AF_UNIX", "{\"value\":1,\"name\":\"AF_UNIX\"}"},
      {18, "domain", PTYPE_ENUM32, u32(16), "AF_NETLINK", "{\"value\":16,\"name\":\"AF_NETLINK\"}"},
      {18, "domain", PTYPE_ENUM32, u32(10), "AF_INET6", "{\"value\":10,\"name\":\"AF_INET6\"}"},
  });
  // clang-format on
}

// Every row of every name table an event refers to, given alone as a
// parameter's value, prints as that row's name (or its later alias), joined
// at most by the name of the table's zero value (FUTEX_WAIT|FUTEX_PRIVATE_FLAG).
// A table whose rows are not single bits and that the decoder does not know
// to split would fail here.
TEST(DecoderValues, EveryNameTableRowPrintsItsName) {
  // Tables already tried, by address. A table shared by several parameters is tested once, through
  // the first parameter that refers to it and at that parameter's width.
  std::set<const NameValue*> seen;
  for (uint16_t code = 0; code < PPM_EVENT_MAX; ++code) {
    const EventInfo& e = g_event_info[code];
    if (e.flags & EF_UNUSED) continue;
    for (uint32_t i = 0; i < e.nparams; ++i) {
      const ParamInfo& p = e.params[i];
      const bool is_flag = p.type == PTYPE_FLAG_BITS8 || p.type == PTYPE_FLAG_BITS16 ||
                           p.type == PTYPE_FLAG_BITS32 || p.type == PTYPE_FILE_MODE;
      const bool is_enum = p.type == PTYPE_ENUM8 || p.type == PTYPE_ENUM16 || p.type == PTYPE_ENUM32;
      if (!is_flag && !is_enum) continue;
      // A flag or enumeration without a table would have nothing to print names from, so this also
      // checks the event table itself.
      ASSERT_NE(p.info.names, nullptr) << code << "." << p.name;
      if (!seen.insert(p.info.names).second) continue;
      const int width = p.type == PTYPE_FLAG_BITS8 || p.type == PTYPE_ENUM8      ? 1
                        : p.type == PTYPE_FLAG_BITS16 || p.type == PTYPE_ENUM16 ? 2
                                                                                 : 4;
      for (const NameValue* r = p.info.names; r->name != nullptr; ++r) {
        SCOPED_TRACE(std::to_string(code) + "." + p.name + " row " + r->name);
        // Rows are compared as the parameter can store them. For an 8-bit parameter the mask is
        // 0xff, so a row of 0xffff is the same as one of 0xff.
        const uint64_t mask = width == 4 ? 0xffffffffull : (1ull << (8 * width)) - 1;
        std::string name;  // this row's name, or a later alias
        std::string zero;  // the table's zero row
        // Starts at the row under test and keeps the last match, so where several rows share a
        // value the expected name is that of the latest.
        for (const NameValue* a = r; a->name != nullptr; ++a) {
          if ((a->value & mask) == (r->value & mask)) name = a->name;
        }
        for (const NameValue* a = p.info.names; a->name != nullptr; ++a) {
          if (a->value == 0) zero = a->name;
        }
        std::set<std::string> accepted = {name};
        // A lone high flag leaves the multi-bit field at zero, and zero may have a name of its
        // own: FUTEX_PRIVATE_FLAG alone prints as FUTEX_WAIT|FUTEX_PRIVATE_FLAG. Enumerations do
        // not combine, so this form is accepted for flags only.
        if (is_flag && !zero.empty()) accepted.insert(zero + "|" + name);
        // Writing the row's value at the parameter's width drops the high bits, as storing it in a
        // record does.
        const Bytes rec = with_one_param(code, p.name, le(r->value, width));
        Event ev;
        DecodeError err;
        ASSERT_TRUE(quorl::decode_record(rec, &ev, &err)) << err.message;
        std::string text;
        quorl::append_value_text(text, ev.params[i]);
        EXPECT_TRUE(accepted.count(text)) << "printed " << text;
      }
    }
  }
  // Names three tables the loop has to have reached, so that a loop skipping everything cannot
  // pass.
  EXPECT_TRUE(seen.count(file_flags) && seen.count(clone_flags) && seen.count(socket_families));
}

// ---- references between parameters ----

TEST(DecoderEvent, DirfdPathsReferToTheirDescriptor) {
  struct Case {
    uint16_t code;
    const char* path;
    const char* dirfd;
  };
  const Case cases[] = {
      {306, "name", "dirfd"},          // openat enter: the descriptor is parameter 0
      {307, "name", "dirfd"},          // openat exit: parameter 1
      {311, "oldpath", "olddir"},      // linkat: two paths, two descriptors
      {311, "newpath", "newdir"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + "." + c.path);
    RecordBuilder b(c.code);
    const EventInfo& e = g_event_info[c.code];
    for (uint32_t i = 0; i < e.nparams; ++i) {
      // Descriptors get -100 and the other parameters stay empty, the path among them. The link
      // between path and descriptor comes from the event table, so it has to hold even when the
      // path has no value.
      b.param(e.params[i].type == PTYPE_FD ? s64(-100) : Bytes{});
    }
    const Bytes rec = b.build();
    Event ev;
    DecodeError err;
    ASSERT_TRUE(quorl::decode_record(rec, &ev, &err)) << err.message;
    const uint32_t path = param_index(c.code, c.path), dirfd = param_index(c.code, c.dirfd);
    // The link is kept on both sides: the path knows the index of its descriptor, and the
    // descriptor is marked, which is what makes -100 print as AT_FDCWD.
    EXPECT_EQ(ev.params[path].dirfd_param, int32_t(dirfd));
    EXPECT_TRUE(ev.params[dirfd].is_dirfd);
    std::string text;
    quorl::append_value_text(text, ev.params[dirfd]);
    EXPECT_EQ(text, "-100(AT_FDCWD)");
  }
  // A path may refer to a descriptor after it, as a table read from a
  // schema may order them.
  {
    // A private copy, since the built-in table is shared by the other tests and must not be
    // reordered.
    std::vector<EventInfo> events(g_event_info, g_event_info + PPM_EVENT_MAX);
    EventInfo& e = events[307];  // openat exit, reordered: name first, then dirfd
    std::swap(e.params[1], e.params[2]);  // fd, name, dirfd
    std::swap(e.params[0], e.params[1]);  // name, fd, dirfd
    ASSERT_EQ(e.params[0].type, PTYPE_DIRFD_PATH);
    // The reference is an index, so it has to follow the moves: after the two swaps the order is
    // name, fd, dirfd, and dirfd is at 2. The path now comes before the descriptor it refers to.
    e.params[0].info.dirfd_index = 2;
    // The table points into the vector and does not own the rows, so the vector has to live as
    // long as the table is in use.
    const quorl::EventTable table{events.data(), uint32_t(events.size())};
    // The values follow the new order, path first and its descriptor third. The four after them
    // are flags, mode, dev and ino, in the places they had before.
    const Bytes rec = RecordBuilder(307).param(cstr("x")).param(s64(3)).param(s64(-100))
                          .param(u32(1)).param(u32(0)).param(u32(0)).param(u64(0)).build();
    Event ev;
    DecodeError err;
    ASSERT_TRUE(quorl::decode_record(rec, &ev, &err, {}, &table)) << err.message;
    EXPECT_EQ(ev.params[0].dirfd_param, 2);
    EXPECT_TRUE(ev.params[2].is_dirfd);
    EXPECT_NE(text_of(ev).find(" name=\"x\" fd=3 dirfd=-100(AT_FDCWD) "), std::string::npos)
        << text_of(ev);
  }
  // A descriptor that no path refers to is only a number.
  const Bytes rec = RecordBuilder(307).param(s64(-100)).param(s64(9)).param(cstr("x"))
                        .param(u32(1)).param(u32(0)).param(u32(0)).param(u64(0)).build();
  Event ev;
  DecodeError err;
  ASSERT_TRUE(quorl::decode_record(rec, &ev, &err)) << err.message;
  // The same -100 in the returned descriptor is treated as a failed call and prints ENETDOWN,
  // because no path refers to parameter 0. The descriptor that is referred to holds 9 here and
  // prints as a plain number.
  EXPECT_FALSE(ev.params[0].is_dirfd);
  EXPECT_EQ(ev.params[2].dirfd_param, 1);
  EXPECT_NE(text_of(ev).find(" < openat fd=-100(ENETDOWN) dirfd=9 name=\"x\" "), std::string::npos);
}

// JSON objects key parameters by name, so names must be unique per event.
TEST(DecoderEvent, ParameterNamesAreUniquePerEvent) {
  for (uint16_t code = 0; code < PPM_EVENT_MAX; ++code) {
    std::set<std::string> names;
    const EventInfo& e = g_event_info[code];
    for (uint32_t i = 0; i < e.nparams; ++i) {
      // insert reports false for a name already in the set. Unused slots are walked as well.
      EXPECT_TRUE(names.insert(e.params[i].name).second) << code << " " << e.params[i].name;
    }
  }
}

// ---- agreement with the encoder ----

// Every event whose parameters the encoder accepts, encoded by val_to_ring
// with a value per parameter and decoded again: each value reads back as
// pushed, truncated to its type's width.
TEST(DecoderEncoder, EveryEncodableEventDecodesWhatWasPushed) {
  std::set<uint16_t> checked;
  // One buffer serves all events in turn. It is larger than 65535 bytes, the most that a 16-bit
  // parameter length can express.
  std::vector<uint8_t> record(70000);
  for (uint16_t code = 0; code < PPM_EVENT_MAX; ++code) {
    const EventInfo& e = g_event_info[code];
    if (e.flags & EF_UNUSED) continue;
    SCOPED_TRACE("event " + std::to_string(code) + " " + e.name);
    EventArgs args{};
    // The encoder works on the part after the 26-byte header. Offsets count from here: the length
    // area comes first and the values after it, so with 3 parameters data_offset starts at 6 and
    // the first value lands at byte 32 of the record.
    args.param_area = record.data() + 26;
    args.event_type = code;
    args.widths = g_param_widths.of[code];
    args.nargs = e.nparams;
    args.data_offset = 2 * e.nparams;
    // The room left for values once the header and the length area are taken out of the buffer.
    args.data_room = uint32_t(record.size() - 26 - 2 * e.nparams);
    args.syscall_id = -1;

    struct Pushed {
      uint32_t type;  // after the dynamic index
      // The chosen alternative of a dynamic parameter, or -1 when the parameter is not dynamic;
      // the decoder's dyn_index is expected to follow the same convention.
      int alt;
      uint64_t num;
      // Filled only for values the encoder reads from memory. Numbers leave it empty, which is how
      // the two ways of pushing are told apart below.
      Bytes bytes;
    };
    std::vector<Pushed> pushed;
    bool encodable = true;
    for (uint32_t i = 0; i < e.nparams && encodable; ++i) {
      const ParamInfo& p = e.params[i];
      int alt = -1;
      uint32_t type = p.type;
      if (type == PTYPE_DYNAMIC) {
        // Using the code and the position spreads the alternatives over the events, so different
        // ones get their turn. The alternative's type then replaces PTYPE_DYNAMIC for the rest of
        // the loop.
        alt = int((code + i) % p.ninfo);
        type = p.info.dyn[alt].type;
      }
      // Fills all eight bytes and differs from parameter to parameter, so a value cut to the wrong
      // width or read from a neighbour's place does not compare equal.
      Pushed v{type, alt, 0x8877665544332211ull * (i + 1) ^ code, {}};
      const std::string s = "v" + std::to_string(code) + "_" + std::to_string(i);
      switch (type) {
        case PTYPE_STRING: case PTYPE_PATH: case PTYPE_DIRFD_PATH: v.bytes = cstr(s); break;
        // The zero, the 0xff and the newline show that a buffer is carried by its length and not
        // treated as text.
        case PTYPE_BYTES: v.bytes = cat({raw(s), {0, 0xff, '\n'}}); break;
        case PTYPE_SOCKADDR:
          // The address family follows the parameter's position modulo 3: IPv4, IPv6, then Unix.
          // The comparisons further down are chosen by the decoded family to match.
          v.bytes = i % 3 == 0 ? sockaddr_in(ipv4(10, 1, 2, uint8_t(i)), uint16_t(code))
                  : i % 3 == 1 ? sockaddr_in6(Bytes(16, uint8_t(i)), 443)
                               : sockaddr_un("/" + s);
          break;
        case PTYPE_CONN_TUPLE:
          v.bytes = i % 3 == 0 ? tuple_in(ipv4(1, 2, 3, 4), 1000, ipv4(5, 6, 7, 8), uint16_t(code))
                  : i % 3 == 1 ? tuple_in6(Bytes(16, 1), 1, Bytes(16, 2), 2)
                               : tuple_un(code, i, s);
          break;
        case PTYPE_POLL_FDS: v.bytes = poll_list({{int64_t(i), 1}, {-int64_t(code), 0x30}}); break;
        default: break;
      }
      const bool in_memory = !v.bytes.empty();
      // For values in memory the encoder is given their address and length, so v.bytes has to stay
      // alive through the call. A number is passed in the argument itself with a length of 0.
      const uint64_t val = in_memory ? uint64_t(uintptr_t(v.bytes.data())) : v.num;
      const int rc = val_to_ring(&args, val, uint32_t(v.bytes.size()), false, uint8_t(alt < 0 ? 0 : alt));
      // A refused type ends the attempt for the entire event, since a record with a parameter left
      // out would not match the table. The list of codes after the loop guards against too many
      // events leaving this way.
      if (rc == FILL_FATAL) {
        encodable = false;  // a type only snapshot rows carry
        break;
      }
      ASSERT_EQ(rc, FILL_OK) << "parameter " << i;
      // The terminating NUL was needed for the push but is not part of the decoded string.
      // Addresses and tuples keep theirs and are trimmed where they are compared.
      if (type == PTYPE_STRING || type == PTYPE_PATH || type == PTYPE_DIRFD_PATH) v.bytes.pop_back();
      pushed.push_back(std::move(v));
    }
    if (!encodable) continue;
    // data_offset has moved past the last value by now, so the record's length is known only after
    // all the pushes, and the header is written last.
    const uint32_t len = 26 + args.data_offset;
    put_u64(record.data(), 1700000000000000000ull + code);
    // A negative thread id checks that all eight bytes are read back with their sign.
    put_u64(record.data() + 8, uint64_t(int64_t(-code)));
    put_u32(record.data() + 16, len);
    put_u16(record.data() + 20, code);
    put_u32(record.data() + 22, e.nparams);

    Event ev;
    DecodeError err;
    // The span covers only this record, so leftovers of an earlier, longer one in the shared
    // buffer stay out of reach.
    ASSERT_TRUE(quorl::decode_record({record.data(), len}, &ev, &err)) << err.message;
    EXPECT_EQ(ev.ts, 1700000000000000000ull + code);
    EXPECT_EQ(ev.tid, -int64_t(code));
    for (uint32_t i = 0; i < e.nparams; ++i) {
      SCOPED_TRACE("parameter " + std::to_string(i) + " " + e.params[i].name);
      const quorl::Value& got = ev.params[i].value;
      const Pushed& want = pushed[i];
      EXPECT_EQ(got.type, want.type);
      EXPECT_EQ(got.dyn_index, want.alt);
      const std::string_view want_chars(reinterpret_cast<const char*>(want.bytes.data()),
                                        want.bytes.size());
      switch (got.kind) {
        case ValueKind::Signed:
        case ValueKind::Unsigned: {
          // raw holds the parameter's bytes as they are in the record, including the index byte of
          // a dynamic one, which is taken off to get the width of the value proper.
          const size_t width = ev.params[i].raw.size() - (want.alt >= 0 ? 1 : 0);
          const uint64_t mask = width == 8 ? ~0ull : (1ull << (8 * width)) - 1;
          uint64_t expect = want.num & mask;
          if (got.kind == ValueKind::Signed && width < 8 && (expect >> (8 * width - 1)) & 1) {
            // A narrow signed value is widened with its sign. With a width of 2 and low bits
            // 0xfffe, bit 15 is set and the bits above it are filled, giving 0xfffffffffffffffe,
            // or -2.
            expect |= ~mask;  // sign-extended
          }
          EXPECT_EQ(got.u64, expect);
          // Both views of the number have to hold the same 64 bits, whichever of them the kind
          // selects.
          EXPECT_EQ(uint64_t(got.s64), expect);
          break;
        }
        case ValueKind::String:
        case ValueKind::Bytes:
          EXPECT_EQ(got.str, want_chars);
          break;
        case ValueKind::SockAddr:
          EXPECT_EQ(got.sockaddr.family, want.bytes[0]);
          if (got.sockaddr.family == quorl::kFamilyUnix) {
            // Drops the family byte in front and the NUL at the end: for the bytes 1, "/v5", NUL
            // the size is 5 and characters 1 to 3 remain.
            EXPECT_EQ(got.sockaddr.path, want_chars.substr(1, want_chars.size() - 2));
          } else if (got.sockaddr.family == quorl::kFamilyInet) {
            EXPECT_EQ(0, std::memcmp(got.sockaddr.addr, &want.bytes[1], 4));
            EXPECT_EQ(got.sockaddr.port, code);
          } else {
            EXPECT_EQ(0, std::memcmp(got.sockaddr.addr, &want.bytes[1], 16));
            EXPECT_EQ(got.sockaddr.port, 443);
          }
          break;
        case ValueKind::Tuple:
          EXPECT_EQ(got.tuple.family, want.bytes[0]);
          if (got.tuple.family == quorl::kFamilyUnix) {
            EXPECT_EQ(got.tuple.src_id, code);
            EXPECT_EQ(got.tuple.dst_id, i);
            // The path starts after the family byte and two 8-byte ids, 1 + 16 = 17, and the 18
            // also takes off the closing NUL.
            EXPECT_EQ(got.tuple.path, want_chars.substr(17, want_chars.size() - 18));
          } else if (got.tuple.family == quorl::kFamilyInet) {
            // The last byte of the source and the first of the destination lie on either side of
            // the source port, so a shifted field shows in one of these comparisons.
            EXPECT_EQ(got.tuple.saddr[3], 4);
            EXPECT_EQ(got.tuple.daddr[0], 5);
            EXPECT_EQ(got.tuple.sport, 1000);
            EXPECT_EQ(got.tuple.dport, code);
          } else {
            EXPECT_EQ(got.tuple.saddr[15], 1);
            EXPECT_EQ(got.tuple.daddr[0], 2);
            EXPECT_EQ(got.tuple.dport, 2);
          }
          break;
        case ValueKind::PollList:
          ASSERT_EQ(got.poll.count, 2);
          EXPECT_EQ(got.poll.at(0).fd, int64_t(i));
          EXPECT_EQ(got.poll.at(0).events, 1);
          EXPECT_EQ(got.poll.at(1).fd, -int64_t(code));
          EXPECT_EQ(got.poll.at(1).events, 0x30);
          break;
        case ValueKind::Empty:
          // What was pushed had at least one byte in each case, so a value that reads as empty was
          // lost on the way.
          ADD_FAILURE() << "decoded as empty";
          break;
      }
    }
    // The line names every parameter; JSON and text both render.
    const std::string text = text_of(ev);
    for (uint32_t i = 0; i < e.nparams; ++i) {
      EXPECT_NE(text.find(std::string(" ") + e.params[i].name + "="), std::string::npos);
    }
    EXPECT_EQ(json_of(ev).back(), '}');
    checked.insert(code);
  }
  hosted::log_take();  // the encoder's lines for the types it refuses
  // Events whose types the encoder refuses are skipped silently above. These codes cover the main
  // kinds of value, and they have to have made the full round trip.
  for (uint16_t code : {1, 3, 9, 23, 27, 45, 81, 169, 186, 255, 297, 307, 311, 453}) {
    EXPECT_TRUE(checked.count(code)) << "event " << code << " was not round-tripped";
  }
}

// ---- malformed records ----

struct Malformed {
  const char* what;
  Bytes record;
  uint32_t offset;       // where the decoder says it went wrong
  const char* message;   // part of the message
  uint32_t record_len;   // what a stream may skip (0: cannot go on)
};

// Takes the descriptor as bytes, not as a number, so that a 4-byte one can be planted in a record
// that is otherwise well formed.
Bytes open_exit_with_fd(const Bytes& fd) {  // event 3: fd, name, flags, mode, dev, ino
  return RecordBuilder(3).param(fd).param(cstr("/x")).param(u32(1)).param(u32(0)).param(u32(0))
      .param(u64(0)).build();
}

// Cuts the record or fills it up with zeros, without touching its header. The 26-byte record whose
// header claims 6 parameters and 30 bytes is stretched to 30 this way: its length area would need
// 12 bytes and only 4 are there.
Bytes sized(Bytes b, size_t n) {
  b.resize(n);
  return b;
}

// Overwrites bytes in place without changing the size, so at plus the patch has to lie within the
// record. The offsets used are those of the header: 16 for the length, 20 for the event code, 22
// for the parameter count, and 26 + 2i for the length of parameter i.
Bytes patched(Bytes b, size_t at, const Bytes& with) {
  std::copy(with.begin(), with.end(), b.begin() + at);
  return b;
}

// The expected offsets point at the field or byte that is wrong. For event 3 the lengths start at
// 26 and the values at 38, so the name is at 38 + 8 = 46 and, with its 3 bytes, the flags are at
// 49. The skip length is 0 when the length field itself cannot hold, being shorter than a header
// or longer than the bytes given; otherwise it is the record's own length, and a stream can step
// over it.
TEST(DecoderMalformed, EachGivesAnErrorWithItsOffset) {
  const Bytes good = open_exit_with_fd(s64(3));  // 26 + 12 + 8 + 3 + 4 + 4 + 4 + 8 = 69 bytes
  ASSERT_EQ(good.size(), 69u);
  // The header still says 69 in this copy; the case that uses it patches 80 in, which leaves 80 -
  // 69 = 11 bytes that belong to no parameter.
  Bytes longer = good;
  longer.resize(80, 0xaa);
  // A descriptor of 4 bytes, then what else a record can get wrong.
  const Bytes bad_fd = open_exit_with_fd(u32(3));  // 65 bytes
  Bytes bad_fd_longer = bad_fd;
  bad_fd_longer.resize(76, 0xaa);
  const uint16_t kU16Max = 0xffff;
  // clang-format off
  const Malformed cases[] = {
      {"nothing at all", {}, 0, "truncated header: 0 of 26", 0},
      {"half a header", Bytes(good.begin(), good.begin() + 25), 0, "truncated header: 25 of 26", 0},
      {"length shorter than a header", patched(good, 16, u32(25)), 16, "shorter than its header", 0},
      {"length past the bytes given", Bytes(good.begin(), good.end() - 1), 16,
       "record length 69 runs past the 68 bytes available", 0},
      {"length far past the bytes given", patched(good, 16, u32(0xffffffff)), 16,
       "record length 4294967295 runs past", 0},
      {"unknown event code", patched(good, 20, u16(454)), 20, "unknown event code 454", 69},
      {"largest event code", patched(good, 20, u16(kU16Max)), 20, "unknown event code 65535", 69},
      {"unused slot", RecordBuilder(17).build(), 20, "event code 17 is an unused slot", 26},
      {"fewer parameters than the table", patched(good, 22, u32(5)), 22,
       "5 parameters, event 3 (open) has 6", 69},
      {"huge parameter count", patched(good, 22, u32(0xffffffff)), 22,
       "4294967295 parameters, event 3 (open) has 6", 69},
      {"length area past the end", sized(RecordBuilder(3).nparams(6).len(30).build(), 30), 26,
       "length area of 6 parameters runs past the record end at 30", 30},
      {"parameter length past the end", patched(good, 28, u16(kU16Max)), 28,
       "parameter 1 (name): length 65535 at offset 46 runs past the record end at 69", 69},
      {"last parameter one byte past the end", patched(good, 36, u16(9)), 36,
       "parameter 5 (ino): length 9 at offset 61 runs past the record end at 69", 69},
      {"bytes after the last parameter", patched(longer, 16, u32(80)), 69,
       "11 bytes after the last parameter", 80},
      {"descriptor of 4 bytes", open_exit_with_fd(u32(3)), 38,
       "parameter 0 (fd, PTYPE_FD): 4 bytes, PTYPE_FD takes 8", 65},
      // A length that does not hold is the error, whatever came before it.
      {"bad value, then a length past the end", patched(bad_fd, 36, u16(9)), 36,
       "parameter 5 (ino): length 9 at offset 57 runs past the record end at 65", 65},
      {"bad value, then bytes after the last parameter", patched(bad_fd_longer, 16, u32(76)), 65,
       "11 bytes after the last parameter", 76},
      {"two bad values: the first", RecordBuilder(3).param(u32(3)).param(cstr("/x")).param(u16(1))
           .param(u32(0)).param(u32(0)).param(u64(0)).build(), 38,
       "parameter 0 (fd, PTYPE_FD): 4 bytes, PTYPE_FD takes 8", 63},
      {"flags of 2 bytes", RecordBuilder(3).param(s64(3)).param(cstr("/x")).param(u16(1))
           .param(u32(0)).param(u32(0)).param(u64(0)).build(), 49,
       "parameter 2 (flags, PTYPE_FLAG_BITS32): 2 bytes, PTYPE_FLAG_BITS32 takes 4", 67},
      {"string without its NUL", RecordBuilder(3).param(s64(3)).param(raw("/x")).param(u32(1))
           .param(u32(0)).param(u32(0)).param(u64(0)).build(), 47,
       "parameter 1 (name, PTYPE_PATH): string without its terminating NUL", 68},
      {"dynamic index out of range", with_one_param(45, "val", cat({{5}, u32(1)})), 38,
       "parameter 4 (val, PTYPE_DYNAMIC): dynamic index 5, only 5 alternatives", 43},
      {"dynamic value of the wrong width", with_one_param(45, "val", cat({{2}, u16(1)})), 39,
       "parameter 4 (val, PTYPE_DYNAMIC): 2 bytes, PTYPE_U32 takes 4", 41},
      {"unknown address family",
       patched(with_one_param(21, "addr", sockaddr_in(ipv4(1, 2, 3, 4), 5)), 32, {3}), 32,
       "parameter 1 (addr, PTYPE_SOCKADDR): socket address family 3", 39},
      {"short IPv4 address", with_one_param(21, "addr", Bytes{2, 1, 2, 3, 4, 0}), 32,
       "IPv4 address of 6 bytes, takes 7", 38},
      {"long IPv6 address", with_one_param(21, "addr", cat({{10}, Bytes(17, 0), u16(1)})), 32,
       "IPv6 address of 20 bytes, takes 19", 52},
      {"Unix address without a path", with_one_param(21, "addr", Bytes{1}), 32,
       "Unix address of 1 bytes has no path", 33},
      {"Unix address without its NUL", with_one_param(21, "addr", Bytes{1, 'a', 'b'}), 34,
       "Unix path without its terminating NUL", 35},
      {"short IPv6 tuple", with_one_param(23, "tuple", Bytes(36, 10)), 34,
       "parameter 1 (tuple, PTYPE_CONN_TUPLE): IPv6 tuple of 36 bytes, takes 37", 70},
      {"short Unix tuple", with_one_param(23, "tuple", cat({{1}, u64(1), u64(2)})), 34,
       "Unix tuple of 17 bytes, takes 18 or more", 51},
      {"unknown tuple family", with_one_param(23, "tuple", Bytes(13, 0)), 34, "tuple family 0", 47},
      {"poll list without a count", with_one_param(80, "fds", Bytes{1}), 30,
       "descriptor list of 1 bytes has no count", 31},
      {"poll list shorter than its count", with_one_param(80, "fds", cat({u16(2), Bytes(10, 0)})),
       30, "descriptor list of 12 bytes, 2 entries take 22", 42},
  };
  // clang-format on
  for (const Malformed& c : cases) {
    SCOPED_TRACE(c.what);
    Event ev;
    DecodeError err;
    ASSERT_FALSE(quorl::decode_record(c.record, &ev, &err, Origin{1, 4096}));
    EXPECT_EQ(err.offset, c.offset);
    EXPECT_NE(err.message.find(c.message), std::string::npos) << err.message;
    EXPECT_EQ(err.record_len, c.record_len);
    // The caller's position is handed through into the error unchanged, while offset counts from
    // the start of the record.
    EXPECT_EQ(err.origin.pos, 4096);
    // Once 26 bytes are there the header is filled in even though decoding fails, so an error line
    // can still give time, thread and code. The expected code is put together from bytes 20 and
    // 21, low byte first.
    if (c.record.size() >= 26) {
      EXPECT_TRUE(err.have_header);
      EXPECT_EQ(err.type, c.record[20] | c.record[21] << 8);
    }
  }
}

TEST(DecoderMalformed, EveryProperPrefixIsAnError) {
  // The three cover a tuple, a poll list and a string, whose readers look further into the bytes
  // than those of plain numbers do.
  const Bytes records[] = {
      with_one_param(23, "tuple", tuple_in6(Bytes(16, 1), 1, Bytes(16, 2), 2)),
      RecordBuilder(81).param(s64(1)).param(poll_list({{3, 1}})).param(s64(0)).build(),
      open_exit_with_fd(s64(3)),
  };
  for (const Bytes& rec : records) {
    for (size_t n = 0; n < rec.size(); ++n) {
      // A copy of exactly n bytes, so a sanitizer sees any read past it.
      const Bytes prefix(rec.begin(), rec.begin() + n);
      // A prefix shorter than 26 bytes has no full header, and a longer one is shorter than its
      // own length field says, so decoding has to fail for both.
      Event ev;
      DecodeError err;
      EXPECT_FALSE(quorl::decode_record(prefix, &ev, &err)) << "prefix of " << n;
    }
  }
}

TEST(DecoderMalformed, ErrorLines) {
  Event ev;
  DecodeError err;
  // The header is intact here and just the parameter count is wrong, so the line can give time,
  // CPU, thread, code and length, and it names both the record's position and the offset within
  // it.
  ASSERT_FALSE(quorl::decode_record(patched(open_exit_with_fd(s64(3)), 22, u32(5)), &ev, &err,
                                    Origin{2, 8192}));
  std::string text, json;
  quorl::append_error_text(text, err);
  quorl::append_error_json(json, err);
  EXPECT_EQ(text,
            "1700000000.000000123 2 42 ! error at byte 22 of the record at 8192: 5 parameters, "
            "event 3 (open) has 6");
  EXPECT_EQ(json,
            "{\"ts\":1700000000000000123,\"cpu\":2,\"tid\":42,\"code\":3,\"len\":69,\"pos\":8192,"
            "\"offset\":22,\"error\":\"5 parameters, event 3 (open) has 6\"}");

  // Three bytes are too few for a header and no origin is given, so the fields are dashes or null
  // and the text leaves out the record's position. The error object is the one from the call
  // before, so values left over from that call would show up here.
  ASSERT_FALSE(quorl::decode_record(Bytes(3, 0), &ev, &err));
  text.clear();
  json.clear();
  quorl::append_error_text(text, err);
  quorl::append_error_json(json, err);
  EXPECT_EQ(text, "- - - ! error at byte 0: truncated header: 3 of 26 bytes");
  EXPECT_EQ(json,
            "{\"ts\":null,\"cpu\":null,\"tid\":null,\"code\":null,\"len\":null,\"pos\":null,"
            "\"offset\":0,\"error\":\"truncated header: 3 of 26 bytes\"}");
}

// A stream of records: a bad record whose length can be trusted is reported
// and stepped over, and the next one decodes.
TEST(DecoderMalformed, StreamGoesOnPastABadRecord) {
  // The stream is a good record of 69 bytes, one of the same size with the unknown code 999, and a
  // short one that reports a failed close. The second starts at 69, which is the position expected
  // in its error line.
  Bytes stream = open_exit_with_fd(s64(3));
  const Bytes bad = patched(open_exit_with_fd(s64(4)), 20, u16(999));
  stream.insert(stream.end(), bad.begin(), bad.end());
  const Bytes last = RecordBuilder(5).param(s64(-9)).param(s64(3)).build();
  stream.insert(stream.end(), last.begin(), last.end());

  for (const quorl::OutputFormat format : {quorl::OutputFormat::Text, quorl::OutputFormat::Json}) {
    quorl::RecordFormatter f(format);
    std::string out;
    std::vector<bool> ok;
    size_t pos = 0;
    while (pos < stream.size()) {
      // The span runs to the end of the stream, not of the record: the formatter has to take the
      // record's length from its header and leave the following bytes alone.
      ok.push_back(f.append(std::span(stream).subspan(pos), out, Origin{0, int64_t(pos)}));
      // A length of 0 means the stream cannot go on; without this check the loop would stay at the
      // same position for good.
      ASSERT_NE(f.last_record_len(), 0u);
      pos += f.last_record_len();
    }
    // append returns false for the bad record but has still written a line for it, which is why
    // three lines come out below.
    EXPECT_EQ(ok, (std::vector<bool>{true, false, true}));
    if (format == quorl::OutputFormat::Text) {
      EXPECT_EQ(out,
                "1700000000.000000123 0 42 < open fd=3 name=\"/x\" flags=O_RDONLY mode=0 dev=0x0 "
                "ino=0\n"
                "1700000000.000000123 0 42 ! error at byte 20 of the record at 69: unknown event "
                "code 999\n"
                "1700000000.000000123 0 42 < close res=-9(EBADF) fd=3\n");
    } else {
      EXPECT_NE(out.find("\"pos\":69,\"offset\":20,\"error\":\"unknown event code 999\"}\n"),
                std::string::npos);
      EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3);
    }
  }
}

// ---- names ----

TEST(DecoderNames, ErrnoNamesMatchTheHost) {
  struct Case {
    int number;
    const char* name;
  };
// # turns the argument into text before it is expanded, so the name stays "EPERM" while the number
// comes from the host's own header.
#define E(x) {x, #x}
  // clang-format off
  const Case cases[] = {
      E(EPERM), E(ENOENT), E(ESRCH), E(EINTR), E(EIO), E(ENXIO), E(E2BIG), E(ENOEXEC), E(EBADF),
      E(ECHILD), E(EAGAIN), E(ENOMEM), E(EACCES), E(EFAULT), E(ENOTBLK), E(EBUSY), E(EEXIST),
      E(EXDEV), E(ENODEV), E(ENOTDIR), E(EISDIR), E(EINVAL), E(ENFILE), E(EMFILE), E(ENOTTY),
      E(ETXTBSY), E(EFBIG), E(ENOSPC), E(ESPIPE), E(EROFS), E(EMLINK), E(EPIPE), E(EDOM),
      E(ERANGE), E(EDEADLK), E(ENAMETOOLONG), E(ENOLCK), E(ENOSYS), E(ENOTEMPTY), E(ELOOP),
      E(ENOMSG), E(EIDRM), E(ECHRNG), E(EL2NSYNC), E(EL3HLT), E(EL3RST), E(ELNRNG), E(EUNATCH),
      E(ENOCSI), E(EL2HLT), E(EBADE), E(EBADR), E(EXFULL), E(ENOANO), E(EBADRQC), E(EBADSLT),
      E(EBFONT), E(ENOSTR), E(ENODATA), E(ETIME), E(ENOSR), E(ENONET), E(ENOPKG), E(EREMOTE),
      E(ENOLINK), E(EADV), E(ESRMNT), E(ECOMM), E(EPROTO), E(EMULTIHOP), E(EDOTDOT), E(EBADMSG),
      E(EOVERFLOW), E(ENOTUNIQ), E(EBADFD), E(EREMCHG), E(ELIBACC), E(ELIBBAD), E(ELIBSCN),
      E(ELIBMAX), E(ELIBEXEC), E(EILSEQ), E(ERESTART), E(ESTRPIPE), E(EUSERS), E(ENOTSOCK),
      E(EDESTADDRREQ), E(EMSGSIZE), E(EPROTOTYPE), E(ENOPROTOOPT), E(EPROTONOSUPPORT),
      E(ESOCKTNOSUPPORT), E(EOPNOTSUPP), E(EPFNOSUPPORT), E(EAFNOSUPPORT), E(EADDRINUSE),
      E(EADDRNOTAVAIL), E(ENETDOWN), E(ENETUNREACH), E(ENETRESET), E(ECONNABORTED),
      E(ECONNRESET), E(ENOBUFS), E(EISCONN), E(ENOTCONN), E(ESHUTDOWN), E(ETOOMANYREFS),
      E(ETIMEDOUT), E(ECONNREFUSED), E(EHOSTDOWN), E(EHOSTUNREACH), E(EALREADY), E(EINPROGRESS),
      E(ESTALE), E(EUCLEAN), E(ENOTNAM), E(ENAVAIL), E(EISNAM), E(EREMOTEIO), E(EDQUOT),
      E(ENOMEDIUM), E(EMEDIUMTYPE), E(ECANCELED), E(ENOKEY), E(EKEYEXPIRED), E(EKEYREVOKED),
      E(EKEYREJECTED), E(EOWNERDEAD), E(ENOTRECOVERABLE), E(ERFKILL), E(EHWPOISON),
  };
  // clang-format on
#undef E
  // Remembers the numbers covered by the list, so that the gaps can be checked as well.
  std::set<int> named;
  for (const Case& c : cases) {
    ASSERT_NE(quorl::errno_name(c.number), nullptr) << c.name;
    EXPECT_STREQ(quorl::errno_name(c.number), c.name);
    named.insert(c.number);
  }
  // The rest of 1..133 are numbers Linux leaves without a name of their own.
  for (int n = 1; n <= 133; ++n) {
    // A name for a number outside the list would be an invention; 41 is such a gap, which is why a
    // result of -41 prints without a name.
    if (!named.count(n)) {
      EXPECT_EQ(quorl::errno_name(n), nullptr) << n;
    }
  }
  // Values around the named ranges: zero, a negative, the first number after 133, and 511 and 517
  // on either side of the kernel's restart codes, of which 512 has a name. INT64_MAX is what
  // call_error gives for INT64_MIN.
  for (int64_t n : {int64_t(0), int64_t(-2), int64_t(134), int64_t(511), int64_t(517), INT64_MAX}) {
    EXPECT_EQ(quorl::errno_name(n), nullptr) << n;
  }
}

TEST(DecoderNames, SignalNamesMatchTheHost) {
  struct Case {
    int number;
    const char* name;
  };
// As with the error numbers, the text is the macro's own name and the number is the host's.
#define S(x) {x, #x}
  const Case cases[] = {
      S(SIGHUP),  S(SIGINT),    S(SIGQUIT), S(SIGILL),  S(SIGTRAP), S(SIGABRT), S(SIGBUS),
      S(SIGFPE),  S(SIGKILL),   S(SIGUSR1), S(SIGSEGV), S(SIGUSR2), S(SIGPIPE), S(SIGALRM),
      S(SIGTERM), S(SIGSTKFLT), S(SIGCHLD), S(SIGCONT), S(SIGSTOP), S(SIGTSTP), S(SIGTTIN),
      S(SIGTTOU), S(SIGURG),    S(SIGXCPU), S(SIGXFSZ), S(SIGVTALRM), S(SIGPROF), S(SIGWINCH),
      S(SIGIO),   S(SIGPWR),    S(SIGSYS),
  };
#undef S
  for (const Case& c : cases) {
    ASSERT_NE(quorl::signal_name(c.number), nullptr) << c.name;
    EXPECT_STREQ(quorl::signal_name(c.number), c.name);
  }
  // 0 is not a signal, 32 and 64 lie outside the classic named signals, and 255 is the largest
  // value the 8-bit parameter can hold.
  for (uint64_t n : {0ull, 32ull, 64ull, 255ull}) EXPECT_EQ(quorl::signal_name(n), nullptr) << n;
}

// Every native number the routing table has a call for has a name, and
// only those; names and numbers map both ways.
TEST(DecoderNames, EverySystemCallHasItsName) {
  uint32_t named = 0;
  for (uint32_t nr = 0; nr < SYSCALL_TABLE_SIZE; ++nr) {
    const SyscallEntry& e = g_syscall_table[nr];
    // A slot counts as a call when either field is set; a slot with both at zero is a gap in the
    // numbering.
    const bool is_call = e.flags != 0 || e.syscall_code != 0;
    const char* name = quorl::syscall_name(nr);
    // Compares in both directions at once: a call without a name fails, and so does a name in a
    // gap.
    EXPECT_EQ(name != nullptr, is_call) << nr;
    if (name == nullptr) continue;
    ++named;
    // Starts at a value that is no valid number, so a lookup that reports success without writing
    // its result is caught.
    uint32_t back = ~0u;
    EXPECT_TRUE(quorl::syscall_number(name, &back)) << name;
    EXPECT_EQ(back, nr) << name;
  }
  // A fixed total, to be raised by hand when calls are added to the routing table; it also catches
  // slots that disappear from both tables together.
  EXPECT_EQ(named, 322u);
  // clang-format off
  const std::pair<uint32_t, const char*> known[] = {
      {0, "io_setup"}, {17, "getcwd"}, {56, "openat"}, {63, "read"}, {67, "pread64"},
      {79, "newfstatat"}, {93, "exit"}, {94, "exit_group"}, {128, "restart_syscall"},
      {172, "getpid"}, {173, "getppid"}, {178, "gettid"}, {198, "socket"}, {220, "clone"},
      {221, "execve"}, {222, "mmap"}, {223, "fadvise64"}, {242, "accept4"}, {243, "recvmmsg"},
      {260, "wait4"}, {261, "prlimit64"}, {281, "execveat"}, {294, "kexec_file_load"},
      {424, "pidfd_send_signal"}, {435, "clone3"}, {437, "openat2"}, {462, "mseal"},
      {466, "removexattrat"},
  };
  // clang-format on
  for (const auto& [nr, name] : known) EXPECT_STREQ(quorl::syscall_name(nr), name) << nr;
  // Gaps inside the table, its end, and numbers far beyond it, so the lookup has to check its
  // bounds before it indexes.
  for (uint64_t nr : {244ull, 259ull, 295ull, 423ull, 467ull, 511ull, 512ull, 65535ull, ~0ull})
    EXPECT_EQ(quorl::syscall_name(nr), nullptr) << nr;
  // A value that must survive the failed lookups below: a name that is not found leaves the output
  // alone. Names are matched whole and with their case, so "getpid " and "GETPID" are both
  // refused.
  uint32_t nr = 7;
  for (const char* name : {"", "open", "pread", "stat", "getpid ", "GETPID", "syscall"}) {
    EXPECT_FALSE(quorl::syscall_number(name, &nr)) << name;
  }
  EXPECT_EQ(nr, 7u);
}

// A call without events of its own is recorded as the generic event: its
// line shows the call's name, and its JSON keeps the codes beside it.
TEST(DecoderEvent, GenericEventsShowTheCallsName) {
  // Code 0 is the enter and code 1 the exit of the generic event. When nativeID has a name, text
  // replaces the parameters with it, so 172 prints as getpid, and JSON adds a "syscall" member and
  // keeps both numbers. Without a name, as for 300 or 512, both forms fall back to the event as
  // recorded.
  struct Case {
    uint16_t code;
    uint16_t id;
    uint16_t native;
    const char* text;  // after "ts cpu tid "
    const char* json;  // between "name":"syscall", and "params"
  };
  // clang-format off
  const Case cases[] = {
      {1, 16, 172, "< getpid", "\"syscall\":\"getpid\",\"dir\":\"exit\","},
      {1, 69, 260, "< wait4", "\"syscall\":\"wait4\",\"dir\":\"exit\","},
      {1, 447, 466, "< removexattrat", "\"syscall\":\"removexattrat\",\"dir\":\"exit\","},
      {0, 16, 172, "> getpid", "\"syscall\":\"getpid\",\"dir\":\"enter\","},
      // A number without a call: the codes, as they are.
      {1, 0, 300, "< syscall ID=0 nativeID=300", "\"dir\":\"exit\","},
      {1, 16, 512, "< syscall ID=16 nativeID=512", "\"dir\":\"exit\","},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + " " + std::to_string(c.native));
    const Bytes rec = RecordBuilder(c.code).param(u16(c.id)).param(u16(c.native)).build();
    Event ev;
    DecodeError err;
    ASSERT_TRUE(quorl::decode_record(rec, &ev, &err)) << err.message;
    EXPECT_EQ(text_of(ev), std::string("1700000000.000000123 - 42 ") + c.text);
    EXPECT_EQ(json_of(ev), "{\"ts\":1700000000000000123,\"cpu\":null,\"tid\":42,\"code\":" +
                               std::to_string(c.code) + ",\"name\":\"syscall\"," + c.json +
                               "\"params\":{\"ID\":" + std::to_string(c.id) +
                               ",\"nativeID\":" + std::to_string(c.native) + "}}");
  }
  // Without its number (an empty parameter) the event is shown as recorded.
  const Bytes rec = RecordBuilder(1).param(u16(16)).param(Bytes{}).build();
  Event ev;
  DecodeError err;
  ASSERT_TRUE(quorl::decode_record(rec, &ev, &err)) << err.message;
  EXPECT_EQ(text_of(ev), "1700000000.000000123 - 42 < syscall ID=16 nativeID=NULL");
}

// A call's return value is its exit's first parameter, whatever its type:
// a negative one names its error in text, and the JSON object says it once
// for the whole call.
TEST(DecoderEvent, FailedCallsNameTheirError) {
  struct Case {
    uint16_t code;
    const char* param;
    int64_t value;
    const char* text;   // the parameter's text
    const char* errno_json;  // the event's "errno" member, nullptr: none
  };
  // clang-format off
  const Case cases[] = {
      {307, "fd", -2, "-2(ENOENT)", "\"ENOENT\""},              // openat: a descriptor
      {307, "fd", 3, "3", nullptr},
      {19, "fd", -97, "-97(EAFNOSUPPORT)", "\"EAFNOSUPPORT\""},  // socket
      {389, "fd", -11, "-11(EAGAIN)", "\"EAGAIN\""},              // accept4
      {223, "res", -11, "-11(EAGAIN)", "\"EAGAIN\""},             // clone: a process id
      {223, "res", 0, "0", nullptr},
      {421, "res", -14, "-14(EFAULT)", "\"EFAULT\""},             // process_vm_readv: an s64
      {5, "res", -9, "-9(EBADF)", "\"EBADF\""},                   // close: a result
      {307, "fd", -600, "-600", "null"},                         // no name
      {307, "fd", INT64_MIN, "-9223372036854775808", "null"},
      {307, "fd", -512, "-512(ERESTARTSYS)", "\"ERESTARTSYS\""},
      // Not a return value: an enter's descriptor, a later parameter.
      {70, "fd", -2, "-2", nullptr},                             // fstat enter
      {306, "dirfd", -100, "-100(AT_FDCWD)", nullptr},           // openat enter
      {43, "fd1", -1, "-1", nullptr},                            // socketpair exit
      {203, "uid", 0xffffffff, "4294967295", nullptr},           // getuid: unsigned
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + "." + c.param + " = " + std::to_string(c.value));
    const uint32_t at = param_index(c.code, c.param);
    const uint32_t type = g_event_info[c.code].params[at].type;
    // A user id is 4 bytes wide and the other parameters tried here are 8, so the value has to be
    // laid out to match or the record would not decode.
    const Bytes value = type == PTYPE_UID ? u32(uint32_t(c.value)) : s64(c.value);
    const Bytes rec = with_one_param(c.code, c.param, value);
    Event ev;
    DecodeError err;
    ASSERT_TRUE(quorl::decode_record(rec, &ev, &err)) << err.message;
    std::string text;
    quorl::append_value_text(text, ev.params[at]);
    EXPECT_EQ(text, c.text);
    const std::string json = json_of(ev);
    const size_t dir = json.find("\"dir\":");
    const size_t params = json.find(",\"params\":");
    ASSERT_NE(params, std::string::npos) << json;
    // Cuts out the part from "dir" up to "params". A parameter may carry an "errno" member of its
    // own, and searching the whole object would mistake that for the event's.
    const std::string between = json.substr(dir, params - dir);
    if (c.errno_json == nullptr) {
      EXPECT_EQ(between.find("errno"), std::string::npos) << json;
      EXPECT_EQ(quorl::call_error(ev), 0);
    } else {
      // In "dir":"exit","errno":"ENOENT" the first comma comes after the direction, so this
      // compares everything between the direction and the parameters.
      EXPECT_EQ(between.substr(between.find(',')), std::string(",\"errno\":") + c.errno_json) << json;
      // INT64_MIN has no positive counterpart, so negating it would overflow; the largest value is
      // expected in its place.
      EXPECT_EQ(quorl::call_error(ev), c.value == INT64_MIN ? INT64_MAX : -c.value);
    }
  }
}

// Socket types and accept4's flags by name, a wait status by how the
// process ended; JSON keeps the numbers (procexit has ret, sig and core
// beside its status).
TEST(DecoderValues, SocketTypesFlagsAndWaitStatus) {
  // clang-format off
  check_values({
      {19, "type", PTYPE_U32, u32(1), "SOCK_STREAM", "1"},
      {19, "type", PTYPE_U32, u32(0x80801), "SOCK_STREAM|SOCK_NONBLOCK|SOCK_CLOEXEC", "526337"},
      {19, "type", PTYPE_U32, u32(0x80002), "SOCK_DGRAM|SOCK_CLOEXEC", "524290"},
      {19, "type", PTYPE_U32, u32(3), "SOCK_RAW", "3"},
      {19, "type", PTYPE_U32, u32(5), "SOCK_SEQPACKET", "5"},
      {19, "type", PTYPE_U32, u32(10), "SOCK_PACKET", "10"},
      {19, "type", PTYPE_U32, u32(0), "0", "0"},
      {19, "type", PTYPE_U32, u32(7), "0x7", "7"},
      {19, "type", PTYPE_U32, u32(0x100001), "SOCK_STREAM|0x100000", "1048577"},
      {18, "type", PTYPE_U32, u32(0x802), "SOCK_DGRAM|SOCK_NONBLOCK", "2050"},   // socket enter
      {42, "type", PTYPE_U32, u32(1), "SOCK_STREAM", "1"},                      // socketpair
      {43, "type", PTYPE_U32, u32(0x80005), "SOCK_SEQPACKET|SOCK_CLOEXEC", "524293"},
      {43, "proto", PTYPE_U32, u32(1), "1", "1"},                               // not a type
      {389, "flags", PTYPE_S32, u32(0x1000), "SOCK_CLOEXEC", "4096"},
      {389, "flags", PTYPE_S32, u32(0x40), "SOCK_NONBLOCK", "64"},
      {389, "flags", PTYPE_S32, u32(0x1040), "SOCK_NONBLOCK|SOCK_CLOEXEC", "4160"},
      {389, "flags", PTYPE_S32, u32(0), "0", "0"},
      {389, "flags", PTYPE_S32, u32(0x80000002), "0x80000002", "-2147483646"},
      {388, "flags", PTYPE_S32, u32(0x1000), "SOCK_CLOEXEC", "4096"},           // accept4 enter
      {248, "flags", PTYPE_S32, u32(0x1000), "0x1000", "4096"},                 // accept: raw
      {186, "status", PTYPE_RESULT, s64(0), "0(exit 0)", "{\"value\":0}"},
      {186, "status", PTYPE_RESULT, s64(1792), "1792(exit 7)", "{\"value\":1792}"},
      {186, "status", PTYPE_RESULT, s64(0xff00), "65280(exit 255)", "{\"value\":65280}"},
      {186, "status", PTYPE_RESULT, s64(9), "9(killed by SIGKILL)", "{\"value\":9}"},
      {186, "status", PTYPE_RESULT, s64(0x86), "134(killed by SIGABRT, core dumped)",
       "{\"value\":134}"},
      {186, "status", PTYPE_RESULT, s64(40), "40(killed by signal 40)", "{\"value\":40}"},
      {186, "status", PTYPE_RESULT, s64(0x137f), "4991", "{\"value\":4991}"},  // stopped
      {186, "status", PTYPE_RESULT, s64(0x10000), "65536", "{\"value\":65536}"},
      {186, "status", PTYPE_RESULT, s64(-1), "-1", "{\"value\":-1,\"errno\":\"EPERM\"}"},
      {186, "ret", PTYPE_RESULT, s64(1792), "1792", "{\"value\":1792}"},        // not a status
  });
  // clang-format on
}

// Strings are copied in runs of eight bytes that need no escaping: every
// byte that does must be caught wherever it falls in a run, in text and in
// JSON. The expected lines come from escaping one byte at a time.
TEST(DecoderValues, EscapesWhereverTheByteFalls) {
  // A deliberately plain escaper that looks at one byte at a time, so it cannot share a mistake
  // about positions with code that works on runs. A zero byte has the short form \0 in text.
  auto text_one = [](unsigned char c) -> std::string {
    switch (c) {
      case '"': return "\\\"";
      case '\\': return "\\\\";
      case '\n': return "\\n";
      case '\r': return "\\r";
      case '\t': return "\\t";
      case 0: return "\\0";
    }
    if (c >= 0x20 && c < 0x7f) return std::string(1, char(c));
    char b[8];
    snprintf(b, sizeof b, "\\x%02x", c);
    return b;
  };
  auto json_one = [](unsigned char c) -> std::string {
    switch (c) {
      case '"': return "\\\"";
      case '\\': return "\\\\";
      case '\n': return "\\n";
      case '\r': return "\\r";
      case '\t': return "\\t";
    }
    if (c >= 0x20 && c < 0x7f) return std::string(1, char(c));
    char b[8];
    snprintf(b, sizeof b, "\\u%04x", c);  // a lone byte is never well-formed UTF-8 here
    return b;
  };
  // Beside the characters with escapes of their own, these are the edges of the printable range:
  // 0x1f and 0x7f lie just outside it, while the space and the tilde are its first and last
  // members and have to pass unescaped.
  const unsigned char specials[] = {'"', '\\', '\n', '\r', '\t', 0, 0x01, 0x1f, 0x7f, 0x80, 0xff, ' ', '~'};
  for (unsigned char c : specials) {
    // The lengths sit around multiples of eight: 7 has no full run, 8 is exactly one, 9 leaves one
    // byte over, and 23 is two runs and seven bytes. The inner loop then puts the special byte in
    // each position.
    for (size_t len : {1, 7, 8, 9, 16, 17, 23}) {
      for (size_t at = 0; at < len; ++at) {
        std::string s(len, 'a');
        s[at] = char(c);
        std::string want_text = "\"", want_json = "\"";
        for (unsigned char k : s) want_text += text_one(k), want_json += json_one(k);
        want_text += '"', want_json += '"';
        // The data of a write is a byte buffer, so a zero may stand anywhere in it; in a string
        // parameter it would clash with the terminator.
        const Bytes rec = RecordBuilder(9).param(s64(int64_t(len))).param(raw(s)).param(s64(1))
                              .param(u32(uint32_t(len))).build();
        Event ev;
        DecodeError err;
        ASSERT_TRUE(quorl::decode_record(rec, &ev, &err)) << err.message;
        std::string text, json;
        quorl::append_value_text(text, ev.params[1]);
        quorl::append_value_json(json, ev.params[1]);
        EXPECT_EQ(text, want_text) << "byte " << int(c) << " at " << at << " of " << len;
        EXPECT_EQ(json, want_json) << "byte " << int(c) << " at " << at << " of " << len;
      }
    }
  }
}

// Numbers up to four digits take a short way; every length and sign must
// read as the standard conversion does, in text and JSON.
TEST(DecoderValues, NumbersOfEveryLength) {
  std::vector<uint64_t> values = {0, UINT64_MAX, uint64_t(INT64_MAX), uint64_t(INT64_MAX) + 1};
  // The last p is 10^18. Multiplying it once more gives 10^19, which still fits in 64 unsigned
  // bits, so the loop ends without wrapping.
  for (uint64_t p = 1; p <= 1000000000000000000ull; p *= 10) {
    // p - 1, p and p + 1 straddle a change in the number of digits, such as 999, 1000 and 1001.
    // The multiples vary the leading digit, and even 9 * 10^18 fits in a signed 64-bit number.
    for (uint64_t v : {p - 1, p, p + 1, 2 * p, 9 * p}) values.push_back(v);
  }
  for (uint64_t v : values) {
    Event ev;
    DecodeError err;
    // futex exit: val is an unsigned decimal; close exit: fd a signed one.
    const Bytes u = RecordBuilder(65).param(s64(0)).param(u64(0)).param(u16(0)).param(u64(v)).build();
    ASSERT_TRUE(quorl::decode_record(u, &ev, &err)) << err.message;
    std::string text, json;
    quorl::append_value_text(text, ev.params[3]);
    quorl::append_value_json(json, ev.params[3]);
    EXPECT_EQ(text, std::to_string(v));
    EXPECT_EQ(json, std::to_string(v));
    // The top values turn negative in the cast, which is intended: UINT64_MAX becomes -1 and
    // INT64_MAX + 1 becomes INT64_MIN, so those limits are tried in the signed parameter too.
    const int64_t sv = int64_t(v);
    const Bytes s = RecordBuilder(5).param(s64(0)).param(s64(sv)).build();
    ASSERT_TRUE(quorl::decode_record(s, &ev, &err)) << err.message;
    text.clear(), json.clear();
    quorl::append_value_text(text, ev.params[1]);
    quorl::append_value_json(json, ev.params[1]);
    EXPECT_EQ(text, std::to_string(sv));
    EXPECT_EQ(json, std::to_string(sv));
    // INT64_MIN cannot be negated in 64 bits and is used as it is.
    const int64_t neg = sv == INT64_MIN ? sv : -sv;
    const Bytes n = RecordBuilder(5).param(s64(0)).param(s64(neg)).build();
    ASSERT_TRUE(quorl::decode_record(n, &ev, &err)) << err.message;
    text.clear();
    quorl::append_value_text(text, ev.params[1]);
    EXPECT_EQ(text, std::to_string(neg));
  }
}


// ---- lines written from a record's plan ----

// A value of p's type, varied by k: limits and signs, AT_FDCWD, zero and
// unknown flag bits, escapes and UTF-8, every address family.
Bytes varied(const ParamInfo& p, uint32_t k) {
  // The numbers are cut to the width of the type, so one entry tests several limits: 0x80 is -128
  // in a signed byte and 128 in a wider type, and 0xffffffff is -1 in 32 bits but positive in 64.
  static const uint64_t kNumbers[] = {0, 1, 0x7f, 0x80, 0xffffffffffffff9cull /* -100 */,
                                      0xfffffffffffffffeull, 0x8000000000000000ull,
                                      1700000000000000123ull, 0x803, 0xffffffffull};
  const uint64_t v = kNumbers[k % std::size(kNumbers)];
  switch (p.type) {
    case PTYPE_S8: case PTYPE_U8: case PTYPE_SIGNAL: case PTYPE_FLAG_BITS8: case PTYPE_ENUM8:
      return le(v, 1);
    case PTYPE_S16: case PTYPE_U16: case PTYPE_SYSCALL_ID: case PTYPE_FLAG_BITS16:
    case PTYPE_ENUM16:
      return le(v, 2);
    case PTYPE_S32: case PTYPE_U32: case PTYPE_FLAG_BITS32: case PTYPE_UID: case PTYPE_GID:
    case PTYPE_SIGNAL_SET: case PTYPE_FILE_MODE: case PTYPE_ENUM32:
      return le(v, 4);
    case PTYPE_S64: case PTYPE_U64: case PTYPE_RESULT: case PTYPE_FD: case PTYPE_PID:
    case PTYPE_DURATION: case PTYPE_TIMESTAMP:
      return le(v, 8);
    case PTYPE_STRING: case PTYPE_PATH: case PTYPE_DIRFD_PATH: {
      static const char* kStrings[] = {"/etc/passwd", "", "caf\xc3\xa9 \"q\"\n\\", "\x01\xff\x7f",
                                       "/usr/lib/aarch64-linux-gnu/libc.so.6"};
      return cstr(kStrings[k % std::size(kStrings)]);
    }
    case PTYPE_BYTES:
      // The explicit length keeps the zero byte: 16 characters of request line, the zero, 0xff and
      // the three bytes of a euro sign make 21. Well-formed and broken UTF-8 thus stand side by
      // side.
      return k % 2 ? raw(std::string("GET / HTTP/1.1\r\n\0\xff\xe2\x82\xac", 21))
                   : raw("plain bytes, eight at a time");
    case PTYPE_SOCKADDR:
      return k % 3 == 0 ? sockaddr_in(ipv4(10, 0, 0, 1), 80)
           : k % 3 == 1 ? sockaddr_in6(Bytes(16, 0xfe), 443)
                        : sockaddr_un("/run/s");
    case PTYPE_CONN_TUPLE:
      return k % 3 == 0 ? tuple_in(ipv4(10, 0, 0, 2), 40000, ipv4(10, 0, 0, 1), 80)
           : k % 3 == 1 ? tuple_in6(Bytes(16, 1), 1, Bytes(16, 2), 2)
                        : tuple_un(0xffff000011112222ull, 0, "/run/s");
    case PTYPE_POLL_FDS: return poll_list({{3, 1}, {-1, 0x30}});
    case PTYPE_DYNAMIC: {
      // A dynamic parameter without alternatives has no valid index byte, so it is left empty.
      if (p.info.dyn == nullptr || p.ninfo == 0) return {};
      const uint32_t alt = k % p.ninfo;
      // The remainder picks the alternative and the quotient varies its value, so the two change
      // independently: with 5 alternatives, k = 7 gives alternative 2 and its value number 1.
      return cat({{uint8_t(alt)}, varied(p.info.dyn[alt], k / p.ninfo)});
    }
    // Types without a layout of their own here are shown as raw bytes, so arbitrary content will
    // do.
    default: return raw("raw");
  }
}

// What decode_record and append_text or append_json give, or the error
// line, with its newline.
std::string reference_line(std::span<const uint8_t> rec, quorl::OutputFormat format,
                           Origin origin, const quorl::EventTable* table = nullptr) {
  Event ev;
  DecodeError err;
  std::string s;
  const bool json = format == quorl::OutputFormat::Json;
  // Goes through the decoded event and not through a plan, which makes it an independent
  // reference. A record that does not decode gives its error line, so a reference exists for
  // malformed input as well.
  if (quorl::decode_record(rec, &ev, &err, origin, table)) {
    json ? quorl::append_json(s, ev) : quorl::append_text(s, ev);
  } else {
    json ? quorl::append_error_json(s, err) : quorl::append_error_text(s, err);
  }
  return s + '\n';
}

uint32_t load_le32(const uint8_t* p) {
  uint32_t v;
  // The copy avoids a misaligned read, since a record may start at an arbitrary address. The bytes
  // are taken in host order, so the field reads correctly on a little-endian host.
  std::memcpy(&v, p, 4);
  return v;
}

bool decodes(std::span<const uint8_t> rec, const quorl::EventTable* table = nullptr) {
  Event ev;
  DecodeError err;
  // Only the verdict is wanted. A null table leaves the choice of table to the decoder, as in the
  // calls that do not name one.
  return quorl::decode_record(rec, &ev, &err, {}, table);
}

// A call shown by its name: decode_record's way only.
bool shown_by_call_name(const EventInfo& e) {
  // Recognises the generic events by their shape, two parameters with a call id first, and not by
  // their codes. It says nothing about whether the number has a name; for these events a plan is
  // simply not required.
  return e.nparams == 2 && e.params[0].type == PTYPE_SYSCALL_ID;
}

// Every ordinary event's records with values varied (plan_values), with
// empty parameters now and then and seconds that stay and change, and some
// of them malformed; each with the origin it is read at and whether a plan
// must write it (it decodes and is not shown by its call's name).
// Returns how many malformed records it gave.
template <typename F>
size_t for_each_plan_record(F&& each) {
  size_t malformed = 0;
  // Starts just below a full second. Steps of 333 ns bring the fraction from 999999000 to
  // 999999999 and then over the edge, so seconds change by a carry as well as by the full-second
  // jumps.
  uint64_t ts = 1700000000999999000ull;
  for (uint16_t code = 0; code < PPM_EVENT_MAX; ++code) {
    const EventInfo& e = g_event_info[code];
    if (e.flags & EF_UNUSED) continue;
    SCOPED_TRACE("event " + std::to_string(code) + " " + e.name);
    for (uint32_t k = 0; k < 12; ++k) {
      std::vector<Bytes> values;
      // The empty parameter moves along with k, so over the twelve rounds each position is empty
      // at some point and filled at others. Adding i to k keeps neighbouring parameters of the
      // same type from holding the same value.
      for (uint32_t i = 0; i < e.nparams; ++i)
        values.push_back((i + k) % 5 == 4 ? Bytes{} : varied(e.params[i], k + i));
      ts += k % 4 == 0 ? 1000000000ull : 333;
      auto build = [&](const std::vector<Bytes>& vs) {
        RecordBuilder b(code);
        for (const Bytes& v : vs) b.param(v);
        Bytes rec = b.build();
        // Writes the current time over the header's first eight bytes. ts is captured by
        // reference, so records built within one round share one time.
        std::memcpy(rec.data(), &ts, 8);
        return rec;
      };
      // Each third round has no known CPU, which changes the start of the line, and the positions
      // differ from round to round.
      const Origin origin{k % 3 == 0 ? -1 : int32_t(k), int64_t(k) * 100};
      const Bytes rec = build(values);
      // The callback gets a view of a local buffer, and further down of temporaries that end with
      // the statement, so it must copy whatever it wants to keep.
      each(std::span<const uint8_t>(rec), origin, decodes(rec) && !shown_by_call_name(e));
      // Only rounds 1, 5 and 9 are damaged, which keeps the number of records in bounds while
      // still covering three sets of values.
      if (k % 4 != 1) continue;
      // Malformed: a parameter a byte longer or shorter, a length field
      // or the record's length disagreeing with the bytes.
      for (uint32_t i = 0; i < e.nparams; ++i) {
        std::vector<Bytes> longer = values, shorter = values;
        longer[i].push_back('z');
        // The false lifts the demand for a plan; it does not claim that the record is bad. A byte
        // buffer with one more byte is still well formed, and whatever is written is compared with
        // the reference all the same.
        each(std::span<const uint8_t>(build(longer)), origin, false);
        // An empty value has nothing to take away, and pop_back on an empty vector is undefined.
        if (!shorter[i].empty()) {
          shorter[i].pop_back();
          each(std::span<const uint8_t>(build(shorter)), origin, false);
        }
        Bytes bad_len = rec;
        // Flips the lowest bit of the length of parameter i, which makes it one larger or one
        // smaller while the bytes stay as they were, so the lengths no longer add up to the
        // record.
        bad_len[26 + 2 * i] ^= 1;
        each(std::span<const uint8_t>(bad_len), origin, false);
        malformed += 3;
      }
      // More bytes than the record: the next one's.
      Bytes followed = rec;
      followed.push_back(0);
      // The length field still marks where the record ends, so the extra byte changes nothing and
      // a plan is demanded just as before.
      each(std::span<const uint8_t>(followed), origin, decodes(followed) && !shown_by_call_name(e));
      Bytes past_end = rec;
      // Raises the low byte of the length field, so that it no longer agrees with the bytes
      // present.
      past_end[16] += 1;
      each(std::span<const uint8_t>(past_end), origin, false);
      // The opposite case: the header is unchanged and the last byte is missing.
      each(std::span(rec).first(rec.size() - 1), origin, false);
      Bytes wrong_count = rec;
      wrong_count[22] += 1;
      each(std::span<const uint8_t>(wrong_count), origin, false);
    }
  }
  return malformed;
}

// The planner writes a record's line exactly as the decoded event reads,
// or nothing at all (a record that does not decode among them); every
// well-formed record of an ordinary event is written from its plan. One
// planner takes every record, so its plans and time column are reused
// across codes, values and seconds.
TEST(DecoderPlans, LinesMatchTheDecodedEventByteForByte) {
  for (const quorl::OutputFormat format : {quorl::OutputFormat::Text, quorl::OutputFormat::Json}) {
    SCOPED_TRACE(format == quorl::OutputFormat::Json ? "JSON" : "text");
    // Created once per format, outside the loop over records, so a plan made for one record is
    // used again for later ones of the same code with other values, seconds and empty parameters.
    quorl::LinePlanner planner(format, nullptr);
    quorl::OutBuf out;
    size_t planned = 0;
    auto check = [&](std::span<const uint8_t> rec, Origin origin, bool must_plan) {
      const std::string want = reference_line(rec, format, origin);
      out.clear();
      // Text already in the buffer. It shows that a planned line is added after it and that a
      // refused record leaves the buffer as it was, with no half-written line.
      out += "kept|";
      uint32_t len = 0;
      if (planner.append(rec, out, origin, &len)) {
        ++planned;
        // The five characters skipped are the "kept|" put in above.
        EXPECT_EQ(out.view().substr(5), want);
        // The reported length has to be the header's own field, because a caller steps to the next
        // record by it and the span may be longer than the record.
        EXPECT_EQ(len, load_le32(rec.data() + 16));
      } else {
        // Refusing is allowed unless the record is an ordinary one that decodes; the caller is
        // then expected to take the slower way through the decoded event.
        EXPECT_FALSE(must_plan) << want;
        EXPECT_EQ(out.view(), "kept|");
      }
    };
    const size_t malformed = for_each_plan_record(check);
    // Without these floors a planner that refused nearly everything, or a generator that damaged
    // nothing, could pass.
    EXPECT_GT(planned, 2000u);
    EXPECT_GT(malformed, 1000u);
  }
}

// The writer with a thread table and a filter, as the command runs it,
// against the same steps taken by hand on every decoded event: the table
// sees it, the filter keeps it or not, the view writes it. Both sides see
// the same records, from threads known and not, with names that need
// escaping, of the capture itself; clones, execs and exits among them
// change the tables as they go. The lines must agree one by one, and
// the tables and filters must end alike.
struct ByHand {
  // Declared before the view because the view is given a pointer to this table: it has to be built
  // first and destroyed last, and the object must stay where it is.
  quorl::ThreadTable threads;
  quorl::EventFilter filter;
  quorl::LineView view;
  Event ev;
  DecodeError err;
  ByHand(quorl::OutputFormat format, const quorl::FilterOptions& o)
      : filter(o), view(format, quorl::DisplayOptions{}, &threads) {}
  std::string add(std::span<const uint8_t> rec, Origin origin) {
    quorl::OutBuf out;
    // A record that does not decode reaches neither the table nor the filter; its error line is
    // written whatever the filter says.
    if (!quorl::decode_record(rec, &ev, &err, origin)) {
      view.error(err, out);
    } else {
      // The table comes first because the filter and the view both look the thread up in it. An
      // exec's new command therefore already counts for the line of the exec itself.
      threads.observe(ev);
      if (filter.keep(ev, threads)) view.event(ev, out);
    }
    return std::string(out.view());
  }
};

// A record laid out from the event table by parameter name, the others
// empty.
Bytes by_name(uint16_t code, uint64_t ts, int64_t tid, const std::map<std::string, Bytes>& values) {
  const EventInfo& info = g_event_info[code];
  RecordBuilder b(code, ts, tid);
  size_t used = 0;
  for (uint32_t i = 0; i < info.nparams; i++) {
    auto it = values.find(info.params[i].name);
    // Both arms are cast to void because the two sides of a conditional need a common type. used
    // counts the values that found their parameter.
    it == values.end() ? void(b.empty()) : (b.param(it->second), void(used++));
  }
  // A misspelled name matches no parameter and would leave that value out unnoticed; the counts
  // then differ.
  EXPECT_EQ(used, values.size()) << info.name;
  return b.build();
}

void seed_threads(quorl::ThreadTable& t) {
  struct Seed {
    int64_t tid, pid;
    const char* comm;
  };
  // The rows cover a plain name, names with quotes, newlines, control bytes and broken UTF-8, two
  // threads of process 50 that the filters treat as the capture itself, a thread without a process
  // id, and one with an empty name.
  static const Seed kSeeds[] = {
      {42, 42, "app"},   {43, 42, "caf\xc3\xa9 \"q\"\n\\"}, {44, 44, "\x01\xff\x7f tab\t"},
      {50, 50, "quorl"}, {51, 50, "quorl"},                  {60, -1, "no pid"},
      {61, 61, ""},
  };
  for (const Seed& s : kSeeds) {
    quorl::ThreadInfo info;
    info.tid = s.tid;
    info.pid = s.pid;
    info.comm = s.comm;
    t.add(info);
  }
}

std::string threads_of(const quorl::ThreadTable& t) {
  std::vector<std::string> rows;
  t.each([&](const quorl::ThreadInfo& i) {
    // Everything that a line or a filter could depend on goes into the row, the version and the
    // exited mark included, so two tables with equal names but different histories still compare
    // unequal.
    rows.push_back(std::to_string(i.tid) + " " + std::to_string(i.pid) + " " +
                   std::to_string(i.ppid) + " " + i.comm + "|" + i.exe + "|" + i.cgroup + " v" +
                   std::to_string(i.version) + (i.exited ? " exited" : ""));
  });
  // Sorting makes the result independent of the order in which the table visits its threads.
  std::sort(rows.begin(), rows.end());
  std::string all;
  for (const std::string& r : rows) all += r + "\n";
  return all;
}

TEST(DecoderPlans, LinesWithAThreadTableAndFilterMatchTheView) {
  // self_pid 50 hides both threads of the capturing process. The second entry sets nothing, so
  // those threads are shown there. The follow option gives the filter something to remember from
  // record to record, which the records made by clones then exercise.
  const std::vector<std::pair<const char*, quorl::FilterOptions>> filters = {
      {"the command's own: the capture hidden", {.self_pid = 50}},
      {"nothing hidden", {}},
      {"-p 42", {.pids = {42}, .self_pid = 50}},
      {"--comm caf* -f", {.comms = {"caf*"}, .follow = true, .self_pid = 50}},
      {"--tid 61 --comm 'no pid'", {.tids = {61}, .comms = {"no pid"}, .self_pid = 50}},
  };
  // The records' threads in turn: known, escaped, the capture's, without a
  // pid or a name, unknown, and ones the varied clones make.
  static const int64_t kTids[] = {42, 43, 44, 50, 51, 60, 61, 77, 42, 1, 127, 43};
  for (const quorl::OutputFormat format : {quorl::OutputFormat::Text, quorl::OutputFormat::Json}) {
    for (const auto& [what, options] : filters) {
      SCOPED_TRACE(std::string(format == quorl::OutputFormat::Json ? "JSON, " : "text, ") + what);
      auto hand = std::make_unique<ByHand>(format, options);
      // The two sides start from equal tables and share none, so a change that only one of them
      // makes shows up in a later line or in the final comparison.
      seed_threads(hand->threads);
      quorl::ThreadTable threads;
      seed_threads(threads);
      quorl::EventFilter filter(options);
      char* mem = nullptr;
      size_t mem_len = 0;
      // The stream updates mem and mem_len when it is flushed, and the buffer may move as it
      // grows, so mem is read anew after each flush and no pointer into it is kept.
      FILE* f = open_memstream(&mem, &mem_len);
      ASSERT_NE(f, nullptr);
      size_t taken = 0, read = 0, shown = 0;
      {
        // The writer lives in an inner scope so that it is gone before the stream it writes to is
        // closed.
        quorl::RecordWriter writer(format, f, quorl::DisplayOptions{}, &threads, &filter);
        auto same = [&](std::span<const uint8_t> rec, Origin origin) {
          const std::string want = hand->add(rec, origin);
          writer.add({rec, 0, unsigned(origin.cpu), uint64_t(origin.pos)});  // -1 stays -1
          // Flushing after each record makes its output visible at once, so lines can be compared
          // one by one and a difference is reported at the record that caused it.
          ASSERT_TRUE(writer.flush());
          // The part of the output added since the last record; read marks where that part begins.
          const std::string got(mem + read, mem_len - read);
          read = mem_len;
          EXPECT_EQ(got, want);
          // Counts the records that produced output, for the comparison with the writer's own
          // counters below.
          shown += !want.empty();
        };
        for_each_plan_record([&](std::span<const uint8_t> rec, Origin origin, bool) {
          Bytes copy(rec.begin(), rec.end());
          const int64_t tid = kTids[taken++ % std::size(kTids)];
          // The thread is written over bytes 8 to 15 of the header. Changing it this way keeps the
          // damaged records damaged in the same manner, and the size test protects records too
          // short to have the field.
          if (copy.size() >= 16) std::memcpy(copy.data() + 8, &tid, 8);
          same(copy, origin);
        });
        // Then a process made, running a new program and gone: the lines
        // name it as the table has it after each step, and not at all once
        // its exit is past the grace time.
        constexpr uint64_t kT = 1700000800000000000ull, kMs = 1000000;
        // The steps are a clone by thread 42 returning 400, a call by 400, an exec that renames
        // it, another call, and its exit 1 ms after the start. The last two calls come 499 ms and
        // 1599 ms after that exit, one on each side of the grace time.
        for (const Bytes& rec : {
                 by_name(223, kT, 42, {{"res", s64(400)}, {"tid", s64(42)}, {"pid", s64(42)},
                                       {"comm", cstr("app")}, {"flags", u32(0)}}),
                 by_name(7, kT + 1, 400, {{"res", s64(0)}}),
                 by_name(293, kT + 2, 400, {{"res", s64(0)}, {"tid", s64(400)}, {"pid", s64(400)},
                                            {"comm", cstr("caf\xc3\xa9 new")}}),
                 by_name(7, kT + 3, 400, {{"res", s64(0)}}),
                 by_name(186, kT + kMs, 400, {{"status", s64(0)}, {"ret", s64(0)}}),
                 by_name(7, kT + 500 * kMs, 400, {{"res", s64(0)}}),
                 by_name(7, kT + 1600 * kMs, 400, {{"res", s64(0)}}),
             })
          same(rec, {2, 0});
        // What the filters decided along the way: a record of every thread
        // either table knows, and of some neither does.
        std::set<int64_t> tids = {7, 77, 1000};
        // The ids of both tables are joined, so a thread known to only one side is still tried,
        // and its line would differ.
        for (quorl::ThreadTable* t : {&threads, &hand->threads})
          t->each([&](const quorl::ThreadInfo& i) { tids.insert(i.tid); });
        for (const int64_t tid : tids)
          same(RecordBuilder(5, 1700000900000000000ull, tid).param(s64(0)).param(s64(3)).build(),
               {1, 0});
        EXPECT_EQ(threads_of(threads), threads_of(hand->threads));
        // The writer counts ordinary and error lines separately; together they have to equal the
        // records that gave output by hand, so filtered records are not counted.
        EXPECT_EQ(writer.lines() + writer.error_lines(), shown);
      }
      // Closing comes before the free because the stream uses the buffer until then; afterwards it
      // belongs to the caller.
      fclose(f);
      free(mem);
      EXPECT_GT(shown, 1000u);
    }
  }
}

// A table read from a capture file may give a code other parameters than
// the built-in one: each formatter's lines follow its own table, however
// many formatters have seen the code before.
TEST(DecoderPlans, EachTableKeepsItsOwnPlans) {
  // A copy that can be changed while the built-in table stays as it is for the first formatter and
  // the other tests.
  std::vector<EventInfo> events(g_event_info, g_event_info + PPM_EVENT_MAX);
  EventInfo& e = events[307];  // openat exit: other names, flags as a bare number
  std::snprintf(e.params[0].name, sizeof e.params[0].name, "ret");
  ASSERT_EQ(e.params[3].type, PTYPE_FLAG_BITS32);
  // The width stays at 4 bytes, so the same record decodes under both tables. Without a name table
  // the flags 0x1001 come out as a number in the one and as names in the other.
  e.params[3].type = PTYPE_U32;
  e.params[3].info.names = nullptr;
  // Points into the vector, which therefore has to outlive the formatter using it.
  const quorl::EventTable other{events.data(), uint32_t(events.size())};
  const Bytes rec = RecordBuilder(307).param(s64(3)).param(s64(-100)).param(cstr("/etc/passwd"))
                        .param(u32(0x1001)).param(u32(0)).param(u32(0x803)).param(u64(7)).build();
  for (const quorl::OutputFormat format : {quorl::OutputFormat::Text, quorl::OutputFormat::Json}) {
    const Origin origin{1, 0};
    const std::string builtin = reference_line(rec, format, origin);
    const std::string theirs = reference_line(rec, format, origin, &other);
    // If the two tables gave equal lines, the comparisons below could not tell whose plan was
    // used.
    ASSERT_NE(builtin, theirs);
    // Both orders are tried because a plan stored under the event code alone would belong to
    // whichever formatter came first, and the second would then print the other table's names.
    for (const bool builtin_first : {true, false}) {
      quorl::RecordFormatter a(format), b(format, &other);
      std::string line_a, line_b;
      if (builtin_first) {
        ASSERT_TRUE(a.append(rec, line_a, origin));
        ASSERT_TRUE(b.append(rec, line_b, origin));
      } else {
        ASSERT_TRUE(b.append(rec, line_b, origin));
        ASSERT_TRUE(a.append(rec, line_a, origin));
      }
      EXPECT_EQ(line_a, builtin);
      EXPECT_EQ(line_b, theirs);
    }
  }
}

}  // namespace
