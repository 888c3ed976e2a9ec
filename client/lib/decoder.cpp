// Record decoding. The header is checked against the event table and the
// record's own length, then each parameter in one pass: its length checked
// so that its bytes are a span known to lie inside the record, and its
// bytes read as its type says, checking the width of fixed types and the
// inner structure of the variable encodings. Nothing is read before it has
// been checked to exist.
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "decoder.h"
#include "uapi/quorl.h"
#include "type_names.h"

namespace quorl {
namespace {

constexpr uint32_t kHeaderLen = sizeof(EventHeader);

template <typename T>
T load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);  // the format is little-endian, as the host
  return v;
}

// Width of a fixed-size type (0 for variable ones) and how its bytes read.
struct Shape {
  uint8_t width;
  ValueKind kind;
};

constexpr Shape shape_of(uint32_t type) {
  switch (type) {
    case PTYPE_S8: return {1, ValueKind::Signed};
    case PTYPE_S16: return {2, ValueKind::Signed};
    case PTYPE_S32: return {4, ValueKind::Signed};
    case PTYPE_S64: case PTYPE_RESULT: case PTYPE_FD: case PTYPE_PID:
      return {8, ValueKind::Signed};
    case PTYPE_U8: case PTYPE_SIGNAL: case PTYPE_FLAG_BITS8: case PTYPE_ENUM8:
      return {1, ValueKind::Unsigned};
    case PTYPE_U16: case PTYPE_SYSCALL_ID: case PTYPE_FLAG_BITS16: case PTYPE_ENUM16:
      return {2, ValueKind::Unsigned};
    case PTYPE_U32: case PTYPE_FLAG_BITS32: case PTYPE_UID: case PTYPE_GID:
    case PTYPE_SIGNAL_SET: case PTYPE_FILE_MODE: case PTYPE_ENUM32:
      return {4, ValueKind::Unsigned};
    case PTYPE_U64: case PTYPE_DURATION: case PTYPE_TIMESTAMP:
      return {8, ValueKind::Unsigned};
    case PTYPE_STRING: case PTYPE_PATH: case PTYPE_DIRFD_PATH:
      return {0, ValueKind::String};
    case PTYPE_SOCKADDR: return {0, ValueKind::SockAddr};
    case PTYPE_CONN_TUPLE: return {0, ValueKind::Tuple};
    case PTYPE_POLL_FDS: return {0, ValueKind::PollList};
    // BYTES, and the types only rows no module produces carry (ports and
    // addresses of snapshots, string lists): their bytes are shown raw.
    default: return {0, ValueKind::Bytes};
  }
}

constexpr bool has_names(uint32_t type) {
  return type == PTYPE_FLAG_BITS8 || type == PTYPE_FLAG_BITS16 || type == PTYPE_FLAG_BITS32 ||
         type == PTYPE_ENUM8 || type == PTYPE_ENUM16 || type == PTYPE_ENUM32 ||
         type == PTYPE_FILE_MODE;
}

// shape_of and has_names of the low type codes, looked up rather than
// worked out: most parameters are fixed-width numbers, read in the decode
// loop itself.
struct FastShape {
  uint8_t width;  // 0: not a fixed-width type, read through ParamReader
  ValueKind kind;
  bool names;
};
constexpr uint32_t kFastTypes = 64;
constexpr std::array<FastShape, kFastTypes> make_fast_shapes() {
  std::array<FastShape, kFastTypes> t{};
  for (uint32_t type = 0; type < kFastTypes; ++type) {
    const Shape s = shape_of(type);
    t[type] = {s.width, s.kind, has_names(type)};
  }
  return t;
}
constexpr std::array<FastShape, kFastTypes> kFastShapes = make_fast_shapes();

