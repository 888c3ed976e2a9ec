// The encoder: appends typed parameters to the record being built in a ring.
//
// Record layout behind the EventHeader (uapi/quorl.h):
//
//   param_area
//   | len[0] .. len[nargs-1] (u16 LE) | value[0] | value[1] | ...
//   ^ offsets count from here          ^ data_offset starts at 2 * nargs
//
// A filler pushes its parameters in declaration order, one call each, and
// returns the first non-zero result. Nothing here moves the ring's head.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "kernel/kernel.h"
#include "ppm_events/settings.h"
#include "tables/event_table.h"
#include "uapi/quorl.h"

enum FillResult : int {
  FILL_OK = 0,
  FILL_BUFFER_FULL = -1,          // value does not fit into the room left
  FILL_INVALID_USER_MEMORY = -2,  // a needed user structure was unreadable
  FILL_FATAL = -3,                // filler and event table disagree
  FILL_SKIP = -4,                 // the filler chose not to record
};

// Longest value of one parameter (its length field is 16 bits).
constexpr uint32_t PPM_MAX_ARG_SIZE = 65000;

// The recorder sets each field before the filler runs (record.cpp, fill):
// a new field needs its value there too.
struct EventArgs {
  const CaptureSettings* settings;  // the consumer's, read as they are now
  uint8_t* param_area;
  int32_t syscall_id;  // -1 for events that are not system calls
  uint32_t nevents;    // ring's event count at start; diagnostics only
  uint32_t curarg;
  uint32_t nargs;
  uint32_t data_offset;  // from param_area
  uint32_t data_room;
  uint32_t event_type;
  const uint8_t* widths;  // g_param_widths[event_type]
  kern_regs* regs;
  uintptr_t sched_prev;
  uintptr_t sched_next;
  kern_task* fork_child;
  kern_bprm* exec_bprm;
  uint8_t* str_storage;  // one page of scratch
  uint64_t args[6];
  int32_t fd;
  bool apply_snaplen;
  int32_t signo;
  int32_t spid;
  int32_t dpid;
  uint32_t mmsg_index;
  uint32_t mmsg_count;
};

// Appends the parameter at curarg. val is the number for fixed-width types,
// else the address of the string, buffer or encoding; len is the byte count
// of buffers and encodings; user_mem says val is a user address of the
// current task; alt_index selects a dynamic parameter's alternative.
// Returns FILL_OK, FILL_BUFFER_FULL or FILL_FATAL.
// val_to_ring below is this with a fast path for fixed-width numbers.
[[nodiscard]] int val_to_ring_generic(EventArgs* args, uint64_t val, uint32_t len,
                                      bool user_mem, uint8_t alt_index);

// Appends the parameter at curarg with length 0. FILL_OK or FILL_FATAL.
[[nodiscard]] int push_empty_param(EventArgs* args);

// Copies n bytes from user memory without faulting pages in. Returns the
// number of bytes not copied (0 = success); a refused range copies nothing.
size_t ppm_copy_from_user(void* dst, uint64_t src, size_t n);

// Copies a NUL-terminated string of at most n bytes from user memory without
// faulting. Returns the bytes up to and including the NUL, n when there is no
// NUL within n bytes, 0 when n is 0, -1 when a byte of the string (one
// before the NUL) cannot be read.
long ppm_strncpy_from_user(char* dst, uint64_t src, size_t n);
// The same copy; *read gets the bytes of the string read before it ended,
// or before the unreadable one: what the copy cost, even when it failed.
long ppm_strncpy_from_user_counted(char* dst, uint64_t src, size_t n, size_t* read);

// Keep length for a data buffer; see snaplen.cpp.
uint32_t compute_snaplen(EventArgs* args, const uint8_t* buf, uint32_t len);
// True, with *keep what compute_snaplen gives, when that does not depend
// on the buffer's bytes (the look-ahead policy is off, or no descriptor).
bool snaplen_without_data(const EventArgs* args, uint32_t* keep);

// Little-endian unaligned stores into the record: one store of the value.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "records are stored in host order");
inline void put_u16(uint8_t* p, uint16_t v) { __builtin_memcpy(p, &v, 2); }
inline void put_u32(uint8_t* p, uint32_t v) { __builtin_memcpy(p, &v, 4); }
inline void put_u64(uint8_t* p, uint64_t v) { __builtin_memcpy(p, &v, 8); }
// Little-endian unaligned loads of width bytes (at most 8), for user and
// kernel structures the fillers copy in.
inline uint64_t get_le(const uint8_t* p, int width) {
  uint64_t v = 0;
  for (int i = 0; i < width; i++) v |= uint64_t(p[i]) << (8 * i);
  return v;
}
inline uint16_t get_u16(const uint8_t* p) {
  uint16_t v;
  __builtin_memcpy(&v, p, 2);
  return v;
}
inline uint32_t get_u32(const uint8_t* p) {
  uint32_t v;
  __builtin_memcpy(&v, p, 4);
  return v;
}
inline uint64_t get_u64(const uint8_t* p) {
  uint64_t v;
  __builtin_memcpy(&v, p, 8);
  return v;
}

// ---- The encoder's fast path ------------------------------------------------


// Appends a number of a fixed-width type in place, without the generic
// encoder: the value's eight bytes go in with one store (little-endian, so
// its first width bytes are the value), and the next parameter overwrites
// the rest. Everything else (strings, buffers, dynamic parameters, errors,
// the last bytes of the room) takes val_to_ring_generic, which returns the
// same bytes and codes for these types.
[[nodiscard]] inline int val_to_ring(EventArgs* args, uint64_t val, uint32_t len, bool user_mem,
                                     uint8_t alt_index) {
  const uint32_t i = args->curarg;
  if (i < args->nargs && args->data_room >= 8) {
    const uint32_t width = args->widths[i];
    if (width != 0) {
      put_u64(args->param_area + args->data_offset, val);
      put_u16(args->param_area + 2 * i, uint16_t(width));
      args->data_offset += width;
      args->data_room -= width;
      args->curarg = i + 1;
      return FILL_OK;
    }
  }
  return val_to_ring_generic(args, val, len, user_mem, alt_index);
}
