// Socket identities: the keyed hash against the SipHash reference vectors,
// and the key drawn from the kernel's random source when the module loads.
#include <gtest/gtest.h>

#include <cstring>

#include "kernel/hosted/hosted.h"
#include "kernel/hosted/module.h"
#include "main/devices.h"
#include "ppm_events/siphash.h"
#include "ppm_events/socket_encoding.h"

namespace {

constexpr SipKey kRefKey = {0x0706050403020100ull, 0x0f0e0d0c0b0a0908ull};  // bytes 00..0f

// The reference implementation's vectors: SipHash-2-4 under the key 00..0f
// of the messages 00, 00 01, ..., 00 .. n-1 (every tail length, one and two
// words).
TEST(SipHash, ReferenceVectors) {
  // clang-format off
  constexpr uint64_t kWant[] = {
      0x726fdb47dd0e0e31, 0x74f839c593dc67fd, 0x0d6c8009d9a94f5a, 0x85676696d7fb7e2d,
      0xcf2794e0277187b7, 0x18765564cd99a68d, 0xcbc9466e58fee3ce, 0xab0200f58b01d137,
      0x93f5f5799a932462, 0x9e0082df0ba9e4b0, 0x7a5dbbc594ddb9f3, 0xf4b32f46226bada7,
      0x751e8fbc860ee5fb, 0x14ea5627c0843d90, 0xf723ca908e7af2ee, 0xa129ca6149be45e5,
  };
  // clang-format on
  uint8_t msg[16];
  for (size_t i = 0; i < sizeof msg; i++) msg[i] = uint8_t(i);
  for (size_t n = 0; n < std::size(kWant); n++) {
    SCOPED_TRACE(n);
    EXPECT_EQ(siphash24(kRefKey, msg, n), kWant[n]);
  }
}

// One word, as the identities use it: the same as hashing its eight
// little-endian bytes, checked against values of another implementation.
TEST(SipHash, OneWord) {
  struct Case {
    SipKey key;
    uint64_t x;
    uint64_t want;
  };
  // clang-format off
  const Case cases[] = {
      {kRefKey,                                        0x0706050403020100, 0x93f5f5799a932462},
      {{0x8899aabbccddeeff, 0x0011223344556677},       0xffff800012345678, 0xda3acf9669a8cadf},
      {{0xefcdab8967452301, 0x1032547698badcfe},       0x0000000000000000, 0xf2f06a071ce73885},
      {{0xefcdab8967452301, 0x1032547698badcfe},       0xffffffffffffffff, 0x97585ee600a4eb63},
  };
  // clang-format on
  for (const Case& k : cases) {
    SCOPED_TRACE(k.x);
    EXPECT_EQ(siphash24_u64(k.key, k.x), k.want);
    uint8_t le[8];
    for (int i = 0; i < 8; i++) le[i] = uint8_t(k.x >> (8 * i));
    EXPECT_EQ(siphash24(k.key, le, 8), k.want);
  }
}

class SockIdKey : public ::testing::Test {
 protected:
  void SetUp() override {
    hosted::module_reset();
    hosted::reset();
  }
  void TearDown() override {
    if (hosted::module_loaded()) {
      EXPECT_EQ(hosted::module_unload(), 0);
    }
    hosted::reset();
  }
  // The key a load of the module draws after the random source was seeded.
  SipKey load_with_seed(uint64_t seed) {
    hosted::random_seed(seed);
    EXPECT_EQ(hosted::module_load(&g_ppm_module, "g_buffer_bytes_dim=262144"), 0);
    SipKey k = g_sock_id_key;
    EXPECT_EQ(hosted::module_unload(), 0);
    return k;
  }
};

// The key is the first 16 bytes the random source gives at load; another
// load draws again, so identities do not outlive a module instance.
TEST_F(SockIdKey, DrawnFromTheRandomSourceAtLoad) {
  uint8_t want[16];
  hosted::random_seed(7);
  kern_get_random_bytes(want, sizeof want);
  g_sock_id_key = {0, 0};

  const SipKey a = load_with_seed(7);
  EXPECT_EQ(memcmp(&a, want, sizeof want), 0);
  const SipKey b = load_with_seed(8);
  EXPECT_FALSE(a.k0 == b.k0 && a.k1 == b.k1);
  const SipKey again = load_with_seed(7);
  EXPECT_TRUE(again.k0 == a.k0 && again.k1 == a.k1);

  // A different key, a different identity for the same object.
  int object = 0;
  g_sock_id_key = a;
  const uint64_t id_a = sock_id(reinterpret_cast<const kern_sock*>(&object));
  g_sock_id_key = b;
  const uint64_t id_b = sock_id(reinterpret_cast<const kern_sock*>(&object));
  EXPECT_NE(id_a, id_b);
  EXPECT_EQ(id_b, siphash24_u64(b, uint64_t(uintptr_t(&object))));
}

}  // namespace
