// What the file, data-transfer and descriptor fillers share: the lookup of
// a descriptor's file in the calling task's table, and the small helpers
// for reading the call's result and arguments and pushing them.
#pragma once

#include <stdint.h>

#include "fillers/filler_helpers.h"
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

using namespace filler;

// Argument n's low 32 bits, sign-extended: how descriptors are pushed.
inline uint64_t i32_arg(const EventArgs* args, int n) { return i32(args->args[n]); }
inline uint64_t u32_arg(const EventArgs* args, int n) { return u32(args->args[n]); }

}  // namespace file_fillers

namespace file_fillers {

// res = ret, fd = i32(a0): close, fstat, getdents, getdents64 and fchdir.
[[nodiscard]] inline int fill_res_fd(EventArgs* args) {
  PUSH(push_u64(args, ret_of(args)));
  return push_u64(args, i32_arg(args, 0));
}

}  // namespace file_fillers
