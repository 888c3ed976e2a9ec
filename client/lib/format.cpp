// Text and JSON renderings of decoded events (formats: docs/decoding.md).
//
// Names come from the event's own name tables. Flag sets print the names of
// their bits in ascending order, unknown bits as one hex number at the end,
// and a zero value as the table's zero row when it has one. A few tables keep
// a multi-bit value in some of their bits (the access mode of file_flags, the
// futex command, the file type of a mode); kValueFields says which bits, and
// those are named as one value before the single bits. Where aliases share a
// value (AF_LOCAL and AF_UNIX), the later row is shown.
//
// A few parameters read by what they mean (ValueRole): a call's return
// value names its error whatever its type, a socket type and accept4's
// flags name their bits (tables below, kept here: the records keep the
// numbers), a wait status says how the process ended.
#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

#include "decoder.h"
#include "tables/name_tables.h"
#include "type_names.h"
#include "uapi/quorl.h"
#include "view.h"

namespace quorl {
namespace {

struct ValueField {
  const NameValue* table;
  uint32_t mask;
  bool zero_named;  // a field value of 0 has a name of its own (FUTEX_WAIT)
};

// clang-format off
// socket(2) type as the call got it: the type in the low four bits, then
// SOCK_NONBLOCK and SOCK_CLOEXEC (O_NONBLOCK and O_CLOEXEC of AArch64).
constexpr NameValue kSocketTypes[] = {
    {"SOCK_STREAM",    1},
    {"SOCK_DGRAM",     2},
    {"SOCK_RAW",       3},
    {"SOCK_RDM",       4},
    {"SOCK_SEQPACKET", 5},
    {"SOCK_DCCP",      6},
    {"SOCK_PACKET",    10},
    {"SOCK_NONBLOCK",  0x800},
    {"SOCK_CLOEXEC",   0x80000},
    {nullptr, 0},
};

// accept4's flags as the module records them, in the bits of its
// O_NONBLOCK and O_CLOEXEC.
constexpr NameValue kAccept4Flags[] = {
    {"SOCK_NONBLOCK", 0x40},
    {"SOCK_CLOEXEC",  0x1000},
    {nullptr, 0},
};

constexpr ValueField kValueFields[] = {
    {file_flags, 0x3, false},           // access mode: O_RDONLY 1, O_WRONLY 2, O_RDWR 3
    {futex_operations, 0x7f, true},     // command; FUTEX_WAIT is 0
    {mknod_mode, 0xf000, false},        // file type
    {anon_inode_fd_types, 0xff, true},  // an enumeration carried as flag bits
    {kSocketTypes, 0xf, false},         // the socket type
};
// clang-format on

constexpr int64_t kAtFdcwd = -100;

const ValueField* value_field(const NameValue* table) {
  for (const ValueField& f : kValueFields) {
    if (f.table == table) return &f;
  }
  return nullptr;
}

// Last row with this value, or nullptr.
const char* name_of(const NameValue* table, uint64_t value, uint32_t within = ~0u) {
  const char* found = nullptr;
  for (const NameValue* r = table; r->name != nullptr; ++r) {
    if (r->value == value && (r->value & ~within) == 0) found = r->name;
  }
  return found;
}

// An enumeration row wider than its parameter is stored truncated, as every
// value is (SHUT_UNKNOWN, 0xffff, reads 0xff in an 8-bit parameter).
const char* enum_name(const NameValue* table, uint64_t value, uint32_t type) {
  const uint64_t mask = type == PTYPE_ENUM8 ? 0xff : type == PTYPE_ENUM16 ? 0xffff : 0xffffffff;
  const char* found = nullptr;
  for (const NameValue* r = table; r->name != nullptr; ++r) {
    if ((r->value & mask) == value) found = r->name;
  }
  return found;
}

// The parts of a flag value: names, then unknown bits (0 when none).
// Calls name(const char*) for each named part; returns the unknown bits.
template <typename F>
uint64_t for_each_flag(const NameValue* table, uint64_t value, F&& name) {
  if (value == 0) {
    if (const char* zero = name_of(table, 0)) name(zero);
    return 0;
  }
  uint64_t unknown = 0;
  uint64_t rest = value;
  if (const ValueField* f = value_field(table)) {
    const uint64_t v = value & f->mask;
    rest &= ~uint64_t(f->mask);
    if (v != 0 || f->zero_named) {
      if (const char* n = name_of(table, v, f->mask)) {
        name(n);
      } else {
        unknown |= v;
      }
    }
  }
  while (rest != 0) {
    const uint64_t bit = rest & -rest;
    rest &= rest - 1;
    if (const char* n = name_of(table, bit)) {
      name(n);
    } else {
      unknown |= bit;
    }
  }
  return unknown;
}

// Numbers are written in place: no temporary, no call per digit.
inline char* w_u(char* p, uint64_t v);
inline char* w_i(char* p, int64_t v);

void put_u(OutBuf& o, uint64_t v) { o.commit(w_u(o.reserve(20), v)); }

void put_i(OutBuf& o, int64_t v) { o.commit(w_i(o.reserve(20), v)); }

void put_hex(OutBuf& o, uint64_t v) {
  char* p = o.reserve(18);
  p[0] = '0', p[1] = 'x';
  o.commit(std::to_chars(p + 2, p + 18, v, 16).ptr);
}

void put_oct(OutBuf& o, uint64_t v) {
  char* p = o.reserve(23);
  p[0] = '0';
  o.commit(v == 0 ? p + 1 : std::to_chars(p + 1, p + 23, v, 8).ptr);
}

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Exactly n digits of v (v < 10^n), the last at end[-1]. Values that fit
// 32 bits (the time column's both halves) take the cheaper division.
template <typename U>
inline void put_fixed_digits(char* end, U v, int n) {
  for (; n >= 2; n -= 2, v /= 100) {
    end -= 2;
    std::memcpy(end, kDigitPairs + 2 * (v % 100), 2);
  }
  if (n) *--end = char('0' + v % 10);
}


// Writers at a raw cursor into room already reserved: they return the new
// end. A line's small pieces go through them so that the buffer's end is
// loaded and stored once per piece, not once per character (stores through
// char pointers may alias it, which keeps the compiler from caching it).
// Most numbers in records are small (descriptors, sizes, counts): up to
// four digits are written from the pair table without working out the
// length first. Below 10^8 the arithmetic is 32-bit throughout.
inline char* w_u32(char* p, uint32_t v) {
  if (v < 100) {
    if (v < 10) {
      *p = char('0' + v);
      return p + 1;
    }
    std::memcpy(p, kDigitPairs + 2 * v, 2);
    return p + 2;
  }
  if (v < 10000) {
    if (v < 1000) {
      *p = char('0' + v / 100);
      std::memcpy(p + 1, kDigitPairs + 2 * (v % 100), 2);
      return p + 3;
    }
    std::memcpy(p, kDigitPairs + 2 * (v / 100), 2);
    std::memcpy(p + 2, kDigitPairs + 2 * (v % 100), 2);
    return p + 4;
  }
  const int n = v < 1000000 ? (v < 100000 ? 5 : 6) : (v < 10000000 ? 7 : 8);
  put_fixed_digits(p + n, v, n);
  return p + n;
}

// Larger numbers (timestamps, addresses) in groups of eight digits, so that
// only the split into groups divides 64 bits.
inline char* w_u(char* p, uint64_t v) {
  constexpr uint64_t k8 = 100000000;
  if (v < k8) return w_u32(p, uint32_t(v));
  const uint64_t hi = v / k8;
  if (hi < k8) {
    p = w_u32(p, uint32_t(hi));
  } else {
    p = w_u32(p, uint32_t(hi / k8));  // below 1845
    put_fixed_digits(p + 8, uint32_t(hi % k8), 8);
    p += 8;
  }
  put_fixed_digits(p + 8, uint32_t(v % k8), 8);
  return p + 8;
}

inline char* w_i(char* p, int64_t v) {
  if (v >= 0) return w_u(p, uint64_t(v));
  *p = '-';
  return w_u(p + 1, 0 - uint64_t(v));
}
template <size_t N>
inline char* w_lit(char* p, const char (&s)[N]) {
  std::memcpy(p, s, N - 1);
  return p + N - 1;
}
inline char* w_time(char* p, uint64_t ns) {
  const uint64_t sec = ns / 1000000000;
  // Seconds of this era have ten digits: no length to work out. Each part
  // is split in two so that its divisions by 100 run as two short chains.
  if (sec >= 1000000000 && sec <= UINT32_MAX) {
    const uint32_t s = uint32_t(sec);
    put_fixed_digits(p + 5, s / 100000, 5);
    put_fixed_digits(p + 10, s % 100000, 5);
    p += 10;
  } else {
    p = std::to_chars(p, p + 20, sec).ptr;
  }
  *p = '.';
  const uint32_t frac = uint32_t(ns % 1000000000);
  put_fixed_digits(p + 6, frac / 10000, 5);
  put_fixed_digits(p + 10, frac % 10000, 4);
  return p + 10;
}

// 1700000000.000000123
void put_time(OutBuf& o, uint64_t ns) { o.commit(w_time(o.reserve(32), ns)); }

// A table name (event or parameter) is a fixed-size, NUL-padded array: it
// is copied whole into the room ahead and kept as far as its length.
template <size_t N>
inline size_t name_len(const char (&name)[N]) {
  static_assert(N % 8 == 0);
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  for (size_t i = 0; i < N; i += 8) {
    uint64_t x;
    std::memcpy(&x, name + i, 8);
    // The lowest flagged byte is exactly the first zero one (little-endian).
    if (const uint64_t z = (x - kOnes) & ~x & kHigh) return i + size_t(__builtin_ctzll(z) >> 3);
  }
  return N;
}


constexpr char kHexDigits[] = "0123456789abcdef";

// The bytes of x that need escaping in either format (anything but
// printable ASCII other than '"' and '\\'), as their high bits. Only the
// lowest flagged byte is exact: a borrow out of a flagged byte may flag the
// one above it too. Most strings have none, and are copied eight bytes at a
// time; the others as runs up to their next escape.
inline uint64_t escape_mask(uint64_t x) {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  // (v - k) & ~v & kHigh flags the bytes of v below k (k <= 0x80); a
  // borrow comes only out of a byte that is.
  auto below = [](uint64_t v, uint64_t k) { return (v - kOnes * k) & ~v & kHigh; };
  return (x & kHigh) | below(x, 0x20) | below(x ^ (kOnes * 0x7f), 1) |
         below(x ^ (kOnes * '"'), 1) | below(x ^ (kOnes * '\\'), 1);
}

constexpr bool plain_byte(unsigned char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; }

// What each byte becomes inside a quoted string: up to seven characters,
// stored in eight bytes so that one fixed-size copy writes any of them.
struct Escape {
  char s[7];
  uint8_t n;
};
using EscapeTable = std::array<Escape, 256>;

constexpr Escape escape_of(std::string_view e) {
  Escape x{};
  for (size_t i = 0; i < e.size(); ++i) x.s[i] = e[i];
  x.n = uint8_t(e.size());
  return x;
}

// Text: printable ASCII as is, \" \\ \n \r \t \0, every other byte \xHH.
constexpr EscapeTable make_text_escapes() {
  EscapeTable t{};
  for (unsigned c = 0; c < 256; ++c) {
    const char hex[4] = {'\\', 'x', kHexDigits[c >> 4], kHexDigits[c & 15]};
    const char self[1] = {char(c)};
    t[c] = plain_byte((unsigned char)c) ? escape_of({self, 1}) : escape_of({hex, 4});
  }
  t['"'] = escape_of("\\\"");
  t['\\'] = escape_of("\\\\");
  t['\n'] = escape_of("\\n");
  t['\r'] = escape_of("\\r");
  t['\t'] = escape_of("\\t");
  t[0] = escape_of("\\0");
  return t;
}

// JSON, for the bytes below 0x80: \" \\ \n \r \t, other controls \u00XX.
// Bytes from 0x80 on are UTF-8 or not, which the string's bytes decide.
constexpr EscapeTable make_json_escapes() {
  EscapeTable t{};
  for (unsigned c = 0; c < 256; ++c) {
    const char u[6] = {'\\', 'u', '0', '0', kHexDigits[c >> 4], kHexDigits[c & 15]};
    const char self[1] = {char(c)};
    t[c] = plain_byte((unsigned char)c) ? escape_of({self, 1}) : escape_of({u, 6});
  }
  t['"'] = escape_of("\\\"");
  t['\\'] = escape_of("\\\\");
  t['\n'] = escape_of("\\n");
  t['\r'] = escape_of("\\r");
  t['\t'] = escape_of("\\t");
  return t;
}

constexpr EscapeTable kTextEscapes = make_text_escapes();
constexpr EscapeTable kJsonEscapes = make_json_escapes();

// Copies the plain bytes of the word at in[i] (eight are left) to p:
// all eight, or those before the first that needs escaping, which is then
// at in[i]. False in that case. Writes eight bytes at p either way.
inline bool copy_plain_run(const char* in, size_t& i, char*& p) {
  uint64_t x;
  std::memcpy(&x, in + i, 8);
  std::memcpy(p, &x, 8);
  const uint64_t m = escape_mask(x);
  if (m == 0) {
    i += 8, p += 8;
    return true;
  }
  const size_t k = size_t(__builtin_ctzll(m)) >> 3;
  i += k, p += k;
  return false;
}

// Text: quoted; printable ASCII as is, everything else escaped. At most
// \xHH per byte, and room for the last one's whole 8-byte copy: 4n + 10.
char* w_text_string(char* p, std::string_view s) {
  const char* in = s.data();
  const size_t n = s.size();
  *p++ = '"';
  size_t i = 0;
  while (n - i >= 8) {
    if (copy_plain_run(in, i, p)) continue;
    const Escape& e = kTextEscapes[static_cast<unsigned char>(in[i++])];
    std::memcpy(p, &e, 8);
    p += e.n;
  }
  // The last few bytes through the table, without a branch.
  for (; i < n; ++i) {
    const Escape& e = kTextEscapes[static_cast<unsigned char>(in[i])];
    std::memcpy(p, &e, 8);
    p += e.n;
  }
  *p++ = '"';
  return p;
}

void put_text_string(OutBuf& o, std::string_view s) {
  o.commit(w_text_string(o.reserve(4 * s.size() + 10), s));
}

inline char* w_hex_bytes(char* p, std::string_view s) {
  for (unsigned char c : s) {
    *p++ = kHexDigits[c >> 4];
    *p++ = kHexDigits[c & 15];
  }
  return p;
}

void put_hex_bytes(OutBuf& o, std::string_view s) {
  o.commit(w_hex_bytes(o.reserve(2 * s.size()), s));
}

// Length of the well-formed UTF-8 sequence at s[i] (RFC 3629), 0 if none.
size_t utf8_len(std::string_view s, size_t i) {
  auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  auto cont = [&](size_t k, unsigned lo = 0x80, unsigned hi = 0xbf) {
    return k < s.size() && at(k) >= lo && at(k) <= hi;
  };
  const unsigned c = at(i);
  if (c >= 0xc2 && c <= 0xdf) return cont(i + 1) ? 2 : 0;
  if (c >= 0xe0 && c <= 0xef) {
    const unsigned lo = c == 0xe0 ? 0xa0 : 0x80, hi = c == 0xed ? 0x9f : 0xbf;
    return cont(i + 1, lo, hi) && cont(i + 2) ? 3 : 0;
  }
  if (c >= 0xf0 && c <= 0xf4) {
    const unsigned lo = c == 0xf0 ? 0x90 : 0x80, hi = c == 0xf4 ? 0x8f : 0xbf;
    return cont(i + 1, lo, hi) && cont(i + 2) && cont(i + 3) ? 4 : 0;
  }
  return 0;
}

// JSON: well-formed UTF-8 passes; other bytes become \u00XX. At most
// \u00XX per byte, and room for the last one's whole 8-byte copy: 6n + 10.
char* w_json_string(char* p, std::string_view s) {
  const char* in = s.data();
  const size_t n = s.size();
  *p++ = '"';
  size_t i = 0;
  while (i < n) {
    if (n - i >= 8 && copy_plain_run(in, i, p)) continue;
    // One byte or UTF-8 sequence, or the last few bytes one at a time.
    const size_t stop = n - i >= 8 ? i + 1 : n;
    while (i < stop) {
      const unsigned char c = static_cast<unsigned char>(in[i]);
      if (c >= 0x80) {
        if (const size_t k = utf8_len(s, i)) {
          std::memcpy(p, in + i, k);
          p += k, i += k;
          continue;
        }
      }
      const Escape& e = kJsonEscapes[c];
      std::memcpy(p, &e, 8);
      p += e.n;
      ++i;
    }
  }
  *p++ = '"';
  return p;
}

void put_json_string(OutBuf& o, std::string_view s) {
  o.commit(w_json_string(o.reserve(6 * s.size() + 10), s));
}

void put_json_cstr(OutBuf& o, const char* s) {
  if (s == nullptr) {
    o += "null";
  } else {
    put_json_string(o, s);
  }
}

void put_ipv4(OutBuf& o, const uint8_t* a) {
  for (int i = 0; i < 4; ++i) {
    if (i) o += '.';
    put_u(o, a[i]);
  }
}

void put_ipv6(OutBuf& o, const uint8_t* a) {
  char b[INET6_ADDRSTRLEN];
  if (inet_ntop(AF_INET6, a, b, sizeof b) != nullptr) {
    o += b;
  } else {
    put_hex_bytes(o, {reinterpret_cast<const char*>(a), 16});
  }
}

void put_addr(OutBuf& o, uint8_t family, const uint8_t* a) {
  if (family == kFamilyInet) {
    put_ipv4(o, a);
  } else {
    put_ipv6(o, a);
  }
}

// 10.0.0.1:80 or [::1]:80
void put_endpoint(OutBuf& o, uint8_t family, const uint8_t* a, uint16_t port) {
  if (family == kFamilyInet6) o += '[';
  put_addr(o, family, a);
  if (family == kFamilyInet6) o += ']';
  o += ':';
  put_u(o, port);
}

const char* family_name(uint8_t family) { return name_of(socket_families, family); }

uint64_t width_mask(uint32_t type) {
  switch (type) {
    case PTYPE_S8: return 0xff;
    case PTYPE_S16: return 0xffff;
    case PTYPE_S32: return 0xffffffff;
    default: return ~0ull;
  }
}

bool is_flags(const Value& v) {
  return v.names != nullptr && (v.type == PTYPE_FLAG_BITS8 || v.type == PTYPE_FLAG_BITS16 ||
                                v.type == PTYPE_FLAG_BITS32 || v.type == PTYPE_FILE_MODE);
}

bool is_enum(const Value& v) {
  return v.names != nullptr &&
         (v.type == PTYPE_ENUM8 || v.type == PTYPE_ENUM16 || v.type == PTYPE_ENUM32);
}

bool negative_result(const Value& v) { return v.type == PTYPE_RESULT && v.s64 < 0; }

const char* result_errno(const Value& v) {
  return v.s64 < 0 && v.s64 > -65536 ? errno_name(-v.s64) : nullptr;
}

// A return value that is an error: negative, of a signed type.
bool failed_return(const Value& v, ValueRole role) {
  return role == ValueRole::Return && v.kind == ValueKind::Signed && v.s64 < 0;
}

// ---- text ----

void text_number(OutBuf& o, const Value& v) {
  if (v.fmt == FMT_HEX) {
    put_hex(o, v.kind == ValueKind::Signed ? v.u64 & width_mask(v.type) : v.u64);
  } else if (v.fmt == FMT_OCT) {
    put_oct(o, v.kind == ValueKind::Signed ? v.u64 & width_mask(v.type) : v.u64);
  } else if (v.kind == ValueKind::Signed) {
    put_i(o, v.s64);
  } else {
    put_u(o, v.u64);
  }
}

void text_flags(OutBuf& o, const NameValue* table, uint64_t value) {
  bool first = true;
  const uint64_t unknown = for_each_flag(table, value, [&](const char* n) {
    if (!first) o += '|';
    first = false;
    o += n;
  });
  if (unknown != 0) {
    if (!first) o += '|';
    first = false;
    put_hex(o, unknown);
  }
  if (first) o += '0';
}

// 1792(exit 7), 9(killed by SIGKILL), 139(killed by SIGSEGV, core dumped)
void text_wait_status(OutBuf& o, int64_t status) {
  put_i(o, status);
  if (status < 0 || status > 0xffff) return;
  const uint64_t sig = uint64_t(status) & 0x7f;
  if (sig == 0) {
    o += "(exit ";
    put_u(o, uint64_t(status) >> 8);
  } else if (sig != 0x7f) {
    o += "(killed by ";
    if (const char* n = signal_name(sig)) {
      o += n;
    } else {
      o += "signal ";
      put_u(o, sig);
    }
    if (status & 0x80) o += ", core dumped";
  } else {
    return;  // a stopped child's status: not an exit
  }
  o += ')';
}

void text_value(OutBuf& o, const Value& v, bool is_dirfd, ValueRole role) {
  switch (v.kind) {
    case ValueKind::Empty:
      o += "NULL";
      return;
    case ValueKind::Signed:
    case ValueKind::Unsigned:
      if (role == ValueRole::SocketType) return text_flags(o, kSocketTypes, v.u64);
      if (role == ValueRole::SocketFlags) return text_flags(o, kAccept4Flags, v.u64 & 0xffffffff);
      if (role == ValueRole::WaitStatus) return text_wait_status(o, v.s64);
      if (is_flags(v)) return text_flags(o, v.names, v.u64);
      if (is_enum(v)) {
        if (const char* n = enum_name(v.names, v.u64, v.type)) {
          o += n;
        } else {
          text_number(o, v);
        }
        return;
      }
      if (v.type == PTYPE_SIGNAL) {
        if (const char* n = signal_name(v.u64)) {
          o += n;
        } else {
          put_u(o, v.u64);
        }
        return;
      }
      if (v.type == PTYPE_TIMESTAMP) return put_time(o, v.u64);
      if (negative_result(v) || failed_return(v, role)) {
        // An error reads in decimal whatever the format: -12(ENOMEM).
        put_i(o, v.s64);
        if (const char* n = result_errno(v)) {
          o += '(';
          o += n;
          o += ')';
        }
        return;
      }
      text_number(o, v);
      if (is_dirfd && v.s64 == kAtFdcwd) o += "(AT_FDCWD)";
      return;
    case ValueKind::String:
      return put_text_string(o, v.str);
    case ValueKind::Bytes:
      if (v.fmt == FMT_HEX) return put_hex_bytes(o, v.str);
      return put_text_string(o, v.str);
    case ValueKind::SockAddr:
      if (v.sockaddr.family == kFamilyUnix) {
        o += "unix:";
        return put_text_string(o, v.sockaddr.path);
      }
      return put_endpoint(o, v.sockaddr.family, v.sockaddr.addr, v.sockaddr.port);
    case ValueKind::Tuple: {
      const ConnTuple& t = v.tuple;
      if (t.family == kFamilyUnix) {
        o += "unix:";
        put_hex(o, t.src_id);
        o += "->";
        put_hex(o, t.dst_id);
        o += ':';
        return put_text_string(o, t.path);
      }
      put_endpoint(o, t.family, t.saddr, t.sport);
      o += "->";
      return put_endpoint(o, t.family, t.daddr, t.dport);
    }
    case ValueKind::PollList:
      o += '[';
      for (uint16_t i = 0; i < v.poll.count; ++i) {
        const PollEntry e = v.poll.at(i);
        if (i) o += ',';
        put_i(o, e.fd);
        o += ':';
        text_flags(o, poll_flags, e.events);
      }
      o += ']';
      return;
  }
}

// ---- JSON ----

void json_flags(OutBuf& o, const NameValue* table, uint64_t value) {
  o += "{\"value\":";
  put_u(o, value);
  o += ",\"flags\":[";
  bool first = true;
  const uint64_t unknown = for_each_flag(table, value, [&](const char* n) {
    if (!first) o += ',';
    first = false;
    put_json_string(o, n);
  });
  if (unknown != 0) {
    if (!first) o += ',';
    o += '"';
    put_hex(o, unknown);
    o += '"';
  }
  o += "]}";
}

void json_named(OutBuf& o, const Value& v, const char* name) {
  o += "{\"value\":";
  v.kind == ValueKind::Signed ? put_i(o, v.s64) : put_u(o, v.u64);
  o += ",\"name\":";
  put_json_cstr(o, name);
  o += '}';
}

void json_inner(OutBuf& o, const Value& v) {
  switch (v.kind) {
    case ValueKind::Empty:
      o += "null";
      return;
    case ValueKind::Signed:
    case ValueKind::Unsigned:
      if (is_flags(v)) return json_flags(o, v.names, v.u64);
      if (is_enum(v)) return json_named(o, v, enum_name(v.names, v.u64, v.type));
      if (v.type == PTYPE_SIGNAL) return json_named(o, v, signal_name(v.u64));
      if (v.type == PTYPE_RESULT) {
        o += "{\"value\":";
        put_i(o, v.s64);
        if (v.s64 < 0) {
          o += ",\"errno\":";
          put_json_cstr(o, result_errno(v));
        }
        o += '}';
        return;
      }
      v.kind == ValueKind::Signed ? put_i(o, v.s64) : put_u(o, v.u64);
      return;
    case ValueKind::String:
      return put_json_string(o, v.str);
    case ValueKind::Bytes:
      if (v.fmt == FMT_HEX) {
        o += '"';
        put_hex_bytes(o, v.str);
        o += '"';
        return;
      }
      return put_json_string(o, v.str);
    case ValueKind::SockAddr: {
      const SockAddr& a = v.sockaddr;
      o += "{\"family\":";
      put_json_cstr(o, family_name(a.family));
      if (a.family == kFamilyUnix) {
        o += ",\"path\":";
        put_json_string(o, a.path);
      } else {
        o += ",\"addr\":\"";
        put_addr(o, a.family, a.addr);
        o += "\",\"port\":";
        put_u(o, a.port);
      }
      o += '}';
      return;
    }
    case ValueKind::Tuple: {
      const ConnTuple& t = v.tuple;
      o += "{\"family\":";
      put_json_cstr(o, family_name(t.family));
      if (t.family == kFamilyUnix) {
        o += ",\"src\":\"";
        put_hex(o, t.src_id);
        o += "\",\"dst\":\"";
        put_hex(o, t.dst_id);
        o += "\",\"path\":";
        put_json_string(o, t.path);
      } else {
        o += ",\"src\":\"";
        put_addr(o, t.family, t.saddr);
        o += "\",\"sport\":";
        put_u(o, t.sport);
        o += ",\"dst\":\"";
        put_addr(o, t.family, t.daddr);
        o += "\",\"dport\":";
        put_u(o, t.dport);
      }
      o += '}';
      return;
    }
    case ValueKind::PollList:
      o += '[';
      for (uint16_t i = 0; i < v.poll.count; ++i) {
        const PollEntry e = v.poll.at(i);
        if (i) o += ',';
        o += "{\"fd\":";
        put_i(o, e.fd);
        o += ",\"events\":";
        json_flags(o, poll_flags, e.events);
        o += '}';
      }
      o += ']';
      return;
  }
}

void json_value(OutBuf& o, const Value& v) {
  if (v.dyn_index < 0) return json_inner(o, v);
  o += "{\"index\":";
  put_i(o, v.dyn_index);
  o += ",\"type\":";
  put_json_cstr(o, param_type_name(v.type));
  o += ",\"value\":";
  json_inner(o, v);
  o += '}';
}

// The line's first columns, at most kHeadRoom bytes.
constexpr size_t kHeadRoom = 80;

char* w_json_head(char* p, const Origin& origin, bool have_header, uint64_t ts, int64_t tid) {
  p = w_lit(p, "{\"ts\":");
  p = have_header ? w_u(p, ts) : w_lit(p, "null");
  p = w_lit(p, ",\"cpu\":");
  p = origin.cpu >= 0 ? w_i(p, origin.cpu) : w_lit(p, "null");
  p = w_lit(p, ",\"tid\":");
  return have_header ? w_i(p, tid) : w_lit(p, "null");
}

char* w_text_head(char* p, const Origin& origin, bool have_header, uint64_t ts, int64_t tid) {
  p = have_header ? w_time(p, ts) : w_lit(p, "-");
  *p++ = ' ';
  p = origin.cpu >= 0 ? w_i(p, origin.cpu) : w_lit(p, "-");
  *p++ = ' ';
  return have_header ? w_i(p, tid) : w_lit(p, "-");
}

void json_origin_and_header(OutBuf& o, const Origin& origin, bool have_header, uint64_t ts,
                            int64_t tid) {
  o.commit(w_json_head(o.reserve(kHeadRoom), origin, have_header, ts, tid));
}

void text_origin_and_header(OutBuf& o, const Origin& origin, bool have_header, uint64_t ts,
                            int64_t tid) {
  o.commit(w_text_head(o.reserve(kHeadRoom), origin, have_header, ts, tid));
}

// Room for a number in decimal, sign included.
constexpr size_t kNumberRoom = 21;

// A value the text line shows as a bare decimal number, as text_value would:
// most parameters are, and are then written with their label at once.
bool text_plain_number(const Param& prm) {
  const Value& v = prm.value;
  if (v.kind != ValueKind::Signed && v.kind != ValueKind::Unsigned) return false;
  if (v.names != nullptr || v.type == PTYPE_SIGNAL || v.type == PTYPE_TIMESTAMP ||
      v.fmt == FMT_HEX || v.fmt == FMT_OCT || prm.is_dirfd)
    return false;
  if (prm.role != ValueRole::Plain && prm.role != ValueRole::Return) return false;
  return !(v.kind == ValueKind::Signed && v.s64 < 0 &&
           (v.type == PTYPE_RESULT || prm.role == ValueRole::Return));
}

// The same for JSON, as json_value would.
bool json_plain_number(const Value& v) {
  return (v.kind == ValueKind::Signed || v.kind == ValueKind::Unsigned) && v.dyn_index < 0 &&
         v.names == nullptr && v.type != PTYPE_SIGNAL && v.type != PTYPE_RESULT;
}

inline char* w_number(char* p, const Value& v) {
  return v.kind == ValueKind::Signed ? w_i(p, v.s64) : w_u(p, v.u64);
}

}  // namespace

void append_value_text(OutBuf& out, const Param& p) {
  text_value(out, p.value, p.is_dirfd, p.role);
}

const char* generic_call_name(const Event& ev) {
  if (ev.nparams != 2 || ev.params[0].info->type != PTYPE_SYSCALL_ID) return nullptr;
  const Value& native = ev.params[1].value;
  return native.kind == ValueKind::Unsigned ? syscall_name(native.u64) : nullptr;
}

int64_t call_error(const Event& ev) {
  if (ev.nparams == 0) return 0;
  const Param& p = ev.params[0];
  if (!failed_return(p.value, p.role)) return 0;
  return p.value.s64 == INT64_MIN ? INT64_MAX : -p.value.s64;
}

void append_value_json(OutBuf& out, const Param& p) { json_value(out, p.value); }

void append_text_head(OutBuf& out, const Event& ev) {
  text_origin_and_header(out, ev.origin, true, ev.ts, ev.tid);
}

// The event's direction and name at p, with room for 3 + PPM_MAX_NAME_LEN.
void text_body_at(OutBuf& out, const Event& ev, char* p) {
  // A call without events of its own reads as its name; JSON keeps the codes.
  const char* call = generic_call_name(ev);
  p = ev.is_exit() ? w_lit(p, " < ") : w_lit(p, " > ");
  if (call) {
    out.commit(p);
    out += call;
    return;
  }
  std::memcpy(p, ev.info->name, PPM_MAX_NAME_LEN);
  out.commit(p + name_len(ev.info->name));
  append_text_params(out, ev, 0);
}

void append_text_body(OutBuf& out, const Event& ev) {
  text_body_at(out, ev, out.reserve(3 + PPM_MAX_NAME_LEN));
}

void append_text_params(OutBuf& out, const Event& ev, uint32_t from) {
  for (uint32_t i = from; i < ev.nparams; ++i) {
    const Param& prm = ev.params[i];
    char* p = out.reserve(PPM_MAX_NAME_LEN + 2 + kNumberRoom);
    *p++ = ' ';
    std::memcpy(p, prm.info->name, PPM_MAX_NAME_LEN);
    p += name_len(prm.info->name);
    *p++ = '=';
    if (text_plain_number(prm)) {
      out.commit(w_number(p, prm.value));
      continue;
    }
    out.commit(p);
    append_value_text(out, prm);
  }
}

void append_text(OutBuf& out, const Event& ev) {
  // The head and the event's name share one room check.
  char* p = out.reserve(kHeadRoom + 3 + PPM_MAX_NAME_LEN);
  text_body_at(out, ev, w_text_head(p, ev.origin, true, ev.ts, ev.tid));
}

void append_json_head(OutBuf& out, const Event& ev) {
  json_origin_and_header(out, ev.origin, true, ev.ts, ev.tid);
}

// Everything after the head, from p with room for 64 + PPM_MAX_NAME_LEN.
void json_body_at(OutBuf& out, const Event& ev, char* p) {
  p = w_lit(p, ",\"code\":");
  p = w_u(p, ev.type);
  p = w_lit(p, ",\"name\":\"");
  std::memcpy(p, ev.info->name, PPM_MAX_NAME_LEN);  // table names are plain identifiers
  p += name_len(ev.info->name);
  if (const char* call = generic_call_name(ev)) {
    p = w_lit(p, "\",\"syscall\":\"");
    out.commit(p);
    out += call;
    p = out.reserve(20);
  }
  p = ev.is_exit() ? w_lit(p, "\",\"dir\":\"exit\"") : w_lit(p, "\",\"dir\":\"enter\"");
  out.commit(p);
  // A failed call's error, whatever the type of its return value.
  if (const int64_t err = call_error(ev)) {
    out += ",\"errno\":";
    put_json_cstr(out, errno_name(err));
  }
  out += ",\"params\":";
  append_json_params(out, ev);
  out += '}';
}

void append_json_body(OutBuf& out, const Event& ev) {
  json_body_at(out, ev, out.reserve(64 + PPM_MAX_NAME_LEN));
}

void append_json_params(OutBuf& out, const Event& ev) {
  out += '{';
  for (uint32_t i = 0; i < ev.nparams; ++i) {
    const Param& p = ev.params[i];
    char* at = out.reserve(PPM_MAX_NAME_LEN + 4 + kNumberRoom);
    if (i) *at++ = ',';
    *at++ = '"';
    std::memcpy(at, p.info->name, PPM_MAX_NAME_LEN);
    at += name_len(p.info->name);
    *at++ = '"';
    *at++ = ':';
    if (json_plain_number(p.value)) {
      out.commit(w_number(at, p.value));
      continue;
    }
    out.commit(at);
    append_value_json(out, p);
  }
  out += '}';
}

void append_json(OutBuf& out, const Event& ev) {
  char* p = out.reserve(kHeadRoom + 64 + PPM_MAX_NAME_LEN);
  json_body_at(out, ev, w_json_head(p, ev.origin, true, ev.ts, ev.tid));
}

void append_uint(OutBuf& out, uint64_t v) { put_u(out, v); }
void append_int(OutBuf& out, int64_t v) { put_i(out, v); }
void append_fixed_digits(OutBuf& out, uint64_t v, int n) {
  char* p = out.reserve(size_t(n));
  put_fixed_digits(p + n, v, n);
  out.commit(p + n);
}
void append_epoch_time(OutBuf& out, uint64_t ns) { put_time(out, ns); }
void append_text_string(OutBuf& out, std::string_view s) { put_text_string(out, s); }
void append_json_string(OutBuf& out, std::string_view s) { put_json_string(out, s); }

void append_error_text(OutBuf& out, const DecodeError& err) {
  text_origin_and_header(out, err.origin, err.have_header, err.ts, err.tid);
  out += " ! error at byte ";
  put_u(out, err.offset);
  if (err.origin.pos >= 0) {
    out += " of the record at ";
    put_i(out, err.origin.pos);
  }
  out += ": ";
  out += err.message;
}

void append_error_json(OutBuf& out, const DecodeError& err) {
  json_origin_and_header(out, err.origin, err.have_header, err.ts, err.tid);
  out += ",\"code\":";
  err.have_header ? put_u(out, err.type) : void(out += "null");
  out += ",\"len\":";
  err.have_header ? put_u(out, err.len) : void(out += "null");
  out += ",\"pos\":";
  err.origin.pos >= 0 ? put_i(out, err.origin.pos) : void(out += "null");
  out += ",\"offset\":";
  put_u(out, err.offset);
  out += ",\"error\":";
  put_json_string(out, err.message);
  out += '}';
}

// ---- line plans ----
//
// A plan says, per parameter, which of a few ways its value shows; each way
// is exactly the branch text_value or json_value takes for it, chosen once
// from what the table says (type, format, names, links, roles) instead of
// per record. What only the value decides (a negative return value) is
// decided per record, and what no way covers goes through decode_value and
// text_value or json_value. A record that does not decode leaves the
// line unwritten, so that decode_record gives its error line.

namespace {

enum class Way : uint8_t {
  Number,   // bare decimal
  Result,   // text: a negative one names its error; JSON: {"value":...}
  DirFd,    // text: AT_FDCWD named
  String,   // NUL-terminated characters
  Bytes,    // characters as they are
  Hex,      // bytes in hex
  HexNum,   // text: a number in hex, at its width
  OctNum,   // text: a number in octal, at its width
  Flags,    // flag names by bit
  General,  // decode_value and text_value or json_value
};

constexpr bool plain_name(const char* s) {
  for (; *s != 0; ++s)
    if (!plain_byte(static_cast<unsigned char>(*s))) return false;
  return true;
}

}  // namespace

// A flag table's names by bit: the last row of each single-bit value, as
// name_of would find it.
struct LinePlanner::Flags {
  const NameValue* table;
  const ValueField* field;
  const char* zero;  // the name of 0, or null
  std::string_view bit[32];
  size_t room;  // every name, separators, the unknown bits and JSON's frame
  bool plain;   // every name needs no JSON escaping
};

struct LinePlanner::Plan {
  struct Step {
    char label[40];  // " name=" or ,"name": (the first without its comma)
    uint8_t label_len;
    Way way;
    uint8_t width;  // fixed-width ways
    bool is_signed;
    bool is_dirfd;
    ValueRole role;
    const ParamInfo* info;
    const Flags* flags;
  };
  bool fast = false;  // false: every record of this code goes through decode_record
  uint32_t nparams = 0;
  char head[96];  // text: " < name"; JSON: from ,"code": to the direction
  uint8_t head_len = 0;
  bool errno_first = false;  // JSON: parameter 0's error is shown beside the name
  size_t room = 0;  // the line's worst case, less what the record's bytes add
  Step steps[PPM_MAX_EVENT_PARAMS];
};

namespace {

// Worst-case bytes the value parts write beyond their bytes' own share.
constexpr size_t kValueRoom = 64;
// Bytes written per byte of a value at most: text \xHH, JSON \u00XX.
constexpr size_t kTextPerByte = 4, kJsonPerByte = 6;

inline uint16_t load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);  // little-endian, as the host
  return v;
}

