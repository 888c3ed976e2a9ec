// The wall clock: real time, or frozen at a value a test sets.
#include <atomic>
#include <ctime>

#include "kernel/hosted/hosted.h"

namespace hosted {
namespace {
std::atomic<bool> g_frozen{false};
std::atomic<uint64_t> g_now{0};
}  // namespace

void clock_set(uint64_t ns) {
  g_now = ns;
  g_frozen = true;
}
void clock_advance(uint64_t ns) { g_now += ns; }
void clock_real() { g_frozen = false; }

}  // namespace hosted

extern "C" uint64_t kern_ktime_get_real_ns(void) {
  if (hosted::g_frozen) return hosted::g_now;
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}
