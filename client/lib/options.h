// What a capture shows and how: the choices `quorl capture`, `quorl demo`
// and `quorl read` share. The command parses them; the library applies them
// (threads.h filters, the writer in loop.h shows).
//
// Filtering happens here, in the client: the module records the whole
// machine, so ring space is shared by every process whatever is shown.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorl {

// Which threads' records are shown. With no pid, tid, comm or cgroup given,
// every thread's (the capture's own left out unless self).
struct FilterOptions {
  std::vector<int64_t> pids;         // -p: processes, every thread of each
  std::vector<int64_t> tids;         // --tid: single threads
  std::vector<std::string> comms;    // --comm: command names, exact or glob
  std::vector<std::string> cgroups;  // --cgroup: cgroup paths, exact or glob
  bool follow = false;               // -f: children of shown processes as well
  bool self = false;                 // --self: the capture's own process too
  int64_t self_pid = -1;             // the capturing process, as the module sees it

  bool selects() const { return !pids.empty() || !tids.empty() || !comms.empty() || !cgroups.empty(); }
};

// How a record's time is shown.
enum class TimeFormat : uint8_t {
  Absolute,    // nanoseconds since the epoch, as recorded
  Relative,    // -r: seconds since the previous line shown
  Clock,       // -t: wall-clock time of day, seconds
  ClockMicro,  // -tt: wall-clock time of day, microseconds
};

enum class ColorMode : uint8_t { Auto, Always, Never };

// How shown records are written.
struct DisplayOptions {
  TimeFormat time = TimeFormat::Absolute;
  bool pair = false;     // --pair: a call's enter and exit as one line, with its duration
  bool strace = false;   // --format strace: comm[pid] openat(AT_FDCWD, "/etc/hosts", ...) = 3
  bool color = false;    // resolved by the command (--color, and whether out is a terminal)
  bool summary = false;  // -c/--summary: per call counts, errors and times at the end, no lines
  bool drop_failed = false;  // -F: the module was asked to leave out the exits of failed calls
};

}  // namespace quorl
