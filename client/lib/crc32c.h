// CRC-32C (Castagnoli), the checksum of capture-file blocks: the
// processor's CRC instructions where there are some (SSE 4.2, ARMv8 CRC),
// else eight table lookups per eight bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorl {

// crc: the value of the bytes before (0 to start). crc32c("123456789") is
// 0xe3069283.
uint32_t crc32c(const void* data, size_t n, uint32_t crc = 0);

}  // namespace quorl
