// Consumers and their per-CPU rings: open, release, creation and removal.
//
// A consumer enters g_consumer_list only complete, rings and all, and
// leaves it through an RCU-safe unlink followed by a grace period before
// anything of it is freed: the probes walk the list without the mutex.
//
// Reopening a ring while its consumer captures on other CPUs races with
// that ring's writer. The reset therefore takes the writer's own re-entry
// guard (preempt_count) first: a writer that meets it drops its event and
// counts it, and no writer is inside while head, tail and counters change.
#include "main/devices.h"
#include "main/tracepoints.h"

namespace {

constexpr uint64_t kPage = KERN_PAGE_SIZE;

void log_ring_statistics(const Consumer* c, unsigned cpu, const RingInfo* info) {
  kern_printk(KERN_LEVEL_INFO, "quorl: closing ring %d, consumer:%p evt:%llu, " RING_COUNTERS_FMT "\n",
              (int)cpu, c->owner_task, RING_LLU(info->n_evt), RING_COUNTER_ARGS(info));
}

// The settings every successful open restores. The capture path reads
// them concurrently: whole-word stores.
void reset_settings(Consumer* c) {
  write_once(c->settings.snaplen, uint32_t(PPM_DEFAULT_SNAPLEN));
  write_once(c->settings.sampling_ratio, 1u);
  write_once(c->settings.lookahead_snaplen, false);
  write_once(c->sampling_interval, 0u);
  write_once(c->is_dropping, 0u);
  write_once(c->dropping_mode, 0u);
  write_once(c->drop_failed, false);
  write_once(c->need_drop_enter, 0u);
  write_once(c->need_drop_exit, 0u);
  write_once(c->settings.fullcapture_port_range_start, uint16_t(0));
  write_once(c->settings.fullcapture_port_range_end, uint16_t(0));
  write_once(c->settings.statsd_port, uint16_t(PPM_DEFAULT_STATSD_PORT));
  for (uint64_t& w : c->syscalls_mask) write_once(w, uint64_t(0));
}

// Allocates one online CPU's ring memory. False on failure, with what was
// allocated left in the ring for free_ring_buffer.
bool init_ring(PerCpuRing* ring, uint64_t dim) {
  ring->str_storage = static_cast<uint8_t*>(kern_get_free_pages(0));
  if (ring->str_storage == nullptr) {
    kern_printk(KERN_LEVEL_ERR, "quorl: Error allocating the string storage\n");
    return false;
  }
  ring->buffer = static_cast<uint8_t*>(kern_vmalloc(dim + RING_SPILL_BYTES));
  if (ring->buffer == nullptr) {
    kern_printk(KERN_LEVEL_ERR, "quorl: Error allocating ring memory\n");
    return false;
  }
  __builtin_memset(ring->buffer, 0, dim + RING_SPILL_BYTES);
  ring->info = static_cast<RingInfo*>(kern_vmalloc(kPage));
  if (ring->info == nullptr) {
    kern_printk(KERN_LEVEL_ERR, "quorl: Error allocating ring memory\n");
    return false;
  }
  __builtin_memset(ring->info, 0, kPage);
  reset_ring_buffer(ring);
  __atomic_store_n(&ring->preempt_count, 0u, __ATOMIC_RELAXED);
  kern_printk(KERN_LEVEL_INFO, "quorl: CPU buffer initialized, size=%lu\n", (unsigned long)dim);
  ring->initialized = true;
  return true;
}

// The lowest id that no consumer in the list uses, and how many there are.
uint32_t free_id(uint32_t* count) {
  uint32_t used = 0, n = 0;
  kern_rcu_read_lock();
  for (ListHead* p = list_next_rcu(&g_consumer_list); p != &g_consumer_list; p = list_next_rcu(p)) {
    uint32_t id = consumer_of(p)->id;
    if (id < 32) used |= 1u << id;
    n++;
  }
  kern_rcu_read_unlock();
  *count = n;
  uint32_t id = 0;
  while (id < 32 && (used >> id) & 1) id++;
  return id;
}

// A new consumer with rings for every CPU online now, not yet listed; null
// (after logging) when memory runs out.
Consumer* create_consumer(kern_task* owner, uint32_t id) {
  auto* c = static_cast<Consumer*>(kern_vmalloc(sizeof(Consumer)));
  if (c == nullptr) {
    kern_printk(KERN_LEVEL_ERR, "quorl: can't allocate consumer\n");
    return nullptr;
  }
  __builtin_memset(c, 0, sizeof(Consumer));
  c->hotplug_cpu = -1;
  c->id = id;
  c->owner_task = owner;
  c->buffer_bytes_dim = read_once(g_buffer_bytes_dim);
  c->tp_set = 0;
  c->rings = static_cast<PerCpuRing*>(kern_alloc_percpu(sizeof(PerCpuRing), alignof(PerCpuRing)));
  if (c->rings == nullptr) {
    kern_printk(KERN_LEVEL_ERR, "quorl: can't allocate the ring buffer array\n");
    kern_vfree(c);
    return nullptr;
  }
  // The key must stay unique while the consumer lives: a task that reused
  // the owner's memory would otherwise join this consumer.
  kern_get_task_struct(owner);
  const unsigned n = kern_nr_cpu_ids();
  for (unsigned cpu = 0; cpu < n; cpu++) {
    PerCpuRing* ring = consumer_ring(c, cpu);
    ring->initialized = false;
    ring->info = nullptr;
    ring->buffer = nullptr;
    ring->str_storage = nullptr;
  }
  for (unsigned cpu = 0; cpu < n; cpu++) {
    if (!kern_cpu_online(cpu)) continue;
    kern_printk(KERN_LEVEL_INFO, "quorl: initializing ring buffer for CPU %u\n", cpu);
    PerCpuRing* ring = consumer_ring(c, cpu);
    if (!init_ring(ring, c->buffer_bytes_dim)) {
      free_ring_buffer(ring);
      kern_printk(KERN_LEVEL_ERR, "quorl: can't initialize the ring buffer for CPU %u\n", cpu);
      check_remove_consumer(c, false);
      return nullptr;
    }
  }
  return c;
}

// Resets a ring that writers may be using, holding them off meanwhile.
void reset_ring_guarded(PerCpuRing* ring) {
  uint32_t free = 0;
  // G: the last writer's ring writes are seen before ours; pairs with its
  // releasing give-back (E) in the recorder's RingGuard.
  while (!__atomic_compare_exchange_n(&ring->preempt_count, &free, 1u, false, __ATOMIC_ACQUIRE,
                                      __ATOMIC_RELAXED)) {
    free = 0;
    kern_cpu_relax();
  }
  reset_ring_buffer(ring);
  // H: the reset is seen by the next writer to take the counter; pairs
  // with its acquiring take (F) in the recorder's RingGuard.
  __atomic_store_n(&ring->preempt_count, 0u, __ATOMIC_RELEASE);
}

int open_locked(kern_task* key, unsigned cpu) {
  Consumer* c = ppm_find_consumer(key);
  bool created = false;
  if (c != nullptr) {
    if (g_verbose) kern_printk(KERN_LEVEL_INFO, "quorl: found already existent consumer %p\n", key);
  } else {
    uint32_t count;
    uint32_t id = free_id(&count);
    if (count >= read_once(max_consumers) || id >= PPM_MAX_CONSUMERS_LIMIT) {
      ppm_printk_ratelimited(KERN_LEVEL_ERR, "quorl: maximum number of consumers reached\n");
      return -KERN_EBUSY;
    }
    kern_printk(KERN_LEVEL_INFO, "quorl: adding new consumer %p\n", key);
    c = create_consumer(key, id);
    if (c == nullptr) return -KERN_ENOMEM;
    // Publishes the complete consumer (release store inside).
    list_add_rcu(&c->node, &g_consumer_list);
    created = true;
  }

  PerCpuRing* ring = ppm_ring_of(c, cpu);
  if (ring == nullptr || !ring->initialized || ring->buffer == nullptr) {
    // A consumer without an open ring would never be freed.
    if (created) check_remove_consumer(c, true);
    return -KERN_ENODEV;
  }
  if (ring->open) {
    ppm_printk_ratelimited(
        KERN_LEVEL_ERR,
        "quorl: invalid operation: attempting to open device %d multiple times for "
        "consumer %p\n",
        (int)cpu, key);
    return -KERN_EBUSY;
  }
  if (g_verbose) kern_printk(KERN_LEVEL_INFO, "quorl: opening ring %d, consumer %p\n", (int)cpu, key);
  reset_settings(c);
  reset_ring_guarded(ring);
  ring->open = true;
  return 0;
}

}  // namespace

