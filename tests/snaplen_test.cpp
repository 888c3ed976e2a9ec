// Snapshot length: which buffers keep more than snaplen, from the socket's
// ports, the caller's address and the first bytes of the data.
#include <cstring>
#include <string>
#include <vector>

#include "devices_support.h"
#include "ppm_events/ppm_events.h"
#include "ppm_events/snaplen.h"
#include "tables/event_table.h"

namespace {

// User addresses in the test task. SetUp maps a region at each of them except kUnmapped, and they
// must stay far enough apart that the page after kEdge remains unmapped.
constexpr uint64_t kAddr = 0x10000;    // a sockaddr of the caller
constexpr uint64_t kMsghdr = 0x20000;  // a message header naming kAddr
constexpr uint64_t kUnmapped = 0x900000;
constexpr uint64_t kEdge = 0x50000;    // a mapped page, the one after it unmapped
constexpr uint64_t kBuffer = 0x30000;  // user data for the encoder cases
constexpr int kFd = 3;

// What run() puts behind the descriptor. NoSk is a socket installed without its sk, File an open
// file that is no socket, Closed passes kFd with nothing open there, and NoFd passes -1.
enum class Sock { Inet, Inet6, Unix, NoSk, File, Closed, NoFd };
// In6Short: the 24 bytes of an IPv6 address without its scope, which the
// kernel takes, ending on the last byte before an unmapped page.
enum class Caller { None, In4, In6, In6Short, Msghdr, Unreadable };

// One call of compute_snaplen and the length it must return. The defaults describe an unconnected
// IPv4 socket in a write exit with the policy on and no capture range, so a row names only what
// differs. Designated initializers must follow the order of the members, so a new member belongs
// where the rows can still name it in order.
struct Case {
  const char* what;
  std::string data;
  uint32_t expected;
  Sock sock = Sock::Inet;
  uint16_t local = 40000, peer = 0;
  uint32_t event = 9;  // write exit: never looks at a caller address
  Caller caller = Caller::None;
  uint16_t caller_port = 0;
  bool lookahead = true;
  uint32_t snaplen = 80;
  uint16_t range_start = 0, range_end = 0;
  uint16_t statsd = 8125;
  int len = -1;  // lookahead bytes; -1: all of data
};

// Builds data that may contain zero bytes, which a string made from a plain literal would end at.
std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int x : b) s += char(x);
  return s;
}
// A 16-byte header with op in its last four bytes, at offset 12, in host byte order. The x filling
// keeps the first bytes from looking like an HTTP method.
std::string mongo(uint32_t op) {
  std::string s(16, 'x');
  memcpy(&s[12], &op, 4);
  return s;
}

// Sixteen bytes that match none of the content tests, so a length above snaplen in a row using
// them must come from a port.
const std::string junk = "\x7f\x7e\x7d\x7c\x7b\x7a\x79\x78\x77\x76\x75\x74\x73\x72\x71\x70";

// A write exit's encoder state at its data parameter, kFd's, snapshot
// length applied, room bytes left.
EventArgs write_exit_args(const Consumer& consumer, std::vector<uint8_t>& record,
                          uint32_t room) {
  // The result points into consumer and record, so both must outlive it and record must not be
  // resized. room is taken as given: the caller makes record large enough for the offset, the
  // lengths and room bytes of data.
  EventArgs args{};
  args.settings = &consumer.settings;
  args.param_area = record.data() + 26;
  args.event_type = 9;  // write exit: res, data
  args.widths = g_param_widths.of[9];
  args.nargs = g_event_info[9].nparams;
  // The data is the second parameter, so its 16-bit length lands at param_area + 2. The data
  // itself starts after the lengths of all parameters, at offset 4 when there are two.
  args.curarg = 1;
  args.data_offset = 2 * args.nargs;
  args.data_room = room;
  args.syscall_id = 64;
  args.fd = kFd;
  args.apply_snaplen = true;
  return args;
}

class SnaplenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The reset comes first, since the task and its mappings are built on the fresh state. The
    // scope then makes the task current on CPU 0, which is how code that is given only a
    // descriptor number finds the open files and user memory.
    hosted::reset();
    dpi_lookahead_init();
    task_ = hosted::make_task(400);
    task_->mm->map(kAddr, hosted::kPageSize);
    task_->mm->map(kMsghdr, hosted::kPageSize);
    task_->mm->map(kBuffer, 2 * hosted::kPageSize);
    task_->mm->map(kEdge, hosted::kPageSize);
    scope_ = std::make_unique<hosted::CpuScope>(0, task_.get());
  }

  // Sets up the socket, the caller's memory and the settings for one row and returns the computed
  // length. Rows share one task, so everything a row can vary is written anew each time.
  uint32_t run(const Case& c) {
    // Closing first keeps the previous row's socket from answering for a row that wants the
    // descriptor closed.
    hosted::fd_close(task_.get(), kFd);
    hosted::SocketSetup setup;
    setup.local_port = c.local;
    setup.peer_port = c.peer;
    switch (c.sock) {
      case Sock::Inet6: setup.family = KERN_AF_INET6; break;
      case Sock::Unix: setup.family = KERN_AF_UNIX; break;
      case Sock::NoSk: setup.has_sk = false; break;
      default: break;
    }
    if (c.sock == Sock::File)
      hosted::fd_install_file(task_.get(), kFd);
    else if (c.sock != Sock::Closed && c.sock != Sock::NoFd)
      hosted::fd_install_socket(task_.get(), kFd, setup);

    // The caller's sockaddr: family, port in network order, address.
    uint8_t sa[28] = {};
    const bool in6 = c.caller == Caller::In6 || c.caller == Caller::In6Short;
    sa[0] = in6 ? KERN_AF_INET6 : KERN_AF_INET;
    // The port goes high byte first: 8125 is 0x1fbd, so byte 2 is 0x1f and byte 3 is 0xbd.
    sa[2] = uint8_t(c.caller_port >> 8);
    sa[3] = uint8_t(c.caller_port);
    task_->mm->poke(kAddr, sa, sizeof sa);
    // The address fills the last 24 bytes of the page, so a read of the full 28 bytes would run
    // into the unmapped page and fail. The row using it expects the port to be found all the same.
    const uint64_t short_addr = kEdge + hosted::kPageSize - 24;
    task_->mm->poke(short_addr, sa, 24);
    // Only the name pointer, the first 8 bytes of the header, is filled in; the remaining fields
    // stay zero.
    uint8_t mh[56] = {};
    uint64_t name = kAddr;
    memcpy(mh, &name, 8);
    task_->mm->poke(kMsghdr, mh, sizeof mh);

    // A fresh consumer keeps a setting of one row from reaching the next.
    consumer_ = Consumer{};
    consumer_.settings.lookahead_snaplen = c.lookahead;
    consumer_.settings.snaplen = c.snaplen;
    consumer_.settings.fullcapture_port_range_start = c.range_start;
    consumer_.settings.fullcapture_port_range_end = c.range_end;
    consumer_.settings.statsd_port = c.statsd;
    EventArgs args{};
    args.settings = &consumer_.settings;
    args.event_type = c.event;
    args.widths = g_param_widths.of[c.event];
    args.fd = c.sock == Sock::NoFd ? -1 : kFd;
    // sendto and recvfrom carry the address in argument 4, sendmsg and recvmsg a header in
    // argument 1. In4 and In6 fill both, so the rows that expect the address to be ignored do have
    // a readable one on offer.
    switch (c.caller) {
      case Caller::In4: case Caller::In6: args.args[4] = kAddr; args.args[1] = kMsghdr; break;
      case Caller::In6Short: args.args[4] = short_addr; break;
      case Caller::Msghdr: args.args[1] = kMsghdr; break;
      case Caller::Unreadable: args.args[4] = kUnmapped; args.args[1] = kUnmapped; break;
      case Caller::None: break;
    }
    // An explicit len can be shorter than the data. With len 15 the op of a 16-byte header is cut
    // by one byte and must not be recognised.
    uint32_t len = c.len < 0 ? uint32_t(c.data.size()) : uint32_t(c.len);
    return compute_snaplen(&args, reinterpret_cast<const uint8_t*>(c.data.data()), len);
  }

  // scope_ is declared after task_, so it is destroyed first and the task is still alive when it
  // ends.
  std::unique_ptr<kern_task> task_;
  std::unique_ptr<hosted::CpuScope> scope_;
  Consumer consumer_{};
};

