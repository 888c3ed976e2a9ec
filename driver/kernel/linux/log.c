// SPDX-License-Identifier: GPL-2.0
/*
 * The kernel log.
 */
#include <linux/build_bug.h>
#include <linux/kernel.h>
#include <linux/printk.h>
#include <linux/ratelimit.h>
#include <linux/spinlock.h>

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

/*
 * A site's state is the kernel's own, kept in the driver's storage for it.
 * The storage starts zeroed, which is no valid ratelimit_state (its lock,
 * with lock debugging, has a magic), so the first caller sets it up: what
 * DEFINE_RATELIMIT_STATE would have given it. The layout differs between
 * kernels; the storage only has to be large enough.
 */
struct ratelimit_site {
	struct ratelimit_state rs;
	int ready;
};
static_assert(sizeof(struct ratelimit_site) <= sizeof(kern_ratelimit_state));
static_assert(__alignof__(struct ratelimit_site) <= __alignof__(kern_ratelimit_state));

static DEFINE_SPINLOCK(ratelimit_setup_lock);

int kern_ratelimit(kern_ratelimit_state *state, const char *func)
{
	struct ratelimit_site *site = (struct ratelimit_site *)state;

	/* Pairs with the release below: a ready site's state is seen whole. */
	if (!smp_load_acquire(&site->ready)) {
		spin_lock(&ratelimit_setup_lock);
		if (!site->ready) {
			ratelimit_state_init(&site->rs, DEFAULT_RATELIMIT_INTERVAL,
					     DEFAULT_RATELIMIT_BURST);
			smp_store_release(&site->ready, 1);
		}
		spin_unlock(&ratelimit_setup_lock);
	}
	return ___ratelimit(&site->rs, func);
}
