// A capture file as Common Trace Format 1.8: DIR/metadata, plain-text
// TSDL generated from the file's own schema, and DIR/stream_N, one stream
// of packets per CPU, little-endian and byte-aligned throughout.
//
//   packet   header  { u32 magic 0xc1fc1fc1, u8 uuid[16], u32 stream_id 0,
//                      u64 stream_instance_id = the CPU }
//            context { u64 timestamp_begin, u64 timestamp_end,
//                      u64 content_size, u64 packet_size (bits),
//                      u64 events_discarded, u32 cpu_id }
//   event    header  { u32 id = the event code, u64 timestamp }
//            context { s64 tid }
//            fields  { u32 empty_params (bit i: parameter i had no value),
//                      then each parameter }
//
// The clock is the records' own: wall-clock nanoseconds since the epoch
// (offset 0, absolute). Parameters keep their widths and signedness, with
// the schema's print format as the integer base; strings are CTF strings;
// byte buffers, addresses, tuples, descriptor lists and dynamic values are
// strings of their text as `quorl read` shows it (without the quotes), as
// are strings that are not UTF-8. A record that does not decode becomes a quorl_undecoded event with
// its code, length, error and bytes. Event names are the schema's with
// _enter or _exit; field names carry a leading underscore, which CTF
// readers drop, so that no parameter name collides with a TSDL keyword.
//
// Each CPU's packet is built in memory (up to 1 MiB) and written when full,
// so the conversion's memory does not grow with the file.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "capfile.h"
#include "convert.h"
#include "stored_schema.h"

namespace quorl {
namespace {

constexpr uint32_t kUndecodedId = 0xffffff;
constexpr size_t kPacketBytes = 1 << 20;

struct IntKind {
  uint8_t width;  // bytes; 0: not an integer
  bool is_signed;
};

// How each parameter type's bytes read (decoder.cpp reads them the same).
IntKind int_kind(uint32_t type) {
  switch (type) {
    case PTYPE_S8: return {1, true};
    case PTYPE_S16: return {2, true};
    case PTYPE_S32: return {4, true};
    case PTYPE_S64: case PTYPE_RESULT: case PTYPE_FD: case PTYPE_PID: return {8, true};
    case PTYPE_U8: case PTYPE_SIGNAL: case PTYPE_FLAG_BITS8: case PTYPE_ENUM8: return {1, false};
    case PTYPE_U16: case PTYPE_SYSCALL_ID: case PTYPE_FLAG_BITS16: case PTYPE_ENUM16:
      return {2, false};
    case PTYPE_U32: case PTYPE_FLAG_BITS32: case PTYPE_UID: case PTYPE_GID:
    case PTYPE_SIGNAL_SET: case PTYPE_FILE_MODE: case PTYPE_ENUM32:
      return {4, false};
    case PTYPE_U64: case PTYPE_DURATION: case PTYPE_TIMESTAMP: return {8, false};
    default: return {0, false};
  }
}

enum class Shape { Int, String, Text };

Shape shape(uint32_t type) {
  if (int_kind(type).width) return Shape::Int;
  if (type == PTYPE_STRING || type == PTYPE_PATH || type == PTYPE_DIRFD_PATH) return Shape::String;
  return Shape::Text;
}

// A value's text as quorl shows it, without the quotes of a string.
void put_text(std::vector<uint8_t>& b, const Param& p, std::string& text) {
  text.clear();
  if (p.value.kind != ValueKind::Empty) append_value_text(text, p);
  std::string_view v = text;
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  b.insert(b.end(), v.begin(), v.end());
  b.push_back(0);
}

std::string int_alias(IntKind k, uint32_t fmt) {
  std::string s = std::string(k.is_signed ? "s" : "u") + std::to_string(8 * k.width);
  if (fmt == FMT_HEX) s += "_hex";
  if (fmt == FMT_OCT) s += "_oct";
  return "quorl_" + s;
}

std::string tsdl_string(const char* s) {
  std::string out = "\"";
  for (const char* p = s; *p; p++) {
    if (*p == '"' || *p == '\\') out += '\\';
    out += *p;
  }
  return out + '"';
}

// A parameter name as a TSDL identifier.
std::string field_name(const char* name) {
  std::string s = "_";
  for (const char* p = name; *p; p++)
    s += (isalnum(static_cast<unsigned char>(*p)) || *p == '_') ? *p : '_';
  return s;
}

std::string event_name(const EventInfo& e, uint32_t code) {
  return std::string(e.name) + (code & 1 ? "_exit" : "_enter");
}

std::string uuid_text(const uint8_t u[16]) {
  char b[40];
  snprintf(b, sizeof b,
           "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", u[0], u[1],
           u[2], u[3], u[4], u[5], u[6], u[7], u[8], u[9], u[10], u[11], u[12], u[13], u[14],
           u[15]);
  return b;
}

bool valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = s[i];
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || c == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; k++)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
    i += n;
  }
  return true;
}

