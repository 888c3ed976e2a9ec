// Socket addresses and tuples, byte by byte: what a caller's address
// becomes, and the tuple built from a socket's own ends, a caller's
// address, or both, in either direction.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kernel/hosted/files.h"
#include "kernel/hosted/process.h"
#include "kernel/hosted/socket.h"
#include "ppm_events/socket_encoding.h"

using namespace std::string_literals;

namespace {

constexpr uint64_t kAddr = 0x10000000;  // a caller's address structure
// SetUp maps one page of 4096 bytes at kAddr, so this address lies outside it and a copy from here
// has to fail.
constexpr uint64_t kUnmapped = 0x50000000;
constexpr SipKey kKey = {0x0123456789abcdefull, 0xfedcba9876543210ull};

// Low byte first, as tuples carry ports: 40000 is 0x9c40 and becomes 40 9c. The braces build a
// string of exactly two bytes, so a zero byte is kept.
std::string le16(uint16_t v) { return {char(v & 0xff), char(v >> 8)}; }
// High byte first, as a socket address structure carries its port: 80 becomes 00 50.
std::string be16(uint16_t v) { return {char(v >> 8), char(v & 0xff)}; }
std::string le64(uint64_t v) {
  std::string s;
  for (int i = 0; i < 8; i++) s.push_back(char(uint8_t(v >> (8 * i))));
  return s;
}
std::string ip4(int a, int b, int c, int d) { return {char(a), char(b), char(c), char(d)}; }
// 2001:db8::<last>
std::string ip6(uint8_t last) {
  std::string s(16, '\0');
  s[0] = 0x20, s[1] = 0x01, s[2] = 0x0d, s[3] = char(0xb8), s[15] = char(last);
  return s;
}

// A caller's address structure, zero-padded to 128 bytes.
std::string sin4(const std::string& addr, uint16_t port) {
  return le16(KERN_AF_INET) + be16(port) + addr;
}
std::string sin6(const std::string& addr, uint16_t port) {
  // The four zero bytes are the flow information, which puts the address at offset 8. The scope id
  // after it is left to the zero padding of Buf.
  return le16(KERN_AF_INET6) + be16(port) + "\0\0\0\0"s + addr;
}
// Nothing is appended to the path: a NUL before or after it is there only if the caller wrote it
// in an ""s literal.
std::string sun(const std::string& path) { return le16(KERN_AF_UNIX) + path; }

// Holds an address in a full-size buffer. The copy is clipped to the array and the rest stays
// zero, so an empty string reads as address family 0.
struct Buf {
  uint8_t b[SOCK_ADDR_STORAGE] = {};
  explicit Buf(const std::string& s = "") { memcpy(b, s.data(), std::min(s.size(), sizeof b)); }
};

// Takes the length explicitly because records contain NUL bytes, at which a C-string conversion
// would stop.
std::string str(const uint8_t* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

// Gives each test a fresh hosted kernel with one task on CPU 0. The calls under test take a
// descriptor but no task, so the scope has to be in place before they run.
class SocketEncoding : public ::testing::Test {
 protected:
  void SetUp() override {
    hosted::reset();
    hosted::process_reset();
    task_ = hosted::TaskBuilder(900).comm("srv").build();
    scope_ = std::make_unique<hosted::CpuScope>(0, task_.get());
    task_->mm->map(kAddr, 4096);
    // The key is a global that UnixIdentitiesFollowTheKey changes and leaves changed. Setting it
    // here keeps the expected identities independent of test order.
    g_sock_id_key = kKey;
  }
  // The number that identities are hashed from. Tests use it to show that a record does not hold
  // the address itself, and to hash under a key other than kKey.
  uint64_t raw(int fd) { return uint64_t(uintptr_t(hosted::socket_sk(task_.get(), fd))); }
  // The identity records carry: the keyed hash of the kernel address.
  uint64_t id(int fd) { return siphash24_u64(kKey, raw(fd)); }
  // Builds one tuple and returns exactly the bytes the call reports, so "" means no tuple. A null
  // caller is passed on as a null pointer, which is a different input from a zeroed address.
  std::string tuple(int fd, const std::string* caller, uint32_t ulen, bool use, bool inbound) {
    Buf k(caller ? *caller : "");
    uint8_t out[512];
    // A byte that is counted in the length but not written shows up as 0xee instead of passing for
    // a zero.
    memset(out, 0xee, sizeof out);
    uint16_t n = fd_to_socktuple(fd, caller ? k.b : nullptr, ulen, use, inbound, out);
    return str(out, n);
  }
  std::unique_ptr<kern_task> task_;
  std::unique_ptr<hosted::CpuScope> scope_;
};

// A packed address is a family byte followed by the address and port, or by a Unix path with its
// NUL. The port changes byte order on the way: 443 is 01 bb in the structure and bb 01 in the
// record.
TEST_F(SocketEncoding, PackedAddresses) {
  struct Case {
    const char* what;
    std::string kaddr;
    // Counts the two family bytes. "/tmp/sock" with length 6 therefore leaves four path bytes, and
    // "/tmp" is recorded with a NUL added.
    uint32_t ulen;
    std::string want;
  };
  // Longer than the 108 bytes of a Unix path field. A path keeps 107 bytes and gains a NUL; an
  // abstract name loses one more to its leading NUL, which is not recorded, so 106 remain.
  const std::string long_path(120, 'p');
  // clang-format off
  const Case cases[] = {
      {"IPv4", sin4(ip4(10, 0, 0, 1), 80), 16, "\x02"s + ip4(10, 0, 0, 1) + "\x50\x00"s},
      {"IPv6", sin6(ip6(1), 443), 28, "\x0a"s + ip6(1) + "\xbb\x01"s},
      {"Unix path", sun("/tmp/s\0"s), 9, "\x01/tmp/s\0"s},
      {"Unix abstract name", sun("\0foo"s), 6, "\x01" "foo\0"s},
      {"Unix abstract name cut at the length", sun("\0foo"s), 5, "\x01" "fo\0"s},
      {"Unix path cut at the length", sun("/tmp/sock"), 6, "\x01/tmp\0"s},
      {"Unix empty path", sun(""), 2, "\x01\0"s},
      {"Unix path of 120: 107 kept", sun(long_path), 128,
       "\x01"s + long_path.substr(0, 107) + "\0"s},
      {"Unix abstract name of 120: 106 kept", sun("\0"s + long_path), 128,
       "\x01"s + long_path.substr(0, 106) + "\0"s},
      {"netlink: not recorded", le16(16) + "\0\0\0\0\0\0"s, 12, ""},
      {"unspecified family", "", 16, ""},
  };
  // clang-format on
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Buf in(k.kaddr);
    uint8_t out[256];
    uint16_t n = pack_addr(in.b, k.ulen, out);
    EXPECT_EQ(str(out, n), k.want);
  }
}

// Checks the length limits and the result codes. 128 is the largest length accepted, and a refused
// or zero length must leave the destination alone.
TEST_F(SocketEncoding, CopyingCallerAddresses) {
  const std::string a = sin4(ip4(10, 0, 0, 1), 80);
  task_->mm->poke(kAddr, a.data(), a.size());
  struct Case {
    const char* what;
    uint64_t uaddr;
    uint32_t ulen;
    // Zero or a negative errno: -22 is EINVAL, for the length, and -14 is EFAULT, for the
    // unreadable address.
    int want;
    bool copied;
  };
  const Case cases[] = {
      {"16 bytes", kAddr, 16, 0, true},
      {"length 0 copies nothing", kAddr, 0, 0, false},
      {"length 200 refused", kAddr, 200, -22, false},
      {"length 128 accepted", kAddr, 128, 0, true},
      {"unreadable", kUnmapped, 16, -14, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    uint8_t kaddr[SOCK_ADDR_STORAGE];
    // A known fill makes an untouched buffer recognisable afterwards.
    memset(kaddr, 0xaa, sizeof kaddr);
    EXPECT_EQ(addr_to_kernel(k.uaddr, k.ulen, kaddr), k.want);
    if (k.copied) {
      EXPECT_EQ(str(kaddr, a.size()), a);
    } else if (k.want != -14) {
      // Reached for lengths 0 and 200. After -14 neither branch runs, so the test promises nothing
      // about the buffer when the read itself fails.
      EXPECT_EQ(str(kaddr, 8), std::string(8, '\xaa'));
    }
  }
}

// A tuple is the family byte, then source address and port, then destination address and port: 13
// bytes for IPv4, 37 for IPv6. The socket's own end is the source when outbound and the
// destination when inbound.
TEST_F(SocketEncoding, InetTuples) {
  hosted::SocketSetup connecting;  // bound to 0.0.0.0:0, source chosen by connect
  connecting.local_port = 40000;
  connecting.src_addr = ip4(192, 168, 0, 7);
  connecting.peer_port = 80;
  connecting.peer_addr = ip4(10, 0, 0, 1);
  hosted::fd_install_socket(task_.get(), 3, connecting);

  hosted::SocketSetup accepted;
  accepted.bound_addr = ip4(10, 0, 0, 2);
  accepted.src_addr = ip4(10, 9, 9, 9);  // the bound address wins over it
  accepted.local_port = 8080;
  accepted.peer_addr = ip4(10, 0, 0, 9);
  accepted.peer_port = 51000;
  hosted::fd_install_socket(task_.get(), 4, accepted);

  // With no peer set, the remote end can come only from the caller's address.
  hosted::SocketSetup udp;  // unconnected
  udp.type = 2;
  udp.bound_addr = ip4(192, 168, 1, 1);
  udp.local_port = 5353;
  hosted::fd_install_socket(task_.get(), 5, udp);

  hosted::SocketSetup v6;
  v6.family = KERN_AF_INET6;
  v6.src_addr = ip6(7);  // bound to the wildcard
  v6.local_port = 40001;
  v6.peer_addr = ip6(1);
  v6.peer_port = 443;
  hosted::fd_install_socket(task_.get(), 6, v6);

  // Keeps the source address ip6(7) from v6, so finding ip6(9) in the tuple shows that the bound
  // address is preferred.
  hosted::SocketSetup v6_bound = v6;
  v6_bound.bound_addr = ip6(9);
  hosted::fd_install_socket(task_.get(), 7, v6_bound);

  const std::string to_http = sin4(ip4(10, 0, 0, 1), 80);
  // Differs from the peers of sockets 3 and 4, so a tuple that took the caller's address by
  // mistake would not match.
  const std::string dns = sin4(ip4(192, 168, 1, 5), 53);
  const std::string v6_caller = sin6(ip6(5), 53);
  struct Case {
    const char* what;
    int fd;
    // Null for no caller address; the loop then also passes length 0 and tells the call not to use
    // one.
    const std::string* caller;
    bool inbound;
    std::string want;
  };
  // clang-format off
  const Case cases[] = {
      {"connect: local source, caller destination", 3, &to_http, false,
       "\x02"s + ip4(192, 168, 0, 7) + le16(40000) + ip4(10, 0, 0, 1) + "\x50\x00"s},
      {"outbound from the socket alone", 3, nullptr, false,
       "\x02"s + ip4(192, 168, 0, 7) + le16(40000) + ip4(10, 0, 0, 1) + le16(80)},
      {"accept: client source, listening destination", 4, nullptr, true,
       "\x02"s + ip4(10, 0, 0, 9) + le16(51000) + ip4(10, 0, 0, 2) + le16(8080)},
      {"recvfrom unconnected: caller source", 5, &dns, true,
       "\x02"s + ip4(192, 168, 1, 5) + le16(53) + ip4(192, 168, 1, 1) + le16(5353)},
      {"recvfrom connected: the socket's peer wins", 4, &dns, true,
       "\x02"s + ip4(10, 0, 0, 9) + le16(51000) + ip4(10, 0, 0, 2) + le16(8080)},
      {"IPv6 outbound, wildcard bind: source address", 6, nullptr, false,
       "\x0a"s + ip6(7) + le16(40001) + ip6(1) + le16(443)},
      {"IPv6 inbound, bound address", 7, nullptr, true,
       "\x0a"s + ip6(1) + le16(443) + ip6(9) + le16(40001)},
      {"IPv6 outbound to a caller address", 7, &v6_caller, false,
       "\x0a"s + ip6(9) + le16(40001) + ip6(5) + le16(53)},
  };
  // clang-format on
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(tuple(k.fd, k.caller, k.caller ? 16 : 0, k.caller != nullptr, k.inbound), k.want);
    // The descriptor's own reference is the only one left, so the lookup made for the tuple was
    // released.
    EXPECT_EQ(hosted::socket_refs(task_.get(), k.fd), 1);
  }
  // A caller address not to be used leaves the socket's peer in place.
  EXPECT_EQ(tuple(3, &dns, 16, false, false),
            "\x02"s + ip4(192, 168, 0, 7) + le16(40000) + ip4(10, 0, 0, 1) + le16(80));
}

// A Unix tuple is the family byte, two 8-byte identities and a path ending in NUL. The receiving
// socket's identity comes first in both directions, so the two ends of a connection describe it
// alike.
TEST_F(SocketEncoding, UnixTuples) {
  hosted::SocketSetup listening;
  listening.family = KERN_AF_UNIX;
  listening.unix_bound = true;
  listening.unix_path = "/run/a.sock";
  hosted::SocketSetup client;
  client.family = KERN_AF_UNIX;
  hosted::fd_install_socket(task_.get(), 3, listening);
  hosted::fd_install_socket(task_.get(), 4, client);
  // Makes each socket the other's peer, which is why both are expected to have two references
  // below.
  hosted::unix_connect_pair(task_.get(), 3, 4);

  hosted::SocketSetup lone = client;  // no path, no peer
  hosted::fd_install_socket(task_.get(), 5, lone);
  hosted::SocketSetup abstract = listening;
  abstract.unix_path = "\0foo"s;
  hosted::fd_install_socket(task_.get(), 6, abstract);

  // Taken after the sockets are installed, since an identity depends on where the socket was
  // allocated.
  const uint64_t a = id(3), b = id(4), c = id(5), d = id(6);
  // Zero stands for a missing peer in a tuple, so a real socket must not hash to it here.
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  ASSERT_NE(a, raw(3));
  const std::string tmp_s = sun("/tmp/s\0"s);
  struct Case {
    const char* what;
    int fd;
    const std::string* caller;
    uint32_t ulen;
    bool inbound;
    std::string want;
  };
  // clang-format off
  const Case cases[] = {
      {"outbound: peer first, path of the remote end", 4, nullptr, 0, false,
       "\x01"s + le64(a) + le64(b) + "/run/a.sock\0"s},
      {"inbound: own first, path of the local end", 3, nullptr, 0, true,
       "\x01"s + le64(a) + le64(b) + "/run/a.sock\0"s},
      {"inbound on the unbound end: empty path", 4, nullptr, 0, true,
       "\x01"s + le64(b) + le64(a) + "\0"s},
      {"outbound, no path anywhere: the caller's", 5, &tmp_s, 9, false,
       "\x01"s + le64(0) + le64(c) + "/tmp/s\0"s},
      {"inbound, no path: the caller's is not taken", 5, &tmp_s, 9, true,
       "\x01"s + le64(c) + le64(0) + "\0"s},
      {"abstract name without its NUL", 6, nullptr, 0, true,
       "\x01"s + le64(d) + le64(0) + "foo\0"s},
      {"the socket's path wins over the caller's", 4, &tmp_s, 9, false,
       "\x01"s + le64(a) + le64(b) + "/run/a.sock\0"s},
  };
  // clang-format on
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(tuple(k.fd, k.caller, k.ulen, k.caller != nullptr, k.inbound), k.want);
    EXPECT_EQ(hosted::socket_refs(task_.get(), k.fd), 1);
    // Each socket's own, and the reference its peer holds: the peer taken
    // for the tuple was given back.
    EXPECT_EQ(hosted::sock_refs(task_.get(), 3), 2);
    EXPECT_EQ(hosted::sock_refs(task_.get(), 4), 2);
  }
  // 1 family byte, 16 bytes of identities and the 7 bytes of "/tmp/s" with its NUL make 24.
  EXPECT_EQ(tuple(5, &tmp_s, 9, true, false).size(), 24u);
  EXPECT_EQ(hosted::sock_faults(), std::vector<std::string>{});
}

