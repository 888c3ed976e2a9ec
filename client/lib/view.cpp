// The views of RecordWriter beyond one plain line per record: the time
// column as seconds since the previous line or as the time of day, the
// process beside the thread, colour, a call's enter and exit joined into
// one line, lines that read like strace's, and the per-call summary.
//
// Joining: a thread makes one system call at a time, so its enter is held
// until the thread's next system-call record. If that is the matching
// exit, the two make one line, with the call's duration; if not, the enter
// is shown alone. Records of other kinds that come from the thread while
// its call runs (a switch, a signal delivered, a page fault) do not end the
// wait: they happen inside the call and are shown as they come.
#include "view.h"

#include <time.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "threads.h"

namespace quorl {
namespace {

constexpr std::string_view kDim = "\033[2m", kBold = "\033[1m", kRed = "\033[31m",
                           kReset = "\033[0m";

bool is_call(const Event& ev) { return (ev.info->category & EC_SYSCALL) != 0; }

// An exit of a call that records no enter: most calls are recorded on exit
// only; the code before theirs is an unused slot or an enter event the
// capture never produces.
bool exit_only(const Event& ev) {
  return ev.is_exit() && (ev.info[-1].flags & (EF_UNUSED | EF_OLD_VERSION)) != 0;
}

bool is_procexit(const Event& ev) { return std::strcmp(ev.info->name, "procexit") == 0; }

const char* call_name(const Event& ev) {
  const char* g = generic_call_name(ev);
  return g ? g : ev.info->name;
}

// Generic calls share one pair of codes; their first parameter says which
// call it is.
uint64_t call_id(const Event& ev) { return generic_call_name(ev) ? ev.params[0].value.u64 : 0; }

bool has_return(const Event& ev) {
  return ev.nparams > 0 && ev.params[0].role == ValueRole::Return;
}

const Param* param_named(const Event& ev, const char* name) {
  for (uint32_t i = 0; i < ev.nparams; ++i)
    if (std::strcmp(ev.params[i].info->name, name) == 0) return &ev.params[i];
  return nullptr;
}

// An exec's arguments as strace shows them: the program, its argument
// vector (exe is argv[0]; args holds the rest, each string ending in a NUL)
// and how many environment strings it got:
//   execve("/usr/bin/cp", ["cp", "/etc/hosts", "/tmp/hosts.bak"], /* 2 vars */)
// Every other parameter of the record is what the process became, not what
// it asked for. False for any other event.
bool put_exec_args(OutBuf& out, const Event& ev) {
  if (!ev.is_exit() ||
      (std::strcmp(ev.info->name, "execve") != 0 && std::strcmp(ev.info->name, "execveat") != 0))
    return false;
  const Param* exe = param_named(ev, "exe");
  const Param* args = param_named(ev, "args");
  if (!exe || !args) return false;
  const Param* file = param_named(ev, "filename");
  append_text_string(out, (file && !file->raw.empty() ? file : exe)->value.str);
  out += ", [";
  append_text_string(out, exe->value.str);
  std::string_view rest = args->value.str;
  while (!rest.empty()) {
    const size_t nul = rest.find('\0');
    out += ", ";
    append_text_string(out, rest.substr(0, nul));
    rest.remove_prefix(nul == std::string_view::npos ? rest.size() : nul + 1);
  }
  out += ']';
  if (const Param* env = param_named(ev, "env")) {
    const std::string_view e = env->value.str;
    const size_t vars = size_t(std::count(e.begin(), e.end(), '\0')) + (!e.empty() && e.back() != '\0');
    out += ", /* ";
    append_uint(out, vars);
    out += vars == 1 ? " var */" : " vars */";
  }
  return true;
}

// 0.000123: seconds with microseconds, as strace shows durations.
void put_seconds(OutBuf& out, int64_t ns) {
  uint64_t v = uint64_t(ns);
  if (ns < 0) {
    out += '-';
    v = 0 - v;
  }
  const uint64_t us = v / 1000;
  append_uint(out, us / 1000000);
  out += '.';
  append_fixed_digits(out, us % 1000000, 6);
}

// A strace-style argument: the value as the text lines show it, except a
// directory descriptor that is AT_FDCWD, which strace names alone.
void put_arg(OutBuf& out, const Param& p) {
  if (p.is_dirfd && p.value.kind == ValueKind::Signed && p.value.s64 == -100) {
    out += "AT_FDCWD";
    return;
  }
  append_value_text(out, p);
}

}  // namespace

LineView::LineView(OutputFormat format, const DisplayOptions& display, const ThreadTable* threads)
    : format_(format),
      display_(display),
      threads_(threads),
      pairs_(display.pair || display.strace || display.summary) {
  if (format_ == OutputFormat::Json) display_.color = false;  // never in JSON
  if (display_.summary) summary_ = std::make_unique<CallSummary>();
}

LineView::~LineView() = default;

void LineView::event(const Event& ev, OutBuf& out) {
  if (pairs_ && is_call(ev)) return call(ev, out);
  other(ev, out);
}

void LineView::error(const DecodeError& err, OutBuf& out) {
  if (summary_) return;  // counted by the writer; the summary has no lines
  format_ == OutputFormat::Json ? append_error_json(out, err) : append_error_text(out, err);
  out += '\n';
}

void LineView::call(const Event& ev, OutBuf& out) {
  Pending& p = pending_[ev.tid];
  if (!ev.is_exit()) {
    if (p.active) lone_enter(ev.tid, p, out, true, false);
    hold(ev, p);
    return;
  }
  if (p.active && p.type + 1 == ev.type && p.call_id == call_id(ev)) {
    joined(ev, p, out);
    p.active = false;
    return;
  }
  if (p.active) lone_enter(ev.tid, p, out, true, false);
  if (summary_) return summary_->add(call_name(ev), call_error(ev), false, 0);
  lone(ev, out);
}

void LineView::other(const Event& ev, OutBuf& out) {
  if (pairs_ && is_procexit(ev)) {
    // The thread is gone: a call it was in never returns (exit_group).
    auto it = pending_.find(ev.tid);
    if (it != pending_.end() && it->second.active) lone_enter(ev.tid, it->second, out, false, true);
  }
  if (summary_) return;
  lone(ev, out);
}

// With drop_failed set, the module records every enter but the exits of
// successful calls only. A thread makes one call at a time, so when its
// next call record comes and this call's exit has not, the call has
// returned, and returned failing: its exit was left out, and so is its
// enter. (A record lost to a full ring is the other way an exit goes
// missing; the drop counters tell of those.) At the end of the capture, or
// when the thread exits, nothing says the call returned: it may still be
// running, or never return, and its enter is shown.
void LineView::lone_enter(int64_t tid, Pending& p, OutBuf& out, bool displaced,
                          bool never_returns) {
  p.active = false;
  if (displaced && display_.drop_failed) return;
  if (summary_) return summary_->add(p.name, 0, false, 0);
  if (display_.strace) {
    strace_prefix(out, p.ts, tid);
    on(out, kBold);
    out += p.name;
    on(out, kReset);
    out += '(';
    out += p.rendered;
    out += never_returns ? std::string_view(") = ?") : std::string_view(" <unfinished ...>");
  } else if (format_ == OutputFormat::Json) {
    json_prefix(out, p.ts, p.cpu, tid);
    out += ",\"code\":";
    append_uint(out, p.type);
    out += ",\"name\":\"";
    out += p.info_name;
    if (p.generic) {
      out += "\",\"syscall\":\"";
      out += p.name;
    }
    out += "\",\"dir\":\"enter\",\"params\":";
    out += p.rendered;
    out += '}';
  } else {
    text_prefix(out, p.ts, p.cpu, tid);
    out += " > ";
    on(out, kBold);
    out += p.name;
    on(out, kReset);
    out += p.rendered;
  }
  out += '\n';
}

void LineView::hold(const Event& ev, Pending& p) {
  p.active = true;
  p.ts = ev.ts;
  p.cpu = ev.origin.cpu;
  p.type = ev.type;
  p.call_id = call_id(ev);
  p.name = call_name(ev);
  p.info_name = ev.info->name;
  p.generic = generic_call_name(ev) != nullptr;
  p.rendered.clear();
  p.names.clear();
  if (summary_) return;
  scratch_.clear();
  if (display_.strace) {
    for (uint32_t i = 0; i < ev.nparams; ++i) {
      if (p.generic) break;  // the codes only say which call it is
      if (i) scratch_ += ", ";
      put_arg(scratch_, ev.params[i]);
      p.names.push_back(ev.params[i].info->name);
    }
  } else if (format_ == OutputFormat::Json) {
    append_json_params(scratch_, ev);
  } else if (!p.generic) {
    append_text_params(scratch_, ev, 0);
  }
  p.rendered.assign(scratch_.data(), scratch_.size());
}

void LineView::joined(const Event& exit, Pending& p, OutBuf& out) {
  const int64_t ns = exit.ts >= p.ts ? int64_t(exit.ts - p.ts) : 0;
  if (summary_) return summary_->add(p.name, call_error(exit), true, uint64_t(ns));
  if (display_.strace) {
    strace_prefix(out, p.ts, exit.tid);
    on(out, kBold);
    out += p.name;
    on(out, kReset);
    out += '(';
    out += p.rendered;
    strace_args(out, exit, has_return(exit) ? 1 : 0, &p);
    out += ") = ";
    strace_result(out, exit);
  } else if (format_ == OutputFormat::Json) {
    json_prefix(out, p.ts, p.cpu, exit.tid);
    out += ",\"code\":";
    append_uint(out, exit.type);
    out += ",\"name\":\"";
    out += p.info_name;
    if (p.generic) {
      out += "\",\"syscall\":\"";
      out += p.name;
    }
    out += "\",\"dir\":\"call\"";
    if (const int64_t err = call_error(exit)) {
      out += ",\"errno\":";
      const char* n = errno_name(err);
      n ? append_json_string(out, n) : void(out += "null");
    }
    out += ",\"params\":";
    append_json_params(out, exit);
    out += ",\"enter_params\":";
    out += p.rendered;
    out += ",\"duration_ns\":";
    append_uint(out, uint64_t(ns));
    out += '}';
    out += '\n';
    return;
  } else {
    text_prefix(out, p.ts, p.cpu, exit.tid);
    out += " <> ";
    on(out, kBold);
    out += p.name;
    on(out, kReset);
    out += p.rendered;
    out += " =>";
    if (!p.generic) {
      for (uint32_t i = 0; i < exit.nparams; ++i) {
        const Param& q = exit.params[i];
        const bool red = i == 0 && call_error(exit) != 0;
        out += ' ';
        if (red) on(out, kRed);
        out += q.info->name;
        out += '=';
        append_value_text(out, q);
        if (red) on(out, kReset);
      }
    }
  }
  out += " <";
  put_seconds(out, ns);
  out += ">\n";
}

void LineView::lone(const Event& ev, OutBuf& out) {
  if (format_ == OutputFormat::Json) {
    json_prefix(out, ev.ts, ev.origin.cpu, ev.tid);
    append_json_body(out, ev);
  } else if (!display_.strace) {
    text_prefix(out, ev.ts, ev.origin.cpu, ev.tid);
    text_body(out, ev);
  } else if (is_call(ev)) {
    strace_prefix(out, ev.ts, ev.tid);
    const bool resumed = ev.is_exit() && !exit_only(ev);
    if (resumed) {
      out += "<... ";
      on(out, kBold);
      out += call_name(ev);
      on(out, kReset);
      out += " resumed>";
    } else {
      on(out, kBold);
      out += call_name(ev);
      on(out, kReset);
      out += '(';
    }
    if (!generic_call_name(ev) && !put_exec_args(out, ev)) {
      if (resumed) out += ' ';
      strace_args(out, ev, has_return(ev) ? 1 : 0, nullptr);
    }
    if (ev.is_exit()) {
      out += ") = ";
      strace_result(out, ev);
    } else {
      out += " <unfinished ...>";
    }
  } else if (is_procexit(ev)) {
    strace_prefix(out, ev.ts, ev.tid);
    int64_t status = -1;
    for (uint32_t i = 0; i < ev.nparams; ++i)
      if (ev.params[i].role == ValueRole::WaitStatus) status = ev.params[i].value.s64;
    out += "+++ ";
    if (status < 0 || status > 0xffff) {
      out += "exited";
    } else if ((status & 0x7f) == 0) {
      out += "exited with ";
      append_uint(out, uint64_t(status) >> 8);
    } else {
      out += "killed by ";
      const char* sig = signal_name(uint64_t(status) & 0x7f);
      sig ? void(out += sig) : append_uint(out, uint64_t(status) & 0x7f);
      if (status & 0x80) out += " (core dumped)";
    }
    out += " +++";
  } else {
    strace_prefix(out, ev.ts, ev.tid);
    out += "--- ";
    out += ev.info->name;
    append_text_params(out, ev, 0);
    out += " ---";
  }
  out += '\n';
}

// Arguments from index from on; with the call's enter given, only those
// the enter did not show, by name (name=value: what the call returned or
// the module learned on the way out).
void LineView::strace_args(OutBuf& out, const Event& ev, uint32_t from, const Pending* enter) {
  bool first = enter == nullptr || enter->names.empty();
  for (uint32_t i = from; i < ev.nparams; ++i) {
    const Param& q = ev.params[i];
    if (enter) {
      if (enter->generic) return;
      const auto& n = enter->names;
      if (std::find_if(n.begin(), n.end(), [&](const char* s) {
            return std::strcmp(s, q.info->name) == 0;
          }) != n.end())
        continue;
    }
    if (!first) out += ", ";
    first = false;
    if (enter) {
      out += q.info->name;
      out += '=';
    }
    put_arg(out, q);
  }
}

// = 3, = 0x7f00aa000000, = -1 ENOENT (No such file or directory)
void LineView::strace_result(OutBuf& out, const Event& ev) {
  if (!has_return(ev)) {
    out += '?';
    return;
  }
  if (const int64_t err = call_error(ev)) {
    on(out, kRed);
    out += "-1 ";
    const char* name = errno_name(err);
    const char* what = errno_description(err);
    if (name) {
      out += name;
    } else {
      out += "errno ";
      append_int(out, err);
    }
    if (what) {
      out += " (";
      out += what;
      out += ')';
    }
    on(out, kReset);
    return;
  }
  append_value_text(out, ev.params[0]);
}

void LineView::time_column(OutBuf& out, uint64_t ts) {
  on(out, kDim);
  switch (display_.time) {
    case TimeFormat::Absolute:
      append_epoch_time(out, ts);
      break;
    case TimeFormat::Relative:
      put_seconds(out, shown_any_ ? int64_t(ts - last_shown_ts_) : 0);
      break;
    case TimeFormat::Clock:
    case TimeFormat::ClockMicro: {
      const uint64_t sec = ts / 1000000000;
      if (sec != clock_sec_) {
        // The local time of day changes with the second only: worked out
        // once per second shown.
        const time_t t = time_t(sec);
        struct tm tm;
        localtime_r(&t, &tm);
        char b[16];
        snprintf(b, sizeof b, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
        std::memcpy(clock_text_, b, sizeof clock_text_);
        clock_sec_ = sec;
      }
      out.append(clock_text_, sizeof clock_text_);
      if (display_.time == TimeFormat::ClockMicro) {
        out += '.';
        append_fixed_digits(out, ts % 1000000000 / 1000, 6);
      }
      break;
    }
  }
  on(out, kReset);
  last_shown_ts_ = ts;
  shown_any_ = true;
}

// time cpu tid, and with a thread table pid and "comm" (- - when unknown)
void LineView::text_prefix(OutBuf& out, uint64_t ts, int32_t cpu, int64_t tid) {
  time_column(out, ts);
  out += ' ';
  cpu >= 0 ? append_int(out, cpu) : void(out += '-');
  out += ' ';
  append_int(out, tid);
  if (!threads_) return;
  const ThreadInfo* t = threads_->find(tid);
  out += ' ';
  t && t->pid >= 0 ? append_int(out, t->pid) : void(out += '-');
  out += ' ';
  t && !t->comm.empty() ? append_text_string(out, t->comm) : void(out += '-');
}

void LineView::json_prefix(OutBuf& out, uint64_t ts, int32_t cpu, int64_t tid) {
  out += "{\"ts\":";
  append_uint(out, ts);
  out += ",\"cpu\":";
  cpu >= 0 ? append_int(out, cpu) : void(out += "null");
  out += ",\"tid\":";
  append_int(out, tid);
  if (!threads_) return;
  const ThreadInfo* t = threads_->find(tid);
  if (t && t->pid >= 0) {
    out += ",\"pid\":";
    append_int(out, t->pid);
  }
  if (t && !t->comm.empty()) {
    out += ",\"comm\":";
    append_json_string(out, t->comm);
  }
}

// comm[pid] (comm[pid/tid] for a thread other than the process's first),
// preceded by the time when one is asked for.
void LineView::strace_prefix(OutBuf& out, uint64_t ts, int64_t tid) {
  if (display_.time != TimeFormat::Absolute) {
    time_column(out, ts);
    out += ' ';
  }
  const ThreadInfo* t = threads_ ? threads_->find(tid) : nullptr;
  if (t && !t->comm.empty()) {
    // Shown raw as strace does, but never a byte that would break the line.
    for (char c : t->comm) out += (c >= 0x20 && c < 0x7f) ? c : '?';
  } else {
    out += '?';
  }
  out += '[';
  const int64_t pid = t && t->pid >= 0 ? t->pid : tid;
  append_int(out, pid);
  if (pid != tid) {
    out += '/';
    append_int(out, tid);
  }
  out += "] ";
}

void LineView::text_body(OutBuf& out, const Event& ev) {
  if (!display_.color) return append_text_body(out, ev);
  out += ev.is_exit() ? std::string_view(" < ") : std::string_view(" > ");
  out += kBold;
  out += call_name(ev);
  out += kReset;
  if (generic_call_name(ev)) return;
  const bool failed = call_error(ev) != 0;
  for (uint32_t i = 0; i < ev.nparams; ++i) {
    const Param& q = ev.params[i];
    out += ' ';
    if (i == 0 && failed) out += kRed;
    out += q.info->name;
    out += '=';
    append_value_text(out, q);
    if (i == 0 && failed) out += kReset;
  }
}

void LineView::finish(OutBuf& out) {
  std::vector<std::pair<int64_t, Pending*>> left;
  for (auto& [tid, p] : pending_)
    if (p.active) left.emplace_back(tid, &p);
  std::sort(left.begin(), left.end(), [](const auto& a, const auto& b) {
    return a.second->ts != b.second->ts ? a.second->ts < b.second->ts : a.first < b.first;
  });
  for (auto& [tid, p] : left) lone_enter(tid, *p, out, false, false);
  if (summary_) {
    format_ == OutputFormat::Json ? summary_->write_json(out) : summary_->write_text(out);
  }
}

}  // namespace quorl
