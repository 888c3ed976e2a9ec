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
// Ring protocol: every access to head and tail, by whom and with what
// ordering. The recorder is the only writer of head and the counters, the
// client the only writer of tail. This table is the one description; the
// boundary header and the client's reader point here.
//
//   label  side      access                                 ordering  pairs with
//   A      recorder  load tail (reserve)                    acquire   D
//   -      recorder  load head (reserve)                    plain     its own last store
//   B      recorder  store head (commit), after the record  release   C
//                    bytes and their spill copy
//   C      client    load head                              acquire   B
//   -      client    load tail (as it starts reading)       relaxed   its own last store
//   D      client    store tail, after its last read of     release   A
//                    the records before it
//   -      module    store head = tail = 0 (ring made,      plain     none: nobody reads
//                    before any writer or reader)                     or writes it yet
//
//   B pairs with C: a client that sees the new head sees every byte before it.
//   D pairs with A: the recorder overwrites bytes only after the client is
//   done reading them.
//
// The ring's re-entry counter (preempt_count) keeps a writer and a reset of
// the ring (reset_ring_guarded) apart:
//
//   F      recorder  take the counter (compare-exchange)    acquire   H
//   E      recorder  give it back, after its ring writes    release   G
//   G      reset     take the counter (compare-exchange)    acquire   E
//   H      reset     give it back, after the reset          release   F
//   -      recorder  n_pr += 1 when the take fails           relaxed   none: a count
//
// The client side is RingReader (client/lib/ring_reader.cpp).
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
