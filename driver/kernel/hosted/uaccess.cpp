// User memory: modelled address spaces, the seam's page-fault switch and
// its copies into and out of the current task.
#include <cstdlib>
#include <cstring>

#include "kernel/hosted/hosted.h"
#include "kernel/hosted/process.h"

namespace hosted {

namespace {

// The 32 bits of a page number below kUserTop, 8 per table level.
constexpr unsigned kPageShift = KERN_PAGE_SHIFT;
constexpr unsigned kLevelBits = 8;
constexpr unsigned kLevels = 4;
constexpr size_t kFanout = size_t(1) << kLevelBits;
static_assert(kPageShift + kLevels * kLevelBits == 48, "the table covers the user range");

unsigned index_at(uint64_t addr, unsigned level) {
  const unsigned shift = kPageShift + (kLevels - 1 - level) * kLevelBits;
  return unsigned(addr >> shift) & (kFanout - 1);
}

std::atomic<uint64_t> g_next_space_id{1};

// The thread's recent translations, by page number modulo kTranslations.
struct Translation {
  uint64_t space = 0;  // AddressSpace id; 0: empty
  uint64_t unmaps = 0;
  uint64_t page = 0;   // page-aligned address
  void* to = nullptr;
};
constexpr size_t kTranslations = 4;
thread_local Translation t_translations[kTranslations];

// The thread's copy counts of the spaces it copied from last, by space id
// modulo kCountRefs; a miss finds or makes the count under the space's lock.
std::atomic<uint64_t> g_next_thread{1};
thread_local const uint64_t t_thread = g_next_thread.fetch_add(1, std::memory_order_relaxed);
struct CountRef {
  uint64_t space = 0;
  void* count = nullptr;
};
constexpr size_t kCountRefs = 4;
thread_local CountRef t_counts[kCountRefs];

// Nesting depth of the thread's kern_pagefault_disable calls.
thread_local int t_pagefault = 0;

// Small copies inline: a call to memcpy costs more than the copy itself.
// Two overlapping loads and stores cover every length of a size class.
[[gnu::always_inline]] inline void copy_bytes(uint8_t* d, const uint8_t* s, size_t n) {
  if (n >= 8 && n <= 16) {
    uint64_t head, tail;
    memcpy(&head, s, 8);
    memcpy(&tail, s + n - 8, 8);
    memcpy(d, &head, 8);
    memcpy(d + n - 8, &tail, 8);
  } else if (n >= 4 && n < 8) {
    uint32_t head, tail;
    memcpy(&head, s, 4);
    memcpy(&tail, s + n - 4, 4);
    memcpy(d, &head, 4);
    memcpy(d + n - 4, &tail, 4);
  } else if (n < 4) {
    for (size_t i = 0; i < n; i++) d[i] = s[i];
  } else {
    memcpy(d, s, n);
  }
}

}  // namespace

struct AddressSpace::Faulting {
  std::vector<std::pair<uint32_t, uint32_t>> ranges;  // [from, to) offsets
};

struct AddressSpace::CopyCount {
  std::atomic<uint64_t> n{0};  // stored by its thread, loaded by copies_from()
};

struct AddressSpace::Page {
  std::atomic<PageState> state{PageState::Resident};
  std::atomic<const Faulting*> faulting{nullptr};
  uint8_t bytes[kPageSize] = {};
};

// Inner levels hold nodes, the last one pages; entries go from null to
// set while the address space lives (unmap clears only page entries).
struct AddressSpace::Node {
  std::atomic<void*> next[kFanout] = {};
};

AddressSpace::AddressSpace()
    : id_(g_next_space_id.fetch_add(1, std::memory_order_relaxed)),
      root_(std::make_unique<Node>()) {}
AddressSpace::~AddressSpace() = default;

// Lock-free: acquire loads pair with the release stores that published
// each node and page, so a copy sees them initialised.
AddressSpace::Page* AddressSpace::page_at(uint64_t addr) const {
  if (addr >= kUserTop) return nullptr;
  const Node* node = root_.get();
  for (unsigned level = 0; level + 1 < kLevels; level++) {
    const void* next = node->next[index_at(addr, level)].load(std::memory_order_acquire);
    if (!next) return nullptr;
    node = static_cast<const Node*>(next);
  }
  void* page = node->next[index_at(addr, kLevels - 1)].load(std::memory_order_acquire);
  return static_cast<Page*>(page);
}

// A translation stays good until the next unmap: pages are never freed
// while the space lives and their state is read from the page itself. The
// generation is read before the walk, so a walk racing with an unmap is
// cached under the older generation and not used again.
[[gnu::always_inline]] inline AddressSpace::Page* AddressSpace::translate(uint64_t addr) const {
  const uint64_t page = addr & ~(kPageSize - 1);
  Translation& t = t_translations[(page >> kPageShift) % kTranslations];
  // Acquire: pairs with the release increment in unmap.
  const uint64_t unmaps = unmaps_.load(std::memory_order_acquire);
  if (t.space == id_ && t.page == page && t.unmaps == unmaps) return static_cast<Page*>(t.to);
  Page* p = page_at(addr);
  if (p) t = {id_, unmaps, page, p};
  return p;
}

// With mu_ held.
std::atomic<void*>* AddressSpace::slot_for(uint64_t addr) {
  if (addr >= kUserTop) abort();  // test setup error: not a user address
  Node* node = root_.get();
  for (unsigned level = 0; level + 1 < kLevels; level++) {
    std::atomic<void*>& next = node->next[index_at(addr, level)];
    Node* child = static_cast<Node*>(next.load(std::memory_order_relaxed));
    if (!child) {
      nodes_.push_back(std::make_unique<Node>());
      child = nodes_.back().get();
      next.store(child, std::memory_order_release);  // pairs with page_at
    }
    node = child;
  }
  return &node->next[index_at(addr, kLevels - 1)];
}

void AddressSpace::map(uint64_t addr, uint64_t size, PageState state) {
  std::lock_guard<std::mutex> lock(mu_);
  uint64_t start = addr & ~(kPageSize - 1);
  for (uint64_t p = start; p < addr + size; p += kPageSize) {
    std::atomic<void*>* slot = slot_for(p);
    if (Page* page = static_cast<Page*>(slot->load(std::memory_order_relaxed))) {
      page->state.store(state, std::memory_order_release);
      continue;
    }
    pages_.push_back(std::make_unique<Page>());
    pages_.back()->state.store(state, std::memory_order_relaxed);
    slot->store(pages_.back().get(), std::memory_order_release);  // pairs with page_at
  }
}

void AddressSpace::unmap(uint64_t addr, uint64_t size) {
  std::lock_guard<std::mutex> lock(mu_);
  uint64_t start = addr & ~(kPageSize - 1);
  for (uint64_t p = start; p < addr + size; p += kPageSize)
    if (page_at(p)) slot_for(p)->store(nullptr, std::memory_order_release);
  unmaps_.fetch_add(1, std::memory_order_release);  // every thread's translations go stale
}

void AddressSpace::set_state(uint64_t addr, uint64_t size, PageState state) {
  std::lock_guard<std::mutex> lock(mu_);
  uint64_t start = addr & ~(kPageSize - 1);
  for (uint64_t p = start; p < addr + size; p += kPageSize)
    if (Page* page = page_at(p)) page->state.store(state, std::memory_order_release);
}

bool AddressSpace::is_resident(uint64_t addr) const {
  const Page* page = page_at(addr);
  return page && page->state.load(std::memory_order_acquire) == PageState::Resident;
}

// Walks the pages of [addr, addr + n) as a user copy does, calling
// fn(page bytes, offset into the range, length) for each piece; stops at the
// first unmapped page, or non-resident page while faults are off (test setup
// writes whatever the residency and leaves it as it is). Returns the
// bytes not reached.
template <typename Fn>
size_t AddressSpace::walk(uint64_t addr, size_t n, Access access, Fn fn) {
  size_t done = 0;
  while (done < n) {
    Page* page = translate(addr + done);
    if (!page) break;
    if (access != Access::Setup &&
        page->state.load(std::memory_order_acquire) == PageState::NotResident) {
      if (access == Access::NoFault) break;
      page->state.store(PageState::Resident, std::memory_order_release);  // the fault brings it in
    }
    size_t off = (addr + done) & (kPageSize - 1);
    size_t step = std::min(n - done, size_t(kPageSize - off));
    // A faulting range ends the access at its first byte.
    size_t stop = step;
    if (access != Access::Setup)
      if (const Faulting* f = page->faulting.load(std::memory_order_acquire))
        for (const auto& [from, to] : f->ranges)
          if (from < off + stop && to > off) stop = from > off ? from - off : 0;
    if (stop > 0) fn(page->bytes + off, done, stop);
    done += stop;
    if (stop < step) break;
  }
  return n - done;
}

void AddressSpace::fault_bytes(uint64_t addr, uint64_t n) {
  std::lock_guard<std::mutex> lock(mu_);
  for (uint64_t at = addr; at < addr + n;) {
    Page* page = page_at(at);
    if (!page) abort();  // test setup error: unmapped
    const uint64_t off = at & (kPageSize - 1);
    const uint64_t len = std::min(addr + n - at, kPageSize - off);
    // A new list replaces the old one, which a copy may still be reading.
    auto next = std::make_unique<Faulting>();
    if (const Faulting* old = page->faulting.load(std::memory_order_relaxed)) *next = *old;
    next->ranges.emplace_back(uint32_t(off), uint32_t(off + len));
    page->faulting.store(next.get(), std::memory_order_release);  // pairs with walk
    faulting_.push_back(std::move(next));
    at += len;
  }
}

// The miss path of copy_from's lookup in t_counts.
AddressSpace::CopyCount* AddressSpace::count_of_this_thread() {
  CountRef& ref = t_counts[id_ % kCountRefs];
  std::lock_guard<std::mutex> lock(counts_mu_);
  CopyCount* count = nullptr;
  for (auto& [thread, c] : counts_)
    if (thread == t_thread) count = c.get();
  if (!count) {
    counts_.emplace_back(t_thread, std::make_unique<CopyCount>());
    count = counts_.back().second.get();
  }
  ref = {id_, count};
  return count;
}

uint64_t AddressSpace::copies_from() const {
  std::lock_guard<std::mutex> lock(counts_mu_);
  uint64_t sum = 0;
  for (const auto& [thread, c] : counts_) sum += c->n.load(std::memory_order_relaxed);
  return sum;
}

size_t AddressSpace::copy_from(void* dst, uint64_t src, size_t n, bool faults_enabled) {
  const CountRef& ref = t_counts[id_ % kCountRefs];
  CopyCount* count = ref.space == id_ ? static_cast<CopyCount*>(ref.count) : count_of_this_thread();
  count->n.store(count->n.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  uint8_t* d = static_cast<uint8_t*>(dst);
  return walk(src, n, faults_enabled ? Access::Fault : Access::NoFault,
              [d](uint8_t* page, size_t at, size_t len) { copy_bytes(d + at, page, len); });
}

size_t AddressSpace::copy_to(uint64_t dst, const void* src, size_t n, bool faults_enabled) {
  const uint8_t* s = static_cast<const uint8_t*>(src);
  return walk(dst, n, faults_enabled ? Access::Fault : Access::NoFault,
              [s](uint8_t* page, size_t at, size_t len) { copy_bytes(page, s + at, len); });
}

void AddressSpace::poke(uint64_t addr, const void* src, size_t n) {
  std::lock_guard<std::mutex> lock(mu_);  // against unmap: a poke never lands in a dropped page
  const uint8_t* s = static_cast<const uint8_t*>(src);
  size_t left = walk(addr, n, Access::Setup,
                     [s](uint8_t* page, size_t at, size_t len) { memcpy(page, s + at, len); });
  if (left != 0) abort();  // test setup error: unmapped
}

int pagefault_disabled() { return t_pagefault; }

}  // namespace hosted

using namespace hosted;

extern "C" {

void kern_pagefault_disable(void) { t_pagefault++; }
void kern_pagefault_enable(void) { t_pagefault--; }

int kern_access_ok(uint64_t uaddr, size_t n) {
  return uaddr < kUserTop && n <= kUserTop - uaddr;
}

size_t kern_copy_from_user(void* dst, uint64_t src, size_t n) {
  kern_task* task = current_task();
  if (task->identity_mm) return identity_copy_from(dst, src, n);
  if (!task->mm) return n;
  return task->mm->copy_from(dst, src, n, t_pagefault == 0);
}

size_t kern_copy_from_user_nofault(void* dst, uint64_t src, size_t n) {
  if (!kern_access_ok(src, n)) return n;
  t_pagefault++;
  const size_t left = kern_copy_from_user(dst, src, n);
  t_pagefault--;
  return left;
}

size_t kern_copy_to_user(uint64_t dst, const void* src, size_t n) {
  kern_task* task = current_task();
  if (task->identity_mm) return identity_copy_to(dst, src, n);
  if (!task->mm) return n;
  return task->mm->copy_to(dst, src, n, t_pagefault == 0);
}

}  // extern "C"
