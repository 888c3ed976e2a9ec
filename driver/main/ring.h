// The module's side of a ring: its data area and the log form of its
// counters. RingInfo and EventHeader, what the client sees of it, are in
// the boundary header.
//
// Data area of one ring (D = buffer_bytes_dim, a power of two):
//
//   0                                 D           D + 2 * PAGE_SIZE
//   | records, modulo D                | spill     |
//
// Invariants: head < D and tail < D; head == tail means empty; one byte always
// stays free, so at most D - 1 unread bytes. A record is written in one piece
// from head, running into the spill pages if it passes D; the spilled part is
// then copied to offset 0. The client maps the data area twice back to back,
// so each record it reads is contiguous from tail.
//
// Writer/reader protocol (the recorder is the only writer of head and the
// counters, the client the only writer of tail):
//
//   recorder                               client
//   A: load head, tail (plain)             C: load head (acquire / load head;
//   write record bytes + spill copy           then read barrier)
//   B: store-store barrier; store head     D: read records in [tail, head);
//                                             then release-store tail
//
//   B pairs with C: a client that sees the new head sees the record bytes.
//   D pairs with A: the recorder never overwrites bytes before the client has
//   released them by moving tail past them.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "kernel/kernel.h"
#include "uapi/quorl.h"

// The fifteen counters as they appear in log lines, in RingInfo order.
#define RING_COUNTERS_FMT                                                              \
  "dr_buf:%llu, dr_buf_clone_fork_x:%llu, dr_buf_execve_x:%llu, "                     \
  "dr_buf_connect_e:%llu, dr_buf_connect_x:%llu, dr_buf_open_e:%llu, "                \
  "dr_buf_open_x:%llu, dr_buf_dir_file_x:%llu, dr_buf_other_x:%llu, "                 \
  "dr_buf_close_exit:%llu, dr_buf_proc_exit:%llu, dr_pf:%llu, pr:%llu, cs:%llu"
// The counters after n_evt, as printk arguments for RING_COUNTERS_FMT.
#define RING_COUNTER_ARGS(info)                                                         \
  RING_LLU((info)->n_dr_buf), RING_LLU((info)->n_dr_buf_clone_fork_x),                  \
      RING_LLU((info)->n_dr_buf_execve_x), RING_LLU((info)->n_dr_buf_connect_e),        \
      RING_LLU((info)->n_dr_buf_connect_x), RING_LLU((info)->n_dr_buf_open_e),          \
      RING_LLU((info)->n_dr_buf_open_x), RING_LLU((info)->n_dr_buf_dir_file_x),         \
      RING_LLU((info)->n_dr_buf_other_x), RING_LLU((info)->n_dr_buf_close_exit),        \
      RING_LLU((info)->n_dr_buf_proc_exit), RING_LLU((info)->n_dr_pf),                  \
      RING_LLU((info)->n_pr), RING_LLU((info)->n_cs)
#define RING_LLU(field) ((unsigned long long)__atomic_load_n(&(field), __ATOMIC_RELAXED))

// Spill room past the end of the data area.
constexpr uint32_t RING_SPILL_BYTES = 2 * KERN_PAGE_SIZE;
