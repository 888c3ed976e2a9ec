// SPDX-License-Identifier: GPL-2.0
/*
 * Character devices, their class and nodes, open files.
 *
 * The module's file operations take seam handles; the kernel calls the
 * trampolines below, which find the module's operations through the file
 * operations the file was opened with.
 *
 * Every kobject here is the kernel's own, allocated and released by kernel
 * code: a kobject's release may run long after its last put (or after a
 * delay on a kernel built to find such faults), by then this module may be
 * gone, and memory of ours that embedded it would be freed already.
 */
#include <linux/capability.h>
#include <linux/cdev.h>
#include <linux/device.h>
#include <linux/fs.h>
#include <linux/kdev_t.h>
#include <linux/mm.h>
#include <linux/module.h>
#include <linux/security.h>
#include <linux/slab.h>
#include <linux/vmalloc.h>

#include "kernel/kernel.h"

/* The seam restates these kernel numbers. */
static_assert(KERN_MINORBITS == MINORBITS);

/* ---- Device numbers ---- */

int kern_alloc_chrdev_region(uint32_t *dev, unsigned int baseminor, unsigned int count,
			     const char *name)
{
	dev_t d;
	int res = alloc_chrdev_region(&d, baseminor, count, name);

	if (res == 0)
		*dev = d;
	return res;
}

void kern_unregister_chrdev_region(uint32_t first, unsigned int count)
{
	unregister_chrdev_region(first, count);
}

/* ---- Classes and their devices ---- */

/*
 * The class is class_create's, whose release frees it with kernel code.
 * The module's node callback sits in this table, one row per class; rows
 * change only while the module loads or unloads, which the kernel
 * serialises, and the callback runs only while a device of the class is
 * being added.
 */
#define QUORL_MAX_CLASSES 4
static struct {
	const struct class *cls;
	char *(*devnode)(const kern_device *dev, uint16_t *mode);
} quorl_classes[QUORL_MAX_CLASSES];

static char *quorl_class_devnode(const struct device *dev, umode_t *mode)
{
	uint16_t m = mode ? *mode : 0;
	char *name = NULL;
	unsigned int i;

	for (i = 0; i < QUORL_MAX_CLASSES; i++)
		if (quorl_classes[i].cls == dev->class) {
			name = quorl_classes[i].devnode((const kern_device *)dev, mode ? &m : NULL);
			break;
		}
	if (mode)
		*mode = m;
	return name;
}

kern_class *kern_class_create(const char *name,
			      char *(*devnode)(const kern_device *dev, uint16_t *mode))
{
	struct class *cls;
	unsigned int i = 0;

	if (devnode) {
		while (i < QUORL_MAX_CLASSES && quorl_classes[i].cls)
			i++;
		if (i == QUORL_MAX_CLASSES)
			return NULL;
	}
	/* name stays the caller's: a string of the module image. */
	cls = class_create(name);
	if (IS_ERR(cls))
		return NULL;
	if (devnode) {
		/* Before any device of the class exists. */
		quorl_classes[i].cls = cls;
		quorl_classes[i].devnode = devnode;
		cls->devnode = quorl_class_devnode;
	}
	return (kern_class *)cls;
}

void kern_class_destroy(kern_class *cls)
{
	unsigned int i;

	if (!cls)
		return;
	for (i = 0; i < QUORL_MAX_CLASSES; i++)
		if (quorl_classes[i].cls == (const struct class *)cls)
			quorl_classes[i].cls = NULL;
	/* Its release frees it, now or later. */
	class_destroy((struct class *)cls);
}

kern_device *kern_device_create(kern_class *cls, kern_device *parent, uint32_t devt,
				void *drvdata, const char *fmt, ...)
{
	struct device *dev;
	char name[64];
	va_list args;

	va_start(args, fmt);
	vsnprintf(name, sizeof(name), fmt, args);
	va_end(args);
	dev = device_create((struct class *)cls, (struct device *)parent, devt, drvdata, "%s",
			    name);
	return IS_ERR(dev) ? NULL : (kern_device *)dev;
}

