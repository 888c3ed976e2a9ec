// Socket-call records read back through the ring: arguments, the caller's
// addresses, the tuples of the sockets used, data cut by the snapshot
// length, decoded option values, accept-queue figures, and one record per
// message for the multiple-message calls.
#include "decoder.h"
#include "kernel/hosted/files.h"
#include "kernel/hosted/process.h"
#include "kernel/hosted/socket.h"
#include "kernel/hosted/tracepoint.h"
#include "main/tracepoints.h"
#include "ppm_events/snaplen.h"
#include "ppm_events/socket_encoding.h"
#include "proc_records.h"
#include "tables/event_table.h"

using namespace proc_records;
using namespace std::string_literals;

namespace {

constexpr uint64_t kBuf = 0x10000000;   // data buffers
constexpr uint64_t kAddr = 0x20000000;  // address structures and small words
constexpr uint64_t kMsg = 0x30000000;   // message headers
constexpr uint64_t kVec = 0x38000000;   // I/O vectors
// SetUp maps the four regions above but not this one, so a read from here fails. The cases with
// unreadable memory pass this address or store it in a message header.
constexpr uint64_t kUnmapped = 0x50000000;
// A fixed key makes the socket identities computable in the test: SetUp installs it in
// g_sock_id_key, and sock_hash uses it by default, so both sides hash alike.
constexpr SipKey kKey = {0x0123456789abcdefull, 0xfedcba9876543210ull};

std::string le16(uint16_t v) { return le(v, 2); }
// High byte first, as ports stand in the caller's address structures. Port 80 is 00 50 there,
// while the records carry it low byte first, as 50 00.
std::string be16(uint16_t v) { return {char(v >> 8), char(v & 0xff)}; }
std::string ip4(int a, int b, int c, int d) { return {char(a), char(b), char(c), char(d)}; }
// Gives the 16 bytes of 2001::last, so ip6(1) is 2001::1.
std::string ip6(uint8_t last) {
  std::string s(16, '\0');
  s[0] = 0x20, s[1] = 0x01, s[15] = char(last);
  return s;
}
// An IPv4 address structure of 2 + 2 + 4 + 8 = 16 bytes, which is why the calls using it pass
// length 16. The family is in host order and the port in network order.
std::string sin4(const std::string& addr, uint16_t port) {
  return le16(KERN_AF_INET) + be16(port) + addr + std::string(8, '\0');
}
// The IPv6 structure takes 2 + 2 + 4 + 16 + 4 = 28 bytes, with flow information and scope left
// zero. A caller has to pass 28 as the length.
std::string sin6(const std::string& addr, uint16_t port) {
  return le16(KERN_AF_INET6) + be16(port) + "\0\0\0\0"s + addr + "\0\0\0\0"s;
}
// The record's form of an IPv4 tuple: a family byte, then source and destination, 1 + 4 + 2 + 4 +
// 2 = 13 bytes. Both ports are little-endian, unlike those in sin4. The order of the arguments
// gives the direction, so a received message is built with the remote end first.
std::string tuple4(const std::string& sa, uint16_t sp, const std::string& da, uint16_t dp) {
  return "\x02"s + sa + le16(sp) + da + le16(dp);
}

// The sockets and memory of a client process.
class NetFillers : public RecordsTest {
 protected:
  // The base class has to be set up first and start() has to run before the mappings, since
  // everything after it works on task_. The descriptors installed here, 3, 4 and 5, are used by
  // number in all the case tables, and tests that need more sockets take numbers from 6 up.
  void SetUp() override {
    RecordsTest::SetUp();
    g_sock_id_key = kKey;
    start(hosted::TaskBuilder(810).comm("curl"));
    // The same bytes go into the task's memory and stay in data_, so an expected payload is simply
    // a substring of data_. The length exceeds the largest buffer size passed by a case, 70000.
    data_ = pattern(100000, 'a');
    task_->mm->map(kBuf, data_.size());
    task_->mm->poke(kBuf, data_.data(), data_.size());
    task_->mm->map(kAddr, 0x10000);
    task_->mm->map(kMsg, 0x10000);
    task_->mm->map(kVec, 0x10000);

    // 3: TCP 192.168.0.7:40000 connected to 10.0.0.1:80.
    hosted::SocketSetup tcp;
    tcp.src_addr = ip4(192, 168, 0, 7);
    tcp.local_port = 40000;
    tcp.peer_addr = ip4(10, 0, 0, 1);
    tcp.peer_port = 80;
    hosted::fd_install_socket(task_.get(), 3, tcp);
    // 4: UDP bound to 192.168.0.7:5353, not connected.
    hosted::SocketSetup udp;
    udp.type = 2;
    udp.bound_addr = ip4(192, 168, 0, 7);
    udp.local_port = 5353;
    hosted::fd_install_socket(task_.get(), 4, udp);
    // 5: a regular file.
    hosted::fd_install_file(task_.get(), 5);
  }
  // The kernel object's address as a number. It is the input of the hash in sock_hash, and
  // UnixIdentitiesPairUp also uses it to check that records do not carry the address itself.
  uint64_t raw_sk(int fd) { return uint64_t(uintptr_t(hosted::socket_sk(task_.get(), fd))); }
  // The identity records carry for the socket behind fd under key.
  uint64_t sock_hash(int fd, const SipKey& key = kKey) { return siphash24_u64(key, raw_sk(fd)); }
  void put_u32(uint64_t at, uint32_t v) { poke(at, le(v, 4)); }
  // A message header (64 bytes: with the message's byte count) at at.
  void put_msg(uint64_t at, uint64_t name, uint32_t namelen, uint64_t iov, uint64_t iovlen,
               uint64_t control, uint64_t controllen, uint32_t len = 0) {
    // Eight words of 8 bytes. The first seven form a 64-bit message header of 56 bytes, where
    // writing namelen as 8 bytes also fills the padding after it and the seventh word holds zero
    // flags. The eighth is the byte count that the multiple-message calls keep for each entry, so
    // entries of an array must lie 64 bytes apart.
    poke(at, le(name, 8) + le(namelen, 8) + le(iov, 8) + le(iovlen, 8) + le(control, 8) +
                le(controllen, 8) + le(0, 8) + le(len, 8));
  }
  // An I/O vector over consecutive slices of the data from offset.
  uint64_t put_vec(uint64_t at, const std::vector<uint64_t>& lens, uint64_t offset = 0) {
    // Each element is a base and a length, 16 bytes together, and each base starts where the slice
    // before it ended. Lengths {10, 20, 30} at offset 0 give bases kBuf, kBuf + 10 and kBuf + 30,
    // so the gathered bytes equal data_.substr(0, 60).
    std::string words;
    uint64_t p = kBuf + offset;
    for (uint64_t n : lens) {
      words += le(p, 8) + le(n, 8);
      p += n;
    }
    poke(at, words);
    return at;
  }
  // What SetUp wrote at kBuf. A test that later pokes other bytes there changes only the task's
  // memory, and this copy no longer matches at that place.
  std::string data_;
};

// Each row gives a label, the event code, the call's arguments, its return value and the expected
// parameters in record order. The first bind row passes a descriptor with its upper 32 bits set
// and expects 4, so only the low half counts. In the socket row the type stays whole at 0x80801,
// while its 0x80800 bits appear once more as flags 0x1040.
TEST_F(NetFillers, ArgumentsAndCallerAddresses) {
  // The same address and port as the peer of descriptor 3, so in a successful connect the address
  // asked for and the tuple's destination agree.
  const std::string http = sin4(ip4(10, 0, 0, 1), 80);
  poke(kAddr, http);
  const std::string v6 = sin6(ip6(1), 443);
  poke(kAddr + 0x100, v6);
  // Two bytes of family and seven of path, with the terminating zero, make the 9 that the bind row
  // passes as its length.
  poke(kAddr + 0x200, le16(KERN_AF_UNIX) + "/tmp/s\0"s);
  // The record's address form is a family byte, the address and the port in little-endian order: 7
  // bytes in place of the caller's 16, with the padding left out.
  const std::string addr_http = "\x02"s + ip4(10, 0, 0, 1) + "\x50\x00"s;
  // Built from the socket's own ends, not from the argument, so the connect row with an unreadable
  // address still expects it. A result of 0 or -115 carries the tuple, and the refused connect,
  // -111, does not.
  const std::string tuple_http = tuple4(ip4(192, 168, 0, 7), 40000, ip4(10, 0, 0, 1), 80);
  // clang-format off
  check({
      {"socket", 19, {2, 0x80801, 6}, 3,
       {{"fd", s64(3)}, {"domain", u32(2)}, {"type", u32(0x80801)}, {"proto", u32(6)},
        {"flags", u32(0x1040)}}},
      {"bind", 21, {0xffffffff00000004ull, kAddr + 0x100, 28}, 0,
       {{"res", s64(0)}, {"addr", "\x0a"s + ip6(1) + "\xbb\x01"s}, {"fd", s64(4)}}},
      {"bind, Unix path", 21, {4, kAddr + 0x200, 9}, 0,
       {{"res", s64(0)}, {"addr", "\x01/tmp/s\0"s}, {"fd", s64(4)}}},
      {"bind, null address", 21, {4, 0, 16}, -22,
       {{"res", s64(-22)}, {"addr", ""}, {"fd", s64(4)}}},
      {"bind, address length 200", 21, {4, kAddr, 200}, -22,
       {{"res", s64(-22)}, {"addr", ""}, {"fd", s64(4)}}},
      {"bind, unreadable address", 21, {4, kUnmapped, 16}, -14,
       {{"res", s64(-14)}, {"addr", ""}, {"fd", s64(4)}}},
      {"connect enter", 22, {3, kAddr, 16}, 0, {{"fd", s64(3)}, {"addr", addr_http}}},
      {"connect", 23, {3, kAddr, 16}, 0,
       {{"res", s64(0)}, {"tuple", tuple_http}, {"fd", s64(3)}, {"addr", addr_http}}},
      {"non-blocking connect in progress", 23, {3, kAddr, 16}, -115,
       {{"res", s64(-115)}, {"tuple", tuple_http}, {"fd", s64(3)}, {"addr", addr_http}}},
      {"refused connect: no tuple, the address asked for", 23, {3, kAddr, 16}, -111,
       {{"res", s64(-111)}, {"tuple", ""}, {"fd", s64(3)}, {"addr", addr_http}}},
      {"connect of a regular file", 23, {5, kAddr, 16}, 0,
       {{"res", s64(0)}, {"tuple", ""}, {"fd", s64(5)}, {"addr", addr_http}}},
      {"connect, unreadable address: the socket's own ends", 23, {3, kUnmapped, 16}, 0,
       {{"res", s64(0)}, {"tuple", tuple_http}, {"fd", s64(3)}, {"addr", ""}}},
      {"listen", 25, {3, 0xffffffff}, 0,
       {{"res", s64(0)}, {"fd", s64(3)}, {"backlog", u32(0xffffffff)}}},
      {"shutdown SHUT_RDWR", 37, {3, 2}, 0, {{"res", s64(0)}, {"fd", s64(3)}, {"how", u8(2)}}},
      {"shutdown, unknown how", 37, {3, 7}, -22,
       {{"res", s64(-22)}, {"fd", s64(3)}, {"how", u8(0xff)}}},
  });
  // clang-format on
}

// Sends and receives differ on failure: a failed send still shows the bytes offered, since the
// caller's buffer was filled beforehand, while a failed receive shows none. Without the lookahead
// policy data is cut at 80 bytes, so a send of 200 and a receive of 1000 both expect substr(0,
// 80).
TEST_F(NetFillers, PlainBuffers) {
  const std::string d = data_;
  const std::string dns = sin4(ip4(192, 168, 1, 5), 53);
  poke(kAddr, dns);
  // recvfrom passes the address length by pointer, so the cases need it in memory. Here 16 covers
  // a whole IPv4 address, and the word 4 bytes further on holds 0, meaning that no source was
  // returned.
  put_u32(kAddr + 0x100, 16);  // recvfrom's returned address length
  put_u32(kAddr + 0x104, 0);
  // Sends put the local end first and receives put the remote end first, so every socket here
  // needs one string for each direction.
  const std::string out_tcp = tuple4(ip4(192, 168, 0, 7), 40000, ip4(10, 0, 0, 1), 80);
  const std::string in_tcp = tuple4(ip4(10, 0, 0, 1), 80, ip4(192, 168, 0, 7), 40000);
  const std::string udp_to_dns = tuple4(ip4(192, 168, 0, 7), 5353, ip4(192, 168, 1, 5), 53);
  const std::string udp_from_dns = tuple4(ip4(192, 168, 1, 5), 53, ip4(192, 168, 0, 7), 5353);
  // What remains when the call gives no usable address: the bound end of descriptor 4 and zeros
  // for the other. A null address, a length of 200 and a returned length of 0 all lead here.
  const std::string udp_alone = tuple4(ip4(192, 168, 0, 7), 5353, ip4(0, 0, 0, 0), 0);
  const std::string udp_alone_in = tuple4(ip4(0, 0, 0, 0), 0, ip4(192, 168, 0, 7), 5353);
  // The size expected for a recvfrom of 70000 is 4464, that is 70000 - 65536, while the recv row
  // with the same size expects 70000 in full.
  struct Case {
    const char* what;
    uint32_t code;
    std::vector<uint64_t> args;
    int64_t ret;
    // When false, the call must leave no record at all. The row's want is then empty and is not
    // compared.
    bool recorded;
    Expected want;
  };
  // clang-format off
  const Case cases[] = {
      {"send of 10", 29, {3, kBuf, 64}, 10, true,
       {{"res", s64(10)}, {"data", d.substr(0, 10)}, {"fd", s64(3)}, {"size", u32(64)},
        {"tuple", out_tcp}}},
      {"send failed: bytes offered, no tuple", 29, {3, kBuf, 200}, -32, true,
       {{"res", s64(-32)}, {"data", d.substr(0, 80)}, {"fd", s64(3)}, {"size", u32(200)},
        {"tuple", ""}}},
      {"send on a regular file", 29, {5, kBuf, 8}, 8, true,
       {{"res", s64(8)}, {"data", d.substr(0, 8)}, {"fd", s64(5)}, {"size", u32(8)},
        {"tuple", ""}}},
      {"sendto an address", 31, {4, kBuf, 30, 0, kAddr, 16}, 30, true,
       {{"res", s64(30)}, {"data", d.substr(0, 30)}, {"fd", s64(4)}, {"size", u32(30)},
        {"tuple", udp_to_dns}}},
      {"sendto, null address: the socket alone", 31, {4, kBuf, 30, 0, 0, 16}, 30, true,
       {{"res", s64(30)}, {"data", d.substr(0, 30)}, {"fd", s64(4)}, {"size", u32(30)},
        {"tuple", udp_alone}}},
      {"sendto, address length 200", 31, {4, kBuf, 30, 0, kAddr, 200}, 30, true,
       {{"res", s64(30)}, {"data", d.substr(0, 30)}, {"fd", s64(4)}, {"size", u32(30)},
        {"tuple", udp_alone}}},
      {"sendto from unreadable memory", 31, {4, kUnmapped, 30, 0, kAddr, 16}, 30, true,
       {{"res", s64(30)}, {"data", ""}, {"fd", s64(4)}, {"size", u32(30)},
        {"tuple", udp_to_dns}}},
      {"recv of 1000: snapshot", 33, {3, kBuf, 70000}, 1000, true,
       {{"res", s64(1000)}, {"data", d.substr(0, 80)}, {"fd", s64(3)}, {"size", u32(70000)},
        {"tuple", in_tcp}}},
      {"recv of nothing", 33, {3, kBuf, 64}, 0, true,
       {{"res", s64(0)}, {"data", ""}, {"fd", s64(3)}, {"size", u32(64)}, {"tuple", in_tcp}}},
      {"recv failed", 33, {3, kBuf, 64}, -11, true,
       {{"res", s64(-11)}, {"data", ""}, {"fd", s64(3)}, {"size", u32(64)}, {"tuple", ""}}},
      {"recvfrom: source from the returned address", 35, {4, kBuf, 70000, 0, kAddr, kAddr + 0x100},
       20, true,
       {{"res", s64(20)}, {"data", d.substr(0, 20)}, {"tuple", udp_from_dns}, {"fd", s64(4)},
        {"size", u32(4464)}}},
      {"recvfrom on a connected socket: its peer wins", 35, {3, kBuf, 64, 0, kAddr, kAddr + 0x100},
       20, true,
       {{"res", s64(20)}, {"data", d.substr(0, 20)}, {"tuple", in_tcp}, {"fd", s64(3)},
        {"size", u32(64)}}},
      {"recvfrom, null source: the socket alone", 35, {4, kBuf, 64, 0, 0, kAddr + 0x100}, 20,
       true,
       {{"res", s64(20)}, {"data", d.substr(0, 20)}, {"tuple", udp_alone_in}, {"fd", s64(4)},
        {"size", u32(64)}}},
      {"recvfrom, no address returned", 35, {4, kBuf, 64, 0, kAddr, kAddr + 0x104}, 20, true,
       {{"res", s64(20)}, {"data", d.substr(0, 20)}, {"tuple", udp_alone_in}, {"fd", s64(4)},
        {"size", u32(64)}}},
      {"recvfrom of nothing", 35, {4, kBuf, 64, 0, kAddr, kAddr + 0x100}, 0, true,
       {{"res", s64(0)}, {"data", ""}, {"tuple", udp_from_dns}, {"fd", s64(4)},
        {"size", u32(64)}}},
      {"recvfrom failed", 35, {4, kBuf, 64, 0, kAddr, kAddr + 0x100}, -11, true,
       {{"res", s64(-11)}, {"data", ""}, {"tuple", ""}, {"fd", s64(4)}, {"size", u32(64)}}},
      {"recvfrom, unreadable address length: dropped", 35, {4, kBuf, 64, 0, kAddr, kUnmapped},
       20, false, {}},
  };
  // clang-format on
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    auto recs = run(k.code, k.args, k.ret);
    // An assertion and not an expectation, because the next line indexes recs[0] and must not run
    // when the record is absent.
    ASSERT_EQ(recs.size(), k.recorded ? 1u : 0u);
    if (k.recorded) expect_params(recs[0], k.want);
  }
}

