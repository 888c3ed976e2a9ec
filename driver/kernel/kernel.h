/*
 * The seam between the module and the kernel it runs in.
 *
 * Everything the module asks of the kernel goes through the functions below;
 * nothing else in driver/ touches a kernel header. Two implementations exist:
 * driver/kernel/hosted/ (a user-space kernel for tests and the embedded
 * default) and driver/kernel/linux/ (the real kernel). Handles are opaque:
 * the module never sees a kernel structure's layout.
 *
 * Plain C so that the kernel-side glue can include it; later features add
 * functions here, they never change existing ones.
 */
#ifndef QUORL_KERNEL_H
#define QUORL_KERNEL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque handles. */
typedef struct kern_task kern_task;       /* a task (thread) */
typedef struct kern_regs kern_regs;       /* a task's saved user registers */
typedef struct kern_mutex kern_mutex;     /* a sleeping lock */
typedef struct kern_bprm kern_bprm;       /* program-loading record of an exec */
typedef struct kern_siginfo kern_siginfo; /* signal information of a delivery */
typedef struct kern_tracepoint kern_tracepoint; /* a kernel tracepoint */

#define KERN_PAGE_SHIFT 16
#define KERN_PAGE_SIZE (1UL << KERN_PAGE_SHIFT)

/* Log levels of kern_printk. */
#define KERN_LEVEL_ERR 3
#define KERN_LEVEL_INFO 6

/* ---- CPUs and preemption ---------------------------------------------- */

/* Number of possible CPU ids (CPUs are 0 .. kern_nr_cpu_ids() - 1). */
unsigned int kern_nr_cpu_ids(void);
int kern_cpu_possible(unsigned int cpu);
int kern_cpu_online(unsigned int cpu);
/* CPU of the caller; stable only while preemption is disabled. */
unsigned int kern_smp_processor_id(void);
void kern_preempt_disable(void);
/* Re-enables preemption, rescheduling if that became due. */
void kern_preempt_enable(void);

/* ---- Tasks -------------------------------------------------------------- */

kern_task* kern_current(void);
/* Thread id of a task in the initial pid namespace. */
int32_t kern_task_pid(const kern_task* task);
/* Non-zero when the task runs in 32-bit compatibility mode. */
int kern_task_is_compat(const kern_task* task);
/* Non-zero for kernel threads. */
int kern_task_is_kthread(const kern_task* task);

/* ---- Saved user registers and signals ------------------------------------ */

/* System-call number saved at entry (negative when the entry was no call). */
int32_t kern_regs_syscall_nr(const kern_regs* regs);
/* First general register: the system call's result once it has returned. */
uint64_t kern_regs_return_value(const kern_regs* regs);
/* The six system-call arguments as the call received them (the first from
 * where the kernel keeps it as passed, the others from registers 1 to 5). */
void kern_syscall_get_arguments(const kern_regs* regs, uint64_t args[6]);
/* si_pid and si_code words of a signal's information. */
int32_t kern_siginfo_pid(const kern_siginfo* info);
int32_t kern_siginfo_code(const kern_siginfo* info);

/* ---- Tracepoints ----------------------------------------------------------
 *
 * A probe is called synchronously where its tracepoint fires, with the
 * registration's data pointer followed by the tracepoint's own arguments:
 *   sys_enter          (void* data, kern_regs* regs, long id)
 *   sys_exit           (void* data, kern_regs* regs, long ret)
 *   sched_process_exit (void* data, kern_task* task)
 *   sched_switch       (void* data, bool preempt, kern_task* prev, kern_task* next,
 *                       unsigned int prev_state)
 *   signal_deliver     (void* data, int sig, kern_siginfo* info, void* ka)
 *   sched_process_fork (void* data, kern_task* parent, kern_task* child)
 *   sched_process_exec (void* data, kern_task* task, int32_t old_pid, kern_bprm* bprm)
 */

/* Calls fn(tp, priv) for every tracepoint of the kernel. */
void kern_for_each_tracepoint(void (*fn)(kern_tracepoint* tp, void* priv), void* priv);
const char* kern_tracepoint_name(const kern_tracepoint* tp);
/* 0 or a negated error number. */
int kern_tracepoint_probe_register(kern_tracepoint* tp, void* probe, void* data);
int kern_tracepoint_probe_unregister(kern_tracepoint* tp, void* probe, void* data);
/* Returns once no probe that was unregistered before the call still runs:
 * an RCU-tasks-trace grace period, then an RCU grace period. */
void kern_tracepoint_synchronize_unregister(void);

/* ---- User memory ---------------------------------------------------------- */

/* Page faults off/on for the caller: a copy that would need a page brought
 * in fails instead while they are off. Calls nest. */
void kern_pagefault_disable(void);
void kern_pagefault_enable(void);
/* Non-zero when [uaddr, uaddr + n) lies inside the user address range. */
int kern_access_ok(uint64_t uaddr, size_t n);
/* Copy from the current task's memory; returns the number of bytes not
 * copied (0 = success). The range must have passed kern_access_ok. */
size_t kern_copy_from_user(void* dst, uint64_t src, size_t n);
/* Copy into the current task's memory; same contract. */
size_t kern_copy_to_user(uint64_t dst, const void* src, size_t n);

/* ---- Time ----------------------------------------------------------------- */

/* Wall-clock time, nanoseconds since the epoch; callable in probe context. */
uint64_t kern_ktime_get_real_ns(void);

/* ---- Logging -------------------------------------------------------------- */

/* printk at a level (KERN_LEVEL_ERR, KERN_LEVEL_INFO); the kernel's format
 * extensions (%p, %*ph) are understood. */
void kern_printk(int level, const char* fmt, ...);

/* ---- Memory --------------------------------------------------------------- */

/* Virtually contiguous memory, page-granular. Not zeroed. */
void* kern_vmalloc(size_t size);
void kern_vfree(void* addr);
/* Physically contiguous small allocation. Not zeroed. */
void* kern_kmalloc(size_t size);
void kern_kfree(void* addr);
/* 2^order whole pages; not zeroed. */
void* kern_get_free_pages(unsigned int order);
void kern_free_pages(void* addr, unsigned int order);
/* One zeroed object of size bytes per possible CPU. */
void* kern_alloc_percpu(size_t size, size_t align);
void kern_free_percpu(void* ptr);
void* kern_per_cpu_ptr(void* ptr, unsigned int cpu);

/* ---- Locks and RCU -------------------------------------------------------- */

kern_mutex* kern_mutex_create(void);
void kern_mutex_destroy(kern_mutex* m);
void kern_mutex_lock(kern_mutex* m);
void kern_mutex_unlock(kern_mutex* m);

void kern_rcu_read_lock(void);
void kern_rcu_read_unlock(void);
/* Waits until every RCU read-side section begun before the call has ended. */
void kern_synchronize_rcu(void);

#ifdef __cplusplus
}
#endif

#endif /* QUORL_KERNEL_H */
