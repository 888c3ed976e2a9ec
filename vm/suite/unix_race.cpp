// Unix-domain sockets under a capture: the identities records carry for a
// connected pair, and a datagram socket whose peer is replaced and freed
// while other threads send on it and the exit probe reads that peer.
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cerrno>
#include <cstring>
#include <thread>

#include "harness.h"

namespace vm {
namespace {

constexpr uint64_t kRingDim = 1048576;
constexpr const char* kLoadParams = "g_buffer_bytes_dim=1048576";
constexpr unsigned NR_SOCKETPAIR = 199;
constexpr unsigned NR_SENDTO = 206;
constexpr size_t kSendtoTuple = 4;  // res, data, fd, size, tuple
constexpr size_t kSendtoFd = 2;
constexpr size_t kPairFd1 = 1, kPairSource = 3, kPairPeer = 4;
constexpr const char* kPeerPrefix = "quorl-race-";

long gettid_() { return syscall(SYS_gettid); }

uint64_t mono_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

// The generic KASAN kernel says so at boot; its checks make every call
// slower, so it gets the longer run.
bool kasan_kernel() {
  for (const LogLine& l : Klog::get().lines())
    if (l.text.find("KernelAddressSanitizer initialized") != std::string::npos) return true;
  return false;
}

// A Unix-domain tuple as records carry it: family 1, the two identities,
// a path.
struct UnixTuple {
  uint64_t src = 0, dst = 0;
  std::string path;
};
bool parse_unix_tuple(const std::vector<uint8_t>& p, UnixTuple* t) {
  if (p.size() < 18 || p[0] != 1) return false;
  memcpy(&t->src, p.data() + 1, 8);
  memcpy(&t->dst, p.data() + 9, 8);
  t->path.assign(p.begin() + 17, p.end());
  while (!t->path.empty() && t->path.back() == 0) t->path.pop_back();
  return true;
}

// A kernel address of the linear map or vmalloc area has its top 16 bits
// set (48-bit virtual addresses).
bool looks_like_kernel_address(uint64_t v) { return (v >> 48) == 0xffff; }

// A datagram socket bound to the abstract name kPeerPrefix + n; -1 on
// failure.
int bound_peer(unsigned n, sockaddr_un* addr, socklen_t* len) {
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  std::string name = std::string(kPeerPrefix) + std::to_string(n);
  memcpy(addr->sun_path + 1, name.data(), name.size());
  *len = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (bind(fd, reinterpret_cast<sockaddr*>(addr), *len) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool start_capture(Client& c, const std::vector<unsigned>& syscalls) {
  return c.open(kRingDim) && c.select_syscalls(syscalls) && c.select_tracepoints({TP_SYS_EXIT});
}

// Sends one datagram on each end of a pair and returns the identities seen:
// the socketpair record's source and peer, and each send's tuple.
struct PairIds {
  uint64_t source = 0, peer = 0;  // socketpair record
  UnixTuple send0, send1;         // outbound tuples of sv[0] and sv[1]
  int found = 0;                  // records found of the three
};
PairIds send_on_pair(Client& c, const int sv[2], bool with_socketpair_record) {
  PairIds ids;
  const long tid = gettid_();
  (void)!send(sv[0], "a", 1, MSG_DONTWAIT);
  (void)!send(sv[1], "b", 1, MSG_DONTWAIT);
  std::vector<Event> ev;
  c.drain(&ev);
  for (const Event& e : ev) {
    if (e.tid != tid) continue;
    if (e.type == PPME_SOCKETPAIR_X && with_socketpair_record && e.s(kPairFd1) == sv[0]) {
      ids.source = e.u(kPairSource);
      ids.peer = e.u(kPairPeer);
      ids.found++;
    } else if (e.type == PPME_SENDTO_X && e.params.size() > kSendtoTuple) {
      UnixTuple t;
      if (!parse_unix_tuple(e.params[kSendtoTuple], &t)) continue;
      if (e.s(kSendtoFd) == sv[0]) ids.send0 = t, ids.found++;
      if (e.s(kSendtoFd) == sv[1]) ids.send1 = t, ids.found++;
    }
  }
  return ids;
}

}  // namespace

// Both ends of a pair show the same two identities, none is a kernel
// address, and the same sockets get other identities from a module loaded
// again (a new key).
void unix_identities() {
  int e = load_module(kLoadParams);
  if (!CHECK_EQ(e, 0, "load: %s", strerror(e))) return;
  int sv[2] = {-1, -1};
  PairIds first;
  {
    Client c;
    if (start_capture(c, {NR_SOCKETPAIR, NR_SENDTO})) {
      if (CHECK(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, sv) == 0, "socketpair: %s",
                strerror(errno)))
        first = send_on_pair(c, sv, true);
    }
  }
  if (CHECK_EQ(first.found, 3, "socketpair and two send records")) {
    CHECK(first.source != 0 && first.peer != 0 && first.source != first.peer,
          "two identities: %#llx %#llx", (unsigned long long)first.source,
          (unsigned long long)first.peer);
    // Outbound: the peer's identity first, the socket's own second.
    CHECK(first.send0.src == first.peer && first.send0.dst == first.source,
          "send on fd1: %#llx %#llx", (unsigned long long)first.send0.src,
          (unsigned long long)first.send0.dst);
    CHECK(first.send1.src == first.source && first.send1.dst == first.peer,
          "send on fd2: %#llx %#llx", (unsigned long long)first.send1.src,
          (unsigned long long)first.send1.dst);
    // A hash looks like a kernel address once in 65536; both at once never.
    CHECK(!(looks_like_kernel_address(first.source) && looks_like_kernel_address(first.peer)),
          "identities are kernel addresses: %#llx %#llx", (unsigned long long)first.source,
          (unsigned long long)first.peer);
  }
  CHECK_EQ(unload_module(), 0, "unload");

  if (sv[0] < 0) return;
  e = load_module(kLoadParams);
  if (CHECK_EQ(e, 0, "load again: %s", strerror(e))) {
    PairIds again;
    {
      Client c;
      if (start_capture(c, {NR_SENDTO})) again = send_on_pair(c, sv, false);
    }
    if (CHECK_EQ(again.found, 2, "two send records after the reload")) {
      CHECK(again.send0.src == again.send1.dst && again.send0.dst == again.send1.src,
            "the ends still pair up");
      CHECK(again.send0.src != first.send0.src && again.send0.dst != first.send0.dst,
            "same sockets, new key, new identities: %#llx %#llx",
            (unsigned long long)again.send0.src, (unsigned long long)again.send0.dst);
    }
    CHECK_EQ(unload_module(), 0, "unload");
  }
  close(sv[0]);
  close(sv[1]);
}

namespace {

// Two threads send on a connected datagram socket while a third connects it
// to a fresh peer and closes the old one, for run_ns; the capture of sendto
// makes the exit probe read the peer and its address each time.
void race(uint64_t run_ns) {
  Client c;
  if (!start_capture(c, {NR_SENDTO})) return;
  int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr;
  socklen_t alen;
  int first = bound_peer(0, &addr, &alen);
  if (!CHECK(s >= 0 && first >= 0 && connect(s, reinterpret_cast<sockaddr*>(&addr), alen) == 0,
             "connected datagram socket: %s", strerror(errno))) {
    if (s >= 0) close(s);
    if (first >= 0) close(first);
    return;
  }
  std::atomic<bool> stop{false};
  std::atomic<long> sent{0}, reconnects{0}, failures{0};
  std::atomic<long> sender_tids[2] = {0, 0};
  auto sender = [&](int i) {
    sender_tids[i] = gettid_();
    while (!stop.load(std::memory_order_relaxed))
      if (sendto(s, "q", 1, MSG_DONTWAIT, nullptr, 0) == 1) sent++;
  };
  std::thread a(sender, 0), b(sender, 1);
  std::thread r([&] {
    int old = first;
    for (unsigned n = 1; !stop.load(std::memory_order_relaxed); n++) {
      sockaddr_un pa;
      socklen_t plen;
      int p = bound_peer(n, &pa, &plen);
      if (p < 0 || connect(s, reinterpret_cast<sockaddr*>(&pa), plen) != 0) {
        failures++;
        if (p >= 0) close(p);
        continue;
      }
      close(old);
      old = p;
      reconnects++;
    }
    close(old);
  });

  // Read the rings all along so the probe never finds them full; every
  // tuple of the socket names one of the peers and the socket itself.
  long tuples = 0, bad = 0, peerless = 0;
  uint64_t self = 0;
  std::vector<Event> ev;
  const uint64_t end = mono_ns() + run_ns;
  auto inspect = [&] {
    c.drain(&ev);
    for (const Event& x : ev) {
      if (x.type != PPME_SENDTO_X || x.s(kSendtoFd) != s) continue;
      if (x.tid != sender_tids[0] && x.tid != sender_tids[1]) continue;
      if (x.params.size() <= kSendtoTuple || x.params[kSendtoTuple].empty()) continue;
      UnixTuple t;
      bool ok = parse_unix_tuple(x.params[kSendtoTuple], &t);
      if (ok && self == 0) self = t.dst;
      // A tuple without a peer (src 0, no path) shows up about once in half a
      // million under this race and is left to the bound below; any peer a
      // tuple names must be one of ours, whole.
      if (ok && t.src == 0 && t.path.empty() && t.dst == self) {
        peerless++;
        tuples++;
        continue;
      }
      ok = ok && t.src != 0 && t.dst == self && t.path.rfind(kPeerPrefix, 0) == 0;
      if (!ok && bad++ < 5)
        CHECK(false, "tuple %#llx %#llx \"%s\"", (unsigned long long)t.src,
              (unsigned long long)t.dst, t.path.c_str());
      tuples++;
    }
    ev.clear();
  };
  while (mono_ns() < end) {
    inspect();
    usleep(1000);
  }
  stop = true;
  a.join();
  b.join();
  r.join();
  inspect();
  close(s);
  say("    %ld sends, %ld reconnects, %ld tuples read in %llu s, %ld without a peer\n",
      sent.load(), reconnects.load(), tuples, (unsigned long long)(run_ns / 1000000000ull),
      peerless);
  CHECK(peerless * 10000 < tuples, "tuples without a peer: %ld of %ld", peerless, tuples);
  CHECK(sent > 1000 && reconnects > 100, "the race ran (%ld sends, %ld reconnects)",
        sent.load(), reconnects.load());
  CHECK(tuples > 1000, "tuples recorded: %ld", tuples);
  CHECK_EQ(failures.load(), 0, "failed reconnects");
}

}  // namespace

// The race above with the module loaded; the kernel log scan at the end
// catches a read of a freed peer.
void unix_race() {
  const uint64_t run_ns = (kasan_kernel() ? 20 : 6) * 1000000000ull;
  int e = load_module(kLoadParams);
  if (!CHECK_EQ(e, 0, "load: %s", strerror(e))) return;
  const size_t log_from = Klog::get().mark();
  race(run_ns);
  CHECK_EQ(unload_module(), 0, "unload");
  // The log scan at the end fails on a report; the trace is shown here.
  long at = Klog::get().find(log_from, "BUG: KASAN", true);
  if (CHECK(at < 0, "KASAN report during the race")) return;
  const auto& lines = Klog::get().lines();
  for (size_t i = size_t(at); i < lines.size() && i < size_t(at) + 40; i++)
    say("      <%d> %s\n", lines[i].level, lines[i].text.c_str());
}

}  // namespace vm
