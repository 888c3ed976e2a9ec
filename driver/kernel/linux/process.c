// SPDX-License-Identifier: GPL-2.0
/*
 * What the process fillers read about a task: family and life cycle,
 * limits and counters, pid namespaces, credentials, the address space,
 * control groups, the controlling terminal, files and the program being
 * executed. Mostly plain reads, called from probes: nothing here sleeps or
 * takes a lock the scheduler might hold.
 */
#include <linux/audit.h>
#include <linux/binfmts.h>
#include <linux/capability.h>
#include <linux/cgroup.h>
#include <linux/cred.h>
#include <linux/dcache.h>
#include <linux/fdtable.h>
#include <linux/file.h>
#include <linux/fs.h>
#include <linux/kernfs.h>
#include <linux/mm.h>
#include <linux/mnt_idmapping.h>
#include <linux/mm_types.h>
#include <linux/nsproxy.h>
#include <linux/percpu_counter.h>
#include <linux/pid_namespace.h>
#include <linux/sched.h>
#include <linux/sched/mm.h>
#include <linux/sched/signal.h>
#include <linux/sched/task.h>
#include <linux/string.h>
#include <linux/tty.h>
#include <linux/tty_driver.h>
#include <linux/uaccess.h>
#include <linux/uidgid.h>

#include "kernel/kernel.h"

#define TASK(t) ((struct task_struct *)(t))
#define CTASK(t) ((const struct task_struct *)(t))
#define CRED(c) ((const struct cred *)(c))
#define MM(m) ((const struct mm_struct *)(m))
#define FILE(f) ((struct file *)(f))
#define DENTRY(d) ((const struct dentry *)(d))
#define INODE(i) ((const struct inode *)(i))

static_assert(KERN_RLIMIT_NOFILE == RLIMIT_NOFILE);
static_assert(KERN_PIDTYPE_PGID == PIDTYPE_PGID);
static_assert(KERN_MM_FILEPAGES == MM_FILEPAGES && KERN_MM_ANONPAGES == MM_ANONPAGES);
static_assert(KERN_MM_SWAPENTS == MM_SWAPENTS && KERN_MM_SHMEMPAGES == MM_SHMEMPAGES);
static_assert(KERN_MAY_WRITE == MAY_WRITE && KERN_MAY_NOT_BLOCK == MAY_NOT_BLOCK);
static_assert(TASK_COMM_LEN == 16);
static_assert(KERN_FMODE_CREATED == (__force u32)FMODE_CREATED);

/* ---- Family and life cycle ---- */

kern_task *kern_task_real_parent(kern_task *task)
{
	return (kern_task *)rcu_dereference(TASK(task)->real_parent);
}

int kern_task_has_children(const kern_task *task)
{
	return !list_empty(&CTASK(task)->children);
}

kern_task *kern_task_first_thread(kern_task *task)
{
	return (kern_task *)list_first_or_null_rcu(&TASK(task)->signal->thread_head,
						   struct task_struct, thread_node);
}

kern_task *kern_next_thread(kern_task *t)
{
	return (kern_task *)__next_thread(TASK(t));
}

int kern_task_is_exiting(const kern_task *task)
{
	return (CTASK(task)->flags & PF_EXITING) != 0;
}

int32_t kern_task_exit_code(const kern_task *task)
{
	return READ_ONCE(CTASK(task)->exit_code);
}

int kern_task_is_child_subreaper(const kern_task *task)
{
	return CTASK(task)->signal->is_child_subreaper;
}

int kern_task_has_child_subreaper(const kern_task *task)
{
	return CTASK(task)->signal->has_child_subreaper;
}

int kern_task_is_init_task(const kern_task *task)
{
	return CTASK(task) == &init_task;
}

uint64_t kern_task_start_time(const kern_task *task)
{
	return CTASK(task)->start_time;
}

void kern_get_task_comm(char buf[16], const kern_task *task)
{
	/* Without the task lock, as the scheduler's own tracepoints read it. */
	strscpy_pad(buf, CTASK(task)->comm, TASK_COMM_LEN);
}

kern_files_struct *kern_task_files(const kern_task *task)
{
	return (kern_files_struct *)READ_ONCE(CTASK(task)->files);
}

/* ---- Limits and counters ---- */

