// Data transfer fillers: the exit events of the calls that move file data.
//
// The data parameter is a copy of the caller's buffer taken after the call
// and cut by the snapshot length of the call's descriptor: the read and
// write fillers hand the user buffer to the encoder with the snapshot
// switch on; the vector calls gather the elements first
// (parse_readv_writev_bufs). A read that moved nothing records no data; a
// write records what the caller offered even when it failed.
#include "fillers/buffer_lists.h"
#include "fillers/conversions.h"
#include "fillers/file_helpers.h"
#include "fillers/fillers.h"

using namespace file_fillers;

namespace {

// res, data, fd and size of read and pread.
[[nodiscard]] int push_read(EventArgs* args) {
  const int64_t ret = int64_t(ret_of(args));
  args->fd = int32_t(uint32_t(args->args[0]));
  PUSH(push_u64(args, uint64_t(ret)));
  if (ret <= 0) {
    PUSH(push_empty_param(args));
  } else {
    args->apply_snaplen = true;
    PUSH(val_to_ring(args, args->args[1], uint32_t(ret), true, 0));
  }
  PUSH(push_u64(args, i32_arg(args, 0)));
  return push_u64(args, args->args[2]);
}

// res, data, fd and size of write and pwrite.
[[nodiscard]] int push_write(EventArgs* args) {
  const int64_t ret = int64_t(ret_of(args));
  args->fd = int32_t(uint32_t(args->args[0]));
  PUSH(push_u64(args, uint64_t(ret)));
  const uint32_t len = ret > 0 ? uint32_t(ret) : uint32_t(args->args[2]);
  args->apply_snaplen = true;
  PUSH(val_to_ring(args, args->args[1], len, true, 0));
  PUSH(push_u64(args, i32_arg(args, 0)));
  return push_u64(args, u32_arg(args, 2));
}

// res, size, data and fd of readv and preadv. An unreadable vector drops
// the event.
[[nodiscard]] int push_readv(EventArgs* args) {
  const int64_t ret = int64_t(ret_of(args));
  PUSH(push_u64(args, uint64_t(ret)));
  if (ret <= 0) {
    PUSH(push_u64(args, 0));
    PUSH(push_empty_param(args));
  } else {
    PUSH(parse_readv_writev_bufs(args, args->args[1], args->args[2], ret,
                                 VEC_PUSH_SIZE | VEC_PUSH_DATA));
  }
  return push_u64(args, i32_arg(args, 0));
}

// res, data, fd and size of writev and pwritev. The vector is read once
// per parameter; an unreadable one records no data and size 0.
[[nodiscard]] int push_writev(EventArgs* args) {
  PUSH(push_u64(args, ret_of(args)));
  const int64_t limit = read_once(args->settings->snaplen);
  int res = parse_readv_writev_bufs(args, args->args[1], args->args[2], limit,
                                    VEC_PUSH_DATA | VEC_WRITE_SIDE);
  if (res == FILL_INVALID_USER_MEMORY) res = push_empty_param(args);
  PUSH(res);
  PUSH(push_u64(args, i32_arg(args, 0)));
  res = parse_readv_writev_bufs(args, args->args[1], args->args[2], limit,
                                VEC_PUSH_SIZE | VEC_WRITE_SIDE);
  if (res == FILL_INVALID_USER_MEMORY) res = push_u64(args, 0);
  return res;
}

}  // namespace

int f_sys_read_x(EventArgs* args) { return push_read(args); }

int f_sys_pread64_x(EventArgs* args) {
  PUSH(push_read(args));
  return push_u64(args, args->args[3]);
}

int f_sys_write_x(EventArgs* args) { return push_write(args); }

int f_sys_pwrite64_x(EventArgs* args) {
  PUSH(push_write(args));
  return push_u64(args, args->args[3]);
}

int f_sys_readv_x(EventArgs* args) { return push_readv(args); }

int f_sys_preadv_x(EventArgs* args) {
  PUSH(push_readv(args));
  return push_u64(args, args->args[3]);
}

int f_sys_writev_x(EventArgs* args) { return push_writev(args); }

int f_sys_pwritev_x(EventArgs* args) {
  PUSH(push_writev(args));
  return push_u64(args, args->args[3]);
}

// The offset is the value the kernel advanced, read after the call.
int f_sys_sendfile_x(EventArgs* args) {
  PUSH(push_u64(args, ret_of(args)));
  uint64_t offset = 0;
  uint8_t raw[8];
  if (args->args[2] != 0 && ppm_copy_from_user(raw, args->args[2], sizeof(raw)) == 0)
    for (int i = 0; i < 8; i++) offset |= uint64_t(raw[i]) << (8 * i);
  PUSH(push_u64(args, offset));
  PUSH(push_u64(args, i32_arg(args, 0)));
  PUSH(push_u64(args, i32_arg(args, 1)));
  return push_u64(args, args->args[3]);
}

// The offsets are recorded as passed: the addresses of the caller's offset
// variables, not their values.
int f_sys_copy_file_range_x(EventArgs* args) {
  PUSH(push_u64(args, ret_of(args)));
  PUSH(push_u64(args, i32_arg(args, 2)));
  PUSH(push_u64(args, args->args[3]));
  PUSH(push_u64(args, i32_arg(args, 0)));
  PUSH(push_u64(args, args->args[1]));
  return push_u64(args, args->args[4]);
}

int f_sys_splice_x(EventArgs* args) {
  PUSH(push_u64(args, ret_of(args)));
  PUSH(push_u64(args, i32_arg(args, 0)));
  PUSH(push_u64(args, i32_arg(args, 2)));
  PUSH(push_u64(args, args->args[4]));
  return push_u64(args, convert_splice_flags(args->args[5]));
}
