// Buffer lists: user structures that several calls share, turned into
// parameters. Each reads the caller's memory after the call, builds its
// encoding in the scratch page str_storage and pushes it.
//
//   I/O vector       {base u64, len u64} x count  -> size (u32) and/or data
//   poll array       {fd s32, events u16, revents u16} x n
//                    -> u16 n, then {fd s64, revents u16} x n
//   time interval    {sec s64, nsec s64}          -> u64 nanoseconds
#pragma once

#include <stdint.h>

struct EventArgs;

// Mode bits of parse_readv_writev_bufs.
inline constexpr uint32_t VEC_PUSH_SIZE = 1;   // push the size parameter (u32)
inline constexpr uint32_t VEC_PUSH_DATA = 2;   // push the data parameter (bytes)
inline constexpr uint32_t VEC_WRITE_SIDE = 4;  // data offered for writing: not cut to limit

// Elements an I/O vector may have (its array must fit in 65535 bytes).
inline constexpr uint64_t VEC_MAX_ELEMENTS = 4095;

// Pushes the size and/or data of the I/O vector at vec_addr (count
// elements). On the read side both are bounded by limit, the bytes the call
// moved; on the write side the size is the sum of the lengths and the data
// all of it. The data is gathered and then cut by the snapshot length of
// the call's descriptor (args[0]).
// FILL_BUFFER_FULL: more than VEC_MAX_ELEMENTS elements (nothing is read),
// or what remains does not fit; FILL_INVALID_USER_MEMORY: the array or an
// element's bytes are unreadable; else the push results.
[[nodiscard]] int parse_readv_writev_bufs(EventArgs* args, uint64_t vec_addr, uint64_t count,
                                          int64_t limit, uint32_t mode);

// Pushes the poll descriptor list of the array at args[0] with args[1]
// entries, each with its returned events converted. An unreadable array
// gives a list of zero entries. FILL_BUFFER_FULL when the array and its
// encoding cannot both fit the scratch page.
[[nodiscard]] int poll_parse_fds(EventArgs* args);

// Pushes the interval at user address addr in nanoseconds; 0 when it cannot
// be read (or addr is null).
[[nodiscard]] int timespec_parse(EventArgs* args, uint64_t addr);
