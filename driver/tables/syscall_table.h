// Routing of native (AArch64) system-call numbers to event codes.
#pragma once

#include <stdint.h>

constexpr uint32_t SYSCALL_TABLE_SIZE = 512;

// Drop flags. The same bits steer dropping mode and logging per occurrence.
enum UfFlags : uint32_t {
  UF_NONE = 0,
  UF_USED = 0x1,           // the call has events of its own
  UF_DROPPING_KEEP = 0x2,  // never discarded by the sampling window
  UF_DROPPING_SKIP = 0x4,  // always discarded while dropping mode is on
  UF_QUIET = 0x10,         // no "delayed insert" line, no statistics step
};

struct SyscallEntry {
  uint32_t flags;
  uint32_t enter_event;
  uint32_t exit_event;
  uint32_t syscall_code;  // system-independent code for the generic event
};

extern const SyscallEntry g_syscall_table[SYSCALL_TABLE_SIZE];

// 32-bit x86 system-call number -> 64-bit x86 number of the same call,
// 0xFFFFFFFF where there is none. Reference data: nothing on AArch64 reads it.
constexpr uint32_t IA32_NO_SYSCALL = 0xFFFFFFFFu;
extern const uint32_t g_ia32_64_map[SYSCALL_TABLE_SIZE];