void kern_device_destroy(kern_class *cls, uint32_t devt)
{
	device_destroy((struct class *)cls, devt);
}

/* ---- Character devices and open files ---- */

/*
 * The cdev is cdev_alloc's: cdev_del drops our reference and the kernel
 * frees the cdev at its last one (an open racing with the removal may hold
 * one). The file operations the kernel calls live beside our handle, which
 * the module frees only once no file of the device can be open or opened:
 * open files pin the module, and the module removes its devices only while
 * unloading or failing to load.
 */
struct quorl_cdev {
	struct cdev *cdev;
	struct file_operations fops;
	const kern_file_operations *kops;
	bool added;
};

/* chrdev_open has given the file the cdev's operations before calling open. */
static const kern_file_operations *kops_of(const struct file *file)
{
	return container_of(file->f_op, struct quorl_cdev, fops)->kops;
}

static int quorl_fop_open(struct inode *inode, struct file *file)
{
	return kops_of(file)->open((kern_inode *)inode, (kern_file *)file);
}

static int quorl_fop_release(struct inode *inode, struct file *file)
{
	return kops_of(file)->release((kern_inode *)inode, (kern_file *)file);
}

static int quorl_fop_mmap(struct file *file, struct vm_area_struct *vma)
{
	return kops_of(file)->mmap((kern_file *)file, (kern_vma *)vma);
}

static long quorl_fop_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	return kops_of(file)->unlocked_ioctl((kern_file *)file, cmd, arg);
}

kern_cdev *kern_cdev_alloc(const kern_file_operations *kops)
{
	struct quorl_cdev *qc = kzalloc(sizeof(*qc), GFP_KERNEL);

	if (!qc)
		return NULL;
	qc->cdev = cdev_alloc();
	if (!qc->cdev) {
		kfree(qc);
		return NULL;
	}
	qc->kops = kops;
	/* Only the operations the module has: the kernel's defaults otherwise. */
	qc->fops.owner = (struct module *)kops->owner;
	if (kops->open)
		qc->fops.open = quorl_fop_open;
	if (kops->release)
		qc->fops.release = quorl_fop_release;
	if (kops->mmap)
		qc->fops.mmap = quorl_fop_mmap;
	if (kops->unlocked_ioctl)
		qc->fops.unlocked_ioctl = quorl_fop_ioctl;
	qc->cdev->ops = &qc->fops;
	qc->cdev->owner = qc->fops.owner;
	return (kern_cdev *)qc;
}

int kern_cdev_add(kern_cdev *cdev, uint32_t dev, unsigned int count)
{
	struct quorl_cdev *qc = (struct quorl_cdev *)cdev;
	int res = cdev_add(qc->cdev, dev, count);

	qc->added = res == 0;
	return res;
}

void kern_cdev_del(kern_cdev *cdev)
{
	struct quorl_cdev *qc = (struct quorl_cdev *)cdev;

	if (!qc)
		return;
	if (qc->added)
		cdev_del(qc->cdev);
	else
		kobject_put(&qc->cdev->kobj);
	kfree(qc);
}

unsigned int kern_iminor(const kern_inode *inode)
{
	return iminor((const struct inode *)inode);
}

kern_inode *kern_file_inode(const kern_file *file)
{
	return (kern_inode *)file_inode((const struct file *)file);
}

void *kern_file_private_data(const kern_file *file)
{
	return ((const struct file *)file)->private_data;
}

void kern_file_set_private_data(kern_file *file, void *data)
{
	((struct file *)file)->private_data = data;
}

int kern_perfmon_capable(void)
{
	return perfmon_capable();
}

int kern_tracing_locked_down(void)
{
	/* The reason tracefs itself is refused for: kernel data to user space. */
	return security_locked_down(LOCKDOWN_TRACEFS) != 0;
}
