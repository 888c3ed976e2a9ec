// SPDX-License-Identifier: GPL-2.0
/*
 * Kernel tracepoints: enumeration, probe registration and the barrier after
 * unregistration. The probes are the module's own functions, called by the
 * tracepoint with the registration's data pointer first.
 */
#include <linux/tracepoint.h>

#include "kernel/kernel.h"

#define TP(t) ((struct tracepoint *)(t))

struct visit {
	void (*fn)(kern_tracepoint *tp, void *priv);
	void *priv;
};

static void visit_one(struct tracepoint *tp, void *priv)
{
	struct visit *v = priv;

	v->fn((kern_tracepoint *)tp, v->priv);
}

void kern_for_each_tracepoint(void (*fn)(kern_tracepoint *tp, void *priv), void *priv)
{
	struct visit v = { fn, priv };

	for_each_kernel_tracepoint(visit_one, &v);
}

const char *kern_tracepoint_name(const kern_tracepoint *tp)
{
	return TP(tp)->name;
}

int kern_tracepoint_probe_register(kern_tracepoint *tp, void *probe, void *data)
{
	return tracepoint_probe_register(TP(tp), probe, data);
}

int kern_tracepoint_probe_unregister(kern_tracepoint *tp, void *probe, void *data)
{
	return tracepoint_probe_unregister(TP(tp), probe, data);
}

void kern_tracepoint_synchronize_unregister(void)
{
	/* RCU-tasks-trace, then RCU: no probe unregistered before still runs. */
	tracepoint_synchronize_unregister();
}
