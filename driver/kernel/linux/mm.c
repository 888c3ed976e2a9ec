// SPDX-License-Identifier: GPL-2.0
/*
 * A task's address space: argument and environment areas, page counters.
 */
#include <linux/mm.h>
#include <linux/mm_types.h>
#include <linux/percpu_counter.h>
#include <linux/sched.h>
#include <linux/sched/mm.h>

#include "kernel/kernel.h"

// Reads a task's address-space pointer, then its argument and environment bounds and page counts,
// taking neither a lock nor a reference.
#define CTASK(t) ((const struct task_struct *)(t))
#define MM(m) ((const struct mm_struct *)(m))

// Callers' counter numbers index rss_stat directly, so a mismatch must stop the build.
static_assert(KERN_MM_FILEPAGES == MM_FILEPAGES && KERN_MM_ANONPAGES == MM_ANONPAGES);
static_assert(KERN_MM_SWAPENTS == MM_SWAPENTS && KERN_MM_SHMEMPAGES == MM_SHMEMPAGES);

kern_mm *kern_task_mm(const kern_task *task)
{
	// NULL for kernel threads and for tasks that have already released their address space.
	return (kern_mm *)READ_ONCE(CTASK(task)->mm);
}

uint64_t kern_mm_arg_start(const kern_mm *mm)
{
	return MM(mm)->arg_start;
}

uint64_t kern_mm_arg_end(const kern_mm *mm)
{
	return MM(mm)->arg_end;
}

uint64_t kern_mm_env_start(const kern_mm *mm)
{
	return MM(mm)->env_start;
}

uint64_t kern_mm_env_end(const kern_mm *mm)
{
	return MM(mm)->env_end;
}

unsigned long kern_mm_total_vm(const kern_mm *mm)
{
	return READ_ONCE(MM(mm)->total_vm);
}

long kern_get_mm_counter(const kern_mm *mm, int member)
{
	if (member < 0 || member >= NR_MM_COUNTERS)
		return 0;
	// Reads the shared total without summing per-CPU deltas, so the value is approximate.
	return percpu_counter_read(&((struct mm_struct *)mm)->rss_stat[member]);
}