struct Num {
  int64_t s64;
  uint64_t u64;
};

// result_errno's name of a number.
inline const char* number_errno(int64_t v) {
  return v < 0 && v > -65536 ? errno_name(-v) : nullptr;
}

// A fixed-width number, both ways, as decode_record reads it.
inline void load_number(const uint8_t* p, uint8_t width, bool is_signed, Num* v) {
  uint64_t u;
  unsigned shift;
  switch (width) {
    case 1: u = p[0], shift = 56; break;
    case 2: u = load16(p), shift = 48; break;
    case 4: {
      uint32_t x;
      std::memcpy(&x, p, 4);
      u = x, shift = 32;
      break;
    }
    default: std::memcpy(&u, p, 8), shift = 0; break;
  }
  // Sign-extended from its width when signed.
  v->s64 = is_signed ? int64_t(u << shift) >> shift : int64_t(u);
  v->u64 = uint64_t(v->s64);
}

inline char* w_hex(char* p, uint64_t v) {
  p[0] = '0', p[1] = 'x';
  return std::to_chars(p + 2, p + 18, v, 16).ptr;
}

inline char* w_sv(char* p, std::string_view s) {
  std::memcpy(p, s.data(), s.size());
  return p + s.size();
}

// The flags of value as text_flags or json_flags write them, at p with
// f.room bytes.
template <bool Json>
char* w_flags(char* p, const LinePlanner::Flags& f, uint64_t value) {
  if constexpr (Json) {
    p = w_lit(p, "{\"value\":");
    p = w_u(p, value);
    p = w_lit(p, ",\"flags\":[");
  }
  bool first = true;
  auto name = [&](std::string_view n) {
    if (!first) *p++ = Json ? ',' : '|';
    first = false;
    if constexpr (Json) *p++ = '"';
    p = w_sv(p, n);
    if constexpr (Json) *p++ = '"';
  };
  uint64_t unknown = 0;
  if (value == 0) {
    if (f.zero) name(f.zero);
  } else {
    uint64_t rest = value;
    if (const ValueField* vf = f.field) {
      const uint64_t v = value & vf->mask;
      rest &= ~uint64_t(vf->mask);
      if (v != 0 || vf->zero_named) {
        if (const char* n = name_of(f.table, v, vf->mask)) {
          name(n);
        } else {
          unknown |= v;
        }
      }
    }
    while (rest != 0) {
      const unsigned b = unsigned(__builtin_ctzll(rest));
      rest &= rest - 1;
      if (b < 32 && !f.bit[b].empty()) {
        name(f.bit[b]);
      } else {
        unknown |= 1ull << b;
      }
    }
  }
  if (unknown != 0) {
    if (!first) *p++ = Json ? ',' : '|';
    first = false;
    if constexpr (Json) *p++ = '"';
    p = w_hex(p, unknown);
    if constexpr (Json) *p++ = '"';
  }
  if constexpr (Json) {
    *p++ = ']';
    *p++ = '}';
  } else if (first) {
    *p++ = '0';
  }
  return p;
}

}  // namespace

