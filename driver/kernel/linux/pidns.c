// SPDX-License-Identifier: GPL-2.0
/*
 * Pid objects and namespaces, a task's ids in them, and the process list.
 */
#include <linux/nsproxy.h>
#include <linux/pid.h>
#include <linux/pid_namespace.h>
#include <linux/rcupdate.h>
#include <linux/sched.h>
#include <linux/sched/signal.h>
#include <linux/sched/task.h>

#include "kernel/kernel.h"

// Finds pid objects and tasks, translates a task's ids between pid namespaces, and walks all
// threads. Results are borrowed pointers with no reference taken, so callers need RCU or another
// guarantee of lifetime.
#define TASK(t) ((struct task_struct *)(t))

static_assert(KERN_PIDTYPE_PGID == PIDTYPE_PGID);

static enum pid_type pid_type_of(int type)
{
	// Anything but TGID falls back to PID, even KERN_PIDTYPE_PGID; group ids go through
	// kern_task_pgrp_nr_ns.
	return type == KERN_PIDTYPE_TGID ? PIDTYPE_TGID : PIDTYPE_PID;
}

kern_pid *kern_find_pid_init_ns(int32_t nr)
{
	// The number is interpreted in the initial namespace, whatever namespace the caller is in;
	// NULL if unused.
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
	// Gives 0 when the task has no id in ns.
	return __task_pid_nr_ns(TASK(task), pid_type_of(type), (struct pid_namespace *)ns);
}

void kern_for_each_process_thread(void (*fn)(kern_task *task, void *priv), void *priv)
{
	// The callback runs inside the RCU section, so it must not sleep.
	struct task_struct *p, *t;

	/* The caller holds the RCU read lock, which is what the walk needs. */
	for_each_process_thread(p, t)
		fn((kern_task *)t, priv);
}

/* ---- Pid namespaces of a task ---- */

kern_pid_ns *kern_init_pid_ns(void)
{
	return (kern_pid_ns *)&init_pid_ns;
}

kern_pid_ns *kern_task_active_pid_ns(kern_task *task)
{
	return (kern_pid_ns *)task_active_pid_ns(TASK(task));
}

kern_pid_ns *kern_task_pid_ns_for_children(kern_task *task)
{
	// Read once because an exiting task's nsproxy is set to NULL; the test and the use must see
	// the same value.
	struct nsproxy *ns = READ_ONCE(TASK(task)->nsproxy);

	return ns ? (kern_pid_ns *)ns->pid_ns_for_children : NULL;
}

unsigned int kern_pid_ns_level(const kern_pid_ns *ns)
{
	// The initial namespace is level 0, and each nested one adds 1.
	return ((const struct pid_namespace *)ns)->level;
}

kern_task *kern_pid_ns_child_reaper(const kern_pid_ns *ns)
{
	return (kern_task *)READ_ONCE(((const struct pid_namespace *)ns)->child_reaper);
}

int32_t kern_task_pgrp_nr_ns(kern_task *task, kern_pid_ns *ns)
{
	return task_pgrp_nr_ns(TASK(task), (struct pid_namespace *)ns);
}
