// Mapping device pages into the calling process, and the vma operations a
// driver's mmap uses.
//
// dev_mmap does what mmap(2) does before a driver sees the request: length
// rounded up to pages, offset checks, access checks against the file's
// mode, and the vm_flags (a shared mapping of a file not open for writing
// loses VM_SHARED and VM_MAYWRITE). The address range is reserved without
// access; kern_remap_pfn_range then maps memfd pages over it.
//
// Page frames here are host page numbers of the vmalloc address, so a
// frame leads back to its memfd and offset. A frame is mapped with the
// protection it is given, as a page table entry is: a writable protection
// (KERN_PAGE_SHARED) is written through whatever the vma's flags say, as a
// CPU that manages dirty bits in hardware (or one with no read-only bit in
// a writable entry) does without a fault. Otherwise the frame is read-only,
// through a read-only descriptor when the vma lacks VM_MAYWRITE:
// mprotect(PROT_WRITE) on such a mapping then fails, as the kernel refuses
// it.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <map>

#include "kernel/hosted/chardev.h"

namespace hosted {
namespace {

constexpr unsigned kHostShift = 12;

struct Mapping {
  kern_vma vma;
  size_t reserved;  // bytes reserved at vma.start
};

std::mutex g_mu;
std::map<uint64_t, Mapping> g_maps;  // by start address

// vmalloc areas seen so far, start -> size; confirmed against memory.cpp
// at every use since areas come and go.
std::mutex g_area_mu;
std::map<uintptr_t, size_t> g_area_cache;

// Finds the vmalloc area holding [addr, addr + size): its memfd and the
// offset of addr in it.
bool area_of(uintptr_t addr, size_t size, int* fd, size_t* offset) {
  std::lock_guard<std::mutex> lock(g_area_mu);
  auto check = [&](uintptr_t start) {
    size_t len = 0;
    if (!vm_area_of(reinterpret_cast<void*>(start), fd, &len)) return false;
    g_area_cache[start] = len;
    if (addr < start || addr + size > start + len) return false;
    *offset = addr - start;
    return true;
  };
  auto it = g_area_cache.upper_bound(addr);
  if (it != g_area_cache.begin()) {
    --it;
    if (check(it->first)) return true;
  }
  // Not cached: walk down from addr, one host page at a time, to the start
  // of its area (areas are host-page aligned and never overlap).
  constexpr uintptr_t kMaxScan = uintptr_t(1) << 20;  // 4 GiB of host pages
  uintptr_t page = addr & ~((uintptr_t(1) << kHostShift) - 1);
  for (uintptr_t k = 0; k < kMaxScan && page >= (k << kHostShift); k++) {
    uintptr_t start = page - (k << kHostShift);
    size_t len = 0;
    int f;
    if (vm_area_of(reinterpret_cast<void*>(start), &f, &len)) return check(start);
  }
  return false;
}

bool is_cow(unsigned long flags) {
  return (flags & (KERN_VM_SHARED | KERN_VM_MAYWRITE)) == KERN_VM_MAYWRITE;
}

}  // namespace

int dev_mmap(kern_file* file, size_t length, int prot, int flags, uint64_t offset, void** addr) {
  if (length == 0 || (offset & (kPageSize - 1)) != 0) return -KERN_EINVAL;
  const size_t len = (length + kPageSize - 1) & ~size_t(kPageSize - 1);
  const int type = flags & (MAP_SHARED | MAP_PRIVATE);
  if (type != MAP_SHARED && type != MAP_PRIVATE) return -KERN_EINVAL;
  unsigned long vm = KERN_VM_MAYREAD | KERN_VM_MAYWRITE | KERN_VM_MAYEXEC;
  if (prot & PROT_READ) vm |= KERN_VM_READ;
  if (prot & PROT_WRITE) vm |= KERN_VM_WRITE;
  if (prot & PROT_EXEC) vm |= KERN_VM_EXEC;
  if (type == MAP_SHARED) {
    if ((prot & PROT_WRITE) && !file->writable) return -KERN_EACCES;
    vm |= KERN_VM_SHARED | KERN_VM_MAYSHARE;
    if (!file->writable) vm &= ~(KERN_VM_MAYWRITE | KERN_VM_SHARED);
  }
  if (!file->readable) return -KERN_EACCES;
  if (!file->fops || !file->fops->mmap) return -KERN_ENODEV;

  // Reserve an aligned range, as the kernel's page size asks.
  size_t reserve = len + kPageSize;
  void* raw = mmap(nullptr, reserve, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (raw == MAP_FAILED) return -KERN_ENOMEM;
  uintptr_t start = (uintptr_t(raw) + kPageSize - 1) & ~uintptr_t(kPageSize - 1);
  if (start > uintptr_t(raw)) munmap(raw, start - uintptr_t(raw));
  uintptr_t tail = start + len, raw_end = uintptr_t(raw) + reserve;
  if (raw_end > tail) munmap(reinterpret_cast<void*>(tail), raw_end - tail);

  // vm_get_page_prot: writable entries only for a shared writable mapping
  // (a private one gets read-only entries and copies on write).
  const int page_prot =
      (vm & (KERN_VM_SHARED | KERN_VM_WRITE)) == (KERN_VM_SHARED | KERN_VM_WRITE)
          ? KERN_PAGE_SHARED
          : KERN_PAGE_READONLY;
  Mapping m{{start, start + len, (unsigned long)(offset >> KERN_PAGE_SHIFT), vm, page_prot, file},
            len};
  int res = file->fops->mmap(file, &m.vma);
  if (res != 0) {
    munmap(reinterpret_cast<void*>(start), len);
    return res;
  }
  file_get(file);
  {
    std::lock_guard<std::mutex> lock(g_mu);
    g_maps[start] = m;
  }
  *addr = reinterpret_cast<void*>(start);
  return 0;
}

int dev_munmap(void* addr) {
  Mapping m;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    auto it = g_maps.find(uintptr_t(addr));
    if (it == g_maps.end()) return -KERN_EINVAL;
    m = it->second;
    g_maps.erase(it);
  }
  munmap(addr, m.reserved);
  file_put(m.vma.file);
  return 0;
}

const kern_vma* mapping_vma(const void* addr) {
  std::lock_guard<std::mutex> lock(g_mu);
  auto it = g_maps.find(uintptr_t(addr));
  return it == g_maps.end() ? nullptr : &it->second.vma;
}

void mappings_reset() {
  std::map<uint64_t, Mapping> maps;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    maps.swap(g_maps);
  }
  for (auto& [start, m] : maps) munmap(reinterpret_cast<void*>(start), m.reserved);
  std::lock_guard<std::mutex> lock(g_area_mu);
  g_area_cache.clear();
}

}  // namespace hosted

