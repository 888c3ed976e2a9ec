// `quorl report`: one self-contained HTML page about a capture file.
//
// The page (report_page.html, compiled in as kReportPage) has its styles
// and script inline and asks for nothing from the network (its content
// security policy forbids it). The capture goes into it as one JSON
// document in a <script type="application/json"> element:
//
//   meta     host, versions, record count, span, the wall-clock origin
//   threads  the timeline's rows, by process then thread
//   names    the names of the calls
//   slices   per row, in time order: dt (ns since the row's last slice),
//            d (duration), n (name index), f (flags: 1 enter and exit
//            both recorded, 2 failed, kind << 2, error number << 8)
//   runs     per row: stretches the thread ran between two switches
//   procs    the process tree; top: calls by count and by error;
//            drops: each ring's counters; warnings: what the file lacks
//
// Columns rather than objects, and deltas rather than times, keep the page
// small and quick to parse for a million records; the script draws only
// what is in view, one rectangle per pixel at most.
#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "capfile.h"
#include "convert.h"
#include "stored_schema.h"
#include "timeline.h"

extern const char kReportPage[];

namespace quorl {
namespace {

struct Mark {
  uint64_t t;
  uint64_t d;
  uint32_t f;
  uint16_t n;
};

struct Row {
  int64_t tid;
  std::vector<Mark> slices;
  std::vector<Mark> runs;
};

struct CallStats {
  uint64_t count = 0, failed = 0, slices = 0, time_ns = 0;
};

void put_column(std::string& o, const char* key, const std::vector<uint64_t>& v) {
  o += '"';
  o += key;
  o += "\":[";
  for (size_t i = 0; i < v.size(); i++) {
    if (i) o += ',';
    o += std::to_string(v[i]);
  }
  o += ']';
}

// {"row_start":[...],"dt":[...],"d":[...]} and, for slices, "n" and "f".
void put_marks(std::string& o, const std::vector<Row*>& rows, bool slices) {
  std::vector<uint64_t> start, dt, d, n, f;
  for (const Row* r : rows) {
    start.push_back(dt.size());
    uint64_t last = 0;
    for (const Mark& m : slices ? r->slices : r->runs) {
      dt.push_back(m.t - last);
      last = m.t;
      d.push_back(m.d);
      if (slices) {
        n.push_back(m.n);
        f.push_back(m.f);
      }
    }
  }
  start.push_back(dt.size());
  o += '{';
  put_column(o, "row_start", start);
  o += ',';
  put_column(o, "dt", dt);
  o += ',';
  put_column(o, "d", d);
  if (slices) {
    o += ',';
    put_column(o, "n", n);
    o += ',';
    put_column(o, "f", f);
  }
  o += '}';
}

}  // namespace

bool write_report(FileReader& file, const std::string& path, std::string* error) {
  const EventTable* table = &file.schema().table();
  Event ev;
  DecodeError err;
  RecordRef r;
  Timeline tl(file);
  uint64_t records = 0, undecoded = 0;
  while (file.next(&r)) {
    records++;
    if (decode_record(r.bytes, &ev, &err, {}, table))
      tl.learn(ev);
    else
      undecoded++;
  }
  tl.settle();
  std::vector<std::string> warnings = file.take_warnings();
  file.rewind();
  const uint64_t origin = tl.first_ts();
  auto rel = [&](uint64_t ts) { return ts >= origin ? ts - origin : 0; };

  std::unordered_map<int64_t, Row> rows;
  auto row = [&](int64_t tid) -> Row& {
    Row& x = rows[tid];
    x.tid = tid;
    return x;
  };
  std::vector<std::string> names;
  std::unordered_map<std::string, uint16_t> name_index;
  auto name_of = [&](const char* n) -> uint16_t {
    auto [it, fresh] = name_index.emplace(n, uint16_t(std::min<size_t>(names.size(), 65535)));
    if (fresh) names.push_back(n);
    return it->second;
  };
  std::map<std::string, CallStats> calls;
  std::map<std::pair<std::string, int64_t>, uint64_t> errors;
  struct Running {
    int64_t tid;
    uint64_t since;
  };
  std::map<unsigned, Running> running;

  Pieces pieces(tl.roles(), false);
  std::vector<Piece> done;
  auto take = [&](const Piece& p) {
    if (p.kind == Piece::Switch) {
      // The thread that ran on this CPU until now; then the next one.
      auto it = running.find(p.cpu);
      if (it != running.end() && it->second.tid != 0)
        row(it->second.tid).runs.push_back({rel(it->second.since), p.ts - it->second.since, p.cpu, 0});
      running[p.cpu] = {p.next_tid >= 0 ? p.next_tid : 0, p.ts};
      return;
    }
    const bool failed = p.has_res && p.res < 0;
    uint32_t f = (p.paired ? 1u : 0u) | (failed ? 2u : 0u) | (uint32_t(p.kind) << 2);
    if (failed && p.res > -4096) f |= uint32_t(-p.res) << 8;
    row(p.tid).slices.push_back({rel(p.ts), p.paired ? p.dur : 0, f, name_of(p.name)});
    if (p.kind == Piece::Call || p.kind == Piece::ForkChild || p.kind == Piece::Exec) {
      CallStats& c = calls[p.name];
      c.count++;
      if (failed) {
        c.failed++;
        errors[{p.name, p.res}]++;
      }
      if (p.paired) {
        c.slices++;
        c.time_ns += p.dur;
      }
    }
  };
  while (file.next(&r)) {
    if (!decode_record(r.bytes, &ev, &err, {}, table)) continue;
    pieces.add(ev, r.cpu, &done);
    for (const Piece& p : done) take(p);
    done.clear();
  }
  pieces.finish(&done);
  for (const Piece& p : done) take(p);
  for (const auto& [cpu, run] : running)
    if (run.tid != 0 && tl.last_ts() > run.since)
      row(run.tid).runs.push_back({rel(run.since), tl.last_ts() - run.since, cpu, 0});

  // Rows by process, then thread; the idle thread only if it did more
  // than switch.
  std::vector<Row*> order;
  for (auto& [tid, x] : rows) {
    if (tid == 0 && x.slices.empty()) continue;
    std::stable_sort(x.slices.begin(), x.slices.end(),
                     [](const Mark& a, const Mark& b) { return a.t < b.t; });
    std::sort(x.runs.begin(), x.runs.end(), [](const Mark& a, const Mark& b) { return a.t < b.t; });
    order.push_back(&x);
  }
  std::sort(order.begin(), order.end(), [&](const Row* a, const Row* b) {
    const int64_t pa = tl.pid_of(a->tid), pb = tl.pid_of(b->tid);
    return pa != pb ? pa < pb : a->tid < b->tid;
  });

  const FileInfo& info = file.info();
  std::string d = "{\"meta\":{\"file\":";
  const std::string& in = file.path();
  json_string(d, in.substr(in.rfind('/') + 1), true);  // npos + 1 is 0: the whole path
  d += ",\"host\":";
  json_string(d, info.host, true);
  d += ",\"module\":";
  json_string(d, info.module.driver, true);
  d += ",\"client\":";
  json_string(d, info.client_version, true);
  d += ",\"records\":" + std::to_string(records) + ",\"undecoded\":" + std::to_string(undecoded) +
       ",\"cpus\":" + std::to_string(info.cpus) + ",\"span_ns\":" +
       std::to_string(tl.last_ts() - origin) + ",\"origin_ms\":" + std::to_string(origin / 1000000) +
       ",\"origin_sub_ms\":" + std::to_string(origin % 1000000) + "}";
  d += ",\"threads\":[";
  for (size_t i = 0; i < order.size(); i++) {
    const int64_t tid = order[i]->tid;
    d += i ? ",{" : "{";
    d += "\"tid\":" + std::to_string(tid) + ",\"pid\":" + std::to_string(tl.pid_of(tid)) + ",\"name\":";
    json_string(d, tl.thread_name(tid), true);
    d += "}";
  }
  d += "],\"names\":[";
  for (size_t i = 0; i < names.size(); i++) {
    if (i) d += ',';
    json_string(d, names[i], true);
  }
  d += "],\"slices\":";
  put_marks(d, order, true);
  d += ",\"runs\":";
  put_marks(d, order, false);

  d += ",\"procs\":[";
  bool first = true;
  for (const auto& [pid, p] : tl.processes()) {
    if (pid == 0) continue;
    d += first ? "{" : ",{";
    first = false;
    d += "\"pid\":" + std::to_string(pid) + ",\"ppid\":" + std::to_string(p.ppid) + ",\"comm\":";
    json_string(d, p.comm, true);
    d += ",\"exe\":";
    json_string(d, p.exe, true);
    d += ",\"start\":" + (p.start_ts ? std::to_string(rel(p.start_ts)) : std::string("null"));
    d += ",\"exit\":" + (p.exit_ts ? std::to_string(rel(p.exit_ts)) : std::string("null"));
    d += ",\"status\":" + std::to_string(p.exit_status) + ",\"threads\":[";
    for (size_t i = 0; i < p.threads.size(); i++) d += (i ? "," : "") + std::to_string(p.threads[i]);
    d += "]}";
  }
  d += "]";

  std::vector<std::pair<std::string, CallStats>> by_count(calls.begin(), calls.end());
  std::sort(by_count.begin(), by_count.end(), [](const auto& a, const auto& b) {
    return a.second.count != b.second.count ? a.second.count > b.second.count : a.first < b.first;
  });
  if (by_count.size() > 25) by_count.resize(25);
  d += ",\"top\":{\"by_count\":[";
  for (size_t i = 0; i < by_count.size(); i++) {
    const CallStats& c = by_count[i].second;
    d += i ? ",{\"name\":" : "{\"name\":";
    json_string(d, by_count[i].first, true);
    d += ",\"count\":" + std::to_string(c.count) + ",\"failed\":" + std::to_string(c.failed) +
         ",\"slices\":" + std::to_string(c.slices) + ",\"time_ns\":" + std::to_string(c.time_ns) + "}";
  }
  std::vector<std::pair<std::pair<std::string, int64_t>, uint64_t>> by_error(errors.begin(), errors.end());
  std::sort(by_error.begin(), by_error.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
  if (by_error.size() > 25) by_error.resize(25);
  d += "],\"by_error\":[";
  std::map<int64_t, const char*> errnos;
  for (size_t i = 0; i < by_error.size(); i++) {
    const auto& [key, n] = by_error[i];
    const char* name = errno_name(-key.second);
    d += i ? ",{\"name\":" : "{\"name\":";
    json_string(d, key.first, true);
    d += ",\"error\":";
    json_string(d, name ? std::string(name) + " (" + std::to_string(key.second) + ")"
                        : std::to_string(key.second), true);
    d += ",\"count\":" + std::to_string(n) + "}";
  }
  for (const auto& [key, n] : errors)
    if (key.second > -4096)
      if (const char* name = errno_name(-key.second)) errnos[-key.second] = name;
  d += "]},\"errnos\":{";
  first = true;
  for (const auto& [e, name] : errnos) {
    d += (first ? "\"" : ",\"") + std::to_string(e) + "\":";
    json_string(d, name, true);
    first = false;
  }
  d += "}";

  // The counters a reader asks about first; the rest are in quorl read --stats.
  constexpr size_t kShown[] = {0, 1, 12, 13, 14};
  d += ",\"drops\":{\"names\":[";
  for (size_t i = 0; i < std::size(kShown); i++) {
    if (i) d += ',';
    json_string(d, kRingCounterNames[kShown[i]], true);
  }
  d += "],\"rings\":[";
  if (const EndInfo* end = file.end()) {
    RingStats total{};
    for (size_t i = 0; i <= end->rings.size(); i++) {
      const bool all = i == end->rings.size();
      const RingStats& s = all ? total : end->rings[i];
      d += i ? ",{\"cpu\":" : "{\"cpu\":";
      d += all ? "\"all\"" : std::to_string(s.cpu);
      d += ",\"records\":" + std::to_string(s.records) + ",\"counters\":[";
      for (size_t k = 0; k < std::size(kShown); k++) d += (k ? "," : "") + std::to_string(s.counters[kShown[k]]);
      d += "]}";
      if (!all) {
        total.records += s.records;
        for (size_t k = 0; k < kRingCounters; k++) total.counters[k] += s.counters[k];
      }
    }
  }
  d += "]},\"warnings\":[";
  if (undecoded) warnings.push_back(std::to_string(undecoded) + " records did not decode: left out");
  for (size_t i = 0; i < warnings.size(); i++) {
    if (i) d += ',';
    json_string(d, warnings[i], true);
  }
  d += "]}";

  std::string page = kReportPage;
  const std::string mark = "/*QUORL_DATA*/";
  const size_t at = page.find(mark);
  if (at == std::string::npos) {
    *error = "the report page has no place for the data (a broken build)";
    return false;
  }
  page.replace(at, mark.size(), d);
  FILE* f = fopen(path.c_str(), "we");
  if (!f) {
    *error = "cannot write " + path + ": " + strerror(errno);
    return false;
  }
  const bool wrote = fwrite(page.data(), 1, page.size(), f) == page.size();
  if (fclose(f) != 0 || !wrote) {
    *error = "writing " + path + " failed: " + strerror(errno);
    return false;
  }
  return true;
}

}  // namespace quorl
