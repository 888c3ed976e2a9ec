// SPDX-License-Identifier: GPL-2.0
/*
 * Tasks: ids and kind, references and CPU times; the saved user
 * registers and signal information a probe is handed.
 *
 * Handles are the kernel's own objects cast to the opaque seam types.
 */
#include <linux/compat.h>
#include <linux/sched.h>
#include <linux/sched/cputime.h>
#include <linux/sched/task.h>
#include <linux/signal.h>
#include <asm/syscall.h>

#include "kernel/kernel.h"

#define TASK(t) ((struct task_struct *)(t))
#define REGS(r) ((struct pt_regs *)(r))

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

int32_t kern_task_tgid(const kern_task *task)
{
	return task_tgid_nr(TASK(task));
}

void kern_get_task_struct(kern_task *task)
{
	get_task_struct(TASK(task));
}

void kern_put_task_struct(kern_task *task)
{
	put_task_struct(TASK(task));
}

void kern_task_cputime_adjusted(kern_task *task, uint64_t *utime, uint64_t *stime)
{
	u64 ut, st;

	task_cputime_adjusted(TASK(task), &ut, &st);
	*utime = ut;
	*stime = st;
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

/* Straight into the caller's array: no stack copy (and no stack guard). */
static_assert(sizeof(unsigned long) == sizeof(uint64_t));

void kern_syscall_get_arguments(const kern_regs *regs, uint64_t args[6])
{
	syscall_get_arguments(current, REGS(regs), (unsigned long *)args);
}

int32_t kern_siginfo_pid(const kern_siginfo *info)
{
	return ((const struct kernel_siginfo *)info)->si_pid;
}

int32_t kern_siginfo_code(const kern_siginfo *info)
{
	return ((const struct kernel_siginfo *)info)->si_code;
}
