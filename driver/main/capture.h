// Entry points of the capture path.
#pragma once

#include <stdint.h>

#include "main/consumer.h"
#include "main/ring.h"

enum TracepointId : uint32_t {
  TP_SYS_ENTER = 0,
  TP_SYS_EXIT = 1,
  TP_SCHED_PROCESS_EXIT = 2,
  TP_SCHED_SWITCH = 3,
  TP_PAGE_FAULT_USER = 4,
  TP_PAGE_FAULT_KERNEL = 5,
  TP_SIGNAL_DELIVER = 6,
  TP_SCHED_PROC_FORK = 7,
  TP_SCHED_PROC_EXEC = 8,
  TP_MAX = 9,
  TP_NONE = 9,  // names no tracepoint: the drop markers
};

// Event codes the capture path produces by number.
enum : uint32_t {
  PPME_GENERIC_X = 1,
  PPME_SOCKET_SENDMMSG_X = 51,
  PPME_SOCKET_RECVMMSG_X = 55,
  PPME_DROP_E = 148,
  PPME_DROP_X = 149,
  PPME_FCNTL_X = 151,
  PPME_SCHEDSWITCH_6_E = 152,
  PPME_PROCEXIT_1_E = 186,
  PPME_SYSCALL_CLOSE_X = 5,
  PPME_SOCKET_BIND_X = 21,
  PPME_CLONE_20_X = 223,
  PPME_SIGNALDELIVER_E = 232,
  PPME_CPU_HOTPLUG_E = 244,
  PPME_EXECVE_19_X = 293,
};

// Records one occurrence into this consumer's ring for the current CPU.
// Returns 1 when a record was published, 0 otherwise. Never sleeps,
// allocates or locks.
int record_event_consumer(Consumer* consumer, uint32_t event_type, uint32_t drop_flags,
                          uint64_t ts, ProbeData* probe_data, uint32_t tp_id);