// A little-endian number of width bytes, signed (sign-extended) or not,
// into both of v's integer fields.
inline void load_number(const uint8_t* p, uint8_t width, ValueKind kind, Value* v) {
  if (kind == ValueKind::Signed) {
    switch (width) {
      case 1: v->s64 = int8_t(p[0]); break;
      case 2: v->s64 = load<int16_t>(p); break;
      case 4: v->s64 = load<int32_t>(p); break;
      default: v->s64 = load<int64_t>(p); break;
    }
    v->u64 = uint64_t(v->s64);
  } else {
    switch (width) {
      case 1: v->u64 = p[0]; break;
      case 2: v->u64 = load<uint16_t>(p); break;
      case 4: v->u64 = load<uint32_t>(p); break;
      default: v->u64 = load<uint64_t>(p); break;
    }
    v->s64 = int64_t(v->u64);
  }
}

// A fixed-width value of its declared width. False when the parameter
// needs ParamReader (other types, a width that is wrong, which it reports).
inline bool read_fixed(const ParamInfo& decl, const uint8_t* p, size_t n, Value* v) {
  if (decl.type >= kFastTypes) return false;
  const FastShape s = kFastShapes[decl.type];
  if (s.width == 0 || n != s.width) return false;
  v->kind = s.kind;
  v->type = decl.type;
  v->fmt = decl.fmt;
  v->names = s.names ? decl.info.names : nullptr;
  v->dyn_index = -1;
  v->str = {};
  load_number(p, s.width, s.kind, v);
  return true;
}

constexpr bool same(const char* a, const char* b) {
  while (*a != 0 && *a == *b) ++a, ++b;
  return *a == *b;
}

constexpr bool is_signed(uint32_t type) {
  return type == PTYPE_RESULT || type == PTYPE_FD || type == PTYPE_PID || type == PTYPE_S8 ||
         type == PTYPE_S16 || type == PTYPE_S32 || type == PTYPE_S64;
}

// Parameters that read by what they mean (their roles start Plain). Most
// records are of none of the three events, which one or two character
// compares tell.
void assign_roles(const EventInfo& info, uint16_t code, Param* params, uint32_t nparams) {
  if (nparams == 0) return;
  // The module records a call's return value first in its exit.
  if ((code & 1) && (info.category & EC_SYSCALL) && is_signed(params[0].info->type) &&
      !params[0].is_dirfd)
    params[0].role = ValueRole::Return;
  ValueRole role;
  const char* name;
  uint32_t type;
  if (same(info.name, "socket") || same(info.name, "socketpair")) {
    role = ValueRole::SocketType, name = "type", type = PTYPE_U32;
  } else if (same(info.name, "accept4")) {
    role = ValueRole::SocketFlags, name = "flags", type = PTYPE_S32;
  } else if (same(info.name, "procexit")) {
    role = ValueRole::WaitStatus, name = "status", type = PTYPE_RESULT;
  } else {
    return;
  }
  for (uint32_t i = 0; i < nparams; ++i)
    if (params[i].info->type == type && same(params[i].info->name, name)) params[i].role = role;
}

__attribute__((format(printf, 3, 4))) bool fail(DecodeError* err, uint32_t offset,
                                                const char* fmt, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  err->offset = offset;
  err->message = buf;
  return false;
}

// Reads one parameter's value; reports problems against the parameter.
class ParamReader {
 public:
  ParamReader(DecodeError* err, uint32_t index, const ParamInfo& decl, uint32_t offset)
      : err_(err), index_(index), decl_(decl), offset_(offset) {}

  bool read(std::span<const uint8_t> raw, Value* v) {
    // Only the fields every kind shares are reset; the kind says which of
    // sockaddr, tuple and poll hold this value.
    v->kind = ValueKind::Empty;
    v->type = decl_.type;
    v->fmt = decl_.fmt;
    v->names = nullptr;
    v->dyn_index = -1;
    v->s64 = 0;
    v->u64 = 0;
    v->str = {};
    if (raw.empty()) return true;
    if (decl_.type != PTYPE_DYNAMIC) {
      if (has_names(decl_.type)) v->names = decl_.info.names;
      return read_as(decl_.type, raw, v, 0);
    }
    if (decl_.info.dyn == nullptr || decl_.ninfo == 0) {
      return bad(0, "dynamic parameter without alternatives");
    }
    const uint8_t index = raw[0];
    if (index >= decl_.ninfo) {
      return bad(0, "dynamic index %u, only %u alternatives", index, decl_.ninfo);
    }
    const ParamInfo& alt = decl_.info.dyn[index];
    v->dyn_index = index;
    v->type = alt.type;
    v->fmt = alt.fmt;
    if (alt.type == PTYPE_DYNAMIC) return bad(0, "dynamic alternative %u is dynamic", index);
    if (has_names(alt.type)) v->names = alt.info.names;
    if (raw.size() == 1) return true;
    return read_as(alt.type, raw.subspan(1), v, 1);
  }