LinePlanner::LinePlanner(OutputFormat format, const EventTable* table)
    : format_(format),
      events_(table ? table->events : g_event_info),
      count_(table ? table->count : PPM_EVENT_MAX),
      plans_(count_) {}

LinePlanner::~LinePlanner() = default;

LinePlanner::LinePlanner(const LinePlanner& other)
    : format_(other.format_), events_(other.events_), count_(other.count_), plans_(count_) {}

LinePlanner& LinePlanner::operator=(const LinePlanner& other) {
  if (this == &other) return *this;
  format_ = other.format_;
  events_ = other.events_;
  count_ = other.count_;
  plans_.clear();
  plans_.resize(count_);
  flags_.clear();
  sec_ = ~0ull;
  return *this;
}

const LinePlanner::Plan* LinePlanner::plan(uint16_t code) {
  if (const Plan* p = plans_[code].get()) return p;
  auto plan = std::make_unique<Plan>();
  Plan& pl = *plan;
  const EventInfo& info = events_[code];
  const bool json = format_ == OutputFormat::Json;
  const uint32_t n = info.nparams;
  // Unused slots and calls shown by their name (generic_call_name) go the
  // general way.
  pl.fast = !(info.flags & EF_UNUSED) && n <= PPM_MAX_EVENT_PARAMS &&
            !(n == 2 && info.params[0].type == PTYPE_SYSCALL_ID);
  if (!pl.fast) return (plans_[code] = std::move(plan)).get();
  pl.nparams = n;
  Param params[PPM_MAX_EVENT_PARAMS];
  bool any_dirfd_path = false;
  for (uint32_t i = 0; i < n; ++i) {
    params[i].info = &info.params[i];
    params[i].dirfd_param = -1;
    params[i].is_dirfd = false;
    params[i].role = ValueRole::Plain;
    any_dirfd_path |= info.params[i].type == PTYPE_DIRFD_PATH;
  }
  link_params(info, code, params, n, any_dirfd_path);

  const size_t name_n = strnlen(info.name, PPM_MAX_NAME_LEN);
  char* h = pl.head;
  if (json) {
    h = w_lit(h, ",\"code\":");
    h = w_u(h, code);
    h = w_lit(h, ",\"name\":\"");
    h = w_sv(h, {info.name, name_n});
    h = code & 1 ? w_lit(h, "\",\"dir\":\"exit\"") : w_lit(h, "\",\"dir\":\"enter\"");
  } else {
    h = code & 1 ? w_lit(h, " < ") : w_lit(h, " > ");
    h = w_sv(h, {info.name, name_n});
  }
  pl.head_len = uint8_t(h - pl.head);
  pl.errno_first = json && n > 0 && params[0].role == ValueRole::Return;
  // Head columns, the whole head copied, the JSON frame and error, the
  // newline.
  pl.room = 80 + sizeof pl.head + 64;

  for (uint32_t i = 0; i < n; ++i) {
    const ParamInfo& d = info.params[i];
    Plan::Step& st = pl.steps[i];
    const std::string_view pname{d.name, strnlen(d.name, PPM_MAX_NAME_LEN)};
    char* l = st.label;
    if (json) {
      if (i) *l++ = ',';
      *l++ = '"';
      l = w_sv(l, pname);
      *l++ = '"';
      *l++ = ':';
    } else {
      *l++ = ' ';
      l = w_sv(l, pname);
      *l++ = '=';
    }
    st.label_len = uint8_t(l - st.label);
    st.info = &d;
    st.is_dirfd = params[i].is_dirfd;
    st.role = params[i].role;
    st.flags = nullptr;
    const TypeShape shape = type_shape(d.type);
    st.width = shape.width;
    st.is_signed = shape.kind == ValueKind::Signed;
    const bool fixed = d.type != PTYPE_DYNAMIC && shape.width != 0;
    const bool named = shape.names && d.info.names != nullptr;
    const bool flag_type = d.type == PTYPE_FLAG_BITS8 || d.type == PTYPE_FLAG_BITS16 ||
                           d.type == PTYPE_FLAG_BITS32 || d.type == PTYPE_FILE_MODE;
    const bool decimal = d.fmt != FMT_HEX && d.fmt != FMT_OCT;
    const bool plain_role = st.role == ValueRole::Plain || st.role == ValueRole::Return;
    st.way = Way::General;
    if (d.type == PTYPE_DYNAMIC) {
      // as decode_value reads it
    } else if (shape.kind == ValueKind::String) {
      st.way = Way::String;
    } else if (d.type == PTYPE_BYTES) {
      st.way = d.fmt == FMT_HEX ? Way::Hex : Way::Bytes;
    } else if (fixed && named && flag_type && st.role == ValueRole::Plain) {
      st.flags = flags_for(d.info.names);
      if (!json || st.flags->plain) st.way = Way::Flags;
    } else if (fixed && json) {
      if (!named && d.type != PTYPE_SIGNAL)
        st.way = d.type == PTYPE_RESULT ? Way::Result : Way::Number;
    } else if (fixed && !named && d.type != PTYPE_SIGNAL && d.type != PTYPE_TIMESTAMP &&
               decimal && plain_role) {
      if (st.is_dirfd) {
        if (st.role == ValueRole::Plain) st.way = Way::DirFd;
      } else if (st.is_signed &&
                 (d.type == PTYPE_RESULT || st.role == ValueRole::Return)) {
        st.way = Way::Result;
      } else {
        st.way = Way::Number;
      }
    } else if (fixed && !named && !decimal && d.type != PTYPE_SIGNAL &&
               d.type != PTYPE_TIMESTAMP && d.type != PTYPE_RESULT && !st.is_dirfd && st.role == ValueRole::Plain) {
      st.way = d.fmt == FMT_HEX ? Way::HexNum : Way::OctNum;
    }
    pl.room += st.label_len + kValueRoom + (st.flags ? st.flags->room : 0);
  }
  return (plans_[code] = std::move(plan)).get();
}