// The identity is the keyed hash of the socket's address and nothing else:
// another key gives other identities, the ends still pair up.
TEST_F(SocketEncoding, UnixIdentitiesFollowTheKey) {
  hosted::SocketSetup u;
  u.family = KERN_AF_UNIX;
  hosted::fd_install_socket(task_.get(), 3, u);
  hosted::fd_install_socket(task_.get(), 4, u);
  hosted::unix_connect_pair(task_.get(), 3, 4);
  const std::string with_key = tuple(3, nullptr, 0, false, true);
  EXPECT_EQ(with_key, "\x01"s + le64(id(3)) + le64(id(4)) + "\0"s);
  // Bytes 1 to 8 are the first identity, just after the family byte.
  EXPECT_NE(with_key.substr(1, 8), le64(raw(3)));

  // One flipped bit is enough to change the identities. The fixture's id() still hashes with kKey,
  // so the expected values below are computed directly from the new key.
  g_sock_id_key = {kKey.k0 ^ 1, kKey.k1};
  const std::string other = tuple(3, nullptr, 0, false, true);
  const std::string back = tuple(4, nullptr, 0, false, false);
  EXPECT_EQ(other, "\x01"s + le64(siphash24_u64(g_sock_id_key, raw(3))) +
                       le64(siphash24_u64(g_sock_id_key, raw(4))) + "\0"s);
  EXPECT_NE(other, with_key);
  // Outbound on the other end: the same two identities, same order.
  EXPECT_EQ(back, other);
  EXPECT_EQ(sock_id(nullptr), 0u);
}