std::string metadata(const FileReader& file, const uint8_t uuid[16]) {
  const FileInfo& info = file.info();
  const EventTable& t = file.schema().table();
  std::string m = "/* CTF 1.8 */\n\n";
  for (int w : {1, 2, 4, 8})
    for (bool sgn : {false, true})
      for (uint32_t fmt : {FMT_DEC, FMT_HEX, FMT_OCT}) {
        const int base = fmt == FMT_HEX ? 16 : fmt == FMT_OCT ? 8 : 10;
        m += "typealias integer { size = " + std::to_string(8 * w) + "; align = 8; signed = " +
             (sgn ? "true" : "false") + "; base = " + std::to_string(base) + "; } := " +
             int_alias({uint8_t(w), sgn}, fmt) + ";\n";
      }
  m += "typealias integer { size = 64; align = 8; signed = false; map = clock.quorl_wall.value; } "
       ":= quorl_clock;\n\n";
  m += "trace {\n\tmajor = 1;\n\tminor = 8;\n\tuuid = \"" + uuid_text(uuid) +
       "\";\n\tbyte_order = le;\n"
       "\tpacket.header := struct {\n\t\tquorl_u32 magic;\n\t\tquorl_u8 uuid[16];\n"
       "\t\tquorl_u32 stream_id;\n\t\tquorl_u64 stream_instance_id;\n\t};\n};\n\n";
  m += "env {\n\tdomain = \"kernel\";\n\tsysname = \"Linux\";\n\ttracer_name = \"quorl\";\n";
  m += "\thostname = " + tsdl_string(info.host.c_str()) + ";\n";
  m += "\tquorl_client = " + tsdl_string(info.client_version.c_str()) + ";\n";
  m += "\tquorl_module = " + tsdl_string(info.module.driver.c_str()) + ";\n";
  m += "\tquorl_schema = " + tsdl_string(file.schema().schema_version().c_str()) + ";\n";
  m += "\tquorl_wall_minus_boot_ns = " + std::to_string(info.wall_minus_boot_ns) + ";\n";
  m += "\tquorl_wall_minus_monotonic_ns = " + std::to_string(info.wall_minus_mono_ns) + ";\n";
  if (const EndInfo* end = file.end()) {
    uint64_t total[kRingCounters] = {};
    for (const RingStats& s : end->rings)
      for (size_t i = 0; i < kRingCounters; i++) total[i] += s.counters[i];
    for (size_t i = 0; i < kRingCounters; i++)
      m += std::string("\tquorl_") + kRingCounterNames[i] + " = " + std::to_string(total[i]) + ";\n";
  }
  m += "};\n\n";
  m += "clock {\n\tname = quorl_wall;\n\tuuid = \"" + uuid_text(uuid) +
       "\";\n\tdescription = \"wall-clock time of each record (CLOCK_REALTIME), ns since the Unix "
       "epoch\";\n\tfreq = 1000000000;\n\tprecision = 1;\n\toffset_s = 0;\n\toffset = 0;\n"
       "\tabsolute = true;\n};\n\n";
  m += "stream {\n\tid = 0;\n"
       "\tpacket.context := struct {\n\t\tquorl_clock timestamp_begin;\n"
       "\t\tquorl_clock timestamp_end;\n\t\tquorl_u64 content_size;\n\t\tquorl_u64 packet_size;\n"
       "\t\tquorl_u64 events_discarded;\n\t\tquorl_u32 cpu_id;\n\t};\n"
       "\tevent.header := struct {\n\t\tquorl_u32 id;\n\t\tquorl_clock timestamp;\n\t};\n"
       "\tevent.context := struct {\n\t\tquorl_s64 _tid;\n\t};\n};\n\n";
  for (uint32_t code = 0; code < t.count; code++) {
    const EventInfo& e = t.events[code];
    if (e.flags & EF_UNUSED) continue;
    m += "event {\n\tname = " + tsdl_string(event_name(e, code).c_str()) + ";\n\tid = " +
         std::to_string(code) + ";\n\tstream_id = 0;\n\tfields := struct {\n";
    if (e.nparams) m += "\t\tquorl_u32 _empty_params;\n";
    for (uint32_t i = 0; i < e.nparams; i++) {
      const ParamInfo& p = e.params[i];
      const std::string name = field_name(p.name);
      if (shape(p.type) == Shape::Int)
        m += "\t\t" + int_alias(int_kind(p.type), p.fmt) + " " + name + ";\n";
      else
        m += "\t\tstring " + name + ";\n";
    }
    m += "\t};\n};\n\n";
  }
  m += "event {\n\tname = \"quorl_undecoded\";\n\tid = " + std::to_string(kUndecodedId) +
       ";\n\tstream_id = 0;\n\tfields := struct {\n\t\tquorl_u32 _code;\n\t\tquorl_u32 _len;\n"
       "\t\tquorl_u64 _pos;\n\t\tquorl_u32 _offset;\n\t\tstring _error;\n"
       "\t\tquorl_u32 _bytes_len;\n\t\tquorl_u8_hex _bytes[_bytes_len];\n\t};\n};\n";
  return m;
}