const LinePlanner::Flags* LinePlanner::flags_for(const NameValue* table) {
  for (const auto& f : flags_)
    if (f->table == table) return f.get();
  auto f = std::make_unique<Flags>();
  f->table = table;
  f->field = value_field(table);
  f->zero = name_of(table, 0);
  f->room = 64;
  f->plain = true;
  for (unsigned b = 0; b < 32; ++b) {
    if (const char* n = name_of(table, 1ull << b)) f->bit[b] = n;
  }
  for (const NameValue* r = table; r->name != nullptr; ++r) {
    f->room += std::strlen(r->name) + 3;
    f->plain &= plain_name(r->name);
  }
  flags_.push_back(std::move(f));
  return flags_.back().get();
}

char* LinePlanner::w_time(char* p, uint64_t ns) {
  // The seconds change once a second: kept as text with their point.
  const uint64_t sec = ns / 1000000000;
  if (sec != sec_) {
    char* e = w_u(sec_text_, sec);
    *e++ = '.';
    sec_len_ = uint8_t(e - sec_text_);
    sec_ = sec;
  }
  std::memcpy(p, sec_text_, sizeof sec_text_);
  p += sec_len_;
  const uint32_t frac = uint32_t(ns % 1000000000);
  put_fixed_digits(p + 5, frac / 10000, 5);
  put_fixed_digits(p + 9, frac % 10000, 4);
  return p + 9;
}

