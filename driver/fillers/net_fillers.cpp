// Network fillers: the exit events of the socket calls (and connect's
// enter event). Besides the arguments they record the connection a call
// used, as a tuple built from the kernel's socket, from an address the
// caller passed, or from both; the data calls add what was sent or
// received, cut by the snapshot length.
//
// Encodings are built in the ring's scratch page and pushed from there.
// Socket references taken by descriptor are dropped on every path.
#include "fillers/buffer_lists.h"
#include "fillers/conversions.h"
#include "fillers/file_helpers.h"
#include "fillers/fillers.h"
#include "ppm_events/socket_encoding.h"

using namespace file_fillers;

namespace {

// Connect on a non-blocking socket returns -115 while the connection is still being set up.
// f_sys_connect_x treats that result like success and records the tuple.
constexpr int64_t KERN_EINPROGRESS = 115;
// Returned negated by f_sys_socketpair_x when the first new descriptor no longer resolves to a
// socket.
constexpr int KERN_ENOTSOCK = 88;

// The 64-bit message header, and the multiple-message entry (the header
// followed by the message's byte count).
constexpr uint32_t kMsgHdrSize = 56;
// The entry is the 56-byte header, the 4-byte count and 4 bytes of padding. It is also the stride
// of the caller's array, so entry 2 starts 128 bytes after the first.
constexpr uint32_t kMmsgHdrSize = 64;
struct MsgHdr {
  uint64_t name;
  uint32_t namelen;
  uint64_t iov;
  uint64_t iovlen;
  uint64_t control;
  uint64_t controllen;
  uint32_t len;  // multiple-message entries only
};

// Reads n bytes (56 or 64) of a header at uaddr; false when unreadable.
bool read_msghdr(uint64_t uaddr, uint32_t n, MsgHdr* h) {
  // Sized for the larger form, so n must never exceed 64.
  uint8_t raw[kMmsgHdrSize];
  if (ppm_copy_from_user(raw, uaddr, n) != 0) return false;
  // The fields are picked by their offsets in the 64-bit user layout, not by the layout of MsgHdr.
  // Bytes 12 to 15 are padding after namelen, and the flags word at 48 is not kept.
  h->name = get_u64(raw + 0);
  h->namelen = get_u32(raw + 8);
  h->iov = get_u64(raw + 16);
  h->iovlen = get_u64(raw + 24);
  h->control = get_u64(raw + 32);
  h->controllen = get_u64(raw + 40);
  // With n of 56, raw + 56 was never filled, so the count must come from the 64-byte form alone.
  h->len = n == kMmsgHdrSize ? get_u32(raw + 56) : 0;
  return true;
}

// A caller's address copied into kaddr (zero-filled 128 bytes): true when
// the address is given and could be copied.
bool copy_caller_addr(uint64_t uaddr, uint64_t ulen, uint8_t* kaddr) {
  // Clearing comes before the early return, so kaddr holds defined bytes whatever the result. A
  // 16-byte address leaves the remaining 112 bytes zero.
  for (uint32_t i = 0; i < SOCK_ADDR_STORAGE; i++) kaddr[i] = 0;
  if (uaddr == 0 || ulen == 0) return false;
  return addr_to_kernel(uaddr, uint32_t(ulen), kaddr) == 0;
}

// The encoding of len bytes in the scratch page; empty when len is 0.
[[nodiscard]] int push_encoding(EventArgs* args, uint16_t len) {
  if (len == 0) return push_empty_param(args);
  // The source is kernel memory, hence the false where pushes of user buffers pass true. The
  // encoding must be pushed before anything else is built in the scratch page.
  return val_to_ring(args, uint64_t(uintptr_t(args->str_storage)), len, false, 0);
}

// The tuple of the call's socket, with the caller's address when usable.
[[nodiscard]] int push_tuple(EventArgs* args, int fd, uint8_t* kaddr, uint32_t ulen,
                             bool usable, bool inbound) {
  // An unusable address is replaced by null and length 0, so callers may pass a kaddr they never
  // filled as long as usable is false.
  uint16_t n = fd_to_socktuple(fd, usable ? kaddr : nullptr, usable ? ulen : 0, usable,
                               inbound, args->str_storage);
  return push_encoding(args, n);
}

[[nodiscard]] int push_addr(EventArgs* args, uint8_t* kaddr, uint32_t ulen, bool usable) {
  // pack_addr runs only for a usable address. Otherwise the length of 0 makes push_encoding push
  // an empty parameter.
  return push_encoding(args, usable ? pack_addr(kaddr, ulen, args->str_storage) : 0);
}

// A user data buffer cut by the snapshot length of the call's descriptor.
[[nodiscard]] int push_data(EventArgs* args, uint64_t buf, uint32_t len) {
  // The descriptor has to be set before the push because the snapshot length is worked out for it.
  // This helper therefore suits only calls whose first argument is the socket.
  args->fd = int32_t(uint32_t(args->args[0]));
  args->apply_snaplen = true;
  int res = val_to_ring(args, buf, len, true, 0);
  // The result is held in res so that the flag is cleared on failure too. Left set, it would also
  // cut the parameters pushed afterwards.
  args->apply_snaplen = false;
  return res;
}

// A user byte buffer kept whole (room permitting); empty when absent.
[[nodiscard]] int push_ubuf(EventArgs* args, uint64_t buf, uint64_t len) {
  // The length is tested after narrowing to 32 bits because that is the value handed to
  // val_to_ring.
  if (buf == 0 || uint32_t(len) == 0) return push_empty_param(args);
  return val_to_ring(args, buf, uint32_t(len), true, 0);
}

// ---- socket options ---------------------------------------------------------------

constexpr uint32_t kSolSocket = 1;
constexpr uint32_t kIpprotoTcp = 6;

// Level 1 gives 1, level 6 gives 2 and everything else gives 0.
constexpr uint32_t convert_sockopt_level(uint32_t level) {
  return level == kSolSocket ? 1 : level == kIpprotoTcp ? 2 : 0;
}

// Option numbers at SOL_SOCKET and their values in the option names; the
// numbers no row covers read UNKNOWN (0).
struct OptRow {
  uint32_t first, last;  // inclusive range of kernel option numbers
  // A single-number row can map to a lower value than its own number, so option 55 becomes 52.
  uint32_t to;           // value of first; ranges keep their offsets
};
// clang-format off
inline constexpr OptRow sockopt_option_rows[] = {
    /* 1-28  SO_DEBUG..SO_DETACH_FILTER    */ {1, 28, 1},
    /* 30-34 SO_ACCEPTCONN..SO_MARK        */ {30, 34, 30},
    /* 36    SO_RXQ_OVFL                   */ {36, 36, 36},
    /* 38-50 SO_WIFI_STATUS..SO_ATTACH_BPF */ {38, 50, 38},
    /* 55    SO_MEMINFO                    */ {55, 55, 52},
    /* 57    SO_COOKIE                     */ {57, 57, 53},
    /* 59    SO_PEERGROUPS                 */ {59, 59, 51},
    /* 66    SO_RCVTIMEO_NEW               */ {66, 66, 20},
    /* 67    SO_SNDTIMEO_NEW               */ {67, 67, 21},
};
// clang-format on
constexpr bool opt_rows_ordered() {
  // Each row must start beyond the end of the one before it. No number can then match two rows,
  // and the lookup does not depend on which row is tried first.
  for (size_t i = 1; i < sizeof sockopt_option_rows / sizeof sockopt_option_rows[0]; i++)
    if (sockopt_option_rows[i].first <= sockopt_option_rows[i - 1].last) return false;
  return true;
}
static_assert(opt_rows_ordered());

constexpr uint32_t convert_sockopt_optname(uint32_t level, uint32_t optname) {
  // TCP options also end here: their level is reported, but their option number reads 0.
  if (level != kSolSocket) return 0;
  // Option 32 falls in the row {30, 34, 30} and gives 30 + (32 - 30) = 32. Option 66 gives 20, the
  // same value as option 20 from the first row, so the old and new receive timeouts share a name.
  // Option 29 matches no row and gives 0.
  for (const OptRow& r : sockopt_option_rows)
    if (optname >= r.first && optname <= r.last) return r.to + (optname - r.first);
  return 0;
}

// How a SOL_SOCKET option's value is read, by option number.
enum OptVal : uint8_t { OV_BYTES = 0, OV_ERRNO = 1, OV_U32 = 2, OV_U64 = 3, OV_TIMEVAL = 4 };
struct OptValRow {
  uint32_t first, last;
  // The kind selects how parse_sockopt reads the value and is also passed to val_to_ring as the
  // tag of the dynamic parameter. Renumbering OptVal would change the recorded events.
  OptVal kind;
};
// clang-format off
inline constexpr OptValRow sockopt_value_rows[] = {
    /* 1-3   */ {1, 3, OV_U32},
    /* 4     */ {4, 4, OV_ERRNO},     // SO_ERROR
    /* 5-12  */ {5, 12, OV_U32},
    /* 13    */ {13, 13, OV_BYTES},   // SO_LINGER
    /* 14-16 */ {14, 16, OV_U32},
    /* 17    */ {17, 17, OV_BYTES},   // SO_PEERCRED
    /* 18-19 */ {18, 19, OV_U32},
    /* 20-21 */ {20, 21, OV_TIMEVAL}, // SO_RCVTIMEO_OLD, SO_SNDTIMEO_OLD
    /* 22-25 */ {22, 25, OV_U32},
    /* 26    */ {26, 26, OV_BYTES},
    /* 27    */ {27, 27, OV_U32},
    /* 28-29 */ {28, 29, OV_BYTES},
    /* 30-34 */ {30, 34, OV_U32},
    /* 35    */ {35, 35, OV_BYTES},
    /* 36    */ {36, 36, OV_U32},
    /* 37    */ {37, 37, OV_BYTES},
    /* 38-49 */ {38, 49, OV_U32},
    /* 50-56 */ {50, 56, OV_BYTES},
    /* 57    */ {57, 57, OV_U64},     // SO_COOKIE
    /* 58-65 */ {58, 65, OV_BYTES},
    /* 66-67 */ {66, 67, OV_TIMEVAL}, // SO_RCVTIMEO_NEW, SO_SNDTIMEO_NEW
};
// clang-format on
// The rows cover 1 to 67 without a gap.
constexpr bool value_rows_cover() {
  // next is the number the coming row has to start with. A gap, an overlap or a reversed range
  // fails the check, and ending at 68 proves that the last row stops at 67.
  uint32_t next = 1;
  for (const OptValRow& r : sockopt_value_rows) {
    if (r.first != next || r.last < r.first) return false;
    next = r.last + 1;
  }
  return next == 68;
}
static_assert(value_rows_cover());

constexpr OptVal sockopt_value_kind(uint32_t level, int32_t optname) {
  // Zero and negative numbers are turned away here, before the comparisons below cast optname to
  // unsigned.
  if (level != kSolSocket || optname <= 0) return OV_BYTES;
  for (const OptValRow& r : sockopt_value_rows)
    if (uint32_t(optname) >= r.first && uint32_t(optname) <= r.last) return r.kind;
  // Options above 67 are recorded as raw bytes. A new option that needs decoding takes a row above
  // and a new end value in value_rows_cover.
  return OV_BYTES;
}

// Reads n bytes at optval; zeros when they cannot be read.
void read_or_zero(uint8_t* dst, uint64_t optval, uint32_t n) {
  // A failed copy may have filled part of dst, so all n bytes are cleared.
  if (ppm_copy_from_user(dst, optval, n) != 0)
    for (uint32_t i = 0; i < n; i++) dst[i] = 0;
}

[[nodiscard]] int parse_sockopt(EventArgs* args, uint32_t level, uint32_t optname,
                                uint64_t optval, uint32_t optlen) {
  // Sixteen bytes hold the largest decoded value, the two 64-bit halves of a time value.
  uint8_t v[16];
  switch (sockopt_value_kind(level, int32_t(optname))) {
    case OV_ERRNO:
      read_or_zero(v, optval, 4);
      // SO_ERROR yields a positive error number. It is negated to look like a system call result,
      // so 111 is recorded as -111.
      return val_to_ring(args, uint64_t(-int64_t(int32_t(get_u32(v)))), 0, false, OV_ERRNO);
    case OV_U32:
      read_or_zero(v, optval, 4);
      // The value is sign-extended from 32 to 64 bits, so -1 stays -1 and does not turn into
      // 4294967295.
      return val_to_ring(args, uint64_t(int64_t(int32_t(get_u32(v)))), 0, false, OV_U32);
    case OV_U64:
      read_or_zero(v, optval, 8);
      return val_to_ring(args, get_u64(v), 0, false, OV_U64);
    case OV_TIMEVAL: {
      read_or_zero(v, optval, 16);
      // Seconds and microseconds are joined into nanoseconds: 2 s and 500000 us give 2000000000 +
      // 500000000 = 2500000000.
      uint64_t ns = get_u64(v) * 1000000000ull + get_u64(v + 8) * 1000ull;
      return val_to_ring(args, ns, 0, false, OV_TIMEVAL);
    }
    case OV_BYTES:
    default:
      // Raw bytes are the one kind that uses optlen. The decoded kinds read a fixed size whatever
      // length the caller gave.
      return val_to_ring(args, optval, optlen, true, OV_BYTES);
  }
}

// Shared by both option calls, which differ only in where optlen comes from. The level and option
// are pushed converted, while parse_sockopt gets the kernel's own numbers because its table is
// keyed by them.
[[nodiscard]] int push_sockopt(EventArgs* args, uint32_t optlen) {
  const uint32_t level = uint32_t(args->args[1]);
  const uint32_t optname = uint32_t(args->args[2]);
  PUSH(push_u64(args, ret_of(args)));
  PUSH(push_u64(args, i32_arg(args, 0)));
  PUSH(push_u64(args, convert_sockopt_level(level)));
  PUSH(push_u64(args, convert_sockopt_optname(level, optname)));
  PUSH(parse_sockopt(args, level, optname, args->args[3], optlen));
  return push_u64(args, optlen);
}

// ---- accept -----------------------------------------------------------------------

[[nodiscard]] int push_accept(EventArgs* args) {
  // The result is a descriptor or a negative error. It is narrowed to 32 bits and then
  // sign-extended for the push.
  const int32_t fd = int32_t(uint32_t(ret_of(args)));
  PUSH(push_u64(args, uint64_t(int64_t(fd))));
  uint32_t queuelen = 0, queuemax = 0, queuepct = 0;
  if (fd < 0) {
    PUSH(push_empty_param(args));
  } else {
    // The tuple describes the new connection, so it is looked up by the returned descriptor. It
    // waits in the scratch page until it is pushed below, so nothing in between may write there.
    uint16_t n = fd_to_socktuple(fd, nullptr, 0, false, true, args->str_storage);
    // The queue figures belong to the listening socket, which is the call's first argument. If it
    // cannot be looked up they stay 0 and the event is still recorded.
    if (kern_socket* listener = kern_sockfd_lookup(int32_t(uint32_t(args->args[0])))) {
      if (kern_sock* sk = kern_socket_sk(listener)) {
        queuelen = kern_sk_ack_backlog(sk);
        queuemax = kern_sk_max_ack_backlog(sk);
        // Integer division rounds down: 5 waiting out of 128 gives 500 / 128 = 3. A maximum of 0
        // leaves the percentage at 0.
        if (queuemax != 0) queuepct = queuelen * 100 / queuemax;
      }
      // Dropped before the next push, because PUSH returns from the function on failure and would
      // keep the reference.
      kern_sockfd_put(listener);
    }
    PUSH(push_encoding(args, n));
  }
  PUSH(push_u64(args, queuepct));
  PUSH(push_u64(args, queuelen));
  return push_u64(args, queuemax);
}

// ---- plain buffers ------------------------------------------------------------------

// send and sendto: what was sent (or offered when it failed), then the
// outbound tuple.
[[nodiscard]] int push_send(EventArgs* args, bool with_dest) {
  const int64_t ret = int64_t(ret_of(args));
  PUSH(push_u64(args, uint64_t(ret)));
  // If 4096 bytes were offered and 1000 sent, 1000 are taken. A result of 0 or an error falls back
  // to the offered length. The snapshot length then applies in either case.
  PUSH(push_data(args, args->args[1], ret > 0 ? uint32_t(ret) : uint32_t(args->args[2])));
  PUSH(push_u64(args, i32_arg(args, 0)));
  PUSH(push_u64(args, u32_arg(args, 2)));
  if (ret < 0) return push_empty_param(args);
  uint8_t kaddr[SOCK_ADDR_STORAGE];
  // The test of with_dest comes first because send has no fifth and sixth arguments to read. kaddr
  // then stays unfilled, which push_tuple allows since usable is false.
  bool usable = with_dest && copy_caller_addr(args->args[4], args->args[5], kaddr);
  return push_tuple(args, int32_t(uint32_t(args->args[0])), kaddr, uint32_t(args->args[5]),
                    usable, false);
}

}  // namespace