// One CPU's stream and the packet being built.
struct Stream {
  unsigned cpu = 0;
  FILE* f = nullptr;
  std::vector<uint8_t> events;
  uint64_t first_ts = 0;
  uint64_t last_ts = 0;
  uint64_t discarded = 0;  // drops so far, as a snapshot the packets carry
};

template <typename T>
void put(std::vector<uint8_t>& b, T v) {
  const auto* p = reinterpret_cast<const uint8_t*>(&v);
  b.insert(b.end(), p, p + sizeof v);  // little-endian, as declared
}
void put_string(std::vector<uint8_t>& b, std::string_view s) {
  b.insert(b.end(), s.begin(), s.end());
  b.push_back(0);
}

bool write_packet(Stream& s, const uint8_t uuid[16], bool even_empty = false) {
  if (s.events.empty() && !even_empty) return true;
  std::vector<uint8_t> head;
  put<uint32_t>(head, 0xc1fc1fc1);
  head.insert(head.end(), uuid, uuid + 16);
  put<uint32_t>(head, 0);
  put<uint64_t>(head, s.cpu);
  const uint64_t bits = 8 * (head.size() + 44 + s.events.size());
  put<uint64_t>(head, s.first_ts);
  put<uint64_t>(head, s.last_ts);
  put<uint64_t>(head, bits);
  put<uint64_t>(head, bits);
  put<uint64_t>(head, s.discarded);
  put<uint32_t>(head, s.cpu);
  const bool ok = fwrite(head.data(), 1, head.size(), s.f) == head.size() &&
                  fwrite(s.events.data(), 1, s.events.size(), s.f) == s.events.size();
  s.events.clear();
  return ok;
}

void put_event(std::vector<uint8_t>& b, const Event& ev) {
  put<uint32_t>(b, ev.type);
  put<uint64_t>(b, ev.ts);
  put<int64_t>(b, ev.tid);
  if (ev.nparams == 0) return;
  uint32_t empty = 0;
  for (uint32_t i = 0; i < ev.nparams; i++)
    if (ev.params[i].value.kind == ValueKind::Empty) empty |= 1u << i;
  put<uint32_t>(b, empty);
  std::string text;
  for (uint32_t i = 0; i < ev.nparams; i++) {
    const Param& p = ev.params[i];
    const Value& v = p.value;
    switch (shape(p.info->type)) {
      case Shape::Int: {
        const IntKind k = int_kind(p.info->type);
        const uint64_t u = v.kind == ValueKind::Empty ? 0 : v.u64;
        const auto* q = reinterpret_cast<const uint8_t*>(&u);
        b.insert(b.end(), q, q + k.width);
        break;
      }
      case Shape::String:
        // Bytes a CTF string cannot hold go as quorl shows them.
        if (valid_utf8(v.str))
          put_string(b, v.str);
        else
          put_text(b, p, text);
        break;
      case Shape::Text: put_text(b, p, text); break;
    }
  }
}

