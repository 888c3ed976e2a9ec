// SPDX-License-Identifier: GPL-2.0
/*
 * User mappings of the module's devices: the mapping being set up and the
 * frames put into it.
 */
#include <linux/mm.h>
#include <linux/vmalloc.h>

#include "kernel/kernel.h"

/* The seam restates these kernel numbers. */
static_assert(KERN_VM_READ == VM_READ && KERN_VM_WRITE == VM_WRITE && KERN_VM_EXEC == VM_EXEC);
static_assert(KERN_VM_SHARED == VM_SHARED && KERN_VM_MAYREAD == VM_MAYREAD);
static_assert(KERN_VM_MAYWRITE == VM_MAYWRITE && KERN_VM_MAYEXEC == VM_MAYEXEC);
static_assert(KERN_VM_MAYSHARE == VM_MAYSHARE);
static_assert(KERN_VM_DONTCOPY == VM_DONTCOPY && KERN_VM_DONTDUMP == VM_DONTDUMP);

#define VMA(v) ((struct vm_area_struct *)(v))

uint64_t kern_vma_start(const kern_vma *vma)
{
	return VMA(vma)->vm_start;
}

uint64_t kern_vma_end(const kern_vma *vma)
{
	return VMA(vma)->vm_end;
}

unsigned long kern_vma_pgoff(const kern_vma *vma)
{
	return VMA(vma)->vm_pgoff;
}

unsigned long kern_vma_flags(const kern_vma *vma)
{
	return VMA(vma)->vm_flags;
}

void kern_vma_clear_flags(kern_vma *vma, unsigned long flags)
{
	vm_flags_clear(VMA(vma), flags);
}

void kern_vma_set_flags(kern_vma *vma, unsigned long flags)
{
	vm_flags_set(VMA(vma), flags);
}

static pgprot_t prot_of(const struct vm_area_struct *vma, int prot)
{
	switch (prot) {
	case KERN_PAGE_READONLY:
		return PAGE_READONLY;
	case KERN_PAGE_VMA:
		/* What mmap derived from the mapping's own flags. */
		return vma->vm_page_prot;
	default:
		return PAGE_SHARED;
	}
}

void kern_vma_set_page_prot(kern_vma *vma, int prot)
{
	VMA(vma)->vm_page_prot = prot_of(VMA(vma), prot);
}

unsigned long kern_vmalloc_to_pfn(const void *addr)
{
	return vmalloc_to_pfn(addr);
}

int kern_remap_pfn_range(kern_vma *vma, uint64_t addr, unsigned long pfn, size_t size, int prot)
{
	return remap_pfn_range(VMA(vma), addr, pfn, size, prot_of(VMA(vma), prot));
}