TEST_F(SnaplenTest, MethodWordsAreTheFirstFourBytesLittleEndian) {
  // clang-format off
  const std::pair<const uint32_t*, const char*> words[] = {
    {&g_http_get_intval, "GET "}, {&g_http_post_intval, "POST"}, {&g_http_put_intval, "PUT "},
    {&g_http_delete_intval, "DELE"}, {&g_http_trace_intval, "TRAC"},
    {&g_http_connect_intval, "CONN"}, {&g_http_options_intval, "OPTI"},
    {&g_http_resp_intval, "HTTP"}, {&g_http_head_intval, "HEAD"},
  };
  // clang-format on
  EXPECT_EQ(dpi_lookahead_init(), 0);
  for (auto [word, text] : words) {
    uint32_t expected;
    // Copying the characters gives the word in host order, just as a four-byte load of the data
    // would. Longer methods are known by their first four letters, and GET and PUT include the
    // space that follows.
    memcpy(&expected, text, 4);
    EXPECT_EQ(*word, expected) << text;
  }
  // This pins the byte order: G, E, T and space are 47, 45, 54 and 20, lowest byte first.
  EXPECT_EQ(g_http_get_intval, 0x20544547u);
}

// Each row fixes one branch or one tie between branches. The capture range wins with 16000, then
// statsd with 2000 and DNS with 512, and only then do the database ports and the content count.
// The result is never below snaplen: DNS with snaplen 1000 keeps 1000, and a GET with snaplen 4000
// keeps 4000.
TEST_F(SnaplenTest, KeepLengthByPortsAddressAndContent) {
  // With enough bytes, a MySQL or PostgreSQL port settles the length and HTTP content no longer
  // matters. With too few, the later tests still run: "GET /x" to port 5432 has 6 bytes, one short
  // of the 7 in the rows PostgreSQL decides, so it is kept as HTTP with 2000. Four bytes to port
  // 3306 fall through in the same way and reach the MongoDB port test.
  const std::string get = "GET /index.html HTTP/1.1";
  // clang-format off
  const Case cases[] = {
    // Policy off, or nothing to look at: the plain snaplen.
    {.what = "policy off",           .data = get, .expected = 80, .peer = 80, .lookahead = false},
    {.what = "no descriptor",        .data = get, .expected = 80, .sock = Sock::NoFd},
    {.what = "descriptor not open",  .data = get, .expected = 80, .sock = Sock::Closed},
    {.what = "not a socket",         .data = get, .expected = 80, .sock = Sock::File},
    {.what = "socket without sk",    .data = get, .expected = 80, .sock = Sock::NoSk},
    // HTTP, never lowering.
    {.what = "GET to port 80",       .data = get, .expected = 2000, .peer = 80},
    {.what = "GET, snaplen 4000",    .data = get, .expected = 4000, .peer = 80, .snaplen = 4000},
    {.what = "GET over IPv6",        .data = get, .expected = 2000, .sock = Sock::Inet6, .peer = 80},
    {.what = "POST over Unix",       .data = "POST /x", .expected = 2000, .sock = Sock::Unix},
    {.what = "response",             .data = "HTTP/1.1 200 OK", .expected = 2000, .peer = 80},
    {.what = "HTTP without slash",   .data = "HTTPS", .expected = 80, .peer = 80},
    {.what = "HEAD",                 .data = "HEAD /", .expected = 2000},
    {.what = "PUT",                  .data = "PUT /a", .expected = 2000},
    {.what = "DELETE",               .data = "DELETE /a", .expected = 2000},
    {.what = "TRACE",                .data = "TRACE /", .expected = 2000},
    {.what = "CONNECT",              .data = "CONNECT h:1", .expected = 2000},
    {.what = "OPTIONS",              .data = "OPTIONS *", .expected = 2000},
    {.what = "lower case",           .data = "get /index", .expected = 80},
    {.what = "GET, 4 bytes only",    .data = "GET ", .expected = 80},
    {.what = "GET, 5 bytes",         .data = "GET /", .expected = 2000},
    // Full capture wins over everything.
    {.what = "local port in range",  .data = junk, .expected = 16000, .local = 8080, .peer = 3306,
     .range_start = 8000, .range_end = 8100},
    {.what = "peer port at the end", .data = junk, .expected = 16000, .peer = 8100,
     .range_start = 8000, .range_end = 8100},
    {.what = "ports just outside",   .data = junk, .expected = 80, .local = 7999, .peer = 8101,
     .range_start = 8000, .range_end = 8100},
    {.what = "start above end",      .data = junk, .expected = 80, .local = 8500, .peer = 8500,
     .range_start = 9000, .range_end = 8000},
    {.what = "end 0 is no range",    .data = junk, .expected = 80, .sock = Sock::Unix,
     .range_start = 0, .range_end = 0},
    {.what = "Unix ports count as 0", .data = junk, .expected = 16000, .sock = Sock::Unix,
     .range_start = 0, .range_end = 100},
    // statsd and DNS, before any content test.
    {.what = "statsd",               .data = junk, .expected = 2000, .peer = 8125},
    {.what = "statsd 0, unconnected", .data = junk, .expected = 2000, .statsd = 0},
    {.what = "DNS",                  .data = get, .expected = 512, .peer = 53},
    {.what = "DNS, snaplen 1000",    .data = junk, .expected = 1000, .peer = 53, .snaplen = 1000},
    {.what = "local port 53",        .data = junk, .expected = 80, .local = 53, .peer = 4000},
    // The peer from the caller's address, on unconnected sockets.
    {.what = "sendto to 53",         .data = junk, .expected = 512, .event = 31,
     .caller = Caller::In4, .caller_port = 53},
    {.what = "sendto to 53, IPv6",   .data = junk, .expected = 512, .sock = Sock::Inet6,
     .event = 31, .caller = Caller::In6, .caller_port = 53},
    {.what = "sendto to 53, IPv6, 24 bytes at a page end", .data = junk, .expected = 512,
     .sock = Sock::Inet6, .event = 31, .caller = Caller::In6Short, .caller_port = 53},
    {.what = "recvfrom from 8125",   .data = junk, .expected = 2000, .event = 35,
     .caller = Caller::In4, .caller_port = 8125},
    {.what = "sendmsg to 53",        .data = junk, .expected = 512, .event = 49,
     .caller = Caller::Msghdr, .caller_port = 53},
    {.what = "recvmsg from 27017",   .data = junk, .expected = 2000, .event = 53,
     .caller = Caller::Msghdr, .caller_port = 27017},
    {.what = "recvfrom, unreadable", .data = get, .expected = 2000, .event = 35,
     .caller = Caller::Unreadable},
    {.what = "recvfrom, unreadable, junk", .data = junk, .expected = 80, .event = 35,
     .caller = Caller::Unreadable},
    {.what = "recvmsg, unreadable",  .data = junk, .expected = 80, .event = 53,
     .caller = Caller::Unreadable},
    {.what = "connected: address ignored", .data = junk, .expected = 80, .peer = 4000,
     .event = 31, .caller = Caller::In4, .caller_port = 53},
    {.what = "write: address ignored", .data = junk, .expected = 80, .event = 9,
     .caller = Caller::In4, .caller_port = 53},
    {.what = "Unix: address ignored", .data = junk, .expected = 80, .sock = Sock::Unix,
     .event = 31, .caller = Caller::In4, .caller_port = 53},
    // MySQL decides alone.
    {.what = "MySQL, a 3",           .data = bytes({5, 0, 1, 3, 9, 9}), .expected = 2000, .peer = 3306},
    {.what = "MySQL, 3 in byte 4",   .data = bytes({5, 7, 1, 1, 3, 9}), .expected = 2000, .local = 3306},
    {.what = "MySQL, zero length",   .data = bytes({9, 9, 0, 0, 9}), .expected = 2000, .peer = 3306},
    {.what = "MySQL, neither",       .data = bytes({9, 9, 9, 0, 9, 3}), .expected = 80, .peer = 3306},
    {.what = "MySQL, HTTP content",  .data = get, .expected = 80, .peer = 3306},
    {.what = "MySQL, short, Mongo",  .data = bytes({3, 3, 3, 3}), .expected = 2000, .local = 27017,
     .peer = 3306},
    {.what = "MySQL, short",         .data = bytes({3, 3, 3, 3}), .expected = 80, .peer = 3306},
    // PostgreSQL decides alone.
    {.what = "PG query",             .data = bytes({'Q', 0, 0, 9, 9, 9, 9}), .expected = 2000, .peer = 5432},
    {.what = "PG parse, startup",    .data = bytes({'P', 1, 2, 3, 0, 3, 0}), .expected = 2000, .peer = 5432},
    {.what = "PG parse, neither",    .data = bytes({'P', 1, 2, 3, 4, 5, 6}), .expected = 80, .peer = 5432},
    {.what = "PG startup",           .data = bytes({0, 0, 0, 8, 0, 3, 0}), .expected = 2000, .local = 5432},
    {.what = "PG error",             .data = bytes({'E', 0, 7, 7, 7, 7, 7}), .expected = 2000, .peer = 5432},
    {.what = "PG other",             .data = bytes({'X', 0, 7, 7, 7, 7, 7}), .expected = 80, .peer = 5432},
    {.what = "PG, HTTP content",     .data = get, .expected = 80, .peer = 5432},
    {.what = "PG short, Mongo",      .data = bytes({1, 1, 1, 1, 1, 1}), .expected = 2000, .local = 27017,
     .peer = 5432},
    {.what = "PG 6 bytes, HTTP",     .data = "GET /x", .expected = 2000, .peer = 5432},
    {.what = "PG 5 bytes, response", .data = "HTTP/", .expected = 2000, .peer = 5432},
    {.what = "PG 4 bytes",           .data = "GET ", .expected = 80, .peer = 5432},
    // MongoDB by port or by header.
    {.what = "Mongo port",           .data = junk, .expected = 2000, .peer = 27017},
    {.what = "Mongo port, short",    .data = "ab", .expected = 2000, .local = 27017},
    {.what = "Mongo op 2004",        .data = mongo(2004), .expected = 2000, .peer = 9999},
    {.what = "Mongo op 1",           .data = mongo(1), .expected = 2000, .peer = 9999},
    {.what = "Mongo op 2001",        .data = mongo(2001), .expected = 2000},
    {.what = "Mongo op 2007",        .data = mongo(2007), .expected = 2000},
    {.what = "op 2000",              .data = mongo(2000), .expected = 80},
    {.what = "op 2008",              .data = mongo(2008), .expected = 80},
    {.what = "op in 15 bytes",       .data = mongo(2004), .expected = 80, .len = 15},
    {.what = "four bytes",           .data = junk, .expected = 80, .len = 4},
  };
  // clang-format on
  for (const Case& c : cases) {
    // The name of the row is printed on failure, as all rows run in a single test and a mismatch
    // does not stop the loop.
    EXPECT_EQ(run(c), c.expected) << c.what;
    // The descriptor's socket reference was given back.
    if (c.sock != Sock::File && c.sock != Sock::Closed && c.sock != Sock::NoFd) {
      // One reference is the descriptor's own. A higher count would mean a path through
      // compute_snaplen returned while still holding the socket. The excluded kinds have no socket
      // at kFd to count.
      EXPECT_EQ(hosted::socket_refs(task_.get(), kFd), 1) << c.what;
    }
  }
}