int f_sys_socket_x(EventArgs* args) {
  PUSH(push_u64(args, ret_of(args)));
  PUSH(push_u64(args, convert_socket_family(args->args[0])));
  PUSH(push_u64(args, u32_arg(args, 1)));
  PUSH(push_u64(args, u32_arg(args, 2)));
  // The type argument is used twice: pushed as a number above, and here for the flags that callers
  // combine with it, such as SOCK_NONBLOCK.
  return push_u64(args, convert_socket_type_flags(args->args[1]));
}

int f_sys_socket_bind_x(EventArgs* args) {
  PUSH(push_u64(args, ret_of(args)));
  uint8_t kaddr[SOCK_ADDR_STORAGE];
  bool usable = copy_caller_addr(args->args[1], args->args[2], kaddr);
  // The requested address is recorded even when the bind failed, and an unreadable one becomes an
  // empty parameter.
  PUSH(push_addr(args, kaddr, uint32_t(args->args[2]), usable));
  return push_u64(args, i32_arg(args, 0));
}

int f_sys_connect_e(EventArgs* args) {
  PUSH(push_u64(args, i32_arg(args, 0)));
  uint8_t kaddr[SOCK_ADDR_STORAGE];
  bool usable = copy_caller_addr(args->args[1], args->args[2], kaddr);
  return push_addr(args, kaddr, uint32_t(args->args[2]), usable);
}