TEST_F(NetFillers, SnapshotLengthOfSocketData) {
  poke(kAddr, sin4(ip4(192, 168, 1, 5), 53));
  // The request is 25 bytes long, so with 3000 more behind it the 3000 bytes of each call are all
  // readable. It is placed at 0x8000 to leave the pattern at kBuf intact: the sendto row sends
  // that pattern, so its longer snapshot can come only from port 53.
  poke(kBuf + 0x8000, "GET / HTTP/1.1\r\nHost: x\r\n"s + std::string(3000, 'h'));
  struct Case {
    const char* what;
    bool lookahead;
    uint32_t code;
    std::vector<uint64_t> args;
    int64_t ret;
    // Every row moves 3000 bytes, so the size kept shows which rule applied: 80 by default, 512
    // for the DNS port and 2000 for an HTTP request.
    size_t kept;
  };
  dpi_lookahead_init();  // as at module load
  const Case cases[] = {
      {"policy off", false, 29, {3, kBuf + 0x8000, 3000}, 3000, 80},
      {"HTTP request on a send", true, 29, {3, kBuf + 0x8000, 3000}, 3000, 2000},
      {"DNS port from sendto's address", true, 31, {4, kBuf, 3000, 0, kAddr, 16}, 3000, 512},
      {"recv of an HTTP request", true, 33, {3, kBuf + 0x8000, 3000}, 3000, 2000},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    (*c_)->settings.lookahead_snaplen = k.lookahead;
    // The setting is assigned anew for each row before the call, so no row depends on the one
    // before it. Just the size is compared, since the data at 0x8000 no longer matches data_.
    Rec r = one(k.code, k.args, k.ret);
    EXPECT_EQ(r["data"].size(), k.kept);
  }
}

