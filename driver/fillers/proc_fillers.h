// Process description: the routines behind the process-start events (the
// clone family and the execs) that the scheduler fillers reuse, and the
// memory figures that the memory fillers share.
//
// The scratch page str_storage serves in turn as the buffer for the
// argument area, the control-group list, the environment and the
// executable's path; each is pushed before the next one overwrites it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "kernel/kernel.h"

struct EventArgs;

// Size of str_storage, and the bound of every list built in it.
inline constexpr uint32_t STR_STORAGE_SIZE = 65536;
static_assert(STR_STORAGE_SIZE == KERN_PAGE_SIZE, "str_storage is one page");

// execve_flags bits.
inline constexpr uint32_t PPM_EXE_WRITABLE = 0x1;
inline constexpr uint32_t PPM_EXE_UPPER_LAYER = 0x2;
inline constexpr uint32_t PPM_EXE_FROM_MEMFD = 0x4;
inline constexpr uint32_t PPM_EXE_LOWER_LAYER = 0x8;

// ppm_get_overlay_layer results.
inline constexpr int PPM_OVERLAY_NONE = 0;
inline constexpr int PPM_OVERLAY_UPPER = 1;
inline constexpr int PPM_OVERLAY_LOWER = 2;

// Capability bits that events carry (CAP_CHOWN .. CAP_CHECKPOINT_RESTORE).
inline constexpr uint64_t PPM_CAP_MASK = (1ull << 41) - 1;

// Memory figures of a task's address space in KiB, each truncated to 32
// bits; 0, 0, 0 for a task without one.
struct MmCounters {
  uint32_t vm_size;  // all mapped pages
  uint32_t vm_rss;   // resident file, anonymous and shared-memory pages
  uint32_t vm_swap;  // swap entries
};
MmCounters mm_counters_kb(const kern_task* task);

// Collects the strings of a user NULL-terminated pointer array (argv or
// envp) into dst (STR_STORAGE_SIZE bytes), each with its NUL; the last byte
// written is always a NUL. Returns the byte count, 0 for none. A string
// that cannot be read adds nothing; the walk stops at the first of: the
// NULL pointer, an unreadable pointer, a full buffer, or one of the caps.
uint32_t accumulate_argv_or_env(uint64_t uptr, char* dst);

// Caps of that walk. Every readable string adds at least one byte, so no
// array of readable strings reads more than STR_STORAGE_SIZE pointers.
// Unreadable strings (a fault each, a second for the byte retry) are
// limited in number, and by the bytes they read before failing, to about
// the cost of one full buffer of readable strings.
inline constexpr uint32_t ARGV_WALK_MAX_POINTERS = STR_STORAGE_SIZE;
inline constexpr uint32_t ARGV_WALK_MAX_FAILURES = 256;
inline constexpr uint32_t ARGV_WALK_MAX_FAILED_BYTES = STR_STORAGE_SIZE;

// Appends "name=path\0" for the current task's cgroup of controller index
// at dst, where *remaining bytes of the list are free. 0 when appended, 1
// when the list must stop here (the controller has no cgroup, or the entry
// does not fit: then nothing is added).
int append_cgroup(const char* name, int index, char* dst, int32_t* remaining);

// Encoded device number of the current task's controlling terminal, 0 if
// there is none or it cannot be read.
uint32_t ppm_get_tty();

// Overlay layer of a file: PPM_OVERLAY_NONE, _UPPER or _LOWER.
int ppm_get_overlay_layer(const kern_file* file);

// Nanoseconds to clock ticks at 100 per second.
constexpr uint64_t nsec_to_clock_t(uint64_t ns) { return ns / 10000000; }
static_assert(nsec_to_clock_t(1500000000) == 150);

// Pieces of the process description, pushed in event order. Each returns
// the first non-zero push result, else FILL_OK.

// exe and args from an argument area [start, end) of user memory, read
// through the current task.
int push_cmdline_area(EventArgs* args, uint64_t start, uint64_t end);
// tid, pid, ptid, cwd, fdlimit (of limits_of), pgft_maj, pgft_min,
// vm_size, vm_rss, vm_swap, comm.
int push_task_figures(EventArgs* args, kern_task* task, kern_task* limits_of);
// cgroups of the current task.
int push_cgroups(EventArgs* args);
// An area of user memory as a byte buffer (the environment).
int push_area(EventArgs* args, uint64_t start, uint64_t end);
// tty, vpgid, loginuid, flags, cap_inheritable, cap_permitted,
// cap_effective, exe_ino, exe_ino_ctime, exe_ino_mtime, uid,
// trusted_exepath, pgid, gid of the current task.
int push_exec_identity(EventArgs* args);
