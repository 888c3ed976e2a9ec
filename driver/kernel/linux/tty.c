// SPDX-License-Identifier: GPL-2.0
/*
 * A task's controlling terminal, read fault-tolerantly: the terminal may
 * be torn down while a probe looks at it.
 */
#include <linux/sched.h>
#include <linux/sched/signal.h>
#include <linux/tty.h>
#include <linux/tty_driver.h>
#include <linux/uaccess.h>

#include "kernel/kernel.h"

// Walks from task to signal struct to terminal to driver, with each kernel field fetched by a copy
// that returns an error instead of faulting. Callers pass each returned pointer to the next
// function and must check for failure between steps.
#define CTASK(t) ((const struct task_struct *)(t))
// Only the address of src is computed here; the load itself happens inside the copy.
#define READ_NOFAULT(dst, src) \
	(copy_from_kernel_nofault(&(dst), &(src), sizeof(dst)) ? -KERN_EFAULT : 0)

int kern_task_tty_nofault(const kern_task *task, kern_tty **tty)
{
	struct signal_struct *sig;
	struct tty_struct *t;

	// Evaluation order matters: sig is fetched and checked before its tty field is addressed. A
	// task without a terminal still returns 0, with *tty set to NULL.
	if (READ_NOFAULT(sig, CTASK(task)->signal) || !sig || READ_NOFAULT(t, sig->tty))
		return -KERN_EFAULT;
	*tty = (kern_tty *)t;
	return 0;
}

int kern_tty_index_nofault(const kern_tty *tty, int *index)
{
	return READ_NOFAULT(*index, ((const struct tty_struct *)tty)->index);
}

int kern_tty_driver_nofault(const kern_tty *tty, kern_tty_driver **driver)
{
	struct tty_driver *d;

	if (READ_NOFAULT(d, ((const struct tty_struct *)tty)->driver))
		return -KERN_EFAULT;
	*driver = (kern_tty_driver *)d;
	return 0;
}

int kern_tty_driver_major_nofault(const kern_tty_driver *driver, int *major)
{
	return READ_NOFAULT(*major, ((const struct tty_driver *)driver)->major);
}

int kern_tty_driver_minor_start_nofault(const kern_tty_driver *driver, int *minor_start)
{
	return READ_NOFAULT(*minor_start, ((const struct tty_driver *)driver)->minor_start);
}
