// SPDX-License-Identifier: GPL-2.0
/*
 * The kernel log.
 */
#include <linux/kernel.h>
#include <linux/printk.h>

#include "kernel/kernel.h"

void kern_printk(int level, const char *fmt, ...)
{
	struct va_format vaf;
	va_list args;

	va_start(args, fmt);
	vaf.fmt = fmt;
	vaf.va = &args;
	/* One printk per line keeps each line whole in the log. */
	if (level <= KERN_LEVEL_ERR)
		printk(KERN_ERR "%pV", &vaf);
	else
		printk(KERN_INFO "%pV", &vaf);
	va_end(args);
}

/*
 * printk_deferred itself is not exported to modules; it is vprintk_emit at
 * LOGLEVEL_SCHED, which is: the line is stored now and the consoles are
 * driven later from a safe context, never from under the runqueue lock.
 */
static __printf(1, 2) void quorl_printk_deferred(const char *fmt, ...)
{
	va_list args;

	va_start(args, fmt);
	vprintk_emit(0, LOGLEVEL_SCHED, NULL, fmt, args);
	va_end(args);
}

void kern_printk_deferred(int level, const char *fmt, ...)
{
	struct va_format vaf;
	va_list args;

	va_start(args, fmt);
	vaf.fmt = fmt;
	vaf.va = &args;
	if (level <= KERN_LEVEL_ERR)
		quorl_printk_deferred(KERN_ERR "%pV", &vaf);
	else
		quorl_printk_deferred(KERN_INFO "%pV", &vaf);
	va_end(args);
}
