// SPDX-License-Identifier: GPL-2.0
/*
 * A task's resource limits, page-fault counts and control groups.
 */
#include <linux/cgroup.h>
#include <linux/kernfs.h>
#include <linux/sched.h>
#include <linux/sched/signal.h>

#include "kernel/kernel.h"

// Reads a task's limits, fault counts and cgroup membership directly from the kernel's task
// structure. Limits and counts are single READ_ONCE loads, so a value may already be out of date
// when the caller uses it. A cgroup is found in two steps: a fixed index becomes a subsystem id,
// which then selects an entry in the task's css_set.
#define TASK(t) ((struct task_struct *)(t))
#define CTASK(t) ((const struct task_struct *)(t))

static_assert(KERN_RLIMIT_NOFILE == RLIMIT_NOFILE);

uint64_t kern_task_rlimit(const kern_task *task, unsigned int resource)
{
	// The bound must precede the array access. An unknown resource gives 0, which callers cannot
	// tell from a real limit of 0.
	if (resource >= RLIM_NLIMITS)
		return 0;
	return READ_ONCE(CTASK(task)->signal->rlim[resource].rlim_cur);
}

uint64_t kern_task_maj_flt(const kern_task *task)
{
	return READ_ONCE(CTASK(task)->maj_flt);
}

uint64_t kern_task_min_flt(const kern_task *task)
{
	return READ_ONCE(CTASK(task)->min_flt);
}

/* ---- Control groups ---- */

#ifdef CONFIG_CGROUPS
/* The seam's controller index to this kernel's subsystem id, -1 if absent. */
static int subsys_of(int index)
{
	// Subsystem ids are numbered over the enabled controllers only, so they shift between
	// configurations while these case numbers stay fixed. Without CONFIG_MEMCG, index 4 reaches
	// the default and gives -1.
	switch (index) {
#if IS_ENABLED(CONFIG_CPUSETS)
	case 0: return cpuset_cgrp_id;
#endif
#if IS_ENABLED(CONFIG_CGROUP_SCHED)
	case 1: return cpu_cgrp_id;
#endif
#if IS_ENABLED(CONFIG_CGROUP_CPUACCT)
	case 2: return cpuacct_cgrp_id;
#endif
#if IS_ENABLED(CONFIG_BLK_CGROUP)
	case 3: return io_cgrp_id;
#endif
#if IS_ENABLED(CONFIG_MEMCG)
	case 4: return memory_cgrp_id;
#endif
#if IS_ENABLED(CONFIG_CGROUP_DEVICE)
	case 5: return devices_cgrp_id;
#endif
#if IS_ENABLED(CONFIG_CGROUP_FREEZER)
	case 6: return freezer_cgrp_id;
#endif
#if IS_ENABLED(CONFIG_CGROUP_NET_CLASSID)
	case 7: return net_cls_cgrp_id;
#endif
#if IS_ENABLED(CONFIG_CGROUP_PERF)
	case 8: return perf_event_cgrp_id;
#endif
#if IS_ENABLED(CONFIG_CGROUP_NET_PRIO)
	case 9: return net_prio_cgrp_id;
#endif
#if IS_ENABLED(CONFIG_CGROUP_HUGETLB)
	case 10: return hugetlb_cgrp_id;
#endif
#if IS_ENABLED(CONFIG_CGROUP_PIDS)
	case 11: return pids_cgrp_id;
#endif
#if IS_ENABLED(CONFIG_CGROUP_RDMA)
	case 12: return rdma_cgrp_id;
#endif
#if IS_ENABLED(CONFIG_CGROUP_MISC)
	case 13: return misc_cgrp_id;
#endif
	/* 14 (dmem) does not exist in this kernel series. */
	default: return -1;
	}
}
#endif

kern_cgroup *kern_task_cgroup(kern_task *task, int index)
{
#ifdef CONFIG_CGROUPS
	int id = subsys_of(index);
	struct css_set *cset;
	struct cgroup_subsys_state *css;

	if (id < 0)
		return NULL;
	// The caller must be inside an RCU read section. No reference is taken on the cgroup, so it
	// must be used before that section ends.
	cset = task_css_set(TASK(task));
	css = cset ? rcu_dereference(cset->subsys[id]) : NULL;
	return css ? (kern_cgroup *)css->cgroup : NULL;
#else
	return NULL;
#endif
}

int kern_cgroup_path(const kern_cgroup *cgrp, char *buf, size_t buflen)
{
#ifdef CONFIG_CGROUPS
	return kernfs_path(((const struct cgroup *)cgrp)->kn, buf, buflen);
#else
	return -ENOENT;
#endif
}
