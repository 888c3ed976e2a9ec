// Fuzz target of the record decoder. The input is read as a stream of
// records, as a client reads a ring: each record is decoded and written as a
// text line and as a JSON line, and the next one starts where the decoder
// says this one ended. The decoded events also go through the thread table
// and the views (pairs, the strace form, relative time, the summary), which
// keep state from one record to the next. Beyond "no crash, no read outside
// the input" (the sanitizers' part), every line must be one line: text lines
// printable ASCII only, JSON lines valid JSON in valid UTF-8; and the lines
// the formatters write from their plans must be those of the decoded events,
// with a thread table and filter as well.
//
// Built with -DQUORL_FUZZ_WRITE_SEEDS instead, the file is a program that
// writes one well-formed record per event code into a directory, as seeds.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "decoder.h"

#ifndef QUORL_FUZZ_WRITE_SEEDS

#include "options.h"
#include "threads.h"
#include "view.h"

namespace {

[[noreturn]] void broken(const char* what, const std::string& line) {
  fprintf(stderr, "bad output (%s): %s\n", what, line.c_str());
  abort();
}

void check_text(const std::string& line) {
  if (line.empty() || line.back() != '\n') broken("no newline", line);
  for (size_t i = 0; i + 1 < line.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    if (c < 0x20 || c >= 0x7f) broken("text byte outside printable ASCII", line);
  }
}

// A small strict JSON reader: true when s[p..] starts with one value.
class JsonCheck {
 public:
  explicit JsonCheck(const std::string& s) : s_(s) {}

  bool whole_line() {
    if (!value(0)) return false;
    return p_ + 1 == s_.size() && s_[p_] == '\n';
  }

 private:
  bool value(int depth) {
    if (depth > 16 || p_ >= s_.size()) return false;
    const char c = s_[p_];
    if (c == '{') return object(depth);
    if (c == '[') return array(depth);
    if (c == '"') return string();
    if (c == '-' || (c >= '0' && c <= '9')) return number();
    return word("null") || word("true") || word("false");
  }
  bool object(int depth) {
    ++p_;
    if (peek('}')) return true;
    do {
      if (!string() || !peek(':') || !value(depth + 1)) return false;
    } while (peek(','));
    return peek('}');
  }
  bool array(int depth) {
    ++p_;
    if (peek(']')) return true;
    do {
      if (!value(depth + 1)) return false;
    } while (peek(','));
    return peek(']');
  }
  bool string() {
    if (!peek('"')) return false;
    while (p_ < s_.size()) {
      const unsigned char c = static_cast<unsigned char>(s_[p_]);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        if (++p_ >= s_.size()) return false;
        const char e = s_[p_++];
        if (e == 'u') {
          for (int i = 0; i < 4; ++i, ++p_) {
            if (p_ >= s_.size() || !isxdigit(static_cast<unsigned char>(s_[p_]))) return false;
          }
        } else if (std::string("\"\\/bfnrt").find(e) == std::string::npos) {
          return false;
        }
        continue;
      }
      if (c >= 0x80) {
        const size_t n = utf8(p_);
        if (n == 0) return false;
        p_ += n;
        continue;
      }
      ++p_;
    }
    return false;
  }
  bool number() {
    const size_t start = p_;
    if (s_[p_] == '-') ++p_;
    size_t digits = 0;
    while (p_ < s_.size() && s_[p_] >= '0' && s_[p_] <= '9') ++p_, ++digits;
    return digits > 0 && !(digits > 1 && s_[start + (s_[start] == '-')] == '0');
  }
  bool word(const char* w) {
    const std::string k(w);
    if (s_.compare(p_, k.size(), k) != 0) return false;
    p_ += k.size();
    return true;
  }
  bool peek(char c) {
    if (p_ < s_.size() && s_[p_] == c) {
      ++p_;
      return true;
    }
    return false;
  }
  size_t utf8(size_t i) {
    auto b = [&](size_t k) { return k < s_.size() ? static_cast<unsigned char>(s_[k]) : 0u; };
    auto cont = [&](size_t k, unsigned lo, unsigned hi) { return b(k) >= lo && b(k) <= hi; };
    const unsigned c = b(i);
    if (c >= 0xc2 && c <= 0xdf) return cont(i + 1, 0x80, 0xbf) ? 2 : 0;
    if (c >= 0xe0 && c <= 0xef) {
      const bool ok = cont(i + 1, c == 0xe0 ? 0xa0 : 0x80, c == 0xed ? 0x9f : 0xbf) &&
                      cont(i + 2, 0x80, 0xbf);
      return ok ? 3 : 0;
    }
    if (c >= 0xf0 && c <= 0xf4) {
      const bool ok = cont(i + 1, c == 0xf0 ? 0x90 : 0x80, c == 0xf4 ? 0x8f : 0xbf) &&
                      cont(i + 2, 0x80, 0xbf) && cont(i + 3, 0x80, 0xbf);
      return ok ? 4 : 0;
    }
    return 0;
  }