uint64_t kern_task_rlimit(const kern_task *task, unsigned int resource)
{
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

/* ---- Pid namespaces ---- */

kern_pid_ns *kern_init_pid_ns(void)
{
	return (kern_pid_ns *)&init_pid_ns;
}

kern_pid_ns *kern_task_active_pid_ns(kern_task *task)
{
	return (kern_pid_ns *)task_active_pid_ns(TASK(task));
}

kern_pid_ns *kern_task_pid_ns_for_children(kern_task *task)
{
	struct nsproxy *ns = READ_ONCE(TASK(task)->nsproxy);

	return ns ? (kern_pid_ns *)ns->pid_ns_for_children : NULL;
}

unsigned int kern_pid_ns_level(const kern_pid_ns *ns)
{
	return ((const struct pid_namespace *)ns)->level;
}

kern_task *kern_pid_ns_child_reaper(const kern_pid_ns *ns)
{
	return (kern_task *)READ_ONCE(((const struct pid_namespace *)ns)->child_reaper);
}

int32_t kern_task_pgrp_nr_ns(kern_task *task, kern_pid_ns *ns)
{
	return task_pgrp_nr_ns(TASK(task), (struct pid_namespace *)ns);
}

/* ---- Credentials ---- */

const kern_cred *kern_task_cred_rcu(kern_task *task)
{
	return (const kern_cred *)__task_cred(TASK(task));
}

const kern_cred *kern_get_task_cred(kern_task *task)
{
	return (const kern_cred *)get_task_cred(TASK(task));
}

void kern_put_cred(const kern_cred *cred)
{
	put_cred(CRED(cred));
}

uint32_t kern_cred_euid(const kern_cred *cred)
{
	return __kuid_val(CRED(cred)->euid);
}

uint32_t kern_cred_egid(const kern_cred *cred)
{
	return __kgid_val(CRED(cred)->egid);
}

kern_user_ns *kern_cred_user_ns(const kern_cred *cred)
{
	return (kern_user_ns *)CRED(cred)->user_ns;
}

uint64_t kern_cred_cap_inheritable(const kern_cred *cred)
{
	return CRED(cred)->cap_inheritable.val;
}

uint64_t kern_cred_cap_permitted(const kern_cred *cred)
{
	return CRED(cred)->cap_permitted.val;
}

uint64_t kern_cred_cap_effective(const kern_cred *cred)
{
	return CRED(cred)->cap_effective.val;
}

#define USER_NS(n) ((struct user_namespace *)(n))

uint32_t kern_from_kuid(const kern_user_ns *ns, uint32_t kuid)
{
	return from_kuid(USER_NS(ns), KUIDT_INIT(kuid));
}

uint32_t kern_from_kuid_munged(const kern_user_ns *ns, uint32_t kuid)
{
	return from_kuid_munged(USER_NS(ns), KUIDT_INIT(kuid));
}

uint32_t kern_from_kgid_munged(const kern_user_ns *ns, uint32_t kgid)
{
	return from_kgid_munged(USER_NS(ns), KGIDT_INIT(kgid));
}

uint32_t kern_audit_get_loginuid(kern_task *task)
{
	return __kuid_val(audit_get_loginuid(TASK(task)));
}

/* ---- Address spaces ---- */

kern_mm *kern_task_mm(const kern_task *task)
{
	return (kern_mm *)READ_ONCE(CTASK(task)->mm);
}

uint64_t kern_mm_arg_start(const kern_mm *mm)
{
	return MM(mm)->arg_start;
}

uint64_t kern_mm_arg_end(const kern_mm *mm)
{
	return MM(mm)->arg_end;
}

uint64_t kern_mm_env_start(const kern_mm *mm)
{
	return MM(mm)->env_start;
}

uint64_t kern_mm_env_end(const kern_mm *mm)
{
	return MM(mm)->env_end;
}

unsigned long kern_mm_total_vm(const kern_mm *mm)
{
	return READ_ONCE(MM(mm)->total_vm);
}

long kern_get_mm_counter(const kern_mm *mm, int member)
{
	if (member < 0 || member >= NR_MM_COUNTERS)
		return 0;
	return percpu_counter_read(&((struct mm_struct *)mm)->rss_stat[member]);
}

/* ---- Control groups ---- */

#ifdef CONFIG_CGROUPS
/* The seam's controller index to this kernel's subsystem id, -1 if absent. */
static int subsys_of(int index)
{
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

/* ---- Controlling terminal ---- */

#define READ_NOFAULT(dst, src) \
	(copy_from_kernel_nofault(&(dst), &(src), sizeof(dst)) ? -KERN_EFAULT : 0)

int kern_task_tty_nofault(const kern_task *task, kern_tty **tty)
{
	struct signal_struct *sig;
	struct tty_struct *t;

	if (READ_NOFAULT(sig, CTASK(task)->signal) || !sig || READ_NOFAULT(t, sig->tty))
		return -KERN_EFAULT;
	*tty = (kern_tty *)t;
	return 0;
}

int kern_tty_index_nofault(const kern_tty *tty, int *index)
{
	return READ_NOFAULT(*index, ((const struct tty_struct *)tty)->index);
}

int kern_tty_driver_nofault(const kern_tty *tty, kern_tty_driver **driver)
{
	struct tty_driver *d;

	if (READ_NOFAULT(d, ((const struct tty_struct *)tty)->driver))
		return -KERN_EFAULT;
	*driver = (kern_tty_driver *)d;
	return 0;
}

int kern_tty_driver_major_nofault(const kern_tty_driver *driver, int *major)
{
	return READ_NOFAULT(*major, ((const struct tty_driver *)driver)->major);
}

int kern_tty_driver_minor_start_nofault(const kern_tty_driver *driver, int *minor_start)
{
	return READ_NOFAULT(*minor_start, ((const struct tty_driver *)driver)->minor_start);
}

/* ---- Descriptor tables ---- */

#define FILES(f) ((struct files_struct *)(f))

void kern_files_lock(kern_files_struct *files)
{
	spin_lock(&FILES(files)->file_lock);
}

void kern_files_unlock(kern_files_struct *files)
{
	spin_unlock(&FILES(files)->file_lock);
}

unsigned int kern_files_max_fds(const kern_files_struct *files)
{
	return files_fdtable(FILES(files))->max_fds;
}

kern_file *kern_files_fd(const kern_files_struct *files, unsigned int fd)
{
	struct fdtable *fdt = files_fdtable(FILES(files));

	if (fd >= fdt->max_fds)
		return NULL;
	return (kern_file *)rcu_dereference_check(fdt->fd[fd],
						  lockdep_is_held(&FILES(files)->file_lock));
}

kern_file *kern_fget(unsigned int fd)
{
	return (kern_file *)fget(fd);
}

uint32_t kern_file_f_mode(const kern_file *file)
{
	return (__force u32)FILE(file)->f_mode;
}

/* ---- Files, dentries and inodes ---- */

kern_file *kern_get_mm_exe_file(kern_mm *mm)
{
	/* The caller is inside an RCU read-side section. */
	return (kern_file *)get_file_rcu(&((struct mm_struct *)mm)->exe_file);
}

void kern_fput(kern_file *file)
{
	fput(FILE(file));
}

/*
 * Permission questions asked by probes as the traced task. The kernel's own
 * forms audit (a refused capability is a record in the audit log) and a
 * granted capability sets PF_SUPERPRIV, which process accounting reports as
 * the task having used privilege: neither may be the tracer's doing. There
 * is no quiet inode_permission, so:
 * - capabilities are asked with ns_capable_noaudit, and the PF_SUPERPRIV it
 *   sets on a grant is cleared again unless the task had it before;
 * - where inode_permission would reach generic_permission's audited
 *   CAP_DAC_OVERRIDE question (the mode bits refuse a write), that
 *   capability is asked quietly first; refused, the answer is the refusal
 *   generic_permission would give, and inode_permission is not called.
 * A security module refusing a write the mode bits grant may still log it:
 * the flag that quiets them (MAY_ACCESS) cannot go with MAY_NOT_BLOCK
 * (FUSE treats the pair as a bug), and a probe must not block.
 */
static bool quiet_ns_capable(struct user_namespace *ns, int cap)
{
	unsigned int had = current->flags & PF_SUPERPRIV;
	bool granted = ns_capable_noaudit(ns, cap);

	if (!had)
		current->flags &= ~PF_SUPERPRIV;
	return granted;
}

/* acl_permission_check's answer for a write, when the mode bits alone give
 * it: 1 granted, 0 refused, -1 when a POSIX ACL has a say. */
static int mode_grants_write(struct mnt_idmap *idmap, const struct inode *inode)
{
	umode_t mode = inode->i_mode;

	if (vfsuid_eq_kuid(i_uid_into_vfsuid(idmap, inode), current_fsuid()))
		return (mode & S_IWUSR) != 0;
	if (IS_POSIXACL(inode) && (mode & S_IRWXG))
		return -1;
	if ((mode ^ (mode >> 3)) & S_IWOTH && vfsgid_in_group_p(i_gid_into_vfsgid(idmap, inode)))
		return (mode & S_IWGRP) != 0;
	return (mode & S_IWOTH) != 0;
}

int kern_file_inode_permission(const kern_file *file, int mask)
{
	struct file *f = FILE(file);
	struct mnt_idmap *idmap = file_mnt_idmap(f);
	struct inode *inode = file_inode(f);
	unsigned int had = current->flags & PF_SUPERPRIV;
	int res;

	if ((mask & ~MAY_NOT_BLOCK) == MAY_WRITE && !inode->i_op->permission &&
	    mode_grants_write(idmap, inode) == 0) {
		struct user_namespace *ns = current_user_ns();

		/* capable_wrt_inode_uidgid, quietly. */
		if (!(quiet_ns_capable(ns, CAP_DAC_OVERRIDE) &&
		      vfsuid_has_mapping(ns, i_uid_into_vfsuid(idmap, inode)) &&
		      vfsgid_has_mapping(ns, i_gid_into_vfsgid(idmap, inode))))
			return -EACCES;
	}
	res = inode_permission(idmap, inode, mask);
	if (!had)
		current->flags &= ~PF_SUPERPRIV;
	return res;
}

int kern_file_inode_owner_or_capable(const kern_file *file)
{
	struct file *f = FILE(file);
	const struct inode *inode = file_inode(f);
	vfsuid_t vfsuid = i_uid_into_vfsuid(file_mnt_idmap(f), inode);
	struct user_namespace *ns = current_user_ns();

	/* inode_owner_or_capable, its CAP_FOWNER asked quietly. */
	if (vfsuid_eq_kuid(vfsuid, current_fsuid()))
		return 1;
	return vfsuid_has_mapping(ns, vfsuid) && quiet_ns_capable(ns, CAP_FOWNER);
}

kern_dentry *kern_file_dentry(const kern_file *file)
{
	return (kern_dentry *)FILE(file)->f_path.dentry;
}

const char *kern_d_path(const kern_file *file, char *buf, int buflen)
{
	char *p = d_path(&FILE(file)->f_path, buf, buflen);

	return IS_ERR(p) ? NULL : p;
}

int kern_dentry_is_root(const kern_dentry *dentry)
{
	return IS_ROOT(DENTRY(dentry));
}

const char *kern_dentry_name(const kern_dentry *dentry)
{
	return (const char *)DENTRY(dentry)->d_name.name;
}

kern_inode *kern_d_inode(const kern_dentry *dentry)
{
	return (kern_inode *)d_inode(DENTRY(dentry));
}

kern_super_block *kern_dentry_sb(const kern_dentry *dentry)
{
	return (kern_super_block *)DENTRY(dentry)->d_sb;
}

unsigned long kern_sb_magic(const kern_super_block *sb)
{
	return ((const struct super_block *)sb)->s_magic;
}

kern_dentry *kern_ovl_dentry_upper(const kern_dentry *dentry)
{
	/*
	 * The overlay file system keeps its layers in private structures that
	 * an out-of-tree module cannot see; no upper layer is reported.
	 */
	(void)dentry;
	return NULL;
}

kern_super_block *kern_inode_sb(const kern_inode *inode)
{
	return (kern_super_block *)INODE(inode)->i_sb;
}

uint32_t kern_sb_dev(const kern_super_block *sb)
{
	return ((const struct super_block *)sb)->s_dev;
}

uint64_t kern_inode_ino(const kern_inode *inode)
{
	return INODE(inode)->i_ino;
}

void kern_inode_get_ctime(const kern_inode *inode, int64_t *sec, long *nsec)
{
	struct timespec64 t = inode_get_ctime(INODE(inode));

	*sec = t.tv_sec;
	*nsec = t.tv_nsec;
}

void kern_inode_get_mtime(const kern_inode *inode, int64_t *sec, long *nsec)
{
	struct timespec64 t = inode_get_mtime(INODE(inode));

	*sec = t.tv_sec;
	*nsec = t.tv_nsec;
}

/* ---- Program execution ---- */

const char *kern_bprm_filename(const kern_bprm *bprm)
{
	return ((const struct linux_binprm *)bprm)->filename;
}
