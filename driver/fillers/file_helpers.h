// What the file, data-transfer and descriptor fillers share: the lookup of
// a descriptor's file in the calling task's table, and the small helpers
// for reading the call's result and arguments and pushing them.
#pragma once

#include <stdint.h>

#include "ppm_events/ppm_events.h"

// File facts of one descriptor of the calling task, copied out under the
// descriptor table's lock; all zero when the descriptor is not open.
struct FdFileInfo {
  uint32_t dev;   // encoded device number of the file system holding the inode
  uint64_t ino;   // inode number
  int layer;      // PPM_OVERLAY_NONE, _UPPER or _LOWER
  bool created;   // the open that produced the descriptor created the file
};

// Takes and releases the table's spin lock; no file reference is kept.
FdFileInfo lookup_fd_file_info(int64_t fd);

namespace file_fillers {

// Returns from the filler with the first push result that is not FILL_OK.
#define PUSH(expr)                              \
  do {                                          \
    int push_res_ = (expr);                     \
    if (push_res_ != FILL_OK) return push_res_; \
  } while (0)

inline uint64_t ret_of(const EventArgs* args) {
  return args->regs ? kern_regs_return_value(args->regs) : 0;
}
// Argument n's low 32 bits, sign-extended: how descriptors are pushed.
inline uint64_t i32_arg(const EventArgs* args, int n) {
  return uint64_t(int64_t(int32_t(uint32_t(args->args[n]))));
}
inline uint64_t u32_arg(const EventArgs* args, int n) { return uint32_t(args->args[n]); }

[[nodiscard]] inline int push_u64(EventArgs* args, uint64_t v) {
  return val_to_ring(args, v, 0, false, 0);
}
// A NUL-terminated string at a user address (empty when null or unreadable).
[[nodiscard]] inline int push_ustr(EventArgs* args, uint64_t uaddr) {
  return val_to_ring(args, uaddr, 0, true, 0);
}

}  // namespace file_fillers

namespace file_fillers {

// res = ret, fd = i32(a0): close, fstat, getdents, getdents64 and fchdir.
[[nodiscard]] inline int fill_res_fd(EventArgs* args) {
  PUSH(push_u64(args, ret_of(args)));
  return push_u64(args, i32_arg(args, 0));
}

}  // namespace file_fillers