 private:
  // at: offset of raw inside the parameter (1 behind a dynamic index byte).
  bool read_as(uint32_t type, std::span<const uint8_t> raw, Value* v, uint32_t at) {
    const Shape s = shape_of(type);
    const uint8_t* p = raw.data();
    const size_t n = raw.size();
    if (s.width != 0) {
      if (n != s.width) {
        return bad(at, "%zu bytes, %s takes %u", n, type_name(type), unsigned(s.width));
      }
      v->kind = s.kind;
      load_number(p, s.width, s.kind, v);
      return true;
    }
    switch (s.kind) {
      case ValueKind::String:
        if (p[n - 1] != 0) return bad(at + uint32_t(n - 1), "string without its terminating NUL");
        v->kind = ValueKind::String;
        v->str = chars(p, n - 1);
        return true;
      case ValueKind::SockAddr: return read_sockaddr(raw, v, at);
      case ValueKind::Tuple: return read_tuple(raw, v, at);
      case ValueKind::PollList: {
        if (n < 2) return bad(at, "descriptor list of %zu bytes has no count", n);
        const uint16_t count = load<uint16_t>(p);
        if (n != 2 + 10 * size_t(count)) {
          return bad(at, "descriptor list of %zu bytes, %u entries take %zu", n, count,
                     2 + 10 * size_t(count));
        }
        v->kind = ValueKind::PollList;
        v->poll = PollList{count, p + 2};
        return true;
      }
      default:
        v->kind = ValueKind::Bytes;
        v->str = chars(p, n);
        return true;
    }
  }

  // A Unix path is the rest of the encoding: its characters and a NUL.
  bool unix_path(std::span<const uint8_t> raw, size_t from, std::string_view* path, uint32_t at) {
    if (raw.size() <= from) {
      return bad(at, "Unix address of %zu bytes has no path", raw.size());
    }
    if (raw.back() != 0) {
      return bad(at + uint32_t(raw.size() - 1), "Unix path without its terminating NUL");
    }
    *path = chars(raw.data() + from, raw.size() - from - 1);
    return true;
  }

  bool read_sockaddr(std::span<const uint8_t> raw, Value* v, uint32_t at) {
    const uint8_t* p = raw.data();
    SockAddr& a = v->sockaddr;
    a = SockAddr{};
    a.family = p[0];
    switch (a.family) {
      case kFamilyInet:
        if (raw.size() != 7) return bad(at, "IPv4 address of %zu bytes, takes 7", raw.size());
        std::memcpy(a.addr, p + 1, 4);
        a.port = load<uint16_t>(p + 5);
        break;
      case kFamilyInet6:
        if (raw.size() != 19) return bad(at, "IPv6 address of %zu bytes, takes 19", raw.size());
        std::memcpy(a.addr, p + 1, 16);
        a.port = load<uint16_t>(p + 17);
        break;
      case kFamilyUnix:
        if (!unix_path(raw, 1, &a.path, at)) return false;
        break;
      default:
        return bad(at, "socket address family %u", a.family);
    }
    v->kind = ValueKind::SockAddr;
    return true;
  }