// Through the encoder: what a data parameter of a write keeps.
TEST_F(SnaplenTest, EncoderKeepsTheComputedLength) {
  // kept is the number of bytes that must reach the record. It is bounded by the data as well as
  // by the computed length: the 1000-byte GET may keep 2000 and so is kept whole.
  struct EncCase {
    const char* what;
    std::string data;
    bool lookahead;
    uint32_t snaplen;
    uint16_t peer;
    uint32_t kept;
  };
  const std::string http = "GET /" + std::string(995, 'a');  // 1000 bytes
  // The same size as the GET but without a known method, so the policy leaves it at snaplen.
  const std::string plain(1000, 'z');
  // clang-format off
  const EncCase cases[] = {
    {"default consumer",       plain,             false, 80,  0,  80},
    {"HTTP, policy on",        http,              true,  80,  80, 1000},
    {"HTTP, snaplen 300",      http,              true,  300, 0,  1000},
    {"plain, policy on",       plain,             true,  300, 0,  300},
    {"12 bytes: kept whole",   std::string(12, 'q'), true, 0, 0, 12},
    {"16 bytes: kept whole",   std::string(16, 'q'), false, 4, 0, 16},
    {"17 bytes, snaplen 4",    std::string(17, 'q'), false, 4, 0, 4},
  };
  // clang-format on
  for (const EncCase& c : cases) {
    SCOPED_TRACE(c.what);
    hosted::SocketSetup setup;
    setup.peer_port = c.peer;
    hosted::fd_install_socket(task_.get(), kFd, setup);
    task_->mm->poke(kBuffer, c.data.data(), c.data.size());
    Consumer consumer{};
    consumer.settings.snaplen = c.snaplen;
    consumer.settings.lookahead_snaplen = c.lookahead;
    // A statsd port of 0 would match the peer port 0 of the unconnected rows and raise them to
    // 2000, so the plain row could not expect 300.
    consumer.settings.statsd_port = 8125;
    // The fill byte occurs in none of the data, so bytes that were never written cannot pass the
    // comparison below. The size leaves space for the 60000 bytes of room.
    std::vector<uint8_t> record(70000, 0xee);
    EventArgs args = write_exit_args(consumer, record, 60000);
    ASSERT_EQ(val_to_ring(&args, kBuffer, uint32_t(c.data.size()), true, 0), FILL_OK);
    // Data of up to 16 bytes is kept whole whatever snaplen says: 16 bytes with snaplen 4 keep 16,
    // while 17 bytes keep 4.
    EXPECT_EQ(get_u16(args.param_area + 2), c.kept);
    EXPECT_EQ(memcmp(args.param_area + 2 * args.nargs, c.data.data(), c.kept), 0);
  }
}

