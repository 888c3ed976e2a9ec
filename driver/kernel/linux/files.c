// SPDX-License-Identifier: GPL-2.0
/*
 * A task's descriptor table and the files in it; what a file leads to:
 * its dentry, inode and file system, and permission questions about it.
 * Mostly plain reads, called from probes: nothing here sleeps or takes
 * a lock the scheduler might hold.
 */
#include <linux/capability.h>
#include <linux/cred.h>
#include <linux/dcache.h>
#include <linux/fdtable.h>
#include <linux/file.h>
#include <linux/fs.h>
#include <linux/mm_types.h>
#include <linux/mnt_idmapping.h>
#include <linux/rcupdate.h>
#include <linux/sched.h>
#include <linux/sched/task.h>
#include <linux/uidgid.h>

#include "kernel/kernel.h"

#define CTASK(t) ((const struct task_struct *)(t))
#define FILE(f) ((struct file *)(f))
#define DENTRY(d) ((const struct dentry *)(d))
#define INODE(i) ((const struct inode *)(i))

static_assert(KERN_MAY_WRITE == MAY_WRITE && KERN_MAY_NOT_BLOCK == MAY_NOT_BLOCK);
static_assert(KERN_FMODE_CREATED == (__force u32)FMODE_CREATED);

#define FILES(f) ((struct files_struct *)(f))

kern_files_struct *kern_task_files(const kern_task *task)
{
	return (kern_files_struct *)READ_ONCE(CTASK(task)->files);
}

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
