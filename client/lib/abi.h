// The module's user-space interface as the capture library names it: the
// boundary header (uapi/quorl.h, plain C) in a C++ namespace, with the
// version helpers the library prints and checks with.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "uapi/quorl.h"

namespace quorl::abi {

// Control commands, by the names of PPM_IOCTLS.
enum Ioctl : unsigned long {
#define QUORL_ABI_IOCTL(name, nr) name = PPM_IOCTL_##name,
  PPM_IOCTLS(QUORL_ABI_IOCTL)
#undef QUORL_ABI_IOCTL
};

// Limits the module enforces on the arguments.
constexpr uint32_t kSnaplenMax = PPM_SNAPLEN_MAX;
constexpr uint32_t kSyscallNrMax = PPM_SYSCALL_NR_MAX;
constexpr uint32_t kSamplingRatioMax = PPM_SAMPLING_RATIO_MAX;
constexpr uint64_t kProcListMax = PPM_MAX_PROCLIST_ENTRIES;
constexpr size_t kVersionStringSize = PPM_VERSION_STRING_SIZE;

constexpr uint64_t version_code(uint64_t major, uint64_t minor, uint64_t patch) {
  return PPM_VERSION_CODE(major, minor, patch);
}
constexpr uint64_t version_major(uint64_t v) { return PPM_VERSION_MAJOR(v); }
constexpr uint64_t version_minor(uint64_t v) { return PPM_VERSION_MINOR(v); }
constexpr uint64_t version_patch(uint64_t v) { return PPM_VERSION_PATCH(v); }
inline std::string version_text(uint64_t v) {
  char buf[64];
  snprintf(buf, sizeof buf, "%llu.%llu.%llu", (unsigned long long)version_major(v),
           (unsigned long long)version_minor(v), (unsigned long long)version_patch(v));
  return buf;
}

// The versions this library was written against (the header's).
constexpr uint64_t kApiVersion = PPM_API_CURRENT_VERSION;
constexpr uint64_t kSchemaVersion = PPM_SCHEMA_CURRENT_VERSION;

// GET_PROCLIST: the header, then n_entries entries.
using ProcListEntry = ::ProcListEntry;
using ProcListHeader = ::ProcList;

// Tracepoint ids are indices into this list (PPM_TRACEPOINTS).
constexpr unsigned kTracepoints = TP_MAX;
constexpr const char* kTracepointNames[kTracepoints] = {
#define QUORL_ABI_TP_NAME(id, nr, name, probed) name,
    PPM_TRACEPOINTS(QUORL_ABI_TP_NAME)
#undef QUORL_ABI_TP_NAME
};
constexpr unsigned kTpSysEnter = TP_SYS_ENTER;
constexpr unsigned kTpSysExit = TP_SYS_EXIT;
// What "all" selects: the probed tracepoints. The page faults, which the
// module never looks up, are selected only when asked for by name.
constexpr uint32_t kDefaultTracepoints = PPM_TRACEPOINTS_PROBED;

}  // namespace quorl::abi