  const std::string& s_;
  size_t p_ = 0;
};


// Each line of what a view wrote, checked as its format's lines are.
void check_lines(const quorl::OutBuf& out, bool json) {
  const std::string all(out.view());
  for (size_t at = 0; at < all.size();) {
    const size_t nl = all.find('\n', at);
    const std::string line = all.substr(at, nl == std::string::npos ? std::string::npos : nl - at + 1);
    if (json ? !JsonCheck(line).whole_line() : false) broken("invalid JSON from a view", line);
    if (!json) check_text(line);
    at += line.size();
  }
}

struct Views {
  quorl::ThreadTable threads;
  std::vector<std::pair<std::unique_ptr<quorl::LineView>, bool>> views;  // view, JSON

  Views() {
    using quorl::DisplayOptions;
    using quorl::OutputFormat;
    using quorl::TimeFormat;
    auto add = [&](OutputFormat f, DisplayOptions d) {
      views.emplace_back(std::make_unique<quorl::LineView>(f, d, &threads), f == OutputFormat::Json);
    };
    add(OutputFormat::Text, DisplayOptions{.time = TimeFormat::Relative, .pair = true});
    add(OutputFormat::Json, DisplayOptions{.pair = true, .drop_failed = true});
    add(OutputFormat::Text, DisplayOptions{.time = TimeFormat::ClockMicro, .strace = true});
    add(OutputFormat::Text, DisplayOptions{.summary = true});
    add(OutputFormat::Json, DisplayOptions{.summary = true});
  }
};

// As the command runs: a thread table, a filter hiding the capture's own
// process, lines with the process columns. One side takes each record as
// RecordWriter does (written from its plan when the table and the filter
// need only its thread, ThreadTable::settled); the other decodes every
// record and lets a view write it. Their lines must be the same.
struct AsCommand {
  static quorl::FilterOptions options() {
    quorl::FilterOptions o;
    o.self_pid = 50;
    return o;
  }
  static void seed(quorl::ThreadTable& t) {
    const struct {
      int64_t tid, pid;
      const char* comm;
    } seeds[] = {{42, 42, "caf\xc3\xa9 \"q\"\n\x01"}, {43, 42, ""}, {50, 50, "quorl"}, {51, 50, "quorl"}};
    for (const auto& s : seeds) {
      quorl::ThreadInfo i;
      i.tid = s.tid;
      i.pid = s.pid;
      i.comm = s.comm;
      t.add(i);
    }
  }
  struct Side {
    quorl::ThreadTable threads;
    quorl::EventFilter filter{options()};
    quorl::LineView text{quorl::OutputFormat::Text, {}, &threads};
    quorl::LineView json{quorl::OutputFormat::Json, {}, &threads};
    Side() { seed(threads); }
    // The decoded event's lines (nothing when it is left out).
    void viewed(const quorl::Event* ev, const quorl::DecodeError& err, quorl::OutBuf& t,
                quorl::OutBuf& j) {
      if (!ev) {
        text.error(err, t);
        json.error(err, j);
        return;
      }
      threads.observe(*ev);
      if (!filter.keep(*ev, threads)) return;
      text.event(*ev, t);
      json.event(*ev, j);
    }
  };
  Side hand, planned;
  quorl::LinePlanner text_plan{quorl::OutputFormat::Text, nullptr};
  quorl::LinePlanner json_plan{quorl::OutputFormat::Json, nullptr};
  quorl::OutBuf want_t, want_j, got_t, got_j;