Consumer* ppm_find_consumer(const kern_task* owner) {
  Consumer* found = nullptr;
  kern_rcu_read_lock();
  for (ListHead* p = list_next_rcu(&g_consumer_list); p != &g_consumer_list; p = list_next_rcu(p)) {
    Consumer* c = consumer_of(p);
    if (c->owner_task == owner) {
      found = c;
      break;
    }
  }
  kern_rcu_read_unlock();
  // Still safe to use: it cannot be freed while the caller holds the mutex.
  return found;
}

PerCpuRing* ppm_ring_of(const Consumer* consumer, unsigned int cpu) {
  if (cpu >= kern_nr_cpu_ids() || !kern_cpu_possible(cpu)) return nullptr;
  return consumer_ring(consumer, cpu);
}

void reset_ring_buffer(PerCpuRing* ring) {
  ring->open = false;
  RingInfo* info = ring->info;
  write_once(info->head, 0u);
  write_once(info->tail, 0u);
  ring->nevents = 0;
  for (uint64_t* counter = &info->n_evt; counter <= &info->n_cs; counter++)
    write_once(*counter, uint64_t(0));
  ring->last_print_time = kern_ktime_get_real_ns();
}

void free_ring_buffer(PerCpuRing* ring) {
  if (ring->info != nullptr) {
    kern_vfree(ring->info);
    ring->info = nullptr;
  }
  if (ring->buffer != nullptr) {
    kern_vfree(ring->buffer);
    ring->buffer = nullptr;
  }
  if (ring->str_storage != nullptr) {
    kern_free_pages(ring->str_storage, 0);
    ring->str_storage = nullptr;
  }
}

