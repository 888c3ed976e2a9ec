// Which system calls and tracepoints a configuration names: call names,
// event names, native numbers, tracepoint names, and the defaults.
#include "selection.h"

#include <algorithm>
#include <map>

#include "abi.h"
#include "decoder.h"
#include "tables/event_table.h"
#include "tables/syscall_table.h"

namespace quorl {
namespace {

// Turns the configured strings into a sorted list of native call numbers and a tracepoint bit
// mask. resolve_selection reads both lists, then applies the defaults for an empty one, then
// expands "all" and removes duplicates. It works on a local Selection and moves it to the output
// at the end, so a failure leaves the caller's object untouched. Names are looked up in a map
// built once from the system-call and event tables, while is_call decides which table slots "all"
// covers and needs a number below SYSCALL_TABLE_SIZE.
bool is_call(uint32_t nr) {
  const SyscallEntry& e = g_syscall_table[nr];
  return e.flags != 0 || e.syscall_code != 0;
}

// Event name -> the native numbers whose events carry it.
const std::multimap<std::string, uint32_t>& syscalls_by_name() {
  // Built on first use and shared from then on; C++ makes this initialization thread-safe. A
  // multimap, because several native numbers may share one exit event.
  static const std::multimap<std::string, uint32_t> m = [] {
    std::multimap<std::string, uint32_t> out;
    for (uint32_t nr = 0; nr < SYSCALL_TABLE_SIZE; nr++) {
      const SyscallEntry& e = g_syscall_table[nr];
      // The range test must come before exit_event is used as an index into g_event_info.
      if (!(e.flags & UF_USED) || e.exit_event >= PPM_EVENT_MAX) continue;
      out.emplace(g_event_info[e.exit_event].name, nr);
    }
    return out;
  }();
  return m;
}

}  // namespace

// Eighteen digits stay below 10^18, so the multiplication cannot overflow 64 bits. Leading zeros
// count towards the limit: "007" gives 7. An empty string, a sign or a blank is refused, and *out
// is then left as it was.
bool parse_number(const std::string& s, uint64_t* out) {
  if (s.empty() || s.size() > 18) return false;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + uint64_t(c - '0');
  }
  *out = v;
  return true;
}

bool resolve_selection(const CaptureConfig& config, Selection* out, std::string* error) {
  Selection sel;
  bool all_calls = false;
  for (const std::string& name : config.syscalls) {
    uint64_t nr;
    if (name == "all") {
      all_calls = true;
    } else if (parse_number(name, &nr)) {
      // Tested before the narrowing cast, which would turn 4294967297 into 1.
      if (nr > abi::kSyscallNrMax) {
        *error = "system call number " + name + " is out of range (0 to 511)";
        return false;
      }
      sel.syscalls.push_back(uint32_t(nr));
    } else {
      // A call's own name (getpid, pread64) or an event's (pread): either
      // may name calls the other does not.
      auto [lo, hi] = syscalls_by_name().equal_range(name);
      uint32_t native;
      const bool is_call_name = syscall_number(name, &native);
      if (lo == hi && !is_call_name) {
        *error = "unknown system call '" + name +
                 "' (a system call's name, an event name of 'quorl schema', a native number "
                 "0 to 511, or all)";
        return false;
      }
      // Both lookups may yield the same number; the duplicate goes at the end.
      if (is_call_name) sel.syscalls.push_back(native);
      for (auto it = lo; it != hi; ++it) sel.syscalls.push_back(it->second);
    }
  }
  for (const std::string& name : config.tracepoints) {
    if (name == "all") {
      // The bits are added to the mask, so "all" can be combined with a tracepoint outside the
      // default set.
      sel.tracepoints |= abi::kDefaultTracepoints;
      continue;
    }
    // The position in kTracepointNames is the tracepoint's id and its bit in the mask; reaching
    // kTracepoints means no match.
    unsigned id = 0;
    while (id < abi::kTracepoints && name != abi::kTracepointNames[id]) id++;
    if (id == abi::kTracepoints) {
      std::string known;
      for (const char* n : abi::kTracepointNames) known += std::string(known.empty() ? "" : ", ") + n;
      *error = "unknown tracepoint '" + name + "' (known: " + known + ")";
      return false;
    }
    sel.tracepoints |= 1u << id;
  }
  const uint32_t sys_tps = (1u << abi::kTpSysEnter) | (1u << abi::kTpSysExit);
  // When both lists are given, neither is widened. Tracepoints alone, such as only "sched_switch",
  // select no system call unless sys_enter or sys_exit is among them.
  if (config.syscalls.empty() && config.tracepoints.empty()) {
    all_calls = true;
    sel.tracepoints = abi::kDefaultTracepoints;
  } else if (config.tracepoints.empty()) {
    sel.tracepoints = sys_tps;
    // A successful fork or exec is recorded by its own tracepoint, not at
    // the call's exit.
    for (uint32_t nr : sel.syscalls) {
      const uint32_t x = g_syscall_table[nr].exit_event;
      if (x == PPME_CLONE_X || x == PPME_FORK_X || x == PPME_VFORK_X || x == PPME_CLONE3_X)
        sel.tracepoints |= 1u << TP_SCHED_PROC_FORK;
      if (x == PPME_EXECVE_X || x == PPME_EXECVEAT_X) sel.tracepoints |= 1u << TP_SCHED_PROC_EXEC;
    }
  } else if (config.syscalls.empty() && (sel.tracepoints & sys_tps)) {
    all_calls = true;
  }
  if (all_calls)
    for (uint32_t nr = 0; nr < SYSCALL_TABLE_SIZE; nr++)
      if (is_call(nr)) sel.syscalls.push_back(nr);
  // unique drops only adjacent duplicates, so the sort must come first: 5, 3, 5 becomes 3, 5, 5
  // and then 3, 5.
  std::sort(sel.syscalls.begin(), sel.syscalls.end());
  sel.syscalls.erase(std::unique(sel.syscalls.begin(), sel.syscalls.end()), sel.syscalls.end());
  *out = std::move(sel);
  return true;
}

}  // namespace quorl