TEST_F(NetFillers, SocketOptions) {
  poke(kAddr, le(1, 8) + le(500000, 8));  // 1.5 s as seconds and microseconds
  // The caller sees a positive error number, and the record carries it negated: 111 becomes -111
  // in the SO_ERROR row.
  poke(kAddr + 0x100, le(111, 4));        // SO_ERROR's value
  poke(kAddr + 0x200, le(0x1122334455667788ull, 8));
  // As a signed 32-bit word this is -2. The SO_RCVBUF row expects the same four bytes back,
  // unwidened.
  poke(kAddr + 0x300, le(0xfffffffe, 4));
  // getsockopt returns its length through a pointer, whereas setsockopt passes it by value. If
  // that pointer cannot be read, the record has length 0 and a value with no bytes after its type
  // byte.
  put_u32(kAddr + 0x400, 4);  // getsockopt's returned length
  put_u32(kAddr + 0x404, 8);
  // The same 16 bytes as at kAddr, so rows that copy an option as plain bytes expect a prefix of
  // it. The timeout rows expect nanoseconds instead: 1 * 1000000000 + 500000 * 1000 = 1500000000.
  const std::string tv = le(1, 8) + le(500000, 8);
  struct Case {
    const char* what;
    uint32_t code;
    std::vector<uint64_t> args;
    Expected want;
  };
  // Level and name are the record's codes, not the numbers of the call. Level 6 is recorded as 2
  // and level 41 as 0, and at level 1 option 66 becomes 20 and option 57 becomes 53. A name
  // without a code becomes 0, as do those of the other levels tested.
  auto head = [](uint8_t level, uint8_t optname) {
    return Expected{{"res", s64(0)}, {"fd", s64(3)}, {"level", u8(level)},
                    {"optname", u8(optname)}};
  };
  // Takes the list by value, so each row extends its own copy. The first byte of val tells a
  // reader how to take the rest: 0 plain bytes, 1 an error number, 2 a 32-bit word, 3 a 64-bit
  // value, 4 a timeout in nanoseconds.
  auto with = [](Expected e, const std::string& val, uint32_t optlen) {
    e.push_back({"val", val});
    e.push_back({"optlen", u32(optlen)});
    return e;
  };
  // clang-format off
  const Case cases[] = {
      {"SO_RCVTIMEO_NEW", 45, {3, 1, 66, kAddr, 16},
       with(head(1, 20), "\x04"s + le(1500000000, 8), 16)},
      {"SO_SNDTIMEO_OLD", 45, {3, 1, 21, kAddr, 16},
       with(head(1, 21), "\x04"s + le(1500000000, 8), 16)},
      {"IPPROTO_TCP: bytes", 45, {3, 6, 1, kAddr, 12},
       with(head(2, 0), "\x00"s + tv.substr(0, 12), 12)},
      {"other level", 45, {3, 41, 1, kAddr, 4}, with(head(0, 0), "\x00"s + tv.substr(0, 4), 4)},
      {"SO_TIMESTAMP: unknown name, bytes", 45, {3, 1, 29, kAddr, 4},
       with(head(1, 0), "\x00"s + tv.substr(0, 4), 4)},
      {"SO_RCVBUF: signed word", 45, {3, 1, 8, kAddr + 0x300, 4},
       with(head(1, 8), "\x02"s + u32(0xfffffffe), 4)},
      {"SO_COOKIE", 45, {3, 1, 57, kAddr + 0x200, 8},
       with(head(1, 53), "\x03"s + le(0x1122334455667788ull, 8), 8)},
      {"SO_MEMINFO", 45, {3, 1, 55, kAddr, 4}, with(head(1, 52), "\x00"s + tv.substr(0, 4), 4)},
      {"SO_PEERGROUPS", 45, {3, 1, 59, kAddr, 4},
       with(head(1, 51), "\x00"s + tv.substr(0, 4), 4)},
      {"option 68: bytes, unknown", 45, {3, 1, 68, kAddr, 4},
       with(head(1, 0), "\x00"s + tv.substr(0, 4), 4)},
      {"option 0: bytes", 45, {3, 1, 0, kAddr, 4},
       with(head(1, 0), "\x00"s + tv.substr(0, 4), 4)},
      {"unreadable word: 0", 45, {3, 1, 7, kUnmapped, 4}, with(head(1, 7), "\x02"s + u32(0), 4)},
      {"getsockopt SO_ERROR", 47, {3, 1, 4, kAddr + 0x100, kAddr + 0x400},
       with(head(1, 4), "\x01"s + s64(-111), 4)},
      {"getsockopt, length read back", 47, {3, 6, 2, kAddr, kAddr + 0x404},
       with(head(2, 0), "\x00"s + tv.substr(0, 8), 8)},
      {"getsockopt, unreadable length", 47, {3, 6, 2, kAddr, kUnmapped},
       with(head(2, 0), "\x00"s, 0)},
  };
  // clang-format on
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // The table has no return value or recorded flag because every call here succeeds with 0 and
    // must give exactly one record, even where the option's value cannot be read.
    expect_params(one(k.code, k.args, 0), k.want);
  }
}