void put_undecoded(std::vector<uint8_t>& b, const RecordRef& r, const DecodeError& err) {
  put<uint32_t>(b, kUndecodedId);
  put<uint64_t>(b, r.ts);
  put<int64_t>(b, err.have_header ? err.tid : -1);
  put<uint32_t>(b, 0);
  put<uint32_t>(b, err.type);
  put<uint32_t>(b, err.len);
  put<uint64_t>(b, r.pos);
  put<uint32_t>(b, err.offset);
  put_string(b, err.message);
  put<uint32_t>(b, uint32_t(r.bytes.size()));
  b.insert(b.end(), r.bytes.begin(), r.bytes.end());
}

}  // namespace

bool convert_to_ctf(FileReader& file, const std::string& dir, std::string* error) {
  if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
    *error = "cannot make " + dir + ": " + strerror(errno);
    return false;
  }
  uint8_t uuid[16];
  std::random_device rd;
  for (uint8_t& u : uuid) u = uint8_t(rd());
  uuid[6] = uint8_t((uuid[6] & 0x0f) | 0x40);  // version 4
  uuid[8] = uint8_t((uuid[8] & 0x3f) | 0x80);

  const std::string meta = metadata(file, uuid);
  const std::string meta_path = dir + "/metadata";
  FILE* mf = fopen(meta_path.c_str(), "we");
  if (!mf || fwrite(meta.data(), 1, meta.size(), mf) != meta.size() || fclose(mf) != 0) {
    *error = "cannot write " + meta_path + ": " + strerror(errno);
    return false;
  }

  std::vector<std::unique_ptr<Stream>> streams;
  auto stream = [&](unsigned cpu) -> Stream* {
    for (auto& s : streams)
      if (s->cpu == cpu) return s.get();
    auto s = std::make_unique<Stream>();
    s->cpu = cpu;
    const std::string path = dir + "/stream_" + std::to_string(cpu);
    s->f = fopen(path.c_str(), "we");
    if (!s->f) {
      *error = "cannot write " + path + ": " + strerror(errno);
      return nullptr;
    }
    streams.push_back(std::move(s));
    return streams.back().get();
  };
  Event ev;
  DecodeError err;
  RecordRef r;
  bool ok = true;
  const EventTable* table = &file.schema().table();
  while (ok && file.next(&r)) {
    Stream* s = stream(r.cpu);
    if (!s) return false;
    if (s->events.empty()) s->first_ts = r.ts;
    s->last_ts = std::max(s->last_ts, r.ts);
    if (decode_record(r.bytes, &ev, &err, Origin{int32_t(r.cpu), int64_t(r.pos)}, table))
      put_event(s->events, ev);
    else
      put_undecoded(s->events, r, err);
    if (s->events.size() >= kPacketBytes) ok = write_packet(*s, uuid);
  }
  // The last packet of each stream carries the ring's drops; a ring that
  // only dropped gets a packet without events to say so.
  if (const EndInfo* end = file.end())
    for (const RingStats& rs : end->rings) {
      const uint64_t d = rs.counters[1] + rs.counters[12] + rs.counters[13];
      Stream* s = d ? stream(rs.cpu) : nullptr;
      if (d && !s) return false;
      if (!s) continue;
      s->discarded = d;
      if (s->events.empty()) s->first_ts = s->last_ts = std::max(s->last_ts, file.info().start_wall_ns);
      ok = write_packet(*s, uuid, true) && ok;
    }
  for (auto& s : streams) {
    ok = write_packet(*s, uuid) && ok;
    ok = fclose(s->f) == 0 && ok;
  }
  if (!ok) *error = "writing the streams in " + dir + " failed: " + strerror(errno);
  return ok;
}

}  // namespace quorl
