// SPDX-License-Identifier: GPL-2.0
/*
 * The kernel's random source.
 */
#include <linux/random.h>

#include "kernel/kernel.h"

void kern_get_random_bytes(void *buf, size_t n)
{
	get_random_bytes(buf, n);
}