TEST_F(NetFillers, AcceptQueue) {
  hosted::SocketSetup listening;
  listening.bound_addr = ip4(10, 0, 0, 2);
  listening.local_port = 8080;
  // 32 of 128 waiting connections is 32 * 100 / 128 = 25 percent, the queuepct that the rows on
  // descriptor 6 expect.
  listening.ack_backlog = 32;
  listening.max_ack_backlog = 128;
  hosted::fd_install_socket(task_.get(), 6, listening);
  hosted::SocketSetup no_max = listening;
  // A maximum of 0 cannot be divided by. The record must then show 0 percent and still give the
  // queue length of 32.
  no_max.max_ack_backlog = 0;
  hosted::fd_install_socket(task_.get(), 8, no_max);
  // The accepted socket, which the calls return as descriptor 7. It inherits the listener's 32 and
  // 128 by being a copy, yet accept on a regular file expects zeros: the queue figures come from
  // the descriptor in the arguments, and the tuple from the one returned.
  hosted::SocketSetup conn = listening;
  conn.peer_addr = ip4(10, 0, 0, 9);
  conn.peer_port = 51000;
  hosted::fd_install_socket(task_.get(), 7, conn);
  const std::string in = tuple4(ip4(10, 0, 0, 9), 51000, ip4(10, 0, 0, 2), 8080);
  struct Case {
    const char* what;
    uint32_t code;
    std::vector<uint64_t> args;
    int64_t ret;
    Expected want;
  };
  // clang-format off
  const Case cases[] = {
      {"accept", 247, {6, 0, 0}, 7,
       {{"fd", s64(7)}, {"tuple", in}, {"queuepct", u8(25)}, {"queuelen", u32(32)},
        {"queuemax", u32(128)}}},
      {"accept failed", 247, {6, 0, 0}, -11,
       {{"fd", s64(-11)}, {"tuple", ""}, {"queuepct", u8(0)}, {"queuelen", u32(0)},
        {"queuemax", u32(0)}}},
      {"accept, listener without a maximum", 247, {8, 0, 0}, 7,
       {{"fd", s64(7)}, {"tuple", in}, {"queuepct", u8(0)}, {"queuelen", u32(32)},
        {"queuemax", u32(0)}}},
      {"accept on a regular file", 247, {5, 0, 0}, 7,
       {{"fd", s64(7)}, {"tuple", in}, {"queuepct", u8(0)}, {"queuelen", u32(0)},
        {"queuemax", u32(0)}}},
      {"accept4 with flags", 389, {6, 0, 0, 0x80800}, 7,
       {{"fd", s64(7)}, {"tuple", in}, {"queuepct", u8(25)}, {"queuelen", u32(32)},
        {"queuemax", u32(128)}, {"flags", u32(0x1040)}}},
  };
  // clang-format on
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    expect_params(one(k.code, k.args, k.ret), k.want);
    // One reference belongs to the descriptor table. A higher count after a call would mean that a
    // socket looked up for the record was not given back, and the check runs after every row,
    // including the failed ones.
    EXPECT_EQ(hosted::socket_refs(task_.get(), 6), 1);
    EXPECT_EQ(hosted::socket_refs(task_.get(), 7), 1);
  }
}

