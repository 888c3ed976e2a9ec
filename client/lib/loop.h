// From records to output: lines written in large pieces, other sinks, and
// the loop of `quorl capture`.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "capture.h"
#include "decoder.h"
#include "options.h"

namespace quorl {

class ThreadTable;
class EventFilter;

class LineView;

// Decodes records into text or JSON lines and writes them to a stream in
// large pieces. Each record is decoded once; with a thread table the table
// sees it (ThreadTable::observe), with a filter only the records it keeps
// are shown, and DisplayOptions say how (view.h). Plain lines, with or
// without the table's process columns, are written from the record's bytes
// by a LinePlanner when the record's thread is all the table and the
// filter need (ThreadTable::settled).
class RecordWriter {
 public:
  // table: the event table to decode with (decode_record); null: the built-in one.
  RecordWriter(OutputFormat format, FILE* out, const EventTable* table = nullptr);
  // threads, filter: null for none; they must outlive the writer.
  RecordWriter(OutputFormat format, FILE* out, const DisplayOptions& display, ThreadTable* threads,
               EventFilter* filter, const EventTable* table = nullptr);
  ~RecordWriter();
  RecordWriter(const RecordWriter&) = delete;
  RecordWriter& operator=(const RecordWriter&) = delete;
  // One line: the event's, or its decoding error's (in some views fewer:
  // an enter waits for its exit; a summary shows nothing until the end).
  void add(const RecordRef& r);
  // At the end, before the last flush: what is still waiting (enters
  // without their exit), and the summary. Once.
  void finish();
  // Writes what is buffered. False when the stream failed (errno then says
  // why; EPIPE: the reader went away).
  bool flush();
  uint64_t lines() const { return lines_; }  // records shown
  uint64_t error_lines() const { return errors_; }
  uint64_t filtered() const { return filtered_; }  // records the filter left out

 private:
  OutputFormat format_;
  const EventTable* table_;
  FILE* out_;
  ThreadTable* threads_ = nullptr;
  EventFilter* filter_ = nullptr;
  std::unique_ptr<ThreadTable> no_threads_;  // what a filter without a table looks in
  std::unique_ptr<LineView> view_;           // null: one plain line per record
  std::unique_ptr<Event> ev_;                // large: PPM_MAX_EVENT_PARAMS parameters
  DecodeError err_;
  LinePlanner planner_;  // the plain lines
  const EventInfo* events_;  // the table's rows, count_ of them
  uint32_t count_;
  bool columns_ = false;  // plain lines with the table's process columns
  OutBuf buf_;
  uint64_t lines_ = 0;
  uint64_t errors_ = 0;
  uint64_t filtered_ = 0;
  bool finished_ = false;
};

// Somewhere else records go as they are read: a capture file (capfile.h).
class RecordSink {
 public:
  virtual ~RecordSink() = default;
  virtual void add(const RecordRef& r) = 0;
  // now_ns: a monotonic clock, about as often as batches are read.
  virtual void poll(uint64_t now_ns) = 0;
  virtual void flush() = 0;
  // Non-zero: the errno of a failure that stopped it.
  virtual int error() const = 0;
};

// Moves up to max records from the capture to the writer (flushing when
// its buffer is large), leaving out those of thread skip_tid (-1: none);
// returns how many it wrote. With sink set, each record goes to the sink as
// well, and to the writer only when lines is set.
size_t pump(Capture& capture, RecordWriter& writer, size_t max, int64_t skip_tid = -1,
            RecordSink* sink = nullptr, bool lines = true);

// The loop of `quorl capture`: records to lines on out until a limit, a
// stop request or a failed write. While it waits for records it sleeps,
// from 250 µs doubling to 8 ms, and after a second without records up to
// idle_max_us; a signal (the stop request) cuts a sleep short. With live
// set it shows a count on status once a second and at the end ("\r" and
// clearing the line when live_tty, else one line each).
//
// At the end, with finish set, it stops recording (Capture::stop_recording)
// and reads every ring to empty, so that the counters add up with nothing
// left unread: records past max_events, or after writing failed, are
// counted in unwritten and not written.
//
// Drops: without a live count, a line on status at most every
// drop_every_s seconds while records are being dropped, and at the end a
// line with how many and why, whenever any were.
struct LoopOptions {
  OutputFormat format = OutputFormat::Text;
  DisplayOptions display;
  ThreadTable* threads = nullptr;  // kept current and shown beside the tid (null: none)
  EventFilter* filter = nullptr;   // which records are shown (null: all)
  uint64_t max_events = 0;  // 0: no limit
  double max_seconds = 0;   // 0: no limit
  bool live = false;
  bool live_tty = false;
  const volatile int* stop = nullptr;  // set (by a signal handler) to end it
  int64_t skip_tid = -1;  // a thread whose records are left out (the capture's own)
  RecordSink* sink = nullptr;  // the records go here too (a capture file)
  bool lines = true;           // with a sink: whether lines are written as well
  bool finish = true;
  unsigned idle_max_us = 100000;
  bool report_drops = true;
  double drop_every_s = 5;
};
struct LoopResult {
  uint64_t events = 0;       // records written (error lines included)
  uint64_t error_lines = 0;  // records that did not decode
  int write_errno = 0;       // non-zero: writing failed (EPIPE: the reader left)
  uint64_t unwritten = 0;    // read while finishing, not written
  uint64_t sleeps = 0;       // times the loop slept
};
LoopResult run_capture_loop(Capture& capture, const LoopOptions& options, FILE* out,
                            FILE* status);

// The counters as a table: one row per ring, totals, and what they add up
// to. For --stats and the demo.
std::string format_stats(const std::vector<RingStats>& stats);

}  // namespace quorl
