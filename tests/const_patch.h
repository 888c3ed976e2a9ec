// Temporary patches of the module's constant tables, for tests and
// benchmarks that need a filler or routing row of their own.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <map>

#include "tables/event_table.h"

namespace testing_support {

// Overwrites one object of the module's constant tables for the lifetime of
// the patch; the table's page is unprotected meanwhile. (Patch whole packed
// records: a reference to a packed field would bind to a copy.)
inline std::map<uintptr_t, int>& patched_pages() {
  static std::map<uintptr_t, int> pages;
  return pages;
}

template <typename T>
class ConstPatch {
 public:
  ConstPatch(const T& target, T value) : target_(launder(&target)), saved_(*target_) {
    unprotect(target_, true);
    *target_ = value;
  }
  ~ConstPatch() {
    *target_ = saved_;
    unprotect(target_, false);
  }
  ConstPatch(const ConstPatch&) = delete;
  ConstPatch& operator=(const ConstPatch&) = delete;

 private:
  // Pages stay writable while any patch on them is alive.
  static void unprotect(T* obj, bool on) {
    std::map<uintptr_t, int>& users = patched_pages();
    uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    uintptr_t start = reinterpret_cast<uintptr_t>(obj) & ~(page - 1);
    uintptr_t end = reinterpret_cast<uintptr_t>(obj + 1);
    for (uintptr_t p = start; p < end; p += page) {
      int n = users[p] += on ? 1 : -1;
      if (n == (on ? 1 : 0) &&
          mprotect(reinterpret_cast<void*>(p), page, on ? PROT_READ | PROT_WRITE : PROT_READ) != 0)
        abort();
    }
  }
  // Hides from the optimiser that the pointer leads to a const object, which
  // it may otherwise assume never changes.
  static T* launder(const T* p) {
    T* q = const_cast<T*>(p);
    asm volatile("" : "+r"(q));
    return q;
  }
  T* target_;
  T saved_;
};

// Replaces the filler of one event code for the lifetime of the object.
class FillerOverride {
 public:
  FillerOverride(uint32_t code, FillerFn fn) : patch_(g_ppm_events[code], with(code, fn)) {}

 private:
  static FillerEntry with(uint32_t code, FillerFn fn) {
    FillerEntry e = g_ppm_events[code];
    e.filler = fn;
    return e;
  }
  ConstPatch<FillerEntry> patch_;
};

}  // namespace testing_support