TEST_F(NetFillers, Socketpair) {
  hosted::SocketSetup u;
  u.family = KERN_AF_UNIX;
  hosted::fd_install_socket(task_.get(), 10, u);
  hosted::fd_install_socket(task_.get(), 11, u);
  // Each socket now also holds a reference on the other, which is why the count checked for
  // descriptor 11 below is 2 and not 1.
  hosted::unix_connect_pair(task_.get(), 10, 11);
  // Hashed with the default kKey, which SetUp also installed for the records, so the expected
  // identities match those in the source and peer parameters.
  const uint64_t a = sock_hash(10), b = sock_hash(11);
  // Stands for the two descriptors that the kernel writes back on success. The failed row passes
  // the same readable address and still expects -1 for both, so after an error the memory is not
  // used.
  poke(kAddr, le(10, 4) + le(11, 4));
  poke(kAddr + 0x10, le(5, 4) + le(6, 4));  // fd1 is no socket
  struct Case {
    const char* what;
    std::vector<uint64_t> args;
    int64_t ret;
    bool recorded;
    Expected want;
  };
  // clang-format off
  const Case cases[] = {
      {"pair", {1, 0x80001, 0, kAddr}, 0, true,
       {{"res", s64(0)}, {"fd1", s64(10)}, {"fd2", s64(11)}, {"source", u64(a)},
        {"peer", u64(b)}, {"domain", u32(1)}, {"type", u32(0x80001)}, {"proto", u32(0)}}},
      {"failed", {1, 1, 0, kAddr}, -24, true,
       {{"res", s64(-24)}, {"fd1", s64(-1)}, {"fd2", s64(-1)}, {"source", u64(0)},
        {"peer", u64(0)}, {"domain", u32(1)}, {"type", u32(1)}, {"proto", u32(0)}}},
      {"domain is not converted", {0x12345, 1, 0, kAddr + 0x10}, -97, true,
       {{"res", s64(-97)}, {"fd1", s64(-1)}, {"fd2", s64(-1)}, {"source", u64(0)},
        {"peer", u64(0)}, {"domain", u32(0x12345)}, {"type", u32(1)}, {"proto", u32(0)}}},
      {"descriptors unreadable: dropped", {1, 1, 0, kUnmapped}, 0, false, {}},
      {"first descriptor no socket: dropped", {1, 1, 0, kAddr + 0x10}, 0, false, {}},
  };
  // clang-format on
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    auto recs = run(43, k.args, k.ret);
    // Two of the successful calls give no record, since without both descriptors there are no
    // identities to show. As above, the count has to hold before recs[0] is read.
    ASSERT_EQ(recs.size(), k.recorded ? 1u : 0u);
    if (k.recorded) expect_params(recs[0], k.want);
    EXPECT_EQ(hosted::socket_refs(task_.get(), 10), 1);
    // Its own and its peer's: the peer taken for the record was given back.
    EXPECT_EQ(hosted::sock_refs(task_.get(), 11), 2);
  }
}