int f_sys_connect_x(EventArgs* args) {
  const int64_t ret = int64_t(ret_of(args));
  const uint32_t ulen = uint32_t(args->args[2]);
  uint8_t kaddr[SOCK_ADDR_STORAGE];
  bool usable = copy_caller_addr(args->args[1], args->args[2], kaddr);
  PUSH(push_u64(args, uint64_t(ret)));
  // After any other error there is no connection to describe, so the tuple is empty. The address
  // the caller asked for is still pushed at the end.
  if (ret == 0 || ret == -KERN_EINPROGRESS)
    PUSH(push_tuple(args, int32_t(uint32_t(args->args[0])), kaddr, ulen, usable, false));
  else
    PUSH(push_empty_param(args));
  PUSH(push_u64(args, i32_arg(args, 0)));
  // This encoding is built in the same scratch page as the tuple, so the tuple must already have
  // been pushed.
  return push_addr(args, kaddr, ulen, usable);
}

int f_sys_listen_x(EventArgs* args) {
  PUSH(push_u64(args, ret_of(args)));
  PUSH(push_u64(args, i32_arg(args, 0)));
  return push_u64(args, i32_arg(args, 1));
}

int f_sys_send_x(EventArgs* args) { return push_send(args, false); }
int f_sys_sendto_x(EventArgs* args) { return push_send(args, true); }

