// What the capture library needs to know of the module's user-space
// interface: control command numbers, version codes and their layout, the
// thread-list record and the tracepoint names.
//
// The library keeps its own copy so that a client builds without the
// module's headers (a static binary for another machine). The hosted
// backend, which is built with the module, checks every value here against
// the module's own definitions.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace quorl::abi {

// Control commands: 0x73 in bits 8-15, the command in bits 0-7; no
// direction or size bits.
enum Ioctl : unsigned long {
  DISABLE_DROPPING_MODE = 0x7302,
  ENABLE_DROPPING_MODE = 0x7303,
  SET_SNAPLEN = 0x7304,
  DISABLE_LOOKAHEAD_SNAPLEN = 0x7308,
  ENABLE_LOOKAHEAD_SNAPLEN = 0x7309,
  GET_NS_TID = 0x730a,
  GET_NS_PID = 0x730b,
  GET_CALLER_TID = 0x730c,
  GET_CALLER_PID = 0x730d,
  GET_PROCLIST = 0x7310,
  GET_TRACEPOINT_HITS = 0x7314,
  GET_VERSION_STRING = 0x7315,
  SET_FULLCAPTURE_PORT_RANGE = 0x7316,
  SET_STATSD_PORT = 0x7317,
  GET_API_VERSION = 0x7318,
  GET_SCHEMA_VERSION = 0x7319,
  ENABLE_SYSCALL = 0x731d,
  DISABLE_SYSCALL = 0x731e,
  ENABLE_TP = 0x731f,
  DISABLE_TP = 0x7320,
  ENABLE_DROP_FAILED = 0x7321,
  DISABLE_DROP_FAILED = 0x7322,
};

// Limits the module enforces on the arguments.
constexpr uint32_t kSnaplenMax = 65000;
constexpr uint32_t kSyscallNrMax = 511;
constexpr uint32_t kSamplingRatioMax = 128;
constexpr uint64_t kProcListMax = 1000000;
constexpr size_t kVersionStringSize = 14;  // "10.1.0+driver" and its NUL

// Encoded versions: major << 44 | minor << 24 | patch.
constexpr uint64_t version_code(uint64_t major, uint64_t minor, uint64_t patch) {
  return (major << 44) | (minor << 24) | patch;
}
constexpr uint64_t version_major(uint64_t v) { return v >> 44; }
constexpr uint64_t version_minor(uint64_t v) { return (v >> 24) & 0xfffff; }
constexpr uint64_t version_patch(uint64_t v) { return v & 0xffffff; }
inline std::string version_text(uint64_t v) {
  char buf[64];
  snprintf(buf, sizeof buf, "%llu.%llu.%llu", (unsigned long long)version_major(v),
           (unsigned long long)version_minor(v), (unsigned long long)version_patch(v));
  return buf;
}

// The versions this library was written against. It understands a module
// whose API has the same major version (minor versions only add commands)
// and whose schema has the same major and minor version: the decoder's event
// table must be the module's.
constexpr uint64_t kApiVersion = version_code(10, 0, 0);
constexpr uint64_t kSchemaVersion = version_code(4, 5, 0);
static_assert(kApiVersion == 0xa00000000000ull);
static_assert(kSchemaVersion == 0x400005000000ull);

// GET_PROCLIST: the header, then n_entries entries; native-endian 64-bit.
struct ProcListEntry {
  uint64_t pid;    // thread id in the initial pid namespace
  uint64_t utime;  // clock ticks, 100 per second
  uint64_t stime;
};
struct ProcListHeader {
  uint64_t n_entries;    // out: threads found, whether they fitted or not
  uint64_t max_entries;  // in: room for this many entries
};
static_assert(sizeof(ProcListEntry) == 24 && sizeof(ProcListHeader) == 16);

// Tracepoint ids are indices into this list (the names the module looks up).
constexpr unsigned kTracepoints = 9;
constexpr const char* kTracepointNames[kTracepoints] = {
    /* 0 */ "sys_enter",
    /* 1 */ "sys_exit",
    /* 2 */ "sched_process_exit",
    /* 3 */ "sched_switch",
    /* 4 */ "page_fault_user",
    /* 5 */ "page_fault_kernel",
    /* 6 */ "signal_deliver",
    /* 7 */ "sched_process_fork",
    /* 8 */ "sched_process_exec",
};
constexpr unsigned kTpSysEnter = 0;
constexpr unsigned kTpSysExit = 1;
// The page-fault tracepoints are never looked up by the module: a capture
// selects them only when asked by name.
constexpr uint32_t kDefaultTracepoints = 0x1ff & ~((1u << 4) | (1u << 5));

}  // namespace quorl::abi
