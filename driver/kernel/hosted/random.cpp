// The kernel's random source: the process's own, or a fixed stream for
// tests that need to know what the module drew.
#include <random>

#include "kernel/hosted/hosted.h"

namespace hosted {
namespace {

std::mutex g_random_mu;
bool g_seeded = false;
uint64_t g_state = 0;

// splitmix64: every seed gives its own stream.
uint64_t next_word() {
  uint64_t z = (g_state += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

}  // namespace

void random_seed(uint64_t seed) {
  std::lock_guard<std::mutex> lock(g_random_mu);
  g_seeded = true;
  g_state = seed;
}

void random_real() {
  std::lock_guard<std::mutex> lock(g_random_mu);
  g_seeded = false;
}

}  // namespace hosted

extern "C" void kern_get_random_bytes(void* buf, size_t n) {
  using namespace hosted;
  auto* out = static_cast<uint8_t*>(buf);
  std::lock_guard<std::mutex> lock(g_random_mu);
  std::random_device real;
  for (size_t i = 0; i < n; i += 8) {
    uint64_t w = g_seeded ? next_word() : (uint64_t(real()) << 32) ^ real();
    for (size_t b = 0; b < 8 && i + b < n; b++) out[i + b] = uint8_t(w >> (8 * b));
  }
}
