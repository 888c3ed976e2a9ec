// The small pieces every filler uses: returning the first push that failed,
// the call's result, narrowing of register values, and the common pushes.
#pragma once

#include <stdint.h>

#include "ppm_events/ppm_events.h"

// Returns from the filler with the first push result that is not FILL_OK.
#define PUSH(expr)                              \
  do {                                          \
    int push_res_ = (expr);                     \
    if (push_res_ != FILL_OK) return push_res_; \
  } while (0)

namespace filler {

// The system call's result (0 for events that are not system calls).
inline uint64_t ret_of(const EventArgs* args) {
  return args->regs ? kern_regs_return_value(args->regs) : 0;
}
// The low 32 bits of a register, sign- or zero-extended.
inline uint64_t i32(uint64_t v) { return uint64_t(int64_t(int32_t(uint32_t(v)))); }
inline uint64_t u32(uint64_t v) { return uint32_t(v); }
inline uint64_t ptr(const void* p) { return uint64_t(uintptr_t(p)); }

[[nodiscard]] inline int push_u64(EventArgs* args, uint64_t v) {
  return val_to_ring(args, v, 0, false, 0);
}
// A NUL-terminated string at a user address (empty when null or unreadable).
[[nodiscard]] inline int push_ustr(EventArgs* args, uint64_t uaddr) {
  return val_to_ring(args, uaddr, 0, true, 0);
}
[[nodiscard]] inline int push_ubuf(EventArgs* args, uint64_t uaddr, uint32_t len) {
  return val_to_ring(args, uaddr, len, true, 0);
}
[[nodiscard]] inline int push_dyn(EventArgs* args, uint64_t v, uint8_t index) {
  return val_to_ring(args, v, 0, false, index);
}

}  // namespace filler
