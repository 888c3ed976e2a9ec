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

#include <charconv>

#include "decoder.h"
#include "tables/name_tables.h"
#include "type_names.h"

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

void put_u(std::string& o, uint64_t v) {
  char b[24];
  o.append(b, std::to_chars(b, b + sizeof b, v).ptr);
}

void put_i(std::string& o, int64_t v) {
  char b[24];
  o.append(b, std::to_chars(b, b + sizeof b, v).ptr);
}

void put_hex(std::string& o, uint64_t v) {
  char b[24] = {'0', 'x'};
  o.append(b, std::to_chars(b + 2, b + sizeof b, v, 16).ptr);
}

void put_oct(std::string& o, uint64_t v) {
  char b[24] = {'0'};
  o.append(b, v == 0 ? b + 1 : std::to_chars(b + 1, b + sizeof b, v, 8).ptr);
}

// 1700000000.000000123
void put_time(std::string& o, uint64_t ns) {
  put_u(o, ns / 1000000000);
  char b[10] = {'.'};
  uint64_t frac = ns % 1000000000;
  for (int i = 9; i >= 1; --i, frac /= 10) b[i] = char('0' + frac % 10);
  o.append(b, sizeof b);
}

constexpr char kHexDigits[] = "0123456789abcdef";

// Text: quoted; printable ASCII as is, everything else escaped.
void put_text_string(std::string& o, std::string_view s) {
  o += '"';
  size_t run = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') continue;
    o.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': o += "\\\""; break;
      case '\\': o += "\\\\"; break;
      case '\n': o += "\\n"; break;
      case '\r': o += "\\r"; break;
      case '\t': o += "\\t"; break;
      case 0: o += "\\0"; break;
      default: {
        const char e[4] = {'\\', 'x', kHexDigits[c >> 4], kHexDigits[c & 15]};
        o.append(e, 4);
      }
    }
  }
  o.append(s.data() + run, s.size() - run);
  o += '"';
}

void put_hex_bytes(std::string& o, std::string_view s) {
  for (unsigned char c : s) {
    o += kHexDigits[c >> 4];
    o += kHexDigits[c & 15];
  }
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

// JSON: well-formed UTF-8 passes; other bytes become \u00XX.
void put_json_string(std::string& o, std::string_view s) {
  o += '"';
  size_t run = 0;
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      if (const size_t n = utf8_len(s, i)) {
        i += n;
        continue;
      }
    }
    o.append(s.data() + run, i - run);
    switch (c) {
      case '"': o += "\\\""; break;
      case '\\': o += "\\\\"; break;
      case '\n': o += "\\n"; break;
      case '\r': o += "\\r"; break;
      case '\t': o += "\\t"; break;
      default: {
        const char e[6] = {'\\', 'u', '0', '0', kHexDigits[c >> 4], kHexDigits[c & 15]};
        o.append(e, 6);
      }
    }
    run = ++i;
  }
  o.append(s.data() + run, s.size() - run);
  o += '"';
}

void put_json_cstr(std::string& o, const char* s) {
  if (s == nullptr) {
    o += "null";
  } else {
    put_json_string(o, s);
  }
}

void put_ipv4(std::string& o, const uint8_t* a) {
  for (int i = 0; i < 4; ++i) {
    if (i) o += '.';
    put_u(o, a[i]);
  }
}

void put_ipv6(std::string& o, const uint8_t* a) {
  char b[INET6_ADDRSTRLEN];
  if (inet_ntop(AF_INET6, a, b, sizeof b) != nullptr) {
    o += b;
  } else {
    put_hex_bytes(o, {reinterpret_cast<const char*>(a), 16});
  }
}

void put_addr(std::string& o, uint8_t family, const uint8_t* a) {
  if (family == kFamilyInet) {
    put_ipv4(o, a);
  } else {
    put_ipv6(o, a);
  }
}

