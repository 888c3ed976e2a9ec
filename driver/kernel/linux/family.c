// SPDX-License-Identifier: GPL-2.0
/*
 * A task's family and life cycle: parent, children, threads, exit,
 * start time and name; the file name of an exec. Plain reads, called
 * from probes.
 */
#include <linux/binfmts.h>
#include <linux/rcupdate.h>
#include <linux/sched.h>
#include <linux/sched/signal.h>
#include <linux/sched/task.h>
#include <linux/string.h>

#include "kernel/kernel.h"

#define TASK(t) ((struct task_struct *)(t))
#define CTASK(t) ((const struct task_struct *)(t))

static_assert(TASK_COMM_LEN == 16);

kern_task *kern_task_real_parent(kern_task *task)
{
	return (kern_task *)rcu_dereference(TASK(task)->real_parent);
}

int kern_task_has_children(const kern_task *task)
{
	return !list_empty(&CTASK(task)->children);
}

kern_task *kern_task_first_thread(kern_task *task)
{
	return (kern_task *)list_first_or_null_rcu(&TASK(task)->signal->thread_head,
						   struct task_struct, thread_node);
}

kern_task *kern_next_thread(kern_task *t)
{
	return (kern_task *)__next_thread(TASK(t));
}

int kern_task_is_exiting(const kern_task *task)
{
	return (CTASK(task)->flags & PF_EXITING) != 0;
}

int32_t kern_task_exit_code(const kern_task *task)
{
	return READ_ONCE(CTASK(task)->exit_code);
}

int kern_task_is_child_subreaper(const kern_task *task)
{
	return CTASK(task)->signal->is_child_subreaper;
}

int kern_task_has_child_subreaper(const kern_task *task)
{
	return CTASK(task)->signal->has_child_subreaper;
}

int kern_task_is_init_task(const kern_task *task)
{
	return CTASK(task) == &init_task;
}

uint64_t kern_task_start_time(const kern_task *task)
{
	return CTASK(task)->start_time;
}

void kern_get_task_comm(char buf[16], const kern_task *task)
{
	/* Without the task lock, as the scheduler's own tracepoints read it. */
	strscpy_pad(buf, CTASK(task)->comm, TASK_COMM_LEN);
}

/* ---- Program execution ---- */

const char *kern_bprm_filename(const kern_bprm *bprm)
{
	return ((const struct linux_binprm *)bprm)->filename;
}
