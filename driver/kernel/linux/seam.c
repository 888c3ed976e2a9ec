// SPDX-License-Identifier: GPL-2.0
/*
 * The seam on the real kernel: CPUs and preemption, tasks, saved registers,
 * signal information, time, the kernel log, mutexes and RCU.
 *
 * Handles are the kernel's own objects cast to the opaque seam types.
 */
#include <linux/compat.h>
#include <linux/cpumask.h>
#include <linux/kernel.h>
#include <linux/mutex.h>
#include <linux/preempt.h>
#include <linux/printk.h>
#include <linux/random.h>
#include <linux/rcupdate.h>
#include <linux/sched.h>
#include <linux/signal.h>
#include <linux/slab.h>
#include <linux/smp.h>
#include <linux/timekeeping.h>
#include <asm/syscall.h>

#include "kernel/kernel.h"

#define TASK(t) ((struct task_struct *)(t))
#define REGS(r) ((struct pt_regs *)(r))

/* ---- CPUs and preemption ---- */

unsigned int kern_nr_cpu_ids(void)
{
	return nr_cpu_ids;
}

int kern_cpu_possible(unsigned int cpu)
{
	return cpu < nr_cpu_ids && cpu_possible(cpu);
}

int kern_cpu_online(unsigned int cpu)
{
	return cpu < nr_cpu_ids && cpu_online(cpu);
}

unsigned int kern_smp_processor_id(void)
{
	/* The checked variant: a debug kernel reports callers that can migrate. */
	return smp_processor_id();
}

void kern_preempt_disable(void)
{
	preempt_disable();
}

void kern_preempt_enable(void)
{
	preempt_enable();
}

/* ---- Tasks ---- */

kern_task *kern_current(void)
{
	return (kern_task *)current;
}

int32_t kern_task_pid(const kern_task *task)
{
	/* task->pid is the id in the initial namespace. */
	return task_pid_nr(TASK(task));
}

int kern_task_is_compat(const kern_task *task)
{
	return is_compat_thread(task_thread_info(TASK(task)));
}

int kern_task_is_kthread(const kern_task *task)
{
	return (TASK(task)->flags & PF_KTHREAD) != 0;
}

/* ---- Saved user registers and signals ---- */

int32_t kern_regs_syscall_nr(const kern_regs *regs)
{
	return syscall_get_nr(current, REGS(regs));
}

uint64_t kern_regs_return_value(const kern_regs *regs)
{
	return regs_return_value(REGS(regs));
}

void kern_syscall_get_arguments(const kern_regs *regs, uint64_t args[6])
{
	unsigned long a[6];
	int i;

	syscall_get_arguments(current, REGS(regs), a);
	for (i = 0; i < 6; i++)
		args[i] = a[i];
}

int32_t kern_siginfo_pid(const kern_siginfo *info)
{
	return ((const struct kernel_siginfo *)info)->si_pid;
}

int32_t kern_siginfo_code(const kern_siginfo *info)
{
	return ((const struct kernel_siginfo *)info)->si_code;
}

/* ---- Time ---- */

uint64_t kern_ktime_get_real_ns(void)
{
	return ktime_get_real_ns();
}

/* ---- Randomness ---- */

void kern_get_random_bytes(void *buf, size_t n)
{
	get_random_bytes(buf, n);
}

/* ---- Logging ---- */

void kern_printk(int level, const char *fmt, ...)
{
	struct va_format vaf;
	va_list args;

	va_start(args, fmt);
	vaf.fmt = fmt;
	vaf.va = &args;
	/* One printk per line keeps each line whole in the log. */
	if (level <= KERN_LEVEL_ERR)
		printk(KERN_ERR "%pV", &vaf);
	else
		printk(KERN_INFO "%pV", &vaf);
	va_end(args);
}

/*
 * printk_deferred itself is not exported to modules; it is vprintk_emit at
 * LOGLEVEL_SCHED, which is: the line is stored now and the consoles are
 * driven later from a safe context, never from under the runqueue lock.
 */
static __printf(1, 2) void quorl_printk_deferred(const char *fmt, ...)
{
	va_list args;

	va_start(args, fmt);
	vprintk_emit(0, LOGLEVEL_SCHED, NULL, fmt, args);
	va_end(args);
}

void kern_printk_deferred(int level, const char *fmt, ...)
{
	struct va_format vaf;
	va_list args;

	va_start(args, fmt);
	vaf.fmt = fmt;
	vaf.va = &args;
	if (level <= KERN_LEVEL_ERR)
		quorl_printk_deferred(KERN_ERR "%pV", &vaf);
	else
		quorl_printk_deferred(KERN_INFO "%pV", &vaf);
	va_end(args);
}

/* ---- Locks and RCU ---- */

kern_mutex *kern_mutex_create(void)
{
	struct mutex *m = kmalloc(sizeof(*m), GFP_KERNEL);

	if (m)
		mutex_init(m);
	return (kern_mutex *)m;
}

void kern_mutex_destroy(kern_mutex *m)
{
	if (!m)
		return;
	mutex_destroy((struct mutex *)m);
	kfree(m);
}

void kern_mutex_lock(kern_mutex *m)
{
	mutex_lock((struct mutex *)m);
}

void kern_mutex_unlock(kern_mutex *m)
{
	mutex_unlock((struct mutex *)m);
}

void kern_rcu_read_lock(void)
{
	rcu_read_lock();
}

void kern_rcu_read_unlock(void)
{
	rcu_read_unlock();
}

void kern_synchronize_rcu(void)
{
	synchronize_rcu();
}