char* LinePlanner::w_ts(char* p, uint64_t ns) {
  // What is above the last eight digits changes ten times a second.
  constexpr uint64_t k8 = 100000000;
  if (ns < k8) return w_u32(p, uint32_t(ns));
  const uint64_t hi = ns / k8;
  if (hi != hi_) {
    hi_len_ = uint8_t(w_u(hi_text_, hi) - hi_text_);
    hi_ = hi;
  }
  std::memcpy(p, hi_text_, sizeof hi_text_);
  p += hi_len_;
  put_fixed_digits(p + 8, uint32_t(ns - hi * k8), 8);
  return p + 8;
}

bool LinePlanner::append(std::span<const uint8_t> bytes, OutBuf& out, Origin origin,
                         uint32_t* record_len, const Process* process) {
  constexpr uint32_t kHeader = sizeof(EventHeader);
  EventHeader hd;
  if (!parse_header(bytes.data(), bytes.size(), &hd)) return false;
  const uint32_t len = hd.len;
  if (len < kHeader || len > bytes.size() || hd.type >= count_) return false;
  const Plan* found = plans_[hd.type].get();
  const Plan& pl = found ? *found : *plan(hd.type);
  if (!pl.fast || hd.nparams != pl.nparams) return false;
  const uint32_t n = pl.nparams;
  const uint8_t* rec = bytes.data();
  uint64_t off = kHeader + 2ull * n;
  if (off > len) return false;

  const bool json = format_ == OutputFormat::Json;
  const size_t start = out.size();
  const size_t room = pl.room + (json ? kJsonPerByte : kTextPerByte) * size_t(len);
  // The process columns on top: "pid":, "comm": and the name escaped.
  const size_t process_room = process ? 48 + kJsonPerByte * process->comm.size() : 0;
  char* p = out.reserve(room + process_room);
  if (json) {
    // w_json_head's.
    p = w_lit(p, "{\"ts\":");
    p = w_ts(p, hd.ts);
    p = w_lit(p, ",\"cpu\":");
    p = origin.cpu >= 0 ? w_i(p, origin.cpu) : w_lit(p, "null");
    p = w_lit(p, ",\"tid\":");
    p = w_i(p, int64_t(hd.tid));
    // LineView::json_prefix's: members only for what is known.
    if (process) {
      if (process->pid >= 0) {
        p = w_lit(p, ",\"pid\":");
        p = w_i(p, process->pid);
      }
      if (!process->comm.empty()) {
        p = w_lit(p, ",\"comm\":");
        p = w_json_string(p, process->comm);
      }
    }
  } else {
    p = w_time(p, hd.ts);
    *p++ = ' ';
    p = origin.cpu >= 0 ? w_i(p, origin.cpu) : w_lit(p, "-");
    *p++ = ' ';
    p = w_i(p, int64_t(hd.tid));
    // LineView::text_prefix's: "-" for what is not known.
    if (process) {
      *p++ = ' ';
      p = process->pid >= 0 ? w_i(p, process->pid) : w_lit(p, "-");
      *p++ = ' ';
      p = process->comm.empty() ? w_lit(p, "-") : w_text_string(p, process->comm);
    }
  }
  std::memcpy(p, pl.head, sizeof pl.head);
  p += pl.head_len;
  if (json) {
    if (pl.errno_first) {
      // call_error's: parameter 0, read ahead of the others.
      const uint16_t n0 = load16(rec + kHeader);
      const uint8_t w = pl.steps[0].width;
      if (off + n0 > len || (n0 != 0 && n0 != w)) return out.truncate(start), false;
      if (n0 != 0) {
        Num v;
        load_number(rec + off, w, true, &v);
        if (v.s64 < 0) {
          p = w_lit(p, ",\"errno\":");
          const int64_t err = v.s64 == INT64_MIN ? INT64_MAX : -v.s64;
          out.commit(p);
          put_json_cstr(out, errno_name(err));
          p = out.reserve(room);
        }
      }
    }
    p = w_lit(p, ",\"params\":{");
  }

  for (uint32_t i = 0; i < n; ++i) {
    const Plan::Step& st = pl.steps[i];
    const uint16_t size = load16(rec + kHeader + 2 * i);
    if (off + size > len) return out.truncate(start), false;
    const uint8_t* at = rec + off;
    off += size;
    std::memcpy(p, st.label, sizeof st.label);
    p += st.label_len;
    if (size == 0) {
      p = json ? w_lit(p, "null") : w_lit(p, "NULL");
      continue;
    }
    Num v{0, 0};
    switch (st.way) {
      case Way::Number:
      case Way::Result:
      case Way::DirFd:
      case Way::Flags:
      case Way::HexNum:
      case Way::OctNum:
        if (size != st.width) return out.truncate(start), false;
        load_number(at, st.width, st.is_signed, &v);
        break;
      default:
        break;
    }
    switch (st.way) {
      case Way::Number:
        p = st.is_signed ? w_i(p, v.s64) : w_u(p, v.u64);
        break;
      case Way::Result:
        if (json) {
          p = w_lit(p, "{\"value\":");
          p = w_i(p, v.s64);
          if (v.s64 < 0) {
            p = w_lit(p, ",\"errno\":");
            out.commit(p);
            put_json_cstr(out, number_errno(v.s64));
            p = out.reserve(room);
          }
          *p++ = '}';
        } else {
          p = w_i(p, v.s64);
          if (v.s64 < 0) {
            if (const char* e = number_errno(v.s64)) {
              out.commit(p);
              out += '(';
              out += e;
              out += ')';
              p = out.reserve(room);
            }
          }
        }
        break;
      case Way::HexNum:
      case Way::OctNum: {
        // text_number's: a signed number's bits at its width.
        const uint64_t u = st.is_signed ? v.u64 & width_mask(st.info->type) : v.u64;
        if (st.way == Way::HexNum) {
          p = w_hex(p, u);
        } else {
          *p++ = '0';
          if (u != 0) p = std::to_chars(p, p + 22, u, 8).ptr;
        }
        break;
      }
      case Way::DirFd:
        p = w_i(p, v.s64);
        if (v.s64 == kAtFdcwd) p = w_lit(p, "(AT_FDCWD)");
        break;
      case Way::Flags:
        p = json ? w_flags<true>(p, *st.flags, v.u64) : w_flags<false>(p, *st.flags, v.u64);
        break;
      case Way::String: {
        if (at[size - 1] != 0) return out.truncate(start), false;
        const std::string_view sv{reinterpret_cast<const char*>(at), size_t(size) - 1};
        p = json ? w_json_string(p, sv) : w_text_string(p, sv);
        break;
      }
      case Way::Bytes: {
        const std::string_view sv{reinterpret_cast<const char*>(at), size};
        p = json ? w_json_string(p, sv) : w_text_string(p, sv);
        break;
      }
      case Way::Hex:
        if (json) *p++ = '"';
        p = w_hex_bytes(p, {reinterpret_cast<const char*>(at), size});
        if (json) *p++ = '"';
        break;
      case Way::General: {
        Value gv;
        if (!decode_value(*st.info, {at, size}, &gv)) return out.truncate(start), false;
        out.commit(p);
        json ? json_value(out, gv) : text_value(out, gv, st.is_dirfd, st.role);
        p = out.reserve(room);
        break;
      }
    }
  }
  if (off != len) return out.truncate(start), false;
  if (json) {
    *p++ = '}';
    *p++ = '}';
  }
  *p++ = '\n';
  out.commit(p);
  *record_len = len;
  return true;
}

