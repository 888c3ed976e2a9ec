// Entry points of the capture path: what a probe hands the recorder.
#pragma once

#include <stdint.h>

#include "main/consumer.h"
#include "main/ring.h"

// Names no tracepoint: the drop markers the recorder writes for itself.
constexpr uint32_t TP_NONE = TP_MAX;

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
  kern_task* current;  // the probe's current task when it had it, else null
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

// Records one occurrence into this consumer's ring for the current CPU.
// Returns 1 when a record was published, 0 otherwise. Never sleeps,
// allocates or locks.
int record_event_consumer(Consumer* consumer, uint32_t event_type, uint32_t drop_flags,
                          uint64_t ts, ProbeData* probe_data, uint32_t tp_id);