  bool read_tuple(std::span<const uint8_t> raw, Value* v, uint32_t at) {
    const uint8_t* p = raw.data();
    ConnTuple& t = v->tuple;
    t = ConnTuple{};
    t.family = p[0];
    switch (t.family) {
      case kFamilyInet:
        if (raw.size() != 13) return bad(at, "IPv4 tuple of %zu bytes, takes 13", raw.size());
        std::memcpy(t.saddr, p + 1, 4);
        t.sport = load<uint16_t>(p + 5);
        std::memcpy(t.daddr, p + 7, 4);
        t.dport = load<uint16_t>(p + 11);
        break;
      case kFamilyInet6:
        if (raw.size() != 37) return bad(at, "IPv6 tuple of %zu bytes, takes 37", raw.size());
        std::memcpy(t.saddr, p + 1, 16);
        t.sport = load<uint16_t>(p + 17);
        std::memcpy(t.daddr, p + 19, 16);
        t.dport = load<uint16_t>(p + 35);
        break;
      case kFamilyUnix:
        if (raw.size() < 18) return bad(at, "Unix tuple of %zu bytes, takes 18 or more", raw.size());
        t.src_id = load<uint64_t>(p + 1);
        t.dst_id = load<uint64_t>(p + 9);
        if (!unix_path(raw, 17, &t.path, at)) return false;
        break;
      default:
        return bad(at, "tuple family %u", t.family);
    }
    v->kind = ValueKind::Tuple;
    return true;
  }

  static std::string_view chars(const uint8_t* p, size_t n) {
    return {reinterpret_cast<const char*>(p), n};
  }

  static const char* type_name(uint32_t type) {
    const char* name = param_type_name(type);
    return name ? name : "an unknown type";
  }

  __attribute__((format(printf, 3, 4))) bool bad(uint32_t at, const char* fmt, ...) {
    char what[160];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(what, sizeof what, fmt, ap);
    va_end(ap);
    return fail(err_, offset_ + at, "parameter %u (%s, %s): %s", index_, decl_.name,
                type_name(decl_.type), what);
  }

  DecodeError* err_;
  uint32_t index_;
  const ParamInfo& decl_;
  uint32_t offset_;
};

}  // namespace

void link_params(const EventInfo& info, uint16_t code, Param* params, uint32_t nparams,
                 bool any_dirfd_path) {
  // A path may refer to a descriptor after it, so the links wait for all.
  for (uint32_t i = 0; any_dirfd_path && i < nparams; ++i) {
    Param& prm = params[i];
    if (prm.info->type == PTYPE_DIRFD_PATH) {
      // Index 0 is stored as zero bits, like no reference; it is still a
      // reference when parameter 0 is a descriptor.
      const uintptr_t ref = prm.info->info.dirfd_index;
      if (ref < nparams && ref != i && info.params[ref].type == PTYPE_FD) {
        prm.dirfd_param = int32_t(ref);
        params[ref].is_dirfd = true;
      }
    }
  }
  assign_roles(info, code, params, nparams);
}

TypeShape type_shape(uint32_t type) {
  const Shape s = shape_of(type);
  return {s.width, s.kind, has_names(type)};
}

bool decode_value(const ParamInfo& decl, std::span<const uint8_t> raw, Value* v) {
  if (read_fixed(decl, raw.data(), raw.size(), v)) return true;
  DecodeError err;
  return ParamReader(&err, 0, decl, 0).read(raw, v);
}

PollEntry PollList::at(uint16_t i) const {
  const uint8_t* e = entries + 10 * size_t(i);
  return {load<int64_t>(e), load<uint16_t>(e + 8)};
}