void OutBuf::grow(size_t n) {
  const size_t used = size();
  const size_t cap = size_t(cap_ - begin_);
  size_t want = std::max(cap * 2, used + n + 256);
  char* p;
  if (begin_ == inline_) {
    p = static_cast<char*>(std::malloc(want));
    if (p != nullptr) std::memcpy(p, begin_, used);
  } else {
    p = static_cast<char*>(std::realloc(begin_, want));
  }
  if (p == nullptr) abort();  // as std::string would, without exceptions to throw
  begin_ = p;
  end_ = p + used;
  cap_ = p + want;
}

// The string forms: the line formatted into a buffer on the stack (short
// lines need no allocation) and appended whole.
template <typename T, typename F>
void to_string(std::string& out, const T& what, F&& format) {
  OutBuf b;
  format(b, what);
  out.append(b.data(), b.size());
}

void append_text(std::string& out, const Event& ev) {
  to_string(out, ev, [](OutBuf& b, const Event& e) { append_text(b, e); });
}
void append_json(std::string& out, const Event& ev) {
  to_string(out, ev, [](OutBuf& b, const Event& e) { append_json(b, e); });
}
void append_error_text(std::string& out, const DecodeError& err) {
  to_string(out, err, [](OutBuf& b, const DecodeError& e) { append_error_text(b, e); });
}
void append_error_json(std::string& out, const DecodeError& err) {
  to_string(out, err, [](OutBuf& b, const DecodeError& e) { append_error_json(b, e); });
}
void append_value_text(std::string& out, const Param& p) {
  to_string(out, p, [](OutBuf& b, const Param& q) { append_value_text(b, q); });
}
void append_value_json(std::string& out, const Param& p) {
  to_string(out, p, [](OutBuf& b, const Param& q) { append_value_json(b, q); });
}

}  // namespace quorl