void check_remove_consumer(Consumer* consumer, bool remove_from_list) {
  const unsigned n = kern_nr_cpu_ids();
  for (unsigned cpu = 0; cpu < n; cpu++)
    if (consumer_ring(consumer, cpu)->open) return;

  kern_printk(KERN_LEVEL_INFO, "quorl: deallocating consumer %p\n", consumer->owner_task);
  set_consumer_tracepoints(consumer, 0);
  if (remove_from_list) {
    list_del_rcu(&consumer->node);
    // No probe may still be walking over the consumer once this returns.
    kern_synchronize_rcu();
  }
  for (unsigned cpu = 0; cpu < n; cpu++) free_ring_buffer(consumer_ring(consumer, cpu));
  kern_free_percpu(consumer->rings);
  kern_put_task_struct(consumer->owner_task);
  kern_vfree(consumer);
}

int ppm_open(kern_inode* inode, kern_file* filp) {
  // The node's mode alone would hand every process's I/O, arguments and
  // environment to whoever a relaxed rule or a container lets reach it:
  // system-wide tracing asks for the kernel's own privilege, and lockdown
  // of confidentiality refuses it as it refuses tracefs.
  if (!kern_perfmon_capable()) {
    ppm_printk_ratelimited(
        KERN_LEVEL_ERR,
        "quorl: open refused for pid %d: CAP_PERFMON or CAP_SYS_ADMIN in the initial user "
        "namespace is needed\n",
        (int)kern_task_tgid(kern_current()));
    return -KERN_EPERM;
  }
  if (kern_tracing_locked_down()) {
    ppm_printk_ratelimited(KERN_LEVEL_ERR,
                           "quorl: open refused for pid %d: the kernel is locked down\n",
                           (int)kern_task_tgid(kern_current()));
    return -KERN_EPERM;
  }
  kern_task* key = kern_current();
  kern_file_set_private_data(filp, key);
  const unsigned cpu = kern_iminor(inode);
  kern_mutex_lock(g_consumer_mutex);
  int res = open_locked(key, cpu);
  kern_mutex_unlock(g_consumer_mutex);
  return res;
}

int ppm_release(kern_inode* inode, kern_file* filp) {
  auto* key = static_cast<kern_task*>(kern_file_private_data(filp));
  const unsigned cpu = kern_iminor(inode);
  int res = 0;
  kern_mutex_lock(g_consumer_mutex);
  Consumer* c = ppm_find_consumer(key);
  PerCpuRing* ring = c ? ppm_ring_of(c, cpu) : nullptr;
  if (c == nullptr) {
    ppm_printk_ratelimited(KERN_LEVEL_ERR, "quorl: release: unknown consumer %p\n", key);
    res = -KERN_EBUSY;
  } else if (ring == nullptr || !ring->open) {
    ppm_printk_ratelimited(KERN_LEVEL_ERR,
                           "quorl: attempting to close unopened device %d for consumer %p\n",
                           (int)cpu, key);
    res = -KERN_EBUSY;
  } else {
    if (g_verbose) log_ring_statistics(c, cpu, ring->info);
    ring->open = false;
    check_remove_consumer(c, true);
  }
  kern_mutex_unlock(g_consumer_mutex);
  return res;
}
