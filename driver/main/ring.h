// Shared ring layout and record format, and what a probe hands the recorder.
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

struct RingInfo {
  uint32_t head;
  uint32_t tail;
  uint64_t n_evt;
  uint64_t n_dr_buf;
  uint64_t n_dr_buf_clone_fork_x;
  uint64_t n_dr_buf_execve_x;
  uint64_t n_dr_buf_connect_e;
  uint64_t n_dr_buf_connect_x;
  uint64_t n_dr_buf_open_e;
  uint64_t n_dr_buf_open_x;
  uint64_t n_dr_buf_dir_file_x;
  uint64_t n_dr_buf_other_x;
  uint64_t n_dr_buf_close_exit;
  uint64_t n_dr_buf_proc_exit;
  uint64_t n_dr_pf;
  uint64_t n_pr;
  uint64_t n_cs;
};

static_assert(sizeof(RingInfo) == 128);
static_assert(offsetof(RingInfo, head) == 0);
static_assert(offsetof(RingInfo, tail) == 4);
static_assert(offsetof(RingInfo, n_evt) == 8);
static_assert(offsetof(RingInfo, n_dr_buf) == 16);
static_assert(offsetof(RingInfo, n_dr_buf_clone_fork_x) == 24);
static_assert(offsetof(RingInfo, n_dr_buf_execve_x) == 32);
static_assert(offsetof(RingInfo, n_dr_buf_connect_e) == 40);
static_assert(offsetof(RingInfo, n_dr_buf_connect_x) == 48);
static_assert(offsetof(RingInfo, n_dr_buf_open_e) == 56);
static_assert(offsetof(RingInfo, n_dr_buf_open_x) == 64);
static_assert(offsetof(RingInfo, n_dr_buf_dir_file_x) == 72);
static_assert(offsetof(RingInfo, n_dr_buf_other_x) == 80);
static_assert(offsetof(RingInfo, n_dr_buf_close_exit) == 88);
static_assert(offsetof(RingInfo, n_dr_buf_proc_exit) == 96);
static_assert(offsetof(RingInfo, n_dr_pf) == 104);
static_assert(offsetof(RingInfo, n_pr) == 112);
static_assert(offsetof(RingInfo, n_cs) == 120);

struct __attribute__((packed)) EventHeader {
  uint64_t ts;       // wall-clock ns since the epoch
  uint64_t tid;      // thread id, sign-extended from 32 bits
  uint32_t len;      // whole record, header included
  uint16_t type;     // event code
  uint32_t nparams;  // followed by nparams u16 lengths, then the values
};

static_assert(sizeof(EventHeader) == 26);
static_assert(offsetof(EventHeader, ts) == 0);
static_assert(offsetof(EventHeader, tid) == 8);
static_assert(offsetof(EventHeader, len) == 16);
static_assert(offsetof(EventHeader, type) == 20);
static_assert(offsetof(EventHeader, nparams) == 22);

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

enum ProbeKind : uint32_t {
  PROBE_NONE = 0,
  PROBE_SYSCALL = 1,
  PROBE_SWITCH = 2,
  PROBE_SIGNAL = 3,
  PROBE_FAULT = 4,
  PROBE_EXEC = 5,
  PROBE_FORK = 6,
};

// Filled by a probe (zeroed first) and handed to every consumer's recorder.
struct ProbeData {
  uint32_t kind;  // ProbeKind
  bool is_socketcall;
  bool skip_mask_check;
  union {
    struct {
      kern_regs* regs;
      int64_t id;
      uint64_t mmsg_index;
      uint64_t mmsg_count;  // written back by the recorder
    } syscall;
    struct {
      kern_task* prev;  // the CPU number in the hot-plug replacement
      kern_task* next;
    } sched;
    struct {
      int32_t sig;
      kern_siginfo* info;
      void* sigaction;
    } signal;
    struct {
      kern_bprm* bprm;
    } exec;
    struct {
      kern_task* child;
    } fork;
    uint64_t words[4];
  };
};

// Byte size of each multiplexed socket call's argument block, by sub-call.
constexpr uint8_t nas[21] = {0,  24, 24, 24, 16, 24, 24, 24, 32, 32, 32,
                             48, 48, 16, 40, 40, 24, 24, 32, 40, 32};
