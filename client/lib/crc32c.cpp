// CRC-32C: reflected polynomial 0x82f63b78, initial value and final xor
// 0xffffffff. The instruction paths are chosen once, at the first call.
#include "crc32c.h"

#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#include <nmmintrin.h>
#elif defined(__aarch64__)
#include <arm_acle.h>
#include <sys/auxv.h>
#ifndef HWCAP_CRC32
#define HWCAP_CRC32 (1 << 7)
#endif
#endif

namespace quorl {
namespace {

constexpr uint32_t kPoly = 0x82f63b78;

// t[s][i] is the register after byte i and then s zero bytes, starting from zero, so eight lookups
// can be combined by xor.
struct Tables {
  uint32_t t[8][256];
  constexpr Tables() : t() {
    for (uint32_t i = 0; i < 256; i++) {
      uint32_t c = i;
      // Entry 128 shifts down to 1 in seven steps, and the eighth makes it kPoly.
      for (int k = 0; k < 8; k++) c = c & 1 ? (c >> 1) ^ kPoly : c >> 1;
      t[0][i] = c;
    }
    // Needs t[0] complete, as any of its entries may be looked up here.
    for (uint32_t i = 0; i < 256; i++)
      for (int s = 1; s < 8; s++) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xff];
  }
};
constexpr Tables kTables;

// Takes and returns the raw register, as crc_hw does; crc32c does the inverting.
uint32_t crc_tables(const uint8_t* p, size_t n, uint32_t c) {
  const auto& t = kTables.t;
  for (; n >= 8; n -= 8, p += 8) {
    uint64_t v;
    memcpy(&v, p, 8);  // little-endian hosts only, as the record format
    // The register overlaps the first four bytes only. The lowest byte has seven after it, hence
    // t[7].
    v ^= c;
    c = t[7][v & 0xff] ^ t[6][(v >> 8) & 0xff] ^ t[5][(v >> 16) & 0xff] ^ t[4][(v >> 24) & 0xff] ^
        t[3][(v >> 32) & 0xff] ^ t[2][(v >> 40) & 0xff] ^ t[1][(v >> 48) & 0xff] ^ t[0][v >> 56];
  }
  for (; n; n--, p++) c = t[0][(c ^ *p) & 0xff] ^ (c >> 8);
  return c;
}

#if defined(__x86_64__)
__attribute__((target("sse4.2"))) uint32_t crc_hw(const uint8_t* p, size_t n, uint32_t c) {
  uint64_t c64 = c;
  for (; n >= 8; n -= 8, p += 8) {
    uint64_t v;
    memcpy(&v, p, 8);
    c64 = _mm_crc32_u64(c64, v);
  }
  // The instruction leaves the upper 32 bits zero, so narrowing loses nothing.
  c = uint32_t(c64);
  for (; n; n--, p++) c = _mm_crc32_u8(c, *p);
  return c;
}
bool have_hw() {
  unsigned a, b, c, d;
  // __get_cpuid gives 0 when the leaf is unsupported, and c is then not read.
  return __get_cpuid(1, &a, &b, &c, &d) && (c & bit_SSE4_2);
}
#elif defined(__aarch64__)
__attribute__((target("+crc"))) uint32_t crc_hw(const uint8_t* p, size_t n, uint32_t c) {
  for (; n >= 8; n -= 8, p += 8) {
    uint64_t v;
    memcpy(&v, p, 8);
    c = __crc32cd(c, v);
  }
  for (; n; n--, p++) c = __crc32cb(c, *p);
  return c;
}
bool have_hw() { return getauxval(AT_HWCAP) & HWCAP_CRC32; }
#else
// Keeps crc32c compiling on other processors; have_hw is false there.
uint32_t crc_hw(const uint8_t* p, size_t n, uint32_t c) { return crc_tables(p, n, c); }
bool have_hw() { return false; }
#endif

}  // namespace

uint32_t crc32c(const void* data, size_t n, uint32_t crc) {
  static const bool hw = have_hw();
  const auto* p = static_cast<const uint8_t*>(data);
  // Undoes the previous call's final inversion, so chained calls equal one call over all the
  // bytes; 0 becomes 0xffffffff, and n of 0 returns crc unchanged.
  const uint32_t c = ~crc;
  return ~(hw ? crc_hw(p, n, c) : crc_tables(p, n, c));
}

}  // namespace quorl
