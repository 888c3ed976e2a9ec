// Modelled tasks, their address spaces and saved registers.
#include <cstring>

#include "kernel/hosted/hosted.h"

namespace hosted {

// Pages are keyed by their base address, so the offset bits are masked off first. The caller must
// hold mu_, as this takes no lock.
AddressSpace::Page* AddressSpace::page_at(uint64_t addr) {
  auto it = pages_.find(addr & ~(kPageSize - 1));
  return it == pages_.end() ? nullptr : &it->second;
}

const AddressSpace::Page* AddressSpace::page_at(uint64_t addr) const {
  auto it = pages_.find(addr & ~(kPageSize - 1));
  return it == pages_.end() ? nullptr : &it->second;
}

// Works on whole pages: addr is rounded down and a partly covered last page is included. A range
// one page long that starts 16 bytes into a page therefore maps two.
void AddressSpace::map(uint64_t addr, uint64_t size, PageState state) {
  std::lock_guard<std::mutex> lock(mu_);
  uint64_t start = addr & ~(kPageSize - 1);
  for (uint64_t p = start; p < addr + size; p += kPageSize) {
    Page& page = pages_[p];
    page.state = state;
    // A page already mapped keeps its contents and faulting ranges; only its state changes. New
    // pages start zeroed.
    if (!page.bytes) page.bytes = std::make_unique<uint8_t[]>(kPageSize);
  }
}

void AddressSpace::unmap(uint64_t addr, uint64_t size) {
  std::lock_guard<std::mutex> lock(mu_);
  uint64_t start = addr & ~(kPageSize - 1);
  for (uint64_t p = start; p < addr + size; p += kPageSize) pages_.erase(p);
}

// Pages in the range that are not mapped are skipped, not created.
void AddressSpace::set_state(uint64_t addr, uint64_t size, PageState state) {
  std::lock_guard<std::mutex> lock(mu_);
  uint64_t start = addr & ~(kPageSize - 1);
  for (uint64_t p = start; p < addr + size; p += kPageSize)
    if (Page* page = page_at(p)) page->state = state;
}

bool AddressSpace::is_resident(uint64_t addr) const {
  std::lock_guard<std::mutex> lock(mu_);
  const Page* page = page_at(addr);
  return page && page->state == PageState::Resident;
}

// Walks the pages of [addr, addr + n) as a user copy does, calling
// fn(page bytes, offset into the range, length) for each piece; stops at the
// first unmapped page, or non-resident page while faults are off (test setup
// writes whatever the residency and leaves it as it is). Returns the
// bytes not reached.
template <typename Fn>
size_t AddressSpace::walk(uint64_t addr, size_t n, Access access, Fn fn) {
  // Held for the whole walk, so fn must not call back into a method that locks this address space.
  std::lock_guard<std::mutex> lock(mu_);
  size_t done = 0;
  while (done < n) {
    Page* page = page_at(addr + done);
    if (!page) break;
    if (page->state == PageState::NotResident && access != Access::Setup) {
      if (access == Access::NoFault) break;
      page->state = PageState::Resident;  // the fault brings it in
    }
    size_t off = (addr + done) & (kPageSize - 1);
    // Each step ends at the page boundary, because neighbouring pages have separate buffers.
    size_t step = std::min(n - done, size_t(kPageSize - off));
    // A faulting range ends the access at its first byte.
    size_t stop = step;
    // Each overlapping range can only shorten stop, so the lowest faulting byte wins whatever the
    // order. With off 90, step 50 and a range of 100 to 110, stop becomes 10; starting at off 105
    // it becomes 0 and nothing is copied.
    if (access != Access::Setup)
      for (const auto& [from, to] : page->faulting)
        if (from < off + stop && to > off) stop = from > off ? from - off : 0;
    if (stop > 0) fn(page->bytes.get() + off, done, stop);
    done += stop;
    if (stop < step) break;
  }
  // Zero means complete, as with the kernel's user copies; otherwise the first n minus this many
  // bytes were done.
  return n - done;
}

// Splits the range at page boundaries and stores each piece as page offsets, end exclusive.
// Repeated calls add ranges, and unmapping a page discards its own.
void AddressSpace::fault_bytes(uint64_t addr, uint64_t n) {
  std::lock_guard<std::mutex> lock(mu_);
  for (uint64_t at = addr; at < addr + n;) {
    Page* page = page_at(at);
    if (!page) abort();  // test setup error: unmapped
    const uint64_t off = at & (kPageSize - 1);
    const uint64_t len = std::min(addr + n - at, kPageSize - off);
    page->faulting.emplace_back(uint32_t(off), uint32_t(off + len));
    at += len;
  }
}

uint64_t AddressSpace::copies_from() const {
  std::lock_guard<std::mutex> lock(mu_);
  return copies_from_;
}

// Counts calls, not bytes, and counts failed ones too. The counter's lock is released first
// because walk takes the same non-recursive mutex.
size_t AddressSpace::copy_from(void* dst, uint64_t src, size_t n, bool faults_enabled) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    copies_from_++;
  }
  uint8_t* d = static_cast<uint8_t*>(dst);
  return walk(src, n, faults_enabled ? Access::Fault : Access::NoFault,
              [d](uint8_t* page, size_t at, size_t len) { memcpy(d + at, page, len); });
}

size_t AddressSpace::copy_to(uint64_t dst, const void* src, size_t n, bool faults_enabled) {
  const uint8_t* s = static_cast<const uint8_t*>(src);
  return walk(dst, n, faults_enabled ? Access::Fault : Access::NoFault,
              [s](uint8_t* page, size_t at, size_t len) { memcpy(page, s + at, len); });
}

// Setup access ignores residency and faulting ranges, so only an unmapped page can leave bytes
// over.
void AddressSpace::poke(uint64_t addr, const void* src, size_t n) {
  const uint8_t* s = static_cast<const uint8_t*>(src);
  size_t left = walk(addr, n, Access::Setup,
                     [s](uint8_t* page, size_t at, size_t len) { memcpy(page, s + at, len); });
  if (left != 0) abort();  // test setup error: unmapped
}

// A tgid of 0 makes the task its own group leader, with tgid equal to pid.
std::unique_ptr<kern_task> make_task(int32_t pid, int32_t tgid, const char* comm) {
  auto t = std::make_unique<kern_task>();
  t->pid = pid;
  t->tgid = tgid ? tgid : pid;
  t->comm = comm;
  t->mm = std::make_shared<AddressSpace>();
  return t;
}

}  // namespace hosted

extern "C" {

int kern_task_is_compat(const kern_task* task) { return task->compat; }
int kern_task_is_kthread(const kern_task* task) { return task->kthread; }

int32_t kern_regs_syscall_nr(const kern_regs* regs) { return regs->syscallno; }

// On arm64, x0 carries both the first argument and the return value.
uint64_t kern_regs_return_value(const kern_regs* regs) { return regs->regs[0]; }

void kern_syscall_get_arguments(const kern_regs* regs, uint64_t args[6]) {
  // x0 may already hold the return value, so the first argument comes from the copy saved at
  // entry; the other five are read from x1 to x5.
  args[0] = regs->orig_x0;
  for (int i = 1; i < 6; i++) args[i] = regs->regs[i];
}

int32_t kern_siginfo_pid(const kern_siginfo* info) { return info->pid; }
int32_t kern_siginfo_code(const kern_siginfo* info) { return info->code; }

}  // extern "C"
