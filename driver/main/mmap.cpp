// Mapping a ring into the client: the RingInfo page, and the data area
// twice back to back so that every record reads contiguously.
//
//   user address   A                 A + D               A + 2D
//                  | page 0 .. D/P-1  | page 0 .. D/P-1   |
//
// Both requests are at offset 0; the length tells them apart (at most one
// page: the info page; exactly 2 * D: the data area). The ring memory is
// only virtually contiguous, so every page's frame is looked up and mapped
// on its own. The data area is read-only for the client, now and later:
// a writable request is refused and the mapping loses VM_MAYWRITE, so an
// mprotect to write fails too. The info page gets the protection of the
// mapping itself: a read-only request cannot be written through the page
// tables (a CPU that manages dirty bits in hardware would otherwise let it).
//
// Both areas must be shared (a private copy of the info page would keep the
// client's tail to itself) and never executable, now or later. Like the
// kernel's own trace buffers, neither is copied into a forked child nor
// dumped with a core: the child is a different task, no consumer of its
// own, and a core would carry every traced process's data.
#include "main/devices.h"

namespace {

constexpr uint64_t kPage = KERN_PAGE_SIZE;

int map_page(kern_vma* vma, uint64_t uaddr, const void* kaddr, int prot) {
  int res = kern_remap_pfn_range(vma, uaddr, kern_vmalloc_to_pfn(kaddr), kPage, prot);
  if (res < 0) kern_printk(KERN_LEVEL_ERR, "quorl: remap_pfn_range failed (1)\n");
  return res;
}

int mmap_locked(kern_file* filp, kern_vma* vma) {
  auto* key = static_cast<kern_task*>(kern_file_private_data(filp));
  Consumer* c = ppm_find_consumer(key);
  if (c == nullptr) {
    ppm_printk_ratelimited(KERN_LEVEL_ERR, "quorl: mmap: unknown consumer %p\n", key);
    return -KERN_EIO;
  }
  if (kern_vma_pgoff(vma) != 0) {
    ppm_printk_ratelimited(KERN_LEVEL_ERR, "quorl: invalid pgoff %lu, must be 0\n",
                           kern_vma_pgoff(vma));
    return -KERN_EIO;
  }
  const uint64_t start = kern_vma_start(vma);
  const long length = long(kern_vma_end(vma) - start);
  const unsigned cpu = kern_iminor(kern_file_inode(filp));
  if (g_verbose)
    kern_printk(KERN_LEVEL_INFO,
                "quorl: mmap for consumer %p, CPU %d, start=%lu len=%ld page_size=%lu\n", key,
                (int)cpu, (unsigned long)start, length, (unsigned long)kPage);

  // Only a file whose open succeeded reaches here, so its ring is open; a
  // CPU without ring memory is refused all the same.
  PerCpuRing* ring = ppm_ring_of(c, cpu);
  if (ring == nullptr || ring->info == nullptr || ring->buffer == nullptr) return -KERN_EIO;

  const unsigned long flags = kern_vma_flags(vma);
  if (!(flags & KERN_VM_MAYSHARE)) {
    ppm_printk_ratelimited(KERN_LEVEL_ERR,
                           "quorl: invalid mmap flags 0x%lx: the mapping must be shared\n", flags);
    return -KERN_EINVAL;
  }
  if (flags & KERN_VM_EXEC) {
    ppm_printk_ratelimited(KERN_LEVEL_ERR,
                           "quorl: invalid mmap flags 0x%lx: the mapping must not be executable\n",
                           flags);
    return -KERN_EINVAL;
  }
  kern_vma_clear_flags(vma, KERN_VM_MAYEXEC);
  kern_vma_set_flags(vma, KERN_VM_DONTCOPY | KERN_VM_DONTDUMP);

  const uint64_t dim = c->buffer_bytes_dim;
  if (uint64_t(length) <= kPage) {
    if (g_verbose) kern_printk(KERN_LEVEL_INFO, "quorl: mapping the ring info\n");
    return map_page(vma, start, ring->info, KERN_PAGE_VMA);
  }
  if (uint64_t(length) == 2 * dim) {
    if (g_verbose) kern_printk(KERN_LEVEL_INFO, "quorl: mapping the data buffer\n");
    if (flags & KERN_VM_WRITE) {
      ppm_printk_ratelimited(KERN_LEVEL_ERR, "quorl: invalid mmap flags 0x%lx\n", flags);
      return -KERN_EIO;
    }
    // Read-only page tables too: a writable protection would let the
    // client write through the page table whatever the mapping's flags.
    kern_vma_clear_flags(vma, KERN_VM_MAYWRITE);
    kern_vma_set_page_prot(vma, KERN_PAGE_READONLY);
    for (uint64_t o = 0; o < 2 * dim; o += kPage) {
      int res = map_page(vma, start + o, ring->buffer + o % dim, KERN_PAGE_READONLY);
      if (res < 0) return res;
    }
    return 0;
  }
  ppm_printk_ratelimited(KERN_LEVEL_ERR, "quorl: Invalid mmap size %ld\n", length);
  return -KERN_EIO;
}

}  // namespace

int ppm_mmap(kern_file* filp, kern_vma* vma) {
  kern_mutex_lock(g_consumer_mutex);
  int res = mmap_locked(filp, vma);
  kern_mutex_unlock(g_consumer_mutex);
  return res;
}