using namespace hosted;

extern "C" {

uint64_t kern_vma_start(const kern_vma* vma) { return vma->start; }
uint64_t kern_vma_end(const kern_vma* vma) { return vma->end; }
unsigned long kern_vma_pgoff(const kern_vma* vma) { return vma->pgoff; }
unsigned long kern_vma_flags(const kern_vma* vma) { return vma->flags; }
void kern_vma_clear_flags(kern_vma* vma, unsigned long flags) { vma->flags &= ~flags; }
void kern_vma_set_flags(kern_vma* vma, unsigned long flags) { vma->flags |= flags; }
void kern_vma_set_page_prot(kern_vma* vma, int prot) {
  if (prot != KERN_PAGE_VMA) vma->page_prot = prot;
}

unsigned long kern_vmalloc_to_pfn(const void* addr) { return uintptr_t(addr) >> kHostShift; }

int kern_remap_pfn_range(kern_vma* vma, uint64_t addr, unsigned long pfn, size_t size, int prot) {
  if (prot == KERN_PAGE_VMA) prot = vma->page_prot;
  if (prot != KERN_PAGE_SHARED && prot != KERN_PAGE_READONLY) return -KERN_EINVAL;
  if ((addr & (kPageSize - 1)) || (size & (kPageSize - 1)) || size == 0) return -KERN_EINVAL;
  if (addr < vma->start || addr + size > vma->end) return -KERN_EINVAL;
  // A copy-on-write mapping can only be remapped as a whole.
  if (is_cow(vma->flags) && (addr != vma->start || addr + size != vma->end)) return -KERN_EINVAL;
  if (registration_fails(Reg::Remap)) return -KERN_ENOMEM;
  int fd;
  size_t offset;
  if (!area_of(uintptr_t(pfn) << kHostShift, size, &fd, &offset)) return -KERN_EFAULT;

  int host_prot = 0;
  if (vma->flags & KERN_VM_READ) host_prot |= PROT_READ;
  if (prot == KERN_PAGE_SHARED) host_prot |= PROT_WRITE;
  int map_flags = MAP_FIXED | (is_cow(vma->flags) ? MAP_PRIVATE : MAP_SHARED);
  int use_fd = fd;
  if (!(vma->flags & KERN_VM_MAYWRITE) && prot != KERN_PAGE_SHARED) {
    char path[64];
    snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    use_fd = open(path, O_RDONLY | O_CLOEXEC);
    if (use_fd < 0) return -KERN_ENOMEM;
  }
  void* p = mmap(reinterpret_cast<void*>(uintptr_t(addr)), size, host_prot, map_flags, use_fd,
                 off_t(offset));
  if (use_fd != fd) close(use_fd);
  return p == MAP_FAILED ? -KERN_ENOMEM : 0;
}

}  // extern "C"
