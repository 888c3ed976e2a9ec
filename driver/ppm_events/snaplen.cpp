// Snapshot length of data buffers.
//
// With the lookahead policy off a buffer keeps the consumer's snaplen.
// With it on, the socket behind the descriptor and the first bytes of the
// data may raise that, in this order (the first test that decides wins):
//
//   1  a port in the full-capture range        16000, whatever the content
//   2  remote port = statsd port               2000
//   3  remote port 53                          512
//   4  a MySQL port (3306)                     decided by MySQL's test
//   5  a PostgreSQL port (5432)                decided by PostgreSQL's test
//   6  a MongoDB port (27017)                  2000
//   7  a MongoDB message header                2000
//   8  an HTTP request method or response      2000
//
// "Raise to N" keeps the larger of N and snaplen: nothing here lowers it.
// The lookahead bytes are at most what the encoder has in kernel memory;
// no byte beyond lookahead_len is read.
#include "ppm_events/snaplen.h"

#include "ppm_events/ppm_events.h"

constinit uint32_t g_http_get_intval = 0;
constinit uint32_t g_http_post_intval = 0;
constinit uint32_t g_http_put_intval = 0;
constinit uint32_t g_http_delete_intval = 0;
constinit uint32_t g_http_trace_intval = 0;
constinit uint32_t g_http_connect_intval = 0;
constinit uint32_t g_http_options_intval = 0;
constinit uint32_t g_http_resp_intval = 0;
constinit uint32_t g_http_head_intval = 0;

namespace {

constexpr uint16_t kDnsPort = 53;
constexpr uint16_t kMysqlPort = 3306;
constexpr uint16_t kPostgresPort = 5432;
constexpr uint16_t kMongoPort = 27017;

// Events whose caller may name the peer: sendto and recvfrom exits (the
// address is argument 4), sendmsg and recvmsg exits (the message header is
// argument 1, its name pointer at offset 0).
constexpr size_t kMsghdrSize = 56;
// Family and port, at the same place in both address families: all that is
// read of the address, which may be shorter than the family's structure
// (the kernel takes a 24-byte IPv6 one) and may end at a page's end.
constexpr size_t kSockaddrPortEnd = 4;

constexpr uint32_t word(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}

inline uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline uint32_t raise(uint32_t snaplen, uint32_t n) { return n > snaplen ? n : snaplen; }

// Port of the address the caller passed, or 0 when there is none or it
// cannot be read.
uint16_t caller_port(const EventArgs* args) {
  uint64_t uaddr = 0;
  switch (args->event_type) {
    case PPME_SENDTO_X:
    case PPME_RECVFROM_X:
      uaddr = args->args[4];
      break;
    case PPME_SENDMSG_X:
    case PPME_RECVMSG_X: {
      uint8_t mh[kMsghdrSize];
      if (ppm_copy_from_user(mh, args->args[1], sizeof mh) != 0) return 0;
      for (int i = 7; i >= 0; i--) uaddr = uaddr << 8 | mh[i];
      break;
    }
    default:
      return 0;
  }
  if (uaddr == 0) return 0;
  uint8_t sa[kSockaddrPortEnd];
  if (ppm_copy_from_user(sa, uaddr, sizeof sa) != 0) return 0;
  return uint16_t(sa[2] << 8 | sa[3]);  // network order
}

bool is_http(const uint8_t* buf) {
  const uint32_t w = le32(buf);
  if (w == g_http_get_intval || w == g_http_post_intval || w == g_http_put_intval ||
      w == g_http_delete_intval || w == g_http_trace_intval || w == g_http_connect_intval ||
      w == g_http_options_intval || w == g_http_head_intval)
    return true;
  return w == g_http_resp_intval && buf[4] == '/';
}

// The content tests from the MySQL port on; ports in host order.
uint32_t by_protocol(uint32_t snaplen, uint16_t sport, uint16_t dport, const uint8_t* buf,
                     uint32_t len) {
  auto either = [&](uint16_t port) { return sport == port || dport == port; };
  if (either(kMysqlPort)) {
    if (len <= 4) return either(kMongoPort) ? raise(snaplen, SNAPLEN_EXTENDED) : snaplen;
    bool packet = buf[0] == 3 || buf[1] == 3 || buf[2] == 3 || buf[3] == 3 || buf[4] == 3 ||
                  (buf[2] == 0 && buf[3] == 0);
    return packet ? raise(snaplen, SNAPLEN_EXTENDED) : snaplen;
  }
  if (either(kPostgresPort)) {
    if (len <= 6) {
      if (either(kMongoPort)) return raise(snaplen, SNAPLEN_EXTENDED);
      if (len <= 4) return snaplen;
      return is_http(buf) ? raise(snaplen, SNAPLEN_EXTENDED) : snaplen;
    }
    const bool startup = buf[4] == 0 && buf[5] == 3 && buf[6] == 0;
    bool message;
    if (buf[0] == 'P' || buf[0] == 'Q')
      message = buf[1] == 0 || startup;
    else
      message = startup || (buf[0] == 'E' && buf[1] == 0);
    return message ? raise(snaplen, SNAPLEN_EXTENDED) : snaplen;
  }
  if (either(kMongoPort)) return raise(snaplen, SNAPLEN_EXTENDED);
  if (len <= 4) return snaplen;
  if (len >= 16) {
    const uint32_t op = le32(buf + 12);
    if (op == 1 || (op >= 2001 && op <= 2007)) return raise(snaplen, SNAPLEN_EXTENDED);
  }
  return is_http(buf) ? raise(snaplen, SNAPLEN_EXTENDED) : snaplen;
}

}  // namespace