int f_sys_recv_x(EventArgs* args) {
  const int64_t ret = int64_t(ret_of(args));
  PUSH(push_u64(args, uint64_t(ret)));
  if (ret > 0)
    PUSH(push_data(args, args->args[1], uint32_t(ret)));
  else
    PUSH(push_empty_param(args));
  PUSH(push_u64(args, i32_arg(args, 0)));
  PUSH(push_u64(args, u32_arg(args, 2)));
  if (ret < 0) return push_empty_param(args);
  // The call has no address argument, so the tuple is built from the socket alone.
  return push_tuple(args, int32_t(uint32_t(args->args[0])), nullptr, 0, false, true);
}

int f_sys_recvfrom_x(EventArgs* args) {
  const int64_t ret = int64_t(ret_of(args));
  PUSH(push_u64(args, uint64_t(ret)));
  if (ret >= 0)
    PUSH(push_data(args, args->args[1], uint32_t(ret)));
  else
    PUSH(push_empty_param(args));
  if (ret < 0) {
    PUSH(push_empty_param(args));
  } else {
    uint8_t kaddr[SOCK_ADDR_STORAGE];
    // kaddr is cleared by hand because this path calls addr_to_kernel directly and not through
    // copy_caller_addr.
    for (uint8_t& b : kaddr) b = 0;
    bool usable = false;
    uint32_t alen = 0;
    // The address length is passed by pointer and updated by the kernel, so both pointers are
    // needed before the sender's address can be read.
    if (args->args[4] != 0 && args->args[5] != 0) {
      uint8_t raw[4];
      // A length that was given but cannot be read ends the event, whereas an unreadable address
      // only makes the tuple fall back to the socket.
      if (ppm_copy_from_user(raw, args->args[5], 4) != 0) return FILL_INVALID_USER_MEMORY;
      alen = get_u32(raw);
      // A length of 0 means the call returned no address.
      usable = alen != 0 && addr_to_kernel(args->args[4], alen, kaddr) == 0;
    }
    PUSH(push_tuple(args, int32_t(uint32_t(args->args[0])), kaddr, alen, usable, true));
  }
  PUSH(push_u64(args, i32_arg(args, 0)));
  return push_u64(args, args->args[2] & 0xffff);
}

