// I/O vectors, poll descriptor lists and time intervals from user memory.
//
// str_storage during parse_readv_writev_bufs:
//
//   | element array (count x 16) | gathered data ... | one byte spare |
//   0                            count * 16                      65535
//
// and during poll_parse_fds:
//
//   | caller's array (n x 8) | u16 n | {s64 fd, u16 revents} x n |
#include "fillers/buffer_lists.h"

#include "fillers/conversions.h"
#include "ppm_events/ppm_events.h"
#include "ppm_events/snaplen.h"

namespace {

constexpr uint32_t kScratch = 65536;
static_assert(kScratch == KERN_PAGE_SIZE, "str_storage is one page");
constexpr uint32_t kIovecSize = 16;
constexpr uint32_t kPollFdSize = 8;
constexpr uint32_t kPollEntrySize = 10;
constexpr uint64_t kLookahead = 16;  // bytes the snapshot-length policy may examine
static_assert(VEC_MAX_ELEMENTS * kIovecSize <= 65535);
static_assert((VEC_MAX_ELEMENTS + 1) * kIovecSize > 65535);

}  // namespace

int parse_readv_writev_bufs(EventArgs* args, uint64_t vec_addr, uint64_t count, int64_t limit,
                            uint32_t mode) {
  if (count > VEC_MAX_ELEMENTS) return FILL_BUFFER_FULL;
  uint8_t* const vec = args->str_storage;
  const uint32_t vec_bytes = uint32_t(count) * kIovecSize;
  if (ppm_copy_from_user(vec, vec_addr, vec_bytes) != 0) return FILL_INVALID_USER_MEMORY;
  const bool write_side = (mode & VEC_WRITE_SIDE) != 0;

  if (mode & VEC_PUSH_SIZE) {
    uint64_t sum = 0;
    for (uint32_t i = 0; i < count; i++) sum += get_u64(vec + i * kIovecSize + 8);
    uint64_t size = sum;
    if (!write_side && (limit < 0 || sum > uint64_t(limit))) size = uint64_t(limit);
    int res = val_to_ring(args, size, 0, false, 0);
    if (res != FILL_OK) return res;
  }
  if (!(mode & VEC_PUSH_DATA)) return FILL_OK;
  if (limit <= 0 || count == 0) return val_to_ring(args, 0, 0, false, 0);

  // The cross-process copies pass a process id here; it is examined all the same.
  args->fd = int32_t(uint32_t(args->args[0]));
  uint8_t* const data = vec + vec_bytes;
  uint64_t space = kScratch - vec_bytes - 1;
  // Bytes the encoder will cut away are not gathered: the multiple-message
  // calls repeat this per message. The encoder keeps at most the policy's
  // largest snapshot length and the room left, and it looks at the first
  // 16 bytes whatever they are: gathering that much gives it the same
  // record as gathering everything.
  const uint32_t room = args->data_room < PPM_MAX_ARG_SIZE ? args->data_room : PPM_MAX_ARG_SIZE;
  uint64_t keep = max_snaplen(args->settings);
  if (keep > room) keep = room;
  if (keep < kLookahead) keep = kLookahead;
  if (space > keep) space = keep;
  uint64_t copied = 0;
  for (uint32_t i = 0; i < count; i++) {
    const uint64_t base = get_u64(vec + i * kIovecSize);
    const uint64_t len = get_u64(vec + i * kIovecSize + 8);
    uint64_t chunk = len < space - copied ? len : space - copied;
    if (!write_side) {
      if (copied >= uint64_t(limit)) break;
      if (chunk > uint64_t(limit) - copied) chunk = uint64_t(limit) - copied;
    }
    // An empty element costs no copy (an empty copy never fails).
    if (chunk != 0 && ppm_copy_from_user(data + copied, base, chunk) != 0)
      return FILL_INVALID_USER_MEMORY;
    copied += chunk;
    if (chunk < len) break;
  }
  args->apply_snaplen = true;
  return val_to_ring(args, uint64_t(uintptr_t(data)), uint32_t(copied), false, 0);
}

int poll_parse_fds(EventArgs* args) {
  const uint64_t n = args->args[1];
  if (n > (kScratch - 2) / (kPollFdSize + kPollEntrySize)) return FILL_BUFFER_FULL;
  uint8_t* const fds = args->str_storage;
  uint8_t* const out = fds + n * kPollFdSize;
  uint32_t entries = 0;
  if (n != 0 && ppm_copy_from_user(fds, args->args[0], n * kPollFdSize) == 0) {
    for (; entries < n; entries++) {
      const uint8_t* in = fds + entries * kPollFdSize;
      uint8_t* e = out + 2 + entries * kPollEntrySize;
      put_u64(e, uint64_t(int64_t(int32_t(get_u32(in)))));
      put_u16(e + 8, uint16_t(convert_poll_events(get_u16(in + 6))));
    }
  }
  put_u16(out, uint16_t(entries));
  return val_to_ring(args, uint64_t(uintptr_t(out)), 2 + entries * kPollEntrySize, false, 0);
}

int timespec_parse(EventArgs* args, uint64_t addr) {
  uint8_t* const ts = args->str_storage;
  uint64_t ns = 0;
  if (addr != 0 && ppm_copy_from_user(ts, addr, 16) == 0) ns = get_u64(ts) * 1000000000ull + get_u64(ts + 8);
  return val_to_ring(args, ns, 0, false, 0);
}
