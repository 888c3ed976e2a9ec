// What a capture records: the configuration a client gives and the system
// calls and tracepoints it resolves to.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorl {

// What to record. System calls are their names ("getpid", "pread64"), event
// names (as the event table names them: "openat", "pread"), native numbers
// (0 to 511) or "all". Tracepoints are the module's
// names ("sys_exit", "sched_switch", ...) or "all".
//
// Defaults: with neither list given, every system call and every tracepoint
// but the page-fault ones; with only system calls, the sys_enter and
// sys_exit tracepoints, and sched_process_fork or sched_process_exec for the
// calls whose successful returns only these record (the clone family, the
// execs); with only tracepoints, every system call if sys_enter or sys_exit
// is among them.
struct CaptureConfig {
  std::vector<std::string> syscalls;
  std::vector<std::string> tracepoints;
  std::optional<uint32_t> snaplen;
  std::optional<std::pair<uint16_t, uint16_t>> fullcapture_ports;
  std::optional<uint16_t> statsd_port;
  std::optional<bool> lookahead;
  uint32_t dropping_ratio = 0;  // 0: dropping mode off; else 1, 2, 4 ... 128
  bool drop_failed = false;
  uint64_t ring_size = 0;  // 0: the module's g_buffer_bytes_dim
  // Nothing selected on open (no system call, no tracepoint, whatever the
  // lists say): the caller enables what it wants through Capture::command.
  bool select_nothing = false;
  // How long a record may wait for an earlier one still being written on
  // another CPU (Capture's merge); 0: only for rings looked at since.
  uint64_t reorder_window_ns = 5000000;
};

// The native system-call numbers and the tracepoint mask a configuration
// selects. False with a message for a name or number that does not exist.
struct Selection {
  std::vector<uint32_t> syscalls;  // ascending, no duplicates
  uint32_t tracepoints = 0;        // bit i: tracepoint id i
};
[[nodiscard]] bool resolve_selection(const CaptureConfig& config, Selection* out,
                                     std::string* error);
// A system-call number as written in a selection: decimal digits only.
[[nodiscard]] bool parse_number(const std::string& s, uint64_t* out);

}  // namespace quorl