int f_sys_shutdown_x(EventArgs* args) {
  PUSH(push_u64(args, ret_of(args)));
  PUSH(push_u64(args, i32_arg(args, 0)));
  return push_u64(args, convert_shutdown_how(args->args[1]));
}

int f_sys_socketpair_x(EventArgs* args) {
  const int64_t ret = int64_t(ret_of(args));
  PUSH(push_u64(args, uint64_t(ret)));
  if (ret != 0) {
    // A failed call created no descriptors, so -1 stands for both and 0 for both socket ids. The
    // number of parameters stays the same as on success.
    PUSH(push_u64(args, uint64_t(-1)));
    PUSH(push_u64(args, uint64_t(-1)));
    PUSH(push_u64(args, 0));
    PUSH(push_u64(args, 0));
  } else {
    uint8_t raw[8];
    // The fourth argument points to two 32-bit descriptors, the first at offset 0 and the second
    // at offset 4.
    if (ppm_copy_from_user(raw, args->args[3], 8) != 0) return FILL_INVALID_USER_MEMORY;
    const int32_t fd1 = int32_t(get_u32(raw));
    const int32_t fd2 = int32_t(get_u32(raw + 4));
    PUSH(push_u64(args, uint64_t(int64_t(fd1))));
    PUSH(push_u64(args, uint64_t(int64_t(fd2))));
    // One lookup is enough, since the second socket is reached as the peer of the first.
    kern_socket* sock = kern_sockfd_lookup(fd1);
    if (!sock) return -KERN_ENOTSOCK;
    uint64_t source = 0, peer = 0;
    if (kern_sock* sk = kern_socket_sk(sock)) {
      source = sock_id(sk);
      // The peer comes with a reference of its own. Its id is taken before that reference is
      // dropped.
      if (kern_sock* p = kern_unix_peer_get(sk)) {
        peer = sock_id(p);
        kern_sock_put(p);
      }
    }
    // Both references are gone before the ids are pushed, so a failing push cannot leak one.
    kern_sockfd_put(sock);
    PUSH(push_u64(args, source));
    PUSH(push_u64(args, peer));
  }
  PUSH(push_u64(args, u32_arg(args, 0)));
  PUSH(push_u64(args, u32_arg(args, 1)));
  return push_u64(args, u32_arg(args, 2));
}

