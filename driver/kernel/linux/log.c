// SPDX-License-Identifier: GPL-2.0
/*
 * The kernel log.
 */
#include <linux/kernel.h>
#include <linux/printk.h>

#include "kernel/kernel.h"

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

/* One printk per line keeps each line whole in the log. */
static void emit(bool deferred, int level, struct va_format *vaf)
{
	const char *prefixed = level <= KERN_LEVEL_ERR ? KERN_ERR "%pV" : KERN_INFO "%pV";

	if (deferred)
		quorl_printk_deferred(prefixed, vaf);
	else
		printk(prefixed, vaf);
}

void kern_printk(int level, const char *fmt, ...)
{
	struct va_format vaf;
	va_list args;

	va_start(args, fmt);
	vaf.fmt = fmt;
	vaf.va = &args;
	emit(false, level, &vaf);
	va_end(args);
}

void kern_printk_deferred(int level, const char *fmt, ...)
{
	struct va_format vaf;
	va_list args;

	va_start(args, fmt);
	vaf.fmt = fmt;
	vaf.va = &args;
	emit(true, level, &vaf);
	va_end(args);
}