int dpi_lookahead_init() {
  g_http_get_intval = word("GET ");
  g_http_post_intval = word("POST");
  g_http_put_intval = word("PUT ");
  g_http_delete_intval = word("DELE");
  g_http_trace_intval = word("TRAC");
  g_http_connect_intval = word("CONN");
  g_http_options_intval = word("OPTI");
  g_http_resp_intval = word("HTTP");
  g_http_head_intval = word("HEAD");
  return 0;
}

static_assert(SNAPLEN_FULLCAPTURE >= SNAPLEN_EXTENDED && SNAPLEN_FULLCAPTURE >= SNAPLEN_DNS,
              "the full-capture length is the policy's largest");

uint32_t max_snaplen(const CaptureSettings* s) {
  const uint32_t snaplen = read_once(s->snaplen);
  return read_once(s->lookahead_snaplen) ? raise(snaplen, SNAPLEN_FULLCAPTURE) : snaplen;
}

bool snaplen_without_data(const EventArgs* args, uint32_t* keep) {
  const CaptureSettings* s = args->settings;
  *keep = read_once(s->snaplen);
  return !read_once(s->lookahead_snaplen) || args->fd == -1;
}

uint32_t compute_snaplen(EventArgs* args, const uint8_t* lookahead, uint32_t lookahead_len) {
  const CaptureSettings* s = args->settings;
  uint32_t snaplen;
  if (snaplen_without_data(args, &snaplen)) return snaplen;

  kern_socket* sock = kern_sockfd_lookup(args->fd);
  if (sock == nullptr) return snaplen;
  const kern_sock* sk = kern_socket_sk(sock);
  if (sk == nullptr) {
    kern_sockfd_put(sock);
    return snaplen;
  }
  uint16_t sport = 0, dport = 0;
  const unsigned family = kern_sk_family(sk);
  if (family == KERN_AF_INET || family == KERN_AF_INET6) {
    sport = kern_sk_local_port(sk);
    dport = kern_sk_peer_port(sk);
    if (dport == 0) dport = caller_port(args);
  }
  kern_sockfd_put(sock);

  // One load for the pair, stored together by the control command.
  const uint32_t range = read_port_range(s);
  const uint16_t start = uint16_t(range), end = uint16_t(range >> 16);
  if (end != 0 && ((sport >= start && sport <= end) || (dport >= start && dport <= end)))
    return raise(snaplen, SNAPLEN_FULLCAPTURE);
  if (dport == read_once(s->statsd_port)) return raise(snaplen, SNAPLEN_EXTENDED);
  if (dport == kDnsPort) return raise(snaplen, SNAPLEN_DNS);
  return by_protocol(snaplen, sport, dport, lookahead, lookahead_len);
}