int f_sys_setsockopt_x(EventArgs* args) { return push_sockopt(args, uint32_t(args->args[4])); }

int f_sys_getsockopt_x(EventArgs* args) {
  uint8_t raw[4];
  // getsockopt passes its length by pointer, unlike setsockopt. If it cannot be read the length is
  // taken as 0 and the event goes on.
  uint32_t optlen = ppm_copy_from_user(raw, args->args[4], 4) == 0 ? get_u32(raw) : 0;
  return push_sockopt(args, optlen);
}

int f_sys_sendmsg_x(EventArgs* args) {
  const int64_t ret = int64_t(ret_of(args));
  PUSH(push_u64(args, uint64_t(ret)));
  MsgHdr h;
  // An unreadable header still gives a complete event: the result and descriptor are kept, and the
  // data, size and tuple are empty or absent.
  if (!read_msghdr(args->args[1], kMsgHdrSize, &h)) {
    PUSH(push_empty_param(args));
    PUSH(push_u64(args, i32_arg(args, 0)));
    PUSH(push_empty_param(args));
    return push_empty_param(args);
  }
  // Read a single time so that both walks over the buffers use the same limit even if the setting
  // changes meanwhile.
  const int64_t limit = read_once(args->settings->snaplen);
  PUSH(parse_readv_writev_bufs(args, h.iov, h.iovlen, limit, VEC_PUSH_DATA | VEC_WRITE_SIDE));
  PUSH(push_u64(args, i32_arg(args, 0)));
  // The list is walked a second time because the descriptor sits between the data and the size in
  // the event's parameter order.
  PUSH(parse_readv_writev_bufs(args, h.iov, h.iovlen, limit, VEC_PUSH_SIZE | VEC_WRITE_SIDE));
  // The data offered by a failed call has been recorded by now; only the tuple is left out.
  if (ret < 0) return push_empty_param(args);
  uint8_t kaddr[SOCK_ADDR_STORAGE];
  bool usable = copy_caller_addr(h.name, h.namelen, kaddr);
  return push_tuple(args, int32_t(uint32_t(args->args[0])), kaddr, h.namelen, usable, false);
}