  void add(std::span<const uint8_t> rec, quorl::Origin origin, const quorl::Event* ev,
           const quorl::DecodeError& err) {
    want_t.clear(), want_j.clear(), got_t.clear(), got_j.clear();
    hand.viewed(ev, err, want_t, want_j);
    if (!by_plan(rec, origin)) planned.viewed(ev, err, got_t, got_j);
    if (got_t.view() != want_t.view())
      broken("planned line with a thread table differs", std::string(got_t.view()) + " | " +
                                                             std::string(want_t.view()));
    if (got_j.view() != want_j.view())
      broken("planned JSON line with a thread table differs",
             std::string(got_j.view()) + " | " + std::string(want_j.view()));
  }
  bool by_plan(std::span<const uint8_t> rec, quorl::Origin origin) {
    EventHeader h;
    if (!parse_header(rec.data(), rec.size(), &h) || h.type >= PPM_EVENT_MAX) return false;
    const int64_t tid = int64_t(h.tid);
    const quorl::ThreadInfo* t = planned.threads.settled(h.ts, tid, h.type, &g_event_info[h.type]);
    if (!t) return false;
    const quorl::LinePlanner::Process process{t->pid, t->comm};
    uint32_t len;
    if (!text_plan.append(rec, got_t, origin, &len, &process) ||
        !json_plan.append(rec, got_j, origin, &len, &process)) {
      got_t.clear(), got_j.clear();
      return false;
    }
    if (!planned.filter.keep_thread(tid, t, planned.threads)) got_t.clear(), got_j.clear();
    return true;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static quorl::RecordFormatter text(quorl::OutputFormat::Text);
  static quorl::RecordFormatter json(quorl::OutputFormat::Json);
  static quorl::Event ev;
  const std::span<const uint8_t> all(data, size);
  std::string line;
  Views views;
  auto as_command = std::make_unique<AsCommand>();
  quorl::OutBuf out;
  size_t pos = 0;
  while (pos < size) {
    const quorl::Origin origin{0, int64_t(pos)};
    line.clear();
    const bool ok = text.append(all.subspan(pos), line, origin);
    check_text(line);
    line.clear();
    if (json.append(all.subspan(pos), line, origin) != ok) broken("formats disagree", line);
    if (!JsonCheck(line).whole_line()) broken("invalid JSON", line);
    const uint32_t step = text.last_record_len();
    if (step != json.last_record_len()) broken("record lengths disagree", line);
    // The formatters write most lines from their plans: each must be the
    // line of the decoded event, or of its error.
    quorl::DecodeError err;
    const bool decoded = quorl::decode_record(all.subspan(pos), &ev, &err, origin);
    for (const bool as_json : {false, true}) {
      std::string want, got;
      if (decoded) {
        as_json ? quorl::append_json(want, ev) : quorl::append_text(want, ev);
      } else {
        as_json ? quorl::append_error_json(want, err) : quorl::append_error_text(want, err);
      }
      want += '\n';
      (as_json ? json : text).append(all.subspan(pos), got, origin);
      if (got != want) broken("planned line differs", got + " | " + want);
    }
    as_command->add(all.subspan(pos), origin, decoded ? &ev : nullptr, err);
    if (decoded) {
      views.threads.observe(ev);
      for (auto& [view, is_json] : views.views) {
        out.truncate(0);
        view->event(ev, out);
        check_lines(out, is_json);
      }
    }
    if (step == 0) break;
    pos += step;
  }
  for (auto& [view, is_json] : views.views) {
    out.truncate(0);
    view->finish(out);
    check_lines(out, is_json);
  }
  return 0;
}

#else  // the seed writer

#include "decoder_records.h"
#include "tables/event_table.h"

namespace {

using namespace decoder_records;

// A well-formed value of each type, varied a little by parameter index.
Bytes sample(const ParamInfo& p, uint32_t i) {
  switch (p.type) {
    case PTYPE_S8: case PTYPE_U8: case PTYPE_SIGNAL: case PTYPE_FLAG_BITS8: case PTYPE_ENUM8:
      return u8(uint8_t(i * 37 + 1));
    case PTYPE_S16: case PTYPE_U16: case PTYPE_SYSCALL_ID: case PTYPE_FLAG_BITS16:
    case PTYPE_ENUM16:
      return u16(uint16_t(0x8001 + i));
    case PTYPE_S32: case PTYPE_U32: case PTYPE_FLAG_BITS32: case PTYPE_UID: case PTYPE_GID:
    case PTYPE_SIGNAL_SET: case PTYPE_FILE_MODE: case PTYPE_ENUM32:
      return u32(0x1007u + i);
    case PTYPE_S64: case PTYPE_U64: case PTYPE_RESULT: case PTYPE_FD: case PTYPE_PID:
    case PTYPE_DURATION: case PTYPE_TIMESTAMP:
      return s64(i % 2 ? -2 : 1700000000000000123ll);
    case PTYPE_STRING: case PTYPE_PATH: case PTYPE_DIRFD_PATH:
      return cstr(i % 2 ? "/etc/passwd" : "caf\xc3\xa9 \"q\"");
    case PTYPE_BYTES: return raw(std::string("GET / HTTP/1.1\r\n\0\xff", 18));
    case PTYPE_SOCKADDR:
      return i % 3 == 0 ? sockaddr_in(ipv4(10, 0, 0, 1), 80)
           : i % 3 == 1 ? sockaddr_in6(Bytes(16, 0xfe), 443)
                        : sockaddr_un("/run/s");
    case PTYPE_CONN_TUPLE:
      return i % 3 == 0 ? tuple_in(ipv4(10, 0, 0, 2), 40000, ipv4(10, 0, 0, 1), 80)
           : i % 3 == 1 ? tuple_in6(Bytes(16, 1), 1, Bytes(16, 2), 2)
                        : tuple_un(0xffff000011112222ull, 0, "/run/s");
    case PTYPE_POLL_FDS: return poll_list({{3, 1}, {4, 0x30}});
    case PTYPE_DYNAMIC: {
      if (p.info.dyn == nullptr || p.ninfo == 0) return {};
      const uint32_t alt = i % p.ninfo;
      return cat({{uint8_t(alt)}, sample(p.info.dyn[alt], i)});
    }
    default: return raw("raw");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  auto write = [&](const std::string& name, const Bytes& bytes) {
    const std::string path = std::string(argv[1]) + "/" + name;
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || fclose(f)) {
      perror(path.c_str());
      exit(1);
    }
  };
  Bytes stream;  // a few records back to back, as a ring holds them
  for (uint16_t code = 0; code < PPM_EVENT_MAX; ++code) {
    const EventInfo& e = g_event_info[code];
    if (e.flags & EF_UNUSED) continue;
    RecordBuilder b(code);
    for (uint32_t i = 0; i < e.nparams; ++i) b.param(sample(e.params[i], i));
    const Bytes rec = b.build();
    write("event-" + std::to_string(code), rec);
    if (code % 16 == 1) stream.insert(stream.end(), rec.begin(), rec.end());
  }
  write("stream", stream);
  return 0;
}

#endif
