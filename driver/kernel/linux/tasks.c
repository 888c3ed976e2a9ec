// SPDX-License-Identifier: GPL-2.0
/*
 * Tasks beyond the current one: references, pid namespaces, the process
 * list and CPU times.
 */
#include <linux/pid.h>
#include <linux/pid_namespace.h>
#include <linux/processor.h>
#include <linux/rcupdate.h>
#include <linux/sched.h>
#include <linux/sched/cputime.h>
#include <linux/sched/signal.h>
#include <linux/sched/task.h>

#include "kernel/kernel.h"

#define TASK(t) ((struct task_struct *)(t))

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

void kern_cpu_relax(void)
{
	cpu_relax();
}

static enum pid_type pid_type_of(int type)
{
	return type == KERN_PIDTYPE_TGID ? PIDTYPE_TGID : PIDTYPE_PID;
}

kern_pid *kern_find_pid_init_ns(int32_t nr)
{
	return (kern_pid *)find_pid_ns(nr, &init_pid_ns);
}

kern_task *kern_pid_task(kern_pid *pid, int type)
{
	return (kern_task *)pid_task((struct pid *)pid, pid_type_of(type));
}

kern_pid_ns *kern_ns_of_pid(kern_pid *pid)
{
	return (kern_pid_ns *)ns_of_pid((struct pid *)pid);
}

int32_t kern_task_pid_nr_ns(kern_task *task, int type, kern_pid_ns *ns)
{
	return __task_pid_nr_ns(TASK(task), pid_type_of(type), (struct pid_namespace *)ns);
}

void kern_for_each_process_thread(void (*fn)(kern_task *task, void *priv), void *priv)
{
	struct task_struct *p, *t;

	/* The caller holds the RCU read lock, which is what the walk needs. */
	for_each_process_thread(p, t)
		fn((kern_task *)t, priv);
}

void kern_task_cputime_adjusted(kern_task *task, uint64_t *utime, uint64_t *stime)
{
	u64 ut, st;

	task_cputime_adjusted(TASK(task), &ut, &st);
	*utime = ut;
	*stime = st;
}
