// SPDX-License-Identifier: GPL-2.0
/*
 * User memory on the real kernel: copies from and into the current task.
 */
#include <linux/uaccess.h>

#include "kernel/kernel.h"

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

/*
 * Not copy_from_user_nofault(): that one checks the range without untagging
 * it, where access_ok() takes a tagged user pointer of a task that uses them.
 */
size_t kern_copy_from_user_nofault(void *dst, uint64_t src, size_t n)
{
	const void __user *from = (const void __user *)(uintptr_t)src;
	size_t left;

	if (!access_ok(from, n))
		return n;
	pagefault_disable();
	left = __copy_from_user_inatomic(dst, from, n);
	pagefault_enable();
	return left;
}

size_t kern_copy_to_user(uint64_t dst, const void *src, size_t n)
{
	void __user *to = (void __user *)(uintptr_t)dst;

	if (pagefault_disabled())
		return __copy_to_user_inatomic(to, src, n);
	return copy_to_user(to, src, n);
}
