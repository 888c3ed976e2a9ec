// Records to lines: the writer, the pump and the loop of `quorl capture`,
// and the counters table.
#include "loop.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace quorl {

void RecordWriter::add(const RecordRef& r) {
  if (formatter_.append(r.bytes, buf_, Origin{int32_t(r.cpu), int64_t(r.pos)}))
    lines_++;
  else
    errors_++;
}

bool RecordWriter::flush() {
  bool ok = true;
  if (!buf_.empty()) {
    ok = fwrite(buf_.data(), 1, buf_.size(), out_) == buf_.size();
    buf_.clear();
  }
  return fflush(out_) == 0 && ok;
}

size_t pump(Capture& capture, RecordWriter& writer, size_t max, int64_t skip_tid,
            RecordSink* sink, bool lines) {
  RecordRef r;
  size_t n = 0;
  while (n < max && capture.next(&r)) {
    EventHeader h;
    if (skip_tid >= 0 && parse_header(r.bytes.data(), r.bytes.size(), &h) &&
        int64_t(h.tid) == skip_tid)
      continue;
    if (sink) sink->add(r);
    if (!sink || lines) writer.add(r);
    n++;
  }
  return n;
}

namespace {

uint64_t dropped_now(const Capture& cap) {
  uint64_t d = 0;
  for (const RingStats& s : cap.stats()) d += s.counters[1] + s.counters[12] + s.counters[13];
  return d;
}

}  // namespace

LoopResult run_capture_loop(Capture& cap, const LoopOptions& o, FILE* out, FILE* status) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  const Clock::time_point deadline =
      start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.max_seconds));
  Clock::time_point shown_at = start;
  uint64_t shown_n = 0;
  bool shown = false;
  auto show = [&](uint64_t n, Clock::time_point now, bool force) {
    if (!o.live) return;
    double dt = std::chrono::duration<double>(now - shown_at).count();
    if (!force && dt < 1.0) return;
    fprintf(status, "%squorl: %llu events (%.0f/s), %llu dropped%s", o.live_tty ? "\r" : "",
            (unsigned long long)n, dt > 0 ? double(n - shown_n) / dt : 0.0,
            (unsigned long long)dropped_now(cap), o.live_tty ? "\033[K" : "\n");
    fflush(status);
    shown = true;
    shown_at = now;
    shown_n = n;
  };

  RecordWriter writer(o.format, out);
  LoopResult res;
  int idle_us = 250;
  bool ok = true;
  while (!(o.stop && *o.stop)) {
    size_t batch = o.max_events ? size_t(std::min<uint64_t>(o.max_events - res.events, 4096)) : 4096;
    size_t got = pump(cap, writer, batch, o.skip_tid, o.sink, o.lines);
    res.events += got;
    const bool full = o.max_events && res.events >= o.max_events;
    if ((got == 0 || full) && !(ok = writer.flush())) break;
    if (full || (o.sink && o.sink->error())) break;
    const Clock::time_point now = Clock::now();
    if (o.sink)
      o.sink->poll(uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                now.time_since_epoch()).count()));
    if (o.max_seconds > 0 && now >= deadline) break;
    show(res.events, now, false);
    if (got == 0) {
      std::this_thread::sleep_for(std::chrono::microseconds(idle_us));
      idle_us = std::min(idle_us * 2, 8000);
    } else {
      idle_us = 250;
    }
  }
  if (ok) ok = writer.flush();
  if (!ok) res.write_errno = errno ? errno : EIO;
  if (o.sink) {
    o.sink->flush();
    if (o.sink->error() && !res.write_errno) res.write_errno = o.sink->error();
  }
  cap.release();
  // The last line gives the rate of the whole capture.
  shown_at = start;
  shown_n = 0;
  show(res.events, Clock::now(), true);
  if (o.live && o.live_tty && shown) fputc('\n', status);
  res.error_lines = writer.error_lines();
  return res;
}

std::string format_stats(const std::vector<RingStats>& stats) {
  std::string out;
  char line[256];
  snprintf(line, sizeof line, "%-5s %12s %12s %12s %10s %10s %12s\n", "cpu", "read", "n_evt",
           "n_dr_buf", "n_dr_pf", "n_pr", "n_cs");
  out += line;
  RingStats total{};
  for (const RingStats& s : stats) {
    snprintf(line, sizeof line, "%-5u %12llu %12llu %12llu %10llu %10llu %12llu\n", s.cpu,
             (unsigned long long)s.records, (unsigned long long)s.counters[0],
             (unsigned long long)s.counters[1], (unsigned long long)s.counters[12],
             (unsigned long long)s.counters[13], (unsigned long long)s.counters[14]);
    out += line;
    total.records += s.records;
    total.skipped += s.skipped;
    for (size_t i = 0; i < kRingCounters; i++) total.counters[i] += s.counters[i];
  }
  snprintf(line, sizeof line, "%-5s %12llu %12llu %12llu %10llu %10llu %12llu\n", "all",
           (unsigned long long)total.records, (unsigned long long)total.counters[0],
           (unsigned long long)total.counters[1], (unsigned long long)total.counters[12],
           (unsigned long long)total.counters[13], (unsigned long long)total.counters[14]);
  out += line;
  std::string families;
  for (size_t i = 2; i <= 11; i++)
    if (total.counters[i]) {
      snprintf(line, sizeof line, "%s%s %llu", families.empty() ? "" : ", ", kRingCounterNames[i],
               (unsigned long long)total.counters[i]);
      families += line;
    }
  if (!families.empty()) out += "of n_dr_buf: " + families + "\n";
  const uint64_t dropped = total.counters[1] + total.counters[12];
  const uint64_t rest = total.counters[0] - std::min(total.counters[0], total.records + dropped);
  snprintf(line, sizeof line,
           "n_evt %llu = read %llu + dropped %llu (n_dr_buf + n_dr_pf) + %llu not read yet or "
           "skipped by their fillers; %llu more lost to a busy ring (n_pr)\n",
           (unsigned long long)total.counters[0], (unsigned long long)total.records,
           (unsigned long long)dropped, (unsigned long long)rest,
           (unsigned long long)total.counters[13]);
  out += line;
  if (total.skipped) {
    snprintf(line, sizeof line, "bytes skipped after corrupt lengths: %llu\n",
             (unsigned long long)total.skipped);
    out += line;
  }
  return out;
}

}  // namespace quorl
