// SPDX-License-Identifier: GPL-2.0
/*
 * The module as the kernel loads it: entry and exit, parameters and
 * information strings.
 *
 * The module describes itself in g_ppm_module. The kernel, though, reads
 * parameters and information strings from the module image before any of
 * its code runs, so they are declared here again, and the entry refuses to
 * start when the two disagree; the setters and getters forward to the
 * description at run time.
 */
#include <linux/kernel.h>
#include <linux/kstrtox.h>
#include <linux/module.h>
#include <linux/moduleparam.h>
#include <linux/string.h>

#include "kernel/kernel.h"

extern const kern_module_desc g_ppm_module;

/* The tracepoint operations are exported to GPL modules only. */
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("Records system calls and scheduler events into per-CPU rings for user-space capture");
MODULE_AUTHOR("The quorl developers");

/* tag, value */
#define QUORL_INFO(X)                       \
	X(version, "10.1.0+driver")         \
	X(build_commit, "10.1.0+driver")    \
	X(api_version, "10.0.0")            \
	X(schema_version, "4.5.0")

/* name, seam type, kernel type name, sysfs permissions, description */
#define QUORL_PARAMS(X)                                                          \
	X(verbose, KERN_PARAM_BOOL, bool, 0444, "Enable verbose logging")        \
	X(max_consumers, KERN_PARAM_UINT, uint, 0444,                            \
	  "Maximum number of consumers that can simultaneously open the devices") \
	X(g_buffer_bytes_dim, KERN_PARAM_ULONG, ulong, 0644,                     \
	  "This is the dimension of a single per-CPU buffer in bytes. Please note: this buffer " \
	  "will be mapped twice in the process virtual memory, so pay attention to its size.")

/* ---- Parameters ---- */

static const kern_module_param *param_of(const struct kernel_param *kp)
{
	unsigned int i;

	for (i = 0; i < g_ppm_module.n_params; i++)
		if (strcmp(g_ppm_module.params[i].name, kp->name) == 0)
			return &g_ppm_module.params[i];
	return NULL;
}

static int quorl_param_set(const char *val, const struct kernel_param *kp)
{
	const kern_module_param *p = param_of(kp);
	struct kernel_param std = *kp;

	if (!p)
		return -EINVAL;
	if (p->set)
		return val ? p->set(val, (const kern_param *)kp) : -EINVAL;
	std.arg = p->value;
	switch (p->type) {
	case KERN_PARAM_BOOL:
		return param_set_bool(val, &std);
	case KERN_PARAM_UINT:
		return param_set_uint(val, &std);
	case KERN_PARAM_ULONG:
		return param_set_ulong(val, &std);
	}
	return -EINVAL;
}

static int quorl_param_get(char *buffer, const struct kernel_param *kp)
{
	const kern_module_param *p = param_of(kp);
	struct kernel_param std = *kp;

	if (!p)
		return -EINVAL;
	std.arg = p->value;
	switch (p->type) {
	case KERN_PARAM_BOOL:
		return param_get_bool(buffer, &std);
	case KERN_PARAM_UINT:
		return param_get_uint(buffer, &std);
	case KERN_PARAM_ULONG:
		return param_get_ulong(buffer, &std);
	}
	return -EINVAL;
}

/* A bare boolean name on the command line means true. */
static const struct kernel_param_ops quorl_bool_ops = {
	.flags = KERNEL_PARAM_OPS_FL_NOARG,
	.set = quorl_param_set,
	.get = quorl_param_get,
};

static const struct kernel_param_ops quorl_value_ops = {
	.set = quorl_param_set,
	.get = quorl_param_get,
};

#define QUORL_DECLARE_PARAM(name, type, tname, perm, text)                                 \
	module_param_cb(name, (type) == KERN_PARAM_BOOL ? &quorl_bool_ops : &quorl_value_ops, \
			NULL, perm);                                                       \
	__MODULE_PARM_TYPE(name, #tname);                                                  \
	MODULE_PARM_DESC(name, text);
QUORL_PARAMS(QUORL_DECLARE_PARAM)

#define QUORL_DECLARE_INFO(tag, value) MODULE_INFO(tag, value);
QUORL_INFO(QUORL_DECLARE_INFO)

/* ---- Agreement with the module's description ---- */

struct glue_param {
	const char *name;
	unsigned int type;
	u16 perm;
	const char *text;
};

struct glue_info {
	const char *tag;
	const char *value;
};

#define QUORL_PARAM_ROW(name, type, tname, perm, text) { #name, type, perm, text },
static const struct glue_param glue_params[] = { QUORL_PARAMS(QUORL_PARAM_ROW) };

#define QUORL_INFO_ROW(tag, value) { #tag, value },
static const struct glue_info glue_info[] = { QUORL_INFO(QUORL_INFO_ROW) };

static const char *disagreement(void)
{
	const kern_module_desc *d = &g_ppm_module;
	unsigned int i, j;

	if (strcmp(d->name, KBUILD_MODNAME) != 0)
		return "name";
	if (d->n_params != ARRAY_SIZE(glue_params))
		return "number of parameters";
	for (i = 0; i < ARRAY_SIZE(glue_params); i++) {
		const struct glue_param *g = &glue_params[i];

		for (j = 0; j < d->n_params; j++)
			if (strcmp(d->params[j].name, g->name) == 0)
				break;
		if (j == d->n_params || d->params[j].type != g->type ||
		    d->params[j].perm != g->perm || strcmp(d->params[j].description, g->text) != 0)
			return g->name;
	}
	if (d->n_info != ARRAY_SIZE(glue_info))
		return "number of information strings";
	for (i = 0; i < ARRAY_SIZE(glue_info); i++) {
		const struct glue_info *g = &glue_info[i];

		for (j = 0; j < d->n_info; j++)
			if (strcmp(d->info[j].tag, g->tag) == 0)
				break;
		if (j == d->n_info || strcmp(d->info[j].value, g->value) != 0)
			return g->tag;
	}
	return NULL;
}

/* ---- Entry and exit ---- */

static int __init quorl_init(void)
{
	const char *what = disagreement();

	if (what) {
		pr_err("quorl: the module's description and its kernel glue disagree on %s\n", what);
		return -EINVAL;
	}
	return g_ppm_module.init ? g_ppm_module.init() : 0;
}

static void __exit quorl_exit(void)
{
	if (g_ppm_module.exit)
		g_ppm_module.exit();
}

module_init(quorl_init);
module_exit(quorl_exit);

/* ---- Seam ---- */

kern_module *kern_this_module(void)
{
	return (kern_module *)THIS_MODULE;
}

int kern_kstrtoull(const char *s, unsigned int base, unsigned long long *res)
{
	return kstrtoull(s, base, res);
}
