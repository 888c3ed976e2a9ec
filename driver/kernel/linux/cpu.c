// SPDX-License-Identifier: GPL-2.0
/*
 * CPUs and preemption on the real kernel; the busy-wait hint.
 */
#include <linux/cpumask.h>
#include <linux/percpu.h>
#include <linux/preempt.h>
#include <linux/processor.h>
#include <linux/smp.h>

#include "kernel/kernel.h"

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

void *kern_get_cpu_ptr(void *ptr)
{
	return get_cpu_ptr((void __percpu __force *)ptr);
}

void kern_cpu_relax(void)
{
	cpu_relax();
}