// The socketpair record and the tuples of sends on either end show the same
// two identities, keyed hashes of the kernel objects, under any key.
TEST_F(NetFillers, UnixIdentitiesPairUp) {
  hosted::SocketSetup u;
  u.family = KERN_AF_UNIX;
  // Datagram sockets. The sends below pass a null address, so the identities in their tuples can
  // come only from the connected pair.
  u.type = 2;
  hosted::fd_install_socket(task_.get(), 10, u);
  hosted::fd_install_socket(task_.get(), 11, u);
  hosted::unix_connect_pair(task_.get(), 10, 11);
  poke(kAddr, le(10, 4) + le(11, 4));
  // Zero marks the first pass, when there is no earlier identity to compare with.
  uint64_t first_source = 0;
  for (const SipKey& key : {kKey, SipKey{1, 2}}) {
    SCOPED_TRACE(key.k0);
    // Has to change before the three calls, because the records are hashed as they are made. It
    // need not be restored afterwards: SetUp installs kKey again for each test.
    g_sock_id_key = key;
    sys_exit(c_->get(), 43, 0, {1, 2, 0, kAddr}, 0);
    sys_exit(c_->get(), 31, 0, {10, kBuf, 4, 0, 0, 0}, 4);
    sys_exit(c_->get(), 31, 0, {11, kBuf, 4, 0, 0, 0}, 4);
    auto recs = c_->drain();
    ASSERT_EQ(recs.size(), 3u);
    quorl::Event ev[3];
    quorl::DecodeError err;
    for (int i = 0; i < 3; i++) ASSERT_TRUE(quorl::decode_record(recs[i], &ev[i], &err)) << err.message;
    // Parameters 3 and 4 of the socketpair record are source and peer, after the result and the
    // two descriptors. In the two send records the tuple is parameter 4.
    const uint64_t source = ev[0].params[3].value.u64, peer = ev[0].params[4].value.u64;
    EXPECT_EQ(source, sock_hash(10, key));
    EXPECT_EQ(peer, sock_hash(11, key));
    // A record must not disclose where the kernel object lies, so the identity has to differ from
    // the bare address for both sockets.
    EXPECT_NE(source, raw_sk(10));
    EXPECT_NE(peer, raw_sk(11));
    // Outbound: the peer's identity first, the socket's own second.
    const quorl::ConnTuple& t0 = ev[1].params[4].value.tuple;
    const quorl::ConnTuple& t1 = ev[2].params[4].value.tuple;
    EXPECT_EQ(t0.src_id, peer);
    EXPECT_EQ(t0.dst_id, source);
    EXPECT_EQ(t1.src_id, source);
    EXPECT_EQ(t1.dst_id, peer);
    if (first_source != 0) {
      // The sockets are the same in both passes, so a changed identity shows that the key takes
      // part in the hash.
      EXPECT_NE(source, first_source);
    }
    first_source = source;
  }
}

TEST_F(NetFillers, MessageCalls) {
  const std::string d = data_;
  const std::string dns = sin4(ip4(192, 168, 1, 5), 53);
  poke(kAddr, dns);
  poke(kAddr + 0x100, "CTRL-DATA"s);
  // Three elements totalling 60 bytes, which is below the 80-byte limit, so sends expect all of
  // it. A receive that returns 15 spans two elements, 10 bytes of the first and 5 of the second,
  // and its size is 15 and not the 60 available.
  put_vec(kVec, {10, 20, 30});
  put_msg(kMsg, kAddr, 16, kVec, 3, 0, 0);                       // named
  put_msg(kMsg + 0x100, 0, 0, kVec, 3, kAddr + 0x100, 9);        // no name, control
  put_msg(kMsg + 0x200, kAddr, 16, kUnmapped, 3, 0, 0);          // unreadable vector
  put_msg(kMsg + 0x300, kAddr, 200, kVec, 3, 0, 0);              // name too long
  const std::string udp_to_dns = tuple4(ip4(192, 168, 0, 7), 5353, ip4(192, 168, 1, 5), 53);
  const std::string udp_from_dns = tuple4(ip4(192, 168, 1, 5), 53, ip4(192, 168, 0, 7), 5353);
  // Used both for a message without a name and for one whose name length, 200, is too long to
  // accept: in either case the socket's own end is still recorded.
  const std::string udp_alone = tuple4(ip4(192, 168, 0, 7), 5353, ip4(0, 0, 0, 0), 0);
  const std::string udp_alone_in = tuple4(ip4(0, 0, 0, 0), 0, ip4(192, 168, 0, 7), 5353);
  // An unreadable header is treated differently by direction: sendmsg still gives a record, with
  // size empty and not zero, while recvmsg gives none. An unreadable vector drops the record in
  // both.
  struct Case {
    const char* what;
    uint32_t code;
    std::vector<uint64_t> args;
    int64_t ret;
    bool recorded;
    Expected want;
  };
  // clang-format off
  const Case cases[] = {
      {"sendmsg to a name", 49, {4, kMsg, 0}, 60, true,
       {{"res", s64(60)}, {"data", d.substr(0, 60)}, {"fd", s64(4)}, {"size", u32(60)},
        {"tuple", udp_to_dns}}},
      {"sendmsg without a name", 49, {4, kMsg + 0x100, 0}, 60, true,
       {{"res", s64(60)}, {"data", d.substr(0, 60)}, {"fd", s64(4)}, {"size", u32(60)},
        {"tuple", udp_alone}}},
      {"sendmsg, name too long", 49, {4, kMsg + 0x300, 0}, 60, true,
       {{"res", s64(60)}, {"data", d.substr(0, 60)}, {"fd", s64(4)}, {"size", u32(60)},
        {"tuple", udp_alone}}},
      {"sendmsg failed", 49, {4, kMsg, 0}, -32, true,
       {{"res", s64(-32)}, {"data", d.substr(0, 60)}, {"fd", s64(4)}, {"size", u32(60)},
        {"tuple", ""}}},
      {"sendmsg, unreadable header: empty", 49, {4, kUnmapped, 0}, 60, true,
       {{"res", s64(60)}, {"data", ""}, {"fd", s64(4)}, {"size", ""}, {"tuple", ""}}},
      {"sendmsg, unreadable vector: dropped", 49, {4, kMsg + 0x200, 0}, 60, false, {}},
      {"recvmsg from a name", 53, {4, kMsg, 0}, 15, true,
       {{"res", s64(15)}, {"size", u32(15)}, {"data", d.substr(0, 15)}, {"tuple", udp_from_dns},
        {"msgcontrol", ""}, {"fd", s64(4)}}},
      {"recvmsg with control data", 53, {4, kMsg + 0x100, 0}, 15, true,
       {{"res", s64(15)}, {"size", u32(15)}, {"data", d.substr(0, 15)}, {"tuple", udp_alone_in},
        {"msgcontrol", "CTRL-DATA"}, {"fd", s64(4)}}},
      {"recvmsg failed", 53, {4, kMsg, 0}, -11, true,
       {{"res", s64(-11)}, {"size", u32(0)}, {"data", ""}, {"tuple", ""}, {"msgcontrol", ""},
        {"fd", s64(4)}}},
      {"recvmsg, unreadable header: dropped", 53, {4, kUnmapped, 0}, 15, false, {}},
      {"recvmsg, unreadable vector: dropped", 53, {4, kMsg + 0x200, 0}, 15, false, {}},
  };
  // clang-format on
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    auto recs = run(k.code, k.args, k.ret);
    ASSERT_EQ(recs.size(), k.recorded ? 1u : 0u);
    if (k.recorded) expect_params(recs[0], k.want);
  }
}

