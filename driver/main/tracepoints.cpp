// Probes are registered while at least one consumer wants their tracepoint.
//
// Invariants while g_consumer_mutex is not held: bit i of
// g_tracepoints_attached is set exactly when the probe of i is registered
// (for 4 and 5, which have no probe, when some consumer holds them), and
// g_tracepoints_refs[i] is non-zero only while bit i is set. These, and
// g_detach_unsynced, change only under g_consumer_mutex.
#include "main/tracepoints.h"

#include "main/consumer.h"

constinit const char* const kmod_prog_names[TP_MAX] = {
#define TP_NAME(id, nr, name, probed) name,
    PPM_TRACEPOINTS(TP_NAME)
#undef TP_NAME
};

constinit kern_tracepoint* g_tracepoints[TP_MAX] = {};

constinit uint32_t g_tracepoints_attached = 0;
constinit uint32_t g_tracepoints_refs[TP_MAX] = {};
constinit uint64_t* g_n_tracepoint_hit = nullptr;

namespace {

// A probe was unregistered and no grace period has been waited for since.
constinit bool g_detach_unsynced = false;

// By TracepointId: the probes of PPM_TRACEPOINTS_PROBED, null elsewhere.
void* probe_of(uint32_t id) {
  switch (id) {
    case TP_SYS_ENTER: return reinterpret_cast<void*>(&syscall_enter_probe);
    case TP_SYS_EXIT: return reinterpret_cast<void*>(&syscall_exit_probe);
    case TP_SCHED_PROCESS_EXIT: return reinterpret_cast<void*>(&syscall_procexit_probe);
    case TP_SCHED_SWITCH: return reinterpret_cast<void*>(&sched_switch_probe);
    case TP_SIGNAL_DELIVER: return reinterpret_cast<void*>(&signal_deliver_probe);
    case TP_SCHED_PROC_FORK: return reinterpret_cast<void*>(&sched_proc_fork_probe);
    case TP_SCHED_PROC_EXEC: return reinterpret_cast<void*>(&sched_proc_exec_probe);
    default: return nullptr;
  }
}

int register_probe(uint32_t id) {
  void* probe = probe_of(id);
  if (probe == nullptr) return 0;
  if (g_tracepoints[id] == nullptr) return -KERN_ENOENT;  // the kernel has no such tracepoint
  return kern_tracepoint_probe_register(g_tracepoints[id], probe, nullptr);
}

void unregister_probe(uint32_t id) {
  void* probe = probe_of(id);
  if (probe == nullptr || g_tracepoints[id] == nullptr) return;
  kern_tracepoint_probe_unregister(g_tracepoints[id], probe, nullptr);
  g_detach_unsynced = true;
}

}  // namespace

int set_consumer_tracepoints(Consumer* consumer, uint32_t requested) {
  if (g_verbose)
    kern_printk(KERN_LEVEL_INFO, "quorl: consumer %p | requested tp set: %d\n",
                consumer->owner_task, (int)requested);
  // Ids of live consumers stay below 32; anything else holds nothing.
  const uint32_t b = consumer->id < 32 ? 1u << consumer->id : 0;
  // Tracepoints below `done` were brought to the requested state.
  uint32_t done = 32;
  int res = 0;
  for (uint32_t i = 0; i < TP_MAX; i++) {
    const uint32_t m = 1u << i;
    const bool want = requested & m;
    const bool attached = g_tracepoints_attached & m;
    if (want == attached) {
      if (want)
        g_tracepoints_refs[i] |= b;
      else
        g_tracepoints_refs[i] &= ~b;
    } else if (want) {
      if (g_tracepoints_refs[i] != 0) {
        g_tracepoints_refs[i] |= b;
      } else {
        res = register_probe(i);
        if (res != 0) {
          kern_printk(KERN_LEVEL_ERR, "quorl: can't %s the %s tracepoint\n", "attach",
                      kmod_prog_names[i]);
          done = i;
          break;
        }
        g_tracepoints_attached ^= m;
        g_tracepoints_refs[i] ^= b;
      }
    } else {
      if (g_tracepoints_refs[i] == b) {
        unregister_probe(i);
        g_tracepoints_attached ^= m;
        g_tracepoints_refs[i] ^= b;
      } else {
        g_tracepoints_refs[i] &= ~b;
      }
    }
  }

  if (g_tracepoints_attached == 0) {
    // No probe runs past this point: the counters can restart. The wait is
    // under g_consumer_mutex, so it is paid only when some probe came off
    // since the last one (here or in an earlier call that left others on).
    if (g_detach_unsynced) {
      kern_tracepoint_synchronize_unregister();
      g_detach_unsynced = false;
    }
    if (g_n_tracepoint_hit)
      for (unsigned cpu = 0; cpu < kern_nr_cpu_ids(); cpu++)
        __atomic_store_n(static_cast<uint64_t*>(kern_per_cpu_ptr(g_n_tracepoint_hit, cpu)), 0,
                         __ATOMIC_RELAXED);
  }

  // Bits above the tracepoints are kept, never looked at.
  const uint32_t looked_at = done >= 32 ? (1u << TP_MAX) - 1 : (1u << done) - 1;
  write_once(consumer->tp_set, (consumer->tp_set & ~looked_at) | (requested & looked_at));
  if (g_verbose)
    kern_printk(KERN_LEVEL_INFO, "quorl: consumer %p | set tp set: %d\n", consumer->owner_task,
                (int)consumer->tp_set);
  return res;
}

uint64_t tracepoint_hits_total() {
  uint64_t total = 0;
  if (g_n_tracepoint_hit)
    for (unsigned cpu = 0; cpu < kern_nr_cpu_ids(); cpu++)
      total += __atomic_load_n(static_cast<uint64_t*>(kern_per_cpu_ptr(g_n_tracepoint_hit, cpu)),
                               __ATOMIC_RELAXED);
  return total;
}
