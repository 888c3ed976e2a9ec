// SPDX-License-Identifier: GPL-2.0
/*
 * Memory on the real kernel: allocations and user-memory copies.
 */
#include <linux/gfp.h>
#include <linux/percpu.h>
#include <linux/slab.h>
#include <linux/uaccess.h>
#include <linux/vmalloc.h>

#include "kernel/kernel.h"

/* ---- User memory ---- */

void kern_pagefault_disable(void)
{
	pagefault_disable();
}

void kern_pagefault_enable(void)
{
	pagefault_enable();
}

int kern_access_ok(uint64_t uaddr, size_t n)
{
	return access_ok((const void __user *)(uintptr_t)uaddr, n);
}

size_t kern_copy_from_user(void *dst, uint64_t src, size_t n)
{
	const void __user *from = (const void __user *)(uintptr_t)src;

	/*
	 * With page faults off (the capture path) the copy must neither sleep
	 * nor bring pages in: a fault only shortens it.
	 */
	if (pagefault_disabled())
		return __copy_from_user_inatomic(dst, from, n);
	return copy_from_user(dst, from, n);
}

size_t kern_copy_to_user(uint64_t dst, const void *src, size_t n)
{
	void __user *to = (void __user *)(uintptr_t)dst;

	if (pagefault_disabled())
		return __copy_to_user_inatomic(to, src, n);
	return copy_to_user(to, src, n);
}

/* ---- Allocations ---- */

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
