// The device side: module entry and exit, one capture device per CPU,
// consumers and their rings, ring mapping and the control commands.
//
// Every device operation runs under g_consumer_mutex. A consumer is keyed
// by the task that opened its first device (the key every file of it
// carries as private data); its id is the lowest one no live consumer uses,
// so ids stay below 32 and the per-tracepoint masks stay exact.
//
// Invariant outside the mutex: every consumer in g_consumer_list has at
// least one open ring; the last release removes it, and an open that
// created a consumer but fails removes it again.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "kernel/kernel.h"
#include "main/consumer.h"

// ---- Versions -------------------------------------------------------------------

constexpr char PPM_DRIVER_VERSION[] = "10.1.0+driver";
constexpr char PPM_API_VERSION_STRING[] = "10.0.0";
constexpr char PPM_SCHEMA_VERSION_STRING[] = "4.5.0";

constexpr uint64_t ppm_version_code(uint64_t major, uint64_t minor, uint64_t patch) {
  return (major << 44) | (minor << 24) | patch;
}
constexpr uint64_t PPM_API_CURRENT_VERSION = ppm_version_code(10, 0, 0);
constexpr uint64_t PPM_SCHEMA_CURRENT_VERSION = ppm_version_code(4, 5, 0);
static_assert(PPM_API_CURRENT_VERSION == 0xa00000000000ull);
static_assert(PPM_SCHEMA_CURRENT_VERSION == 0x400005000000ull);
static_assert(sizeof(PPM_DRIVER_VERSION) == 14);

// ---- Control commands -------------------------------------------------------------
//
// No direction or size bits: 0x73 in bits 8-15, the command in bits 0-7.

enum PpmIoctl : uint32_t {
  PPM_IOCTL_DISABLE_DROPPING_MODE = 0x7302,
  PPM_IOCTL_ENABLE_DROPPING_MODE = 0x7303,
  PPM_IOCTL_SET_SNAPLEN = 0x7304,
  PPM_IOCTL_DISABLE_LOOKAHEAD_SNAPLEN = 0x7308,
  PPM_IOCTL_ENABLE_LOOKAHEAD_SNAPLEN = 0x7309,
  PPM_IOCTL_GET_NS_TID = 0x730a,
  PPM_IOCTL_GET_NS_PID = 0x730b,
  PPM_IOCTL_GET_CALLER_TID = 0x730c,
  PPM_IOCTL_GET_CALLER_PID = 0x730d,
  PPM_IOCTL_GET_PROCLIST = 0x7310,
  PPM_IOCTL_GET_TRACEPOINT_HITS = 0x7314,
  PPM_IOCTL_GET_VERSION_STRING = 0x7315,
  PPM_IOCTL_SET_FULLCAPTURE_PORT_RANGE = 0x7316,
  PPM_IOCTL_SET_STATSD_PORT = 0x7317,
  PPM_IOCTL_GET_API_VERSION = 0x7318,
  PPM_IOCTL_GET_SCHEMA_VERSION = 0x7319,
  PPM_IOCTL_ENABLE_SYSCALL = 0x731d,
  PPM_IOCTL_DISABLE_SYSCALL = 0x731e,
  PPM_IOCTL_ENABLE_TP = 0x731f,
  PPM_IOCTL_DISABLE_TP = 0x7320,
  PPM_IOCTL_ENABLE_DROP_FAILED = 0x7321,
  PPM_IOCTL_DISABLE_DROP_FAILED = 0x7322,
};

constexpr uint32_t PPM_SAMPLING_RATIO_MAX = 128;
constexpr uint32_t PPM_SNAPLEN_MAX = 65000;
constexpr uint32_t PPM_DEFAULT_SNAPLEN = 80;
constexpr uint16_t PPM_DEFAULT_STATSD_PORT = 8125;
constexpr uint32_t PPM_SYSCALL_NR_MAX = SYSCALLS_MASK_WORDS * 64 - 1;  // 511
constexpr uint64_t PPM_MAX_PROCLIST_ENTRIES = 1000000;
// Ids are bit numbers in 32-bit reference masks.
constexpr uint32_t PPM_MAX_CONSUMERS_LIMIT = 32;

// PPM_IOCTL_GET_PROCLIST: the header, then n_entries entries; all fields
// native-endian 64-bit.
struct ProcListEntry {
  uint64_t pid;    // thread id in the initial pid namespace
  uint64_t utime;  // clock ticks (100 per second)
  uint64_t stime;
};
struct ProcList {
  uint64_t n_entries;    // out: threads found, fitting or not
  uint64_t max_entries;  // in: room for this many entries
  ProcListEntry entries[];
};
static_assert(sizeof(ProcListEntry) == 24 && sizeof(ProcList) == 16);

// ---- Module parameters and devices ------------------------------------------------

extern unsigned int max_consumers;
extern unsigned long g_buffer_bytes_dim;

// One per possible CPU: device number (g_ppm_major, index) and its cdev.
struct CaptureDevice {
  uint32_t dev;
  kern_cdev* cdev;
};

extern unsigned int g_ppm_major;
extern unsigned int g_ppm_numdevs;
extern kern_class* g_ppm_class;
extern CaptureDevice* g_ppm_devs;
extern kern_file_operations g_ppm_fops;

// What the kernel loads: entry, exit, parameters, information strings.
extern "C" const kern_module_desc g_ppm_module;

// 0 or a negated error number (nothing stays created on failure).
int init_module();
void cleanup_module();
// Setter of g_buffer_bytes_dim: 0 or -EINVAL (value unchanged).
int set_g_buffer_bytes_dim(const char* val, const kern_param* kp);
void visit_tracepoint(kern_tracepoint* tp, void* priv);
char* ppm_devnode(const kern_device* dev, uint16_t* mode);

// ---- File operations ------------------------------------------------------------------
//
// Each returns 0 (ioctl: a non-negative result) or a negated error number.
// open answers -EPERM to a task without CAP_PERFMON or CAP_SYS_ADMIN in the
// initial user namespace, and to every task under lockdown of
// confidentiality; mmap answers -EINVAL to a mapping that is private or
// executable.

int ppm_open(kern_inode* inode, kern_file* filp);
int ppm_release(kern_inode* inode, kern_file* filp);
int ppm_mmap(kern_file* filp, kern_vma* vma);
long ppm_ioctl(kern_file* filp, unsigned int cmd, unsigned long arg);

// ---- Consumers ------------------------------------------------------------------------
//
// All with g_consumer_mutex held.

// The consumer whose key is owner, or null.
Consumer* ppm_find_consumer(const kern_task* owner);
// The ring of cpu, or null for a CPU the consumer cannot have.
PerCpuRing* ppm_ring_of(const Consumer* consumer, unsigned int cpu);
// Frees the consumer unless one of its rings is open; remove_from_list
// when it is in g_consumer_list.
void check_remove_consumer(Consumer* consumer, bool remove_from_list);
// Clears open, positions, event count and counters; stamps the time.
void reset_ring_buffer(PerCpuRing* ring);
// Frees info, buffer and str_storage where present; idempotent.
void free_ring_buffer(PerCpuRing* ring);
