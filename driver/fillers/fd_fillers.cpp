// Descriptor, multiplexing and io_uring fillers: calls that create,
// duplicate, control and close descriptors, the waiting calls and the
// three io_uring calls.
//
// Records these fillers read from user memory themselves (the pipe pair,
// the ppoll mask, the io_uring parameters) never drop the event: an
// unreadable one falls back to -1 descriptors, mask 0 or zero fields.
#include "fillers/buffer_lists.h"
#include "fillers/conversions.h"
#include "fillers/file_helpers.h"
#include "fillers/fillers.h"

using namespace file_fillers;

namespace {

// struct io_uring_params: the fields recorded, then the work-queue
// descriptor, three reserved words and the two ring-offset blocks.
constexpr size_t kIoUringParamsSize = 120;
constexpr size_t kSqEntries = 0, kCqEntries = 4, kFlags = 8, kSqThreadCpu = 12,
                 kSqThreadIdle = 16, kFeatures = 20;

uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint64_t i32_ret(const EventArgs* args) { return uint64_t(int64_t(int32_t(uint32_t(ret_of(args))))); }

// res, fd1, fd2 and the pipe's inode (shared by both ends).
[[nodiscard]] int push_pipe(EventArgs* args) {
  const int64_t ret = int64_t(ret_of(args));
  PUSH(push_u64(args, uint64_t(ret)));
  int32_t fds[2] = {-1, -1};
  uint8_t raw[8];
  if (ppm_copy_from_user(raw, args->args[0], sizeof(raw)) == 0) {
    fds[0] = int32_t(le32(raw));
    fds[1] = int32_t(le32(raw + 4));
  }
  PUSH(push_u64(args, uint64_t(int64_t(fds[0]))));
  PUSH(push_u64(args, uint64_t(int64_t(fds[1]))));
  const uint64_t ino = ret == 0 && fds[0] >= 0 ? lookup_fd_file_info(fds[0]).ino : 0;
  return push_u64(args, ino);
}

// res, fds and (for poll) nothing else: the parts poll and ppoll share.
[[nodiscard]] int push_poll_head(EventArgs* args) {
  PUSH(push_u64(args, ret_of(args)));
  return poll_parse_fds(args);
}

}  // namespace

int f_sys_pipe_x(EventArgs* args) { return push_pipe(args); }

int f_sys_pipe2_x(EventArgs* args) {
  PUSH(push_pipe(args));
  return push_u64(args, convert_pipe2_flags(args->args[1]));
}

int f_sys_eventfd_x(EventArgs* args) {
  PUSH(push_u64(args, ret_of(args)));
  PUSH(push_u64(args, args->args[0]));
  return push_u64(args, 0);
}

int f_sys_eventfd2_x(EventArgs* args) {
  PUSH(push_u64(args, ret_of(args)));
  PUSH(push_u64(args, convert_fd_create_flags(args->args[1])));
  return push_u64(args, args->args[0]);
}

int f_sys_inotify_init_x(EventArgs* args) {
  PUSH(push_u64(args, i32_ret(args)));
  return push_u64(args, 0);
}

int f_sys_inotify_init1_x(EventArgs* args) {
  PUSH(push_u64(args, ret_of(args)));
  return push_u64(args, convert_fd_create_flags(args->args[0]));
}

// The mask is not recorded: it always reads 0.
int f_sys_signalfd_x(EventArgs* args) {
  PUSH(push_u64(args, i32_ret(args)));
  PUSH(push_u64(args, i32_arg(args, 0)));
  PUSH(push_u64(args, 0));
  return push_u64(args, 0);
}

int f_sys_signalfd4_x(EventArgs* args) {
  PUSH(push_u64(args, i32_ret(args)));
  PUSH(push_u64(args, convert_fd_create_flags(args->args[3])));
  PUSH(push_u64(args, i32_arg(args, 0)));
  return push_u64(args, 0);
}

// The one-byte flags parameter keeps the non-blocking bit only.
int f_sys_timerfd_create_x(EventArgs* args) {
  PUSH(push_u64(args, i32_ret(args)));
  PUSH(push_u64(args, uint8_t(args->args[0])));
  return push_u64(args, convert_fd_create_flags(args->args[1]));
}

int f_sys_epoll_create_x(EventArgs* args) {
  PUSH(push_u64(args, ret_of(args)));
  return push_u64(args, args->args[0]);
}

int f_sys_epoll_create1_x(EventArgs* args) {
  PUSH(push_u64(args, ret_of(args)));
  return push_u64(args, convert_epoll_create1_flags(args->args[0]));
}

