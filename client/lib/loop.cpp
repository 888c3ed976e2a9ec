// Records to lines: the writer, the pump and the loop of `quorl capture`,
// and the counters table.
#include "loop.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <time.h>
#include <utility>

#include "threads.h"
#include "view.h"

namespace quorl {

RecordWriter::RecordWriter(OutputFormat format, FILE* out, const EventTable* table)
    : RecordWriter(format, out, DisplayOptions{}, nullptr, nullptr, table) {}

RecordWriter::RecordWriter(OutputFormat format, FILE* out, const DisplayOptions& display,
                           ThreadTable* threads, EventFilter* filter, const EventTable* table)
    : format_(format),
      table_(table),
      out_(out),
      threads_(threads),
      filter_(filter),
      ev_(std::make_unique<Event>()),
      planner_(format, table),
      events_(table ? table->events : g_event_info),
      count_(table ? table->count : PPM_EVENT_MAX) {
  const bool plain_display = display.time == TimeFormat::Absolute && !display.pair &&
                             !display.strace && !display.summary &&
                             !(display.color && format == OutputFormat::Text);
  if (!plain_display || threads) view_ = std::make_unique<LineView>(format, display, threads);
  // With a table, such a view's lines are the plain ones with the process
  // columns beside the tid.
  columns_ = plain_display && threads;
  if (filter_ && !threads_) no_threads_ = std::make_unique<ThreadTable>();
}

RecordWriter::~RecordWriter() = default;

void RecordWriter::add(const RecordRef& r) {
  const Origin origin{int32_t(r.cpu), int64_t(r.pos)};
  // Plain lines are written from the record's bytes when its plan can.
  uint32_t len;
  if (!view_ && !filter_ && planner_.append(r.bytes, buf_, origin, &len)) {
    lines_++;
    return;
  }
  // So are those with the process columns, for records whose thread is all
  // the table and the filter need: the table stays as it is, the filter
  // decides by the thread. A record the plan cannot write is decoded.
  if (columns_) {
    EventHeader h;
    if (parse_header(r.bytes.data(), r.bytes.size(), &h) && h.type < count_) {
      const int64_t tid = int64_t(h.tid);
      if (const ThreadInfo* t = threads_->settled(h.ts, tid, h.type, &events_[h.type])) {
        const LinePlanner::Process process{t->pid, t->comm};
        const size_t start = buf_.size();
        if (planner_.append(r.bytes, buf_, origin, &len, &process)) {
          // Written first: a record that does not decode has its error line
          // whatever the filter says.
          if (filter_ && !filter_->keep_thread(tid, t, *threads_)) {
            buf_.truncate(start);
            filtered_++;
          } else {
            lines_++;
          }
          return;
        }
      }
    }
  }
  if (!decode_record(r.bytes, ev_.get(), &err_, origin, table_)) {
    errors_++;
    if (view_) return view_->error(err_, buf_);
    format_ == OutputFormat::Text ? append_error_text(buf_, err_) : append_error_json(buf_, err_);
    buf_ += '\n';
    return;
  }
  const Event& ev = *ev_;
  if (threads_) threads_->observe(ev);
  if (filter_ && !filter_->keep(ev, threads_ ? *threads_ : *no_threads_)) {
    filtered_++;
    return;
  }
  lines_++;
  if (view_) return view_->event(ev, buf_);
  format_ == OutputFormat::Text ? append_text(buf_, ev) : append_json(buf_, ev);
  buf_ += '\n';
}

void RecordWriter::finish() {
  if (finished_) return;
  finished_ = true;
  if (view_) view_->finish(buf_);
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

struct Drops {
  uint64_t buf = 0, pf = 0, pr = 0;
  uint64_t total() const { return buf + pf + pr; }
};

Drops dropped_now(const Capture& cap) {
  Drops d;
  for (const RingStats& s : cap.stats()) {
    d.buf += s.counters[1];
    d.pf += s.counters[12];
    d.pr += s.counters[13];
  }
  return d;
}

// Sleeps us microseconds, or less when a signal (a stop request) comes.
void nap(uint64_t us) {
  timespec ts{time_t(us / 1000000), long(us % 1000000) * 1000};
  ::nanosleep(&ts, nullptr);
}

// Reads what can be read now without writing it; leaves out skip_tid's.
size_t count_rest(Capture& cap, int64_t skip_tid) {
  RecordRef r;
  size_t n = 0;
  while (cap.next(&r)) {
    EventHeader h;
    if (skip_tid >= 0 && parse_header(r.bytes.data(), r.bytes.size(), &h) &&
        int64_t(h.tid) == skip_tid)
      continue;
    n++;
  }
  return n;
}

constexpr int kIdleMinUs = 250;
constexpr int kIdleBriefMaxUs = 8000;  // for the first second without records
// Fewer records than this in a round do not count as a flow: an idle
// capture's own wakeups make a switch or two.
constexpr size_t kFlow = 16;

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
            (unsigned long long)dropped_now(cap).total(), o.live_tty ? "\033[K" : "\n");
    fflush(status);
    shown = true;
    shown_at = now;
    shown_n = n;
  };
  // Without a live count, drops are said on their own line, now and then.
  Clock::time_point drops_checked = start, drops_said_at = start - std::chrono::hours(1);
  uint64_t drops_said = 0;
  auto say_drops = [&](RecordWriter& writer, Clock::time_point now) {
    if (o.live || !o.report_drops || now - drops_checked < std::chrono::seconds(1)) return;
    drops_checked = now;
    const uint64_t total = dropped_now(cap).total();
    if (total == drops_said ||
        now - drops_said_at < std::chrono::duration<double>(o.drop_every_s))
      return;
    writer.flush();  // the line lands between whole lines
    fprintf(status, "quorl: %llu events dropped since the last report, %llu in all\n",
            (unsigned long long)(total - drops_said), (unsigned long long)total);
    fflush(status);
    drops_said = total;
    drops_said_at = now;
  };

  cap.skip_thread(o.skip_tid);
  RecordWriter writer(o.format, out, o.display, o.threads, o.filter);
  LoopResult res;
  int idle_us = kIdleMinUs;
  Clock::time_point flowed_at = start;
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
    say_drops(writer, now);
    if (got >= kFlow) {
      idle_us = kIdleMinUs;
      flowed_at = now;
    } else if (got == 0) {
      // Records held for the reorder window go at the next round anyway.
      nap(uint64_t(idle_us));
      res.sleeps++;
      const bool long_idle = now - flowed_at >= std::chrono::seconds(1);
      idle_us = std::min(idle_us * 2, long_idle ? int(std::max(o.idle_max_us, 1u)) : kIdleBriefMaxUs);
    }
  }
  if (ok) ok = writer.flush();
  if (!ok) res.write_errno = errno ? errno : EIO;

  if (o.finish) {
    // Nothing new from here on; what is on its way arrives within the
    // reorder window. Then every ring is read to empty.
    cap.stop_recording();
    const Clock::time_point stopped = Clock::now();
    const auto settle = std::chrono::nanoseconds(cap.reorder_window_ns()) + std::chrono::milliseconds(1);
    for (;;) {
      const bool writing = ok && !(o.sink && o.sink->error()) &&
                           !(o.max_events && res.events >= o.max_events);
      size_t n;
      if (writing) {
        size_t batch =
            o.max_events ? size_t(std::min<uint64_t>(o.max_events - res.events, 4096)) : 4096;
        n = pump(cap, writer, batch, o.skip_tid, o.sink, o.lines);
        res.events += n;
      } else {
        n = count_rest(cap, o.skip_tid);
        res.unwritten += n;
      }
      if (n > 0) continue;
      const Clock::time_point now = Clock::now();
      if (!cap.holding() && now - stopped >= settle) break;
      if (now - stopped >= std::chrono::seconds(2)) break;  // records still coming: give up
      nap(cap.holding() ? std::clamp<uint64_t>(cap.hold_ns() / 1000, 50, 1000) : 200);
    }
  }
  if (ok) {
    writer.finish();  // what a view still holds: enters without their exit, the summary
    if (!(ok = writer.flush())) res.write_errno = errno ? errno : EIO;
  }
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
  const Drops d = dropped_now(cap);
  if (o.report_drops && d.total() > 0) {
    std::string why;
    char part[96];
    for (auto [n, what] : {std::pair{d.buf, "with the ring full (n_dr_buf)"},
                           std::pair{d.pf, "on page faults (n_dr_pf)"},
                           std::pair{d.pr, "with the ring busy (n_pr)"}})
      if (n) {
        snprintf(part, sizeof part, "%s%llu %s", why.empty() ? "" : ", ", (unsigned long long)n,
                 what);
        why += part;
      }
    fprintf(status, "quorl: %llu events dropped: %s\n", (unsigned long long)d.total(), why.c_str());
    fflush(status);
  }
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