int f_sys_recvmsg_x(EventArgs* args) {
  const int64_t ret = int64_t(ret_of(args));
  PUSH(push_u64(args, uint64_t(ret)));
  if (ret < 0) {
    // These stand for the size, data, tuple and control parameters, in the order the successful
    // path pushes them.
    PUSH(push_u64(args, 0));
    PUSH(push_empty_param(args));
    PUSH(push_empty_param(args));
    PUSH(push_empty_param(args));
    return push_u64(args, i32_arg(args, 0));
  }
  MsgHdr h;
  if (!read_msghdr(args->args[1], kMsgHdrSize, &h)) return FILL_INVALID_USER_MEMORY;
  // The call received ret bytes in total, so the walk stops there even if the caller's buffers are
  // larger. One call pushes the size and then the data.
  PUSH(parse_readv_writev_bufs(args, h.iov, h.iovlen, ret, VEC_PUSH_SIZE | VEC_PUSH_DATA));
  // The snapshot length is meant for the message data only, so it is switched off before the tuple
  // and the control data.
  args->apply_snaplen = false;
  uint8_t kaddr[SOCK_ADDR_STORAGE];
  bool usable = copy_caller_addr(h.name, h.namelen, kaddr);
  PUSH(push_tuple(args, int32_t(uint32_t(args->args[0])), kaddr, h.namelen, usable, true));
  PUSH(push_ubuf(args, h.control, h.controllen));
  return push_u64(args, i32_arg(args, 0));
}

