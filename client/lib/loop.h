// From records to output: lines written in large pieces, other sinks, and
// the loop of `quorl capture`.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "capture.h"
#include "decoder.h"

namespace quorl {

// Decodes records into text or JSON lines and writes them to a stream in
// large pieces.
class RecordWriter {
 public:
  // table: the event table to decode with (decode_record); null: the built-in one.
  RecordWriter(OutputFormat format, FILE* out, const EventTable* table = nullptr)
      : formatter_(format, table), out_(out) {}
  // One line: the event's, or its decoding error's.
  void add(const RecordRef& r);
  // Writes what is buffered. False when the stream failed (errno then says
  // why; EPIPE: the reader went away).
  bool flush();
  uint64_t lines() const { return lines_; }
  uint64_t error_lines() const { return errors_; }

 private:
  RecordFormatter formatter_;
  FILE* out_;
  std::string buf_;
  uint64_t lines_ = 0;
  uint64_t errors_ = 0;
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
// stop request or a failed write. While it waits for records it sleeps a
// little (up to 8 ms); with live set it shows a count on status once a
// second and at the end ("\r" and clearing the line when live_tty, else one
// line each).
struct LoopOptions {
  OutputFormat format = OutputFormat::Text;
  uint64_t max_events = 0;  // 0: no limit
  double max_seconds = 0;   // 0: no limit
  bool live = false;
  bool live_tty = false;
  const volatile int* stop = nullptr;  // set (by a signal handler) to end it
  int64_t skip_tid = -1;  // a thread whose records are left out (the capture's own)
  RecordSink* sink = nullptr;  // the records go here too (a capture file)
  bool lines = true;           // with a sink: whether lines are written as well
};
struct LoopResult {
  uint64_t events = 0;       // records written (error lines included)
  uint64_t error_lines = 0;  // records that did not decode
  int write_errno = 0;       // non-zero: writing failed (EPIPE: the reader left)
};
LoopResult run_capture_loop(Capture& capture, const LoopOptions& options, FILE* out,
                            FILE* status);

// The counters as a table: one row per ring, totals, and what they add up
// to. For --stats and the demo.
std::string format_stats(const std::vector<RingStats>& stats);

}  // namespace quorl
