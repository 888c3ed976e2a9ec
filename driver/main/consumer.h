// Per-client state: the consumer registry and each consumer's per-CPU rings.
//
// The probes walk g_consumer_list under RCU without a lock; every change to
// the list or to a consumer's settings from the device side happens under
// g_consumer_mutex. Settings are single aligned words stored whole, so the
// capture path reads them without locks.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "kernel/kernel.h"
#include "main/ring.h"
#include "ppm_events/settings.h"

struct ListHead {
  ListHead* next;
  ListHead* prev;
};

struct PerCpuRing {
  bool initialized;  // memory allocated (CPU was online at creation)
  bool open;         // this CPU's device is open for the consumer
  RingInfo* info;    // one zeroed page, RingInfo at its start
  uint8_t* buffer;   // buffer_bytes_dim + RING_SPILL_BYTES
  uint64_t last_print_time;
  uint32_t nevents;
  uint32_t preempt_count;  // 1 while a writer or a reset holds the ring; atomic accesses only
  uint8_t* str_storage;    // one page of filler scratch
};

constexpr uint32_t SYSCALLS_MASK_WORDS = 8;  // 512 bits

struct Consumer {
  uint32_t id;  // bit in the per-tracepoint reference masks
  kern_task* owner_task;
  int16_t hotplug_cpu;  // -1 = none
  PerCpuRing* rings;    // per-CPU allocation
  CaptureSettings settings;  // what the encoder and fillers see
  uint32_t sampling_interval;
  uint32_t is_dropping;
  uint32_t dropping_mode;
  bool drop_failed;
  uint32_t need_drop_enter;
  uint32_t need_drop_exit;
  ListHead node;
  uint64_t buffer_bytes_dim;
  uint64_t syscalls_mask[SYSCALLS_MASK_WORDS];
  uint32_t tp_set;
};

inline PerCpuRing* consumer_ring(const Consumer* consumer, unsigned cpu) {
  return static_cast<PerCpuRing*>(kern_per_cpu_ptr(consumer->rings, cpu));
}

extern ListHead g_consumer_list;
extern kern_mutex* g_consumer_mutex;
// Module parameter "verbose".
extern bool g_verbose;

// RCU list primitives. Writers hold g_consumer_mutex; readers are inside an
// RCU read-side section.
inline void list_add_rcu(ListHead* node, ListHead* head) {
  ListHead* first = head->next;
  node->next = first;
  node->prev = head;
  // Publish a fully initialised node: pairs with the acquire load in
  // list_next_rcu.
  __atomic_store_n(&head->next, node, __ATOMIC_RELEASE);
  first->prev = node;
}

inline void list_del_rcu(ListHead* node) {
  node->next->prev = node->prev;
  // Readers already on the node still find their way on through node->next,
  // which stays intact until a grace period has passed.
  __atomic_store_n(&node->prev->next, node->next, __ATOMIC_RELEASE);
}

inline ListHead* list_next_rcu(const ListHead* node) {
  return __atomic_load_n(&node->next, __ATOMIC_ACQUIRE);
}

inline Consumer* consumer_of(ListHead* node) {
  return reinterpret_cast<Consumer*>(reinterpret_cast<char*>(node) -
                                     offsetof(Consumer, node));
}