// 10.0.0.1:80 or [::1]:80
void put_endpoint(std::string& o, uint8_t family, const uint8_t* a, uint16_t port) {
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

void text_number(std::string& o, const Value& v) {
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

void text_flags(std::string& o, const NameValue* table, uint64_t value) {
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
void text_wait_status(std::string& o, int64_t status) {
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

void text_value(std::string& o, const Value& v, bool is_dirfd, ValueRole role) {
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

void json_flags(std::string& o, const NameValue* table, uint64_t value) {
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

void json_named(std::string& o, const Value& v, const char* name) {
  o += "{\"value\":";
  v.kind == ValueKind::Signed ? put_i(o, v.s64) : put_u(o, v.u64);
  o += ",\"name\":";
  put_json_cstr(o, name);
  o += '}';
}

void json_inner(std::string& o, const Value& v) {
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

void json_value(std::string& o, const Value& v) {
  if (v.dyn_index < 0) return json_inner(o, v);
  o += "{\"index\":";
  put_i(o, v.dyn_index);
  o += ",\"type\":";
  put_json_cstr(o, param_type_name(v.type));
  o += ",\"value\":";
  json_inner(o, v);
  o += '}';
}

void json_origin_and_header(std::string& o, const Origin& origin, bool have_header, uint64_t ts,
                            int64_t tid) {
  o += "{\"ts\":";
  have_header ? put_u(o, ts) : void(o += "null");
  o += ",\"cpu\":";
  origin.cpu >= 0 ? put_i(o, origin.cpu) : void(o += "null");
  o += ",\"tid\":";
  have_header ? put_i(o, tid) : void(o += "null");
}

void text_origin_and_header(std::string& o, const Origin& origin, bool have_header, uint64_t ts,
                            int64_t tid) {
  have_header ? put_time(o, ts) : void(o += '-');
  o += ' ';
  origin.cpu >= 0 ? put_i(o, origin.cpu) : void(o += '-');
  o += ' ';
  have_header ? put_i(o, tid) : void(o += '-');
}

}  // namespace

void append_value_text(std::string& out, const Param& p) {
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

void append_value_json(std::string& out, const Param& p) { json_value(out, p.value); }

void append_text(std::string& out, const Event& ev) {
  text_origin_and_header(out, ev.origin, true, ev.ts, ev.tid);
  out += ev.is_exit() ? " < " : " > ";
  // A call without events of its own reads as its name; JSON keeps the codes.
  if (const char* call = generic_call_name(ev)) {
    out += call;
    return;
  }
  out += ev.info->name;
  for (uint32_t i = 0; i < ev.nparams; ++i) {
    const Param& p = ev.params[i];
    out += ' ';
    out += p.info->name;
    out += '=';
    append_value_text(out, p);
  }
}

void append_json(std::string& out, const Event& ev) {
  json_origin_and_header(out, ev.origin, true, ev.ts, ev.tid);
  out += ",\"code\":";
  put_u(out, ev.type);
  out += ",\"name\":\"";
  out += ev.info->name;  // table names are plain identifiers
  if (const char* call = generic_call_name(ev)) {
    out += "\",\"syscall\":\"";
    out += call;
  }
  out += ev.is_exit() ? "\",\"dir\":\"exit\"" : "\",\"dir\":\"enter\"";
  // A failed call's error, whatever the type of its return value.
  if (const int64_t err = call_error(ev)) {
    out += ",\"errno\":";
    put_json_cstr(out, errno_name(err));
  }
  out += ",\"params\":{";
  for (uint32_t i = 0; i < ev.nparams; ++i) {
    const Param& p = ev.params[i];
    if (i) out += ',';
    out += '"';
    out += p.info->name;
    out += "\":";
    append_value_json(out, p);
  }
  out += "}}";
}

void append_error_text(std::string& out, const DecodeError& err) {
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

void append_error_json(std::string& out, const DecodeError& err) {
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

}  // namespace quorl