bool decode_record(std::span<const uint8_t> bytes, Event* ev, DecodeError* err, Origin origin,
                   const EventTable* table) {
  err->origin = origin;
  err->have_header = false;
  err->ts = 0;
  err->tid = 0;
  err->type = 0;
  err->len = 0;
  err->record_len = 0;
  if (bytes.size() < kHeaderLen) {
    return fail(err, 0, "truncated header: %zu of %u bytes", bytes.size(), kHeaderLen);
  }
  const uint8_t* p = bytes.data();
  EventHeader h{};
  parse_header(p, bytes.size(), &h);  // the size was checked above
  const uint64_t ts = h.ts;
  const int64_t tid = int64_t(h.tid);
  const uint32_t len = h.len;
  const uint16_t type = h.type;
  const uint32_t nparams = h.nparams;
  // An error from here on can name the record.
  err->have_header = true;
  err->ts = ts;
  err->tid = tid;
  err->len = len;
  err->type = type;
  if (len < kHeaderLen) return fail(err, 16, "record length %u is shorter than its header", len);
  if (len > bytes.size()) {
    return fail(err, 16, "record length %u runs past the %zu bytes available", len, bytes.size());
  }
  err->record_len = len;  // from here on a stream can step over this record

  const EventInfo* events = table ? table->events : g_event_info;
  const uint32_t count = table ? table->count : PPM_EVENT_MAX;
  if (type >= count) return fail(err, 20, "unknown event code %u", type);
  const EventInfo& info = events[type];
  if (info.flags & EF_UNUSED) return fail(err, 20, "event code %u is an unused slot", type);
  if (nparams != info.nparams || nparams > PPM_MAX_EVENT_PARAMS) {
    return fail(err, 22, "%u parameters, event %u (%s) has %u", nparams, type, info.name,
                info.nparams);
  }
  uint64_t off = kHeaderLen + 2ull * nparams;
  if (off > len) {
    return fail(err, kHeaderLen, "length area of %u parameters runs past the record end at %u",
                nparams, len);
  }
  // One pass: each parameter's span is checked and its value read at once.
  // A bad value is kept as the error only if the lengths of the whole
  // record hold; a length that does not is the stronger error and replaces
  // it, as it stops the record being stepped over as a whole.
  bool value_failed = false;
  bool any_dirfd_path = false;
  for (uint32_t i = 0; i < nparams; ++i) {
    const uint32_t at = kHeaderLen + 2 * i;
    const uint16_t n = load<uint16_t>(p + at);
    if (off + n > len) {
      return fail(err, at, "parameter %u (%s): length %u at offset %u runs past the record end at %u",
                  i, info.params[i].name, n, uint32_t(off), len);
    }
    Param& prm = ev->params[i];
    prm.info = &info.params[i];
    prm.raw = bytes.subspan(size_t(off), n);
    prm.dirfd_param = -1;
    prm.is_dirfd = false;
    prm.role = ValueRole::Plain;
    if (!value_failed && !read_fixed(*prm.info, p + off, n, &prm.value)) {
      ParamReader reader(err, i, *prm.info, uint32_t(off));
      value_failed = !reader.read(prm.raw, &prm.value);
    }
    any_dirfd_path |= prm.info->type == PTYPE_DIRFD_PATH;
    off += n;
  }
  if (off != len) {
    return fail(err, uint32_t(off), "%u bytes after the last parameter", len - uint32_t(off));
  }
  if (value_failed) return false;

  link_params(info, type, ev->params, nparams, any_dirfd_path);

  ev->ts = ts;
  ev->tid = tid;
  ev->len = len;
  ev->type = type;
  ev->nparams = nparams;
  ev->info = &info;
  ev->origin = origin;
  return true;
}

bool RecordFormatter::append(std::span<const uint8_t> bytes, OutBuf& out, Origin origin) {
  if (planner_.append(bytes, out, origin, &last_len_)) return true;
  const bool ok = decode_record(bytes, &ev_, &err_, origin, table_);
  if (ok) {
    format_ == OutputFormat::Text ? append_text(out, ev_) : append_json(out, ev_);
  } else {
    format_ == OutputFormat::Text ? append_error_text(out, err_) : append_error_json(out, err_);
  }
  out += '\n';
  last_len_ = ok ? ev_.len : err_.record_len;
  return ok;
}

bool RecordFormatter::append(std::span<const uint8_t> bytes, std::string& out, Origin origin) {
  OutBuf b;
  const bool ok = append(bytes, b, origin);
  out.append(b.data(), b.size());
  return ok;
}

}  // namespace quorl
