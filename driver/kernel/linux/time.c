// SPDX-License-Identifier: GPL-2.0
/*
 * The wall clock on the real kernel.
 */
#include <linux/timekeeping.h>

#include "kernel/kernel.h"

uint64_t kern_ktime_get_real_ns(void)
{
	return ktime_get_real_ns();
}