int f_sys_epoll_wait_x(EventArgs* args) {
  PUSH(push_u64(args, ret_of(args)));
  return push_u64(args, i32_arg(args, 2));
}

int f_sys_dup_x(EventArgs* args) {
  PUSH(push_u64(args, i32_ret(args)));
  return push_u64(args, i32_arg(args, 0));
}

int f_sys_dup2_x(EventArgs* args) {
  PUSH(f_sys_dup_x(args));
  return push_u64(args, i32_arg(args, 1));
}

int f_sys_dup3_x(EventArgs* args) {
  PUSH(f_sys_dup2_x(args));
  return push_u64(args, convert_dup3_flags(args->args[2]));
}

// The bpf exit pushes the same two values and may share this routine.
int f_sys_close_x(EventArgs* args) { return fill_res_fd(args); }

int f_sys_close_range_x(EventArgs* args) {
  PUSH(push_u64(args, ret_of(args)));
  PUSH(push_u64(args, args->args[0]));
  PUSH(push_u64(args, args->args[1]));
  return push_u64(args, convert_close_range_flags(args->args[2]));
}

int f_sys_fcntl_x(EventArgs* args) {
  PUSH(push_u64(args, ret_of(args)));
  PUSH(push_u64(args, i32_arg(args, 0)));
  PUSH(push_u64(args, convert_fcntl_command(args->args[1])));
  return push_u64(args, args->args[2]);
}

int f_sys_flock_x(EventArgs* args) {
  PUSH(push_u64(args, ret_of(args)));
  PUSH(push_u64(args, i32_arg(args, 0)));
  return push_u64(args, convert_flock_operation(args->args[1]));
}

int f_sys_ioctl_x(EventArgs* args) {
  PUSH(push_u64(args, ret_of(args)));
  PUSH(push_u64(args, i32_arg(args, 0)));
  PUSH(push_u64(args, args->args[1]));
  return push_u64(args, args->args[2]);
}

int f_sys_lseek_x(EventArgs* args) {
  PUSH(push_u64(args, ret_of(args)));
  PUSH(push_u64(args, i32_arg(args, 0)));
  PUSH(push_u64(args, args->args[1]));
  return push_u64(args, convert_lseek_whence(args->args[2]));
}

int f_sys_poll_x(EventArgs* args) {
  PUSH(push_poll_head(args));
  return push_u64(args, args->args[2]);
}

// sigmask: signals 1 to 32 of the caller's set, 0 when none was passed or
// it cannot be read.
int f_sys_ppoll_x(EventArgs* args) {
  PUSH(push_poll_head(args));
  PUSH(timespec_parse(args, args->args[2]));
  uint32_t mask = 0;
  uint8_t raw[8];
  if (args->args[3] != 0 && ppm_copy_from_user(raw, args->args[3], sizeof(raw)) == 0)
    mask = le32(raw);
  return push_u64(args, mask);
}

// The parameter record is read after the call: the granted queue sizes
// and the feature bits are the kernel's answers.
int f_sys_io_uring_setup_x(EventArgs* args) {
  uint8_t p[kIoUringParamsSize] = {};
  if (ppm_copy_from_user(p, args->args[1], sizeof(p)) != 0)
    for (uint8_t& b : p) b = 0;
  PUSH(push_u64(args, ret_of(args)));
  PUSH(push_u64(args, u32_arg(args, 0)));
  PUSH(push_u64(args, le32(p + kSqEntries)));
  PUSH(push_u64(args, le32(p + kCqEntries)));
  PUSH(push_u64(args, convert_io_uring_setup_flags(le32(p + kFlags))));
  PUSH(push_u64(args, le32(p + kSqThreadCpu)));
  PUSH(push_u64(args, le32(p + kSqThreadIdle)));
  return push_u64(args, convert_io_uring_features(le32(p + kFeatures)));
}

// sig is the signal-set argument's address as passed, not the set.
int f_sys_io_uring_enter_x(EventArgs* args) {
  PUSH(push_u64(args, ret_of(args)));
  PUSH(push_u64(args, i32_arg(args, 0)));
  PUSH(push_u64(args, args->args[1]));
  PUSH(push_u64(args, args->args[2]));
  PUSH(push_u64(args, convert_io_uring_enter_flags(args->args[3])));
  return push_u64(args, args->args[4]);
}

int f_sys_io_uring_register_x(EventArgs* args) {
  PUSH(push_u64(args, ret_of(args)));
  PUSH(push_u64(args, i32_arg(args, 0)));
  PUSH(push_u64(args, convert_io_uring_register_opcode(u32_arg(args, 1))));
  PUSH(push_u64(args, args->args[2]));
  return push_u64(args, args->args[3]);
}
