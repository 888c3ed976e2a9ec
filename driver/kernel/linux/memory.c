// SPDX-License-Identifier: GPL-2.0
/*
 * Memory on the real kernel: allocations.
 */
#include <linux/gfp.h>
#include <linux/percpu.h>
#include <linux/slab.h>
#include <linux/vmalloc.h>

#include "kernel/kernel.h"

// Forwards virtual, slab, page and per-CPU allocations to the kernel; each kind must go back
// through its matching free call.
void *kern_vmalloc(size_t size)
{
	return vmalloc(size);
}

void kern_vfree(void *addr)
{
	vfree(addr);
}

void *kern_kmalloc(size_t size)
{
	return kmalloc(size, GFP_KERNEL);
}

void kern_kfree(void *addr)
{
	kfree(addr);
}

void *kern_get_free_pages(unsigned int order)
{
	return (void *)__get_free_pages(GFP_KERNEL, order);
}

// The order must equal the one allocated: order 2 means four contiguous pages.
void kern_free_pages(void *addr, unsigned int order)
{
	if (addr)
		free_pages((unsigned long)addr, order);
}

void *kern_alloc_percpu(size_t size, size_t align)
{
	return (void __force *)__alloc_percpu(size, align);
}

void kern_free_percpu(void *ptr)
{
	free_percpu((void __percpu __force *)ptr);
}

void *kern_per_cpu_ptr(void *ptr, unsigned int cpu)
{
	return per_cpu_ptr((void __percpu __force *)ptr, cpu);
}

void kern_this_cpu_inc_u64(void *ptr)
{
	// Expects the per-CPU base pointer, not a kern_per_cpu_ptr result, because this_cpu_inc
	// applies the current CPU's offset itself.
	this_cpu_inc(*(u64 __percpu __force *)ptr);
}
