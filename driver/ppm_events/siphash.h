// SipHash-2-4: a keyed 64-bit hash (Aumasson and Bernstein, "SipHash: a
// fast short-input PRF", 2012). The round function, constants and padding
// follow the paper; a message is read as little-endian 64-bit words, the
// last one holding the remaining bytes and the message length mod 256 in
// its top byte. siphash24_u64 is the one-word case, the same function as
// the kernel's siphash_1u64.
//
// Kept here rather than reached through the seam so that the hosted kernel
// and the real one hash with the same code, which the reference vectors
// test.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct SipKey {
  uint64_t k0, k1;
};

namespace siphash_detail {

constexpr uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct State {
  uint64_t v0, v1, v2, v3;

  constexpr explicit State(const SipKey& k)
      : v0(k.k0 ^ 0x736f6d6570736575ull),
        v1(k.k1 ^ 0x646f72616e646f6dull),
        v2(k.k0 ^ 0x6c7967656e657261ull),
        v3(k.k1 ^ 0x7465646279746573ull) {}

  constexpr void round() {
    v0 += v1, v1 = rotl(v1, 13), v1 ^= v0, v0 = rotl(v0, 32);
    v2 += v3, v3 = rotl(v3, 16), v3 ^= v2;
    v0 += v3, v3 = rotl(v3, 21), v3 ^= v0;
    v2 += v1, v1 = rotl(v1, 17), v1 ^= v2, v2 = rotl(v2, 32);
  }
  // Two compression rounds per word.
  constexpr void absorb(uint64_t m) {
    v3 ^= m;
    round();
    round();
    v0 ^= m;
  }
  // Four finalization rounds.
  constexpr uint64_t finish() {
    v2 ^= 0xff;
    round();
    round();
    round();
    round();
    return v0 ^ v1 ^ v2 ^ v3;
  }
};

}  // namespace siphash_detail

// The hash of n bytes at p.
constexpr uint64_t siphash24(const SipKey& key, const uint8_t* p, size_t n) {
  siphash_detail::State s(key);
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t m = 0;
    for (int b = 7; b >= 0; b--) m = (m << 8) | p[i + size_t(b)];
    s.absorb(m);
  }
  uint64_t last = uint64_t(n & 0xff) << 56;
  for (size_t b = 0; i + b < n; b++) last |= uint64_t(p[i + b]) << (8 * b);
  s.absorb(last);
  return s.finish();
}

// The hash of one 64-bit word taken as its 8 little-endian bytes.
constexpr uint64_t siphash24_u64(const SipKey& key, uint64_t x) {
  siphash_detail::State s(key);
  s.absorb(x);
  s.absorb(uint64_t(8) << 56);
  return s.finish();
}

// A reference vector: the bytes 00..07 under the key 00..0f.
static_assert(siphash24_u64({0x0706050403020100ull, 0x0f0e0d0c0b0a0908ull},
                            0x0706050403020100ull) == 0x93f5f5799a932462ull);
