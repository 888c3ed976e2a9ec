// Allocators with fault injection. vmalloc memory is backed by a memfd so
// that its pages can later be mapped into a client a second time.
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "kernel/hosted/hosted.h"

namespace hosted {
namespace {

constexpr int kKinds = 4;

std::mutex g_mu;
int g_fail_in[kKinds + 1];  // countdown per kind (last: any); 0 = off
std::atomic<long> g_live[kKinds];

struct VmArea {
  int fd;
  size_t size;
};
std::unordered_map<uintptr_t, VmArea> g_vm_areas;

// True when this allocation was chosen to fail.
bool should_fail(Alloc kind) {
  std::lock_guard<std::mutex> lock(g_mu);
  bool fail = false;
  for (int k : {int(kind), kKinds}) {
    if (g_fail_in[k] > 0 && --g_fail_in[k] == 0) fail = true;
  }
  return fail;
}

size_t round_pages(size_t n) { return (n + kPageSize - 1) & ~(kPageSize - 1); }

}  // namespace

void fail_alloc(Alloc kind, int nth) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_fail_in[kind == Alloc::Any ? kKinds : int(kind)] = nth;
}

void clear_faults() {
  std::lock_guard<std::mutex> lock(g_mu);
  for (int& f : g_fail_in) f = 0;
}

long live_allocations(Alloc kind) {
  if (kind == Alloc::Any) {
    long n = 0;
    for (auto& l : g_live) n += l;
    return n;
  }
  return g_live[int(kind)];
}

// memfd and size of the vmalloc area starting at addr, if any.
bool vm_area_of(const void* addr, int* fd, size_t* size) {
  std::lock_guard<std::mutex> lock(g_mu);
  auto it = g_vm_areas.find(uintptr_t(addr));
  if (it == g_vm_areas.end()) return false;
  *fd = it->second.fd;
  *size = it->second.size;
  return true;
}

}  // namespace hosted

using namespace hosted;

extern "C" {

void* kern_vmalloc(size_t size) {
  if (size == 0 || should_fail(Alloc::Vmalloc)) return nullptr;
  size_t len = round_pages(size);
  int fd = memfd_create("quorl-vmalloc", MFD_CLOEXEC);
  if (fd < 0) return nullptr;
  if (ftruncate(fd, off_t(len)) != 0) {
    close(fd);
    return nullptr;
  }
  void* p = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) {
    close(fd);
    return nullptr;
  }
  // Fresh memfd pages are zero, but vmalloc promises nothing: scribble so a
  // caller that forgets to clear is caught.
  memset(p, 0xa5, len);
  {
    std::lock_guard<std::mutex> lock(g_mu);
    g_vm_areas[uintptr_t(p)] = {fd, len};
  }
  g_live[int(Alloc::Vmalloc)]++;
  return p;
}

void kern_vfree(void* addr) {
  if (!addr) return;
  VmArea area;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    auto it = g_vm_areas.find(uintptr_t(addr));
    if (it == g_vm_areas.end()) abort();  // not a vmalloc area
    area = it->second;
    g_vm_areas.erase(it);
  }
  munmap(addr, area.size);
  close(area.fd);
  g_live[int(Alloc::Vmalloc)]--;
}

void* kern_kmalloc(size_t size) {
  if (should_fail(Alloc::Kmalloc)) return nullptr;
  void* p = malloc(size ? size : 1);
  if (p) {
    memset(p, 0xa5, size);
    g_live[int(Alloc::Kmalloc)]++;
  }
  return p;
}

void kern_kfree(void* addr) {
  if (!addr) return;
  free(addr);
  g_live[int(Alloc::Kmalloc)]--;
}

void* kern_get_free_pages(unsigned int order) {
  if (should_fail(Alloc::Pages)) return nullptr;
  size_t len = kPageSize << order;
  void* p = aligned_alloc(kPageSize, len);
  if (p) {
    memset(p, 0xa5, len);
    g_live[int(Alloc::Pages)]++;
  }
  return p;
}

void kern_free_pages(void* addr, unsigned int) {
  if (!addr) return;
  free(addr);
  g_live[int(Alloc::Pages)]--;
}

// Per-CPU areas: one slot per possible CPU behind a header that keeps the
// slot stride; the handle points past the header. A real kernel puts each
// CPU's copy in that CPU's own area, far from the others, so here no two
// CPUs' slots share a cache line either: the stride and the header are
// whole multiples of kPercpuLine, two 64-byte lines since the adjacent-line
// prefetcher moves lines in pairs.
constexpr size_t kPercpuLine = 128;
constexpr size_t kPercpuHeader = kPercpuLine;

void* kern_alloc_percpu(size_t size, size_t align) {
  if (should_fail(Alloc::Percpu)) return nullptr;
  if (align == 0 || align > kPercpuLine) abort();  // not needed by the module
  size_t stride = (size + kPercpuLine - 1) & ~(kPercpuLine - 1);
  if (stride == 0) stride = kPercpuLine;
  size_t len = kPercpuHeader + stride * kern_nr_cpu_ids();
  auto* raw = static_cast<uint8_t*>(aligned_alloc(kPercpuLine, len));
  if (!raw) return nullptr;
  memset(raw, 0, len);
  *reinterpret_cast<size_t*>(raw) = stride;
  g_live[int(Alloc::Percpu)]++;
  return raw + kPercpuHeader;
}

void kern_free_percpu(void* ptr) {
  if (!ptr) return;
  free(static_cast<uint8_t*>(ptr) - kPercpuHeader);
  g_live[int(Alloc::Percpu)]--;
}

void* kern_per_cpu_ptr(void* ptr, unsigned int cpu) {
  uint8_t* p = static_cast<uint8_t*>(ptr);
  return p + *reinterpret_cast<size_t*>(p - kPercpuHeader) * cpu;
}

void kern_this_cpu_inc_u64(void* ptr) {
  auto* counter = static_cast<uint64_t*>(kern_per_cpu_ptr(ptr, kern_smp_processor_id()));
  __atomic_fetch_add(counter, 1, __ATOMIC_RELAXED);
}

}  // extern "C"