int f_sys_sendmmsg_x(EventArgs* args) {
  const int64_t ret = int64_t(ret_of(args));
  // The result counts messages, not bytes. mmsg_count publishes that number, while mmsg_index
  // selects the one message this run records.
  args->mmsg_count = ret > 0 ? uint32_t(ret) : 0;
  MsgHdr h;
  // A failed call skips the read, and h is used only when have is true. For mmsg_index 2 the entry
  // is read at the array's start plus 128.
  const bool have =
      ret >= 0 && read_msghdr(args->args[1] + uint64_t(kMmsgHdrSize) * args->mmsg_index,
                              kMmsgHdrSize, &h);
  if (!have) {
    PUSH(push_u64(args, uint64_t(ret)));
    PUSH(push_u64(args, i32_arg(args, 0)));
    PUSH(push_u64(args, 0));
    PUSH(push_empty_param(args));
    return push_empty_param(args);
  }
  // This is the message's own byte count. The error path above pushes the call's result in the
  // same place.
  PUSH(push_u64(args, h.len));
  PUSH(push_u64(args, i32_arg(args, 0)));
  PUSH(parse_readv_writev_bufs(args, h.iov, h.iovlen, read_once(args->settings->snaplen),
                               VEC_PUSH_SIZE | VEC_PUSH_DATA | VEC_WRITE_SIDE));
  // Only the message's own name: no fallback to the socket's addresses.
  uint8_t kaddr[SOCK_ADDR_STORAGE];
  if (!copy_caller_addr(h.name, h.namelen, kaddr)) return push_empty_param(args);
  return push_tuple(args, int32_t(uint32_t(args->args[0])), kaddr, h.namelen, true, false);
}

int f_sys_recvmmsg_x(EventArgs* args) {
  const int64_t ret = int64_t(ret_of(args));
  // Set before any return, so a failed call leaves a count of 0 and not an older value.
  args->mmsg_count = ret > 0 ? uint32_t(ret) : 0;
  if (ret < 0) {
    PUSH(push_u64(args, uint64_t(ret)));
    PUSH(push_u64(args, i32_arg(args, 0)));
    PUSH(push_u64(args, 0));
    PUSH(push_empty_param(args));
    PUSH(push_empty_param(args));
    return push_empty_param(args);
  }
  // Here an unreadable entry ends the event, while f_sys_sendmmsg_x records it with empty
  // parameters.
  MsgHdr h;
  if (!read_msghdr(args->args[1] + uint64_t(kMmsgHdrSize) * args->mmsg_index, kMmsgHdrSize,
                   &h))
    return FILL_INVALID_USER_MEMORY;
  PUSH(push_u64(args, h.len));
  PUSH(push_u64(args, i32_arg(args, 0)));
  // The limit is this message's byte count, because the call's result only says how many messages
  // arrived.
  PUSH(parse_readv_writev_bufs(args, h.iov, h.iovlen, h.len, VEC_PUSH_SIZE | VEC_PUSH_DATA));
  args->apply_snaplen = false;
  uint8_t kaddr[SOCK_ADDR_STORAGE];
  // As in f_sys_sendmmsg_x, a message without a usable name gets an empty tuple and not the
  // socket's addresses.
  if (copy_caller_addr(h.name, h.namelen, kaddr))
    PUSH(push_tuple(args, int32_t(uint32_t(args->args[0])), kaddr, h.namelen, true, true));
  else
    PUSH(push_empty_param(args));
  return push_ubuf(args, h.control, h.controllen);
}

int f_sys_accept_x(EventArgs* args) { return push_accept(args); }

int f_sys_accept4_x(EventArgs* args) {
  PUSH(push_accept(args));
  // The flags follow the parameters shared with accept, so push_accept has to finish first.
  return push_u64(args, convert_socket_type_flags(args->args[3]));
}