// A datagram socket's peer is connected elsewhere and closed while the
// probe copies its address: the reference taken keeps the peer allocated
// until the copy is done, and the record names the peer it read.
TEST_F(SocketEncoding, PeerReplacedDuringTheAddressCopy) {
  // The sender has no path of its own, so a path in the result can only be its peer's.
  hosted::SocketSetup sender;
  sender.family = KERN_AF_UNIX;
  sender.type = 2;  // SOCK_DGRAM
  hosted::SocketSetup bound = sender;
  bound.unix_bound = true;
  // What reads the peer's address: the outbound tuple and the peer's name.
  struct Case {
    const char* what;
    bool tuple;
  };
  const Case cases[] = {{"outbound tuple", true}, {"peer name", false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // Each pass installs new sockets on the same descriptors, because the previous one closed 4
    // and reconnected 3.
    hosted::fd_install_socket(task_.get(), 3, sender);
    bound.unix_path = "/run/old";
    hosted::fd_install_socket(task_.get(), 4, bound);
    bound.unix_path = "/run/new";
    hosted::fd_install_socket(task_.get(), 5, bound);
    hosted::unix_connect(task_.get(), 3, 4);
    // Kept only to recognise the socket in the hook and to ask at the end whether it was freed; it
    // holds no reference.
    const kern_sock* old_peer = hosted::socket_sk(task_.get(), 4);
    // Both identities are taken before the race, since descriptor 4 is closed during it and could
    // not be looked up afterwards.
    const uint64_t old_id = id(4), self = id(3);
    bool raced = false;
    hosted::set_unix_addr_hook([&](const kern_sock* sk) {
      // Acts once, and only for the old peer. The flag is set before the sockets are changed, so
      // an address read caused by those changes would not start the race again.
      if (sk != old_peer || raced) return;
      raced = true;
      // Another thread connects the socket elsewhere and closes the peer.
      hosted::unix_connect(task_.get(), 3, 5);
      // Reconnecting the sender took away its hold on the old peer and this takes away the
      // descriptor's, which leaves the reference of the call in progress.
      hosted::fd_close(task_.get(), 4);
    });
    std::string got;
    if (k.tuple) {
      got = tuple(3, nullptr, 0, false, false);
    } else {
      kern_socket* sock = kern_sockfd_lookup(3);
      ASSERT_NE(sock, nullptr);
      uint8_t out[SOCK_ADDR_STORAGE] = {};
      EXPECT_EQ(sock_getname(sock, out, 1), 0);
      kern_sockfd_put(sock);
      // 2 family bytes, 8 for "/run/old" and its NUL make 11.
      got = str(out, 11);
    }
    // The hook refers to locals of this pass, so it is removed before they go out of scope.
    hosted::set_unix_addr_hook(nullptr);
    // Without this, a hook that never ran would leave the old path in place and the comparison
    // below would prove nothing.
    ASSERT_TRUE(raced);
    EXPECT_EQ(got, k.tuple ? "\x01"s + le64(old_id) + le64(self) + "/run/old\0"s
                           : sun("/run/old\0"s));
    EXPECT_EQ(hosted::sock_faults(), std::vector<std::string>{});
    // Gone with the probe's reference; the new peer is held by its
    // descriptor and by the sender.
    EXPECT_TRUE(hosted::sock_freed(old_peer));
    EXPECT_EQ(hosted::sock_refs(task_.get(), 5), 2);
  }
}

// Covers a plain file, a socket without its inner sock, an unsupported family, a descriptor never
// installed and a negative one.
TEST_F(SocketEncoding, NoTupleWithoutASupportedSocket) {
  hosted::fd_install_file(task_.get(), 3);
  hosted::SocketSetup bare;
  bare.has_sk = false;
  hosted::fd_install_socket(task_.get(), 4, bare);
  hosted::SocketSetup netlink;
  netlink.family = 16;
  hosted::fd_install_socket(task_.get(), 5, netlink);
  // A valid address, so the empty result is due to the descriptor: a caller's address alone never
  // makes a tuple here.
  const std::string caller = sin4(ip4(10, 0, 0, 1), 80);
  for (int fd : {3, 4, 5, 9, -1}) {
    SCOPED_TRACE(fd);
    EXPECT_EQ(tuple(fd, &caller, 16, true, false), "");
  }
  // The reference is given back on the refusing paths too.
  EXPECT_EQ(hosted::socket_refs(task_.get(), 4), 1);
  EXPECT_EQ(hosted::socket_refs(task_.get(), 5), 1);
}

// A name comes back as a socket address structure, with the port high byte first, unlike the ports
// in a tuple.
TEST_F(SocketEncoding, SocketNames) {
  hosted::SocketSetup s;
  s.bound_addr = ip4(10, 0, 0, 2);
  s.local_port = 8080;
  s.peer_addr = ip4(10, 0, 0, 9);
  s.peer_port = 51000;
  hosted::fd_install_socket(task_.get(), 3, s);
  hosted::SocketSetup u;
  u.family = KERN_AF_UNIX;
  hosted::fd_install_socket(task_.get(), 4, u);
  hosted::SocketSetup netlink;
  netlink.family = 16;
  hosted::fd_install_socket(task_.get(), 5, netlink);

  struct Case {
    int fd;
    // 0 asks for the socket's own end, 1 for the remote one.
    int peer;
    // -107 is ENOTCONN, expected for the netlink socket; its row lists no bytes, so the buffer is
    // not compared.
    int want;
    std::string bytes;  // the start of out
  };
  const Case cases[] = {
      {3, 0, 0, sin4(ip4(10, 0, 0, 2), 8080)},
      {3, 1, 0, sin4(ip4(10, 0, 0, 9), 51000)},
      {4, 0, 0, sun("\0\0"s)},  // unbound
      {4, 1, 0, sun("\0\0"s)},  // no peer
      {5, 0, -107, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.fd << "/" << k.peer);
    kern_socket* sock = kern_sockfd_lookup(k.fd);
    ASSERT_NE(sock, nullptr);
    uint8_t out[SOCK_ADDR_STORAGE];
    // Shows that the zero path bytes of an unnamed Unix socket were really written and not just
    // left over.
    memset(out, 0xee, sizeof out);
    EXPECT_EQ(sock_getname(sock, out, k.peer), k.want);
    EXPECT_EQ(str(out, k.bytes.size()), k.bytes);
    kern_sockfd_put(sock);
  }
}

}  // namespace