// With the policy off the keep length is known before any byte is read and
// the buffer comes in one copy; with it on and a descriptor that is not a
// socket the same length comes from compute_snaplen after the first 16
// bytes. Both must keep the same bytes, also next to a hole and when the
// room is short.
TEST_F(SnaplenTest, OneCopyKeepsWhatTheFirstSixteenBytesWouldHaveDecided) {
  // A plain file makes compute_snaplen return the plain snaplen, so the two runs differ only in
  // the way the bytes are copied.
  hosted::fd_install_file(task_.get(), kFd);
  std::string data(300, 0);
  // Neighbouring bytes differ, so a second copy that starts at the wrong offset shows up in the
  // comparison.
  for (size_t i = 0; i < data.size(); i++) data[i] = char('a' + i % 26);
  struct Kept {
    uint16_t len;
    std::vector<uint8_t> bytes;
  };
  // Encodes one buffer and returns the recorded length and bytes. They are copied out because the
  // record ends with the call.
  auto encode = [&](bool lookahead, uint32_t snaplen, uint32_t len, uint32_t hole,
                    uint32_t room) {
    // hole: readable bytes before an unmapped page, 0 for none.
    uint64_t at = kBuffer;
    if (hole != 0) {
      // The buffer starts hole bytes before the end of the mapped page. With len 5 and hole 3 only
      // three bytes can be read; with len 100 and hole 200 the whole buffer fits and the edge is
      // not reached.
      at = kEdge + hosted::kPageSize - hole;
      // Only the part that lies on the mapped page is written, as the rest has no memory behind
      // it.
      task_->mm->poke(at, data.data(), hole < len ? hole : len);
    } else {
      task_->mm->poke(at, data.data(), len);
    }
    Consumer consumer{};
    consumer.settings.snaplen = snaplen;
    consumer.settings.lookahead_snaplen = lookahead;
    std::vector<uint8_t> record(2000, 0xee);
    EventArgs args = write_exit_args(consumer, record, room);
    Kept k;
    // Success is expected in every combination, so a hole or a short room may shrink what is kept
    // but not fail the parameter.
    EXPECT_EQ(val_to_ring(&args, at, len, true, 0), FILL_OK);
    k.len = get_u16(args.param_area + 2);
    const uint8_t* d = args.param_area + 2 * args.nargs;
    k.bytes.assign(d, d + k.len);
    return k;
  };
  int compared = 0;
  // The values lie on both sides of 16, where the second way splits its copy: holes of 15, 16 and
  // 17 bytes end just before, at and just after the split. A room of 30 cuts the longer buffers.
  // Together this makes 5 * 6 * 8 * 2 = 480 combinations.
  for (uint32_t snaplen : {0u, 4u, 16u, 40u, 1000u})
    for (uint32_t len : {5u, 16u, 17u, 40u, 100u, 300u})
      for (uint32_t hole : {0u, 3u, 15u, 16u, 17u, 30u, 60u, 200u})
        for (uint32_t room : {1000u, 30u}) {
          SCOPED_TRACE(testing::Message() << "snaplen " << snaplen << " len " << len << " hole "
                                          << hole << " room " << room);
          const Kept one = encode(false, snaplen, len, hole, room);
          const Kept two = encode(true, snaplen, len, hole, room);
          EXPECT_EQ(one.len, two.len);
          EXPECT_EQ(one.bytes, two.bytes);
          // Adds 1 when something was kept. Two empty results are equal as well, so without this
          // count the loop could pass while comparing nothing.
          compared += one.len != 0;
        }
  EXPECT_GT(compared, 100);  // most cases keep something
}

}  // namespace
