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
#include "uapi/quorl.h"

// Versions, control commands, their limits and argument layouts are the
// boundary header's (uapi/quorl.h).

// A line a process can cause at will (a refused open, mmap or command):
// printk_ratelimited's form, one rate limit per call site, the text as it is.
#define ppm_printk_ratelimited(level, ...)                                    \
  do {                                                                         \
    static constinit kern_ratelimit_state ppm_ratelimit_{};                    \
    if (kern_ratelimit(&ppm_ratelimit_, __func__)) kern_printk(level, __VA_ARGS__); \
  } while (0)

// Ids are bit numbers in 32-bit reference masks.
constexpr uint32_t PPM_MAX_CONSUMERS_LIMIT = 32;
static_assert(PPM_SYSCALL_NR_MAX == SYSCALLS_MASK_WORDS * 64 - 1, "one mask bit per call");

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
