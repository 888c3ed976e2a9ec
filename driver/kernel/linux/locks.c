// SPDX-License-Identifier: GPL-2.0
/*
 * Mutexes and RCU on the real kernel.
 */
#include <linux/mutex.h>
#include <linux/rcupdate.h>
#include <linux/slab.h>

#include "kernel/kernel.h"

// Wraps kernel mutexes and RCU; each mutex has its own heap allocation, made with GFP_KERNEL, so
// creation may sleep and returns NULL on failure.
kern_mutex *kern_mutex_create(void)
{
	struct mutex *m = kmalloc(sizeof(*m), GFP_KERNEL);

	if (m)
		mutex_init(m);
	return (kern_mutex *)m;
}

void kern_mutex_destroy(kern_mutex *m)
{
	if (!m)
		return;
	// The mutex must be unlocked with no waiters left.
	mutex_destroy((struct mutex *)m);
	kfree(m);
}

void kern_mutex_lock(kern_mutex *m)
{
	mutex_lock((struct mutex *)m);
}

void kern_mutex_unlock(kern_mutex *m)
{
	mutex_unlock((struct mutex *)m);
}

void kern_rcu_read_lock(void)
{
	rcu_read_lock();
}

void kern_rcu_read_unlock(void)
{
	rcu_read_unlock();
}

// Waits for existing readers, so calling it inside a read-side section would deadlock.
void kern_synchronize_rcu(void)
{
	synchronize_rcu();
}