// Encodings the way a reader decodes them.
TEST_F(NetFillers, DecodedEncodings) {
  poke(kAddr, sin4(ip4(10, 0, 0, 1), 80));
  sys_exit(c_->get(), 23, 0, {3, kAddr, 16}, 0);
  hosted::SocketSetup u;
  u.family = KERN_AF_UNIX;
  // Only descriptor 10 has a path. Since the send below goes out on 11, the path expected in its
  // tuple must be taken from the peer.
  u.unix_bound = true;
  u.unix_path = "/run/a.sock";
  hosted::fd_install_socket(task_.get(), 10, u);
  hosted::fd_install_socket(task_.get(), 11, hosted::SocketSetup{.family = KERN_AF_UNIX});
  hosted::unix_connect_pair(task_.get(), 10, 11);
  sys_exit(c_->get(), 29, 0, {11, kBuf, 4}, 4);
  // Both calls were made before this, so the ring returns their records in call order: the connect
  // first, then the send.
  auto recs = c_->drain();
  ASSERT_EQ(recs.size(), 2u);

  quorl::Event ev;
  quorl::DecodeError err;
  ASSERT_TRUE(quorl::decode_record(recs[0], &ev, &err)) << err.message;
  // A reference into ev, as is the address taken further down. All checks on the connect record
  // therefore have to come before ev is filled again from the second one.
  const quorl::ConnTuple& t = ev.params[1].value.tuple;
  EXPECT_EQ(ev.params[1].value.kind, quorl::ValueKind::Tuple);
  EXPECT_EQ(t.family, quorl::kFamilyInet);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(t.saddr), 4), ip4(192, 168, 0, 7));
  // The decoder gives ports as plain numbers, while the addresses stay as bytes in network order
  // and are compared through a string of 4.
  EXPECT_EQ(t.sport, 40000);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(t.daddr), 4), ip4(10, 0, 0, 1));
  EXPECT_EQ(t.dport, 80);
  const quorl::SockAddr& a = ev.params[3].value.sockaddr;
  EXPECT_EQ(ev.params[3].value.kind, quorl::ValueKind::SockAddr);
  EXPECT_EQ(a.family, quorl::kFamilyInet);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(a.addr), 4), ip4(10, 0, 0, 1));
  EXPECT_EQ(a.port, 80);

  // Reuses ev, so from here on the earlier references show the send's values.
  ASSERT_TRUE(quorl::decode_record(recs[1], &ev, &err)) << err.message;
  const quorl::ConnTuple& ut = ev.params[4].value.tuple;
  EXPECT_EQ(ut.family, quorl::kFamilyUnix);
  // The sender is descriptor 11, and an outbound tuple names the peer first, so the source
  // identity is that of 10.
  EXPECT_EQ(ut.src_id, sock_hash(10));
  EXPECT_EQ(ut.dst_id, sock_hash(11));
  EXPECT_EQ(ut.path, "/run/a.sock");
}

// The multiple-message calls through the exit probe, attached as at load.
class MultipleMessages : public NetFillers {
 protected:
  void SetUp() override {
    NetFillers::SetUp();
    // Created after the base class has prepared the task, and released before it in TearDown. The
    // records of these tests arrive at the consumer linked here and are drained from linked_, not
    // from c_.
    capture_ = std::make_unique<testing_support::ModuleCapture>();
    linked_ = &capture_->link(0, 0x1ff);

    // Three messages: 10, 20 and 30 bytes; the first two to a name.
    poke(kAddr, sin4(ip4(192, 168, 1, 5), 53));
    poke(kAddr + 0x10, sin4(ip4(192, 168, 1, 6), 54));
    poke(kAddr + 0x100, "CTRL"s);
    put_vec(kVec, {10});
    // The vectors are 16 bytes apart and each holds one element. The offsets 0, 10 and 30 continue
    // the data, so the second message is data_.substr(10, 20) and the third data_.substr(30, 30).
    put_vec(kVec + 0x10, {20}, 10);
    put_vec(kVec + 0x20, {30}, 30);
    put_msg(kMsg, kAddr, 16, kVec, 1, 0, 0, 10);
    put_msg(kMsg + 64, kAddr + 0x10, 16, kVec + 0x10, 1, kAddr + 0x100, 4, 20);
    // The entries are 64 bytes apart, the size put_msg writes. This last one has no name, and its
    // records expect an empty tuple.
    put_msg(kMsg + 128, 0, 0, kVec + 0x20, 1, 0, 0, 30);
  }
  void TearDown() override {
    // Goes first so that the capture is gone before the base class takes down the rest. linked_ is
    // a plain pointer obtained from it and must not be used after this.
    capture_.reset();
    NetFillers::TearDown();
  }
  std::unique_ptr<testing_support::ModuleCapture> capture_;
  testing_support::TestConsumer* linked_ = nullptr;
};

