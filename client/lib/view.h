// The pieces lines are made of, for the views that put them together in
// other ways than one record per line (format.cpp writes them; the plain
// lines of decoder.h are head + body).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "decoder.h"
#include "options.h"

namespace quorl {

// "1700000000.000000123 2 42": time, CPU and thread.
void append_text_head(OutBuf& out, const Event& ev);
// " < openat fd=3 ...": direction, name, parameters.
void append_text_body(OutBuf& out, const Event& ev);
// " name=value" for each parameter from index from on.
void append_text_params(OutBuf& out, const Event& ev, uint32_t from);
// {"ts":...,"cpu":...,"tid":... (the object left open)
void append_json_head(OutBuf& out, const Event& ev);
// ,"code":...,"params":{...}} (and the object closed)
void append_json_body(OutBuf& out, const Event& ev);
// {"name":value,...}
void append_json_params(OutBuf& out, const Event& ev);

void append_uint(OutBuf& out, uint64_t v);
void append_int(OutBuf& out, int64_t v);
// Exactly n decimal digits of v, zero-padded (v < 10^n).
void append_fixed_digits(OutBuf& out, uint64_t v, int n);
// Seconds and nanoseconds: 1700000000.000000123
void append_epoch_time(OutBuf& out, uint64_t ns);
// A string quoted and escaped as text lines show strings, or as JSON.
void append_text_string(OutBuf& out, std::string_view s);
void append_json_string(OutBuf& out, std::string_view s);

// ---- views ----

class ThreadTable;
class CallSummary;

// What RecordWriter does with a shown event when it is asked for more than
// one plain line per record: other time columns, the process beside the
// thread, colour, a call's enter and exit as one line, the strace form, or
// only a summary at the end.
class LineView {
 public:
  // threads: where pid and comm come from (null: not shown). It must
  // outlive the view.
  LineView(OutputFormat format, const DisplayOptions& display, const ThreadTable* threads);
  ~LineView();
  void event(const Event& ev, OutBuf& out);
  void error(const DecodeError& err, OutBuf& out);
  // What is still waiting (enters without their exit), then the summary.
  void finish(OutBuf& out);

 private:
  // A call's enter, held until its exit or until it is clear none follows.
  struct Pending {
    bool active = false;
    uint64_t ts = 0;
    int32_t cpu = -1;
    uint16_t type = 0;
    uint64_t call_id = 0;     // generic calls: the call's code
    const char* name = "";    // as shown
    const char* info_name = "";  // the event's own (generic calls: "syscall")
    bool generic = false;
    std::string rendered;     // its parameters, as the format shows them
    std::vector<const char*> names;  // strace: the parameters shown
  };

  void call(const Event& ev, OutBuf& out);
  void other(const Event& ev, OutBuf& out);
  // A held enter without its exit: printed alone, or left out when it is
  // the enter of a failed call whose exit the module dropped.
  void lone_enter(int64_t tid, Pending& p, OutBuf& out, bool displaced, bool never_returns);
  void hold(const Event& ev, Pending& p);
  void joined(const Event& exit, Pending& p, OutBuf& out);
  void lone(const Event& ev, OutBuf& out);

  void text_prefix(OutBuf& out, uint64_t ts, int32_t cpu, int64_t tid);
  void json_prefix(OutBuf& out, uint64_t ts, int32_t cpu, int64_t tid);
  void strace_prefix(OutBuf& out, uint64_t ts, int64_t tid);
  void time_column(OutBuf& out, uint64_t ts);
  void text_body(OutBuf& out, const Event& ev);
  void strace_args(OutBuf& out, const Event& ev, uint32_t from, const Pending* enter);
  void strace_result(OutBuf& out, const Event& ev);
  void on(OutBuf& out, std::string_view code) {
    if (display_.color) out += code;
  }

  OutputFormat format_;
  DisplayOptions display_;
  const ThreadTable* threads_;
  bool pairs_;  // enters are held for their exits
  std::unordered_map<int64_t, Pending> pending_;
  std::unique_ptr<CallSummary> summary_;
  OutBuf scratch_;
  uint64_t last_shown_ts_ = 0;
  bool shown_any_ = false;
  uint64_t clock_sec_ = ~0ull;  // the second clock_text_ is for
  char clock_text_[8];
};

// Per system call: how often it was called, how often it failed and with
// which errors, and where both its enter and exit were seen, the time spent.
class CallSummary {
 public:
  void add(const char* name, int64_t error, bool timed, uint64_t ns);
  // As a table sorted by total time, then calls; or as one JSON document.
  void write_text(OutBuf& out) const;
  void write_json(OutBuf& out) const;

  struct Row {
    std::string name;
    uint64_t calls = 0;
    uint64_t errors = 0;
    uint64_t timed = 0;     // calls with both enter and exit
    uint64_t total_ns = 0;  // their time
    std::vector<std::pair<std::string, uint64_t>> by_error;  // in first-seen order
  };
  // The rows in the order they are shown.
  std::vector<const Row*> sorted() const;

 private:
  std::unordered_map<std::string, Row> rows_;
};

}  // namespace quorl