TEST_F(MultipleMessages, OneRecordPerMessage) {
  const std::string d = data_;
  const std::string to5 = tuple4(ip4(192, 168, 0, 7), 5353, ip4(192, 168, 1, 5), 53);
  const std::string to6 = tuple4(ip4(192, 168, 0, 7), 5353, ip4(192, 168, 1, 6), 54);
  const std::string from5 = tuple4(ip4(192, 168, 1, 5), 53, ip4(192, 168, 0, 7), 5353);
  const std::string from6 = tuple4(ip4(192, 168, 1, 6), 54, ip4(192, 168, 0, 7), 5353);
  struct Case {
    const char* what;
    // A system call number and not an event code, because these calls enter through the probe: 269
    // must give records of type 51 and 243 records of type 55.
    long nr;
    uint64_t vec;
    int64_t ret;
    // One list per record, so its size is also the expected count: 3 for three messages sent, 1
    // when only the first of three went out, 1 for a failed call and 0 for a dropped one.
    std::vector<Expected> want;
  };
  // clang-format off
  const Case cases[] = {
      {"sendmmsg of 3", 269, kMsg, 3,
       {{{"res", s64(10)}, {"fd", s64(4)}, {"size", u32(10)}, {"data", d.substr(0, 10)},
         {"tuple", to5}},
        {{"res", s64(20)}, {"fd", s64(4)}, {"size", u32(20)}, {"data", d.substr(10, 20)},
         {"tuple", to6}},
        {{"res", s64(30)}, {"fd", s64(4)}, {"size", u32(30)}, {"data", d.substr(30, 30)},
         {"tuple", ""}}}},
      {"sendmmsg of 1 of 3", 269, kMsg, 1,
       {{{"res", s64(10)}, {"fd", s64(4)}, {"size", u32(10)}, {"data", d.substr(0, 10)},
         {"tuple", to5}}}},
      {"sendmmsg failed", 269, kMsg, -9,
       {{{"res", s64(-9)}, {"fd", s64(4)}, {"size", u32(0)}, {"data", ""}, {"tuple", ""}}}},
      {"sendmmsg, unreadable array: empty", 269, kUnmapped, 2,
       {{{"res", s64(2)}, {"fd", s64(4)}, {"size", u32(0)}, {"data", ""}, {"tuple", ""}},
        {{"res", s64(2)}, {"fd", s64(4)}, {"size", u32(0)}, {"data", ""}, {"tuple", ""}}}},
      {"recvmmsg of 2", 243, kMsg + 64, 2,
       {{{"res", s64(20)}, {"fd", s64(4)}, {"size", u32(20)}, {"data", d.substr(10, 20)},
         {"tuple", from6}, {"msgcontrol", "CTRL"}},
        {{"res", s64(30)}, {"fd", s64(4)}, {"size", u32(30)}, {"data", d.substr(30, 30)},
         {"tuple", ""}, {"msgcontrol", ""}}}},
      {"recvmmsg failed", 243, kMsg, -11,
       {{{"res", s64(-11)}, {"fd", s64(4)}, {"size", u32(0)}, {"data", ""}, {"tuple", ""},
         {"msgcontrol", ""}}}},
      {"recvmmsg, unreadable array: dropped", 243, kUnmapped, 2, {}},
  };
  // clang-format on
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // The array length is 3 in each row, and the return value decides how many entries count. In a
    // record res is the byte count of its message, 10, 20 or 30, unless the call failed or the
    // array was unreadable, when it is the call's own return value.
    hosted::syscall(k.nr, {4, k.vec, 3}, k.ret);
    auto recs = drain(*linked_);
    ASSERT_EQ(recs.size(), k.want.size());
    for (size_t i = 0; i < recs.size(); i++) {
      // Adds the record's index to a failure message, since one call can give several records with
      // the same parameters.
      SCOPED_TRACE(i);
      EXPECT_EQ(recs[i].type, k.nr == 269 ? 51 : 55);
      expect_params(recs[i], k.want[i]);
    }
  }
}

// The probe repeats the filler per message: each gathers what its record
// keeps (the 80-byte snapshot), not all that the message offers.
TEST_F(MultipleMessages, EachMessageGathersOnlyWhatItsRecordKeeps) {
  // 4000 elements of one byte take 64000 bytes, which fits the 65536 mapped at kVec, and 1024
  // entries of 64 bytes fill the region at kMsg exactly. Raising either number needs a larger
  // mapping in SetUp.
  put_vec(kVec, std::vector<uint64_t>(4000, 1));
  for (uint64_t i = 0; i < 1024; i++) put_msg(kMsg + 64 * i, 0, 0, kVec, 4000, 0, 0, 4000);
  // The counter runs on from the set-up and earlier reads, so only the difference across the call
  // is meaningful. Reading every element would take about 4000 copies per message, against the 82
  // allowed below.
  const uint64_t before = task_->mm->copies_from();
  hosted::syscall(269, {4, kMsg, 1024}, 1024);
  const uint64_t copies = task_->mm->copies_from() - before;
  auto recs = drain(*linked_);
  ASSERT_EQ(recs.size(), 1024u);
  for (const Rec& r : recs) {
    // The size still reports all 4000 bytes offered, although only the first 80 were gathered, so
    // stopping early must not alter it.
    EXPECT_EQ(r["size"], u32(4000));
    EXPECT_EQ(r["data"], data_.substr(0, 80));
  }
  // Per message: its entry, its vector, one copy per element kept.
  EXPECT_LE(copies, 1024u * (2 + 80));
}

}  // namespace
