// The control commands of the capture devices.
//
// Five commands need no consumer and take no lock (thread list, hit
// counters, the three versions); every other one runs under
// g_consumer_mutex on the consumer keyed by the file, looked up in one
// table (kCommands): the command, the request line it logs first when
// verbose, and its setter. Settings are stored whole, so the capture path
// reading them concurrently sees old or new; system-call bits change with
// atomic bit operations.
//
// Every user address is checked with kern_access_ok before its copy, and a
// failed check or copy answers EINVAL (never EFAULT).
#include "main/devices.h"
#include "main/tracepoints.h"

namespace {

constexpr uint64_t NSEC_PER_SEC = 1000000000ull;
constexpr uint64_t NSEC_PER_TICK = NSEC_PER_SEC / PPM_CLOCK_TICKS_PER_SEC;

bool copy_out(uint64_t uaddr, const void* src, size_t n) {
  return kern_access_ok(uaddr, n) && kern_copy_to_user(uaddr, src, n) == 0;
}

bool copy_in(void* dst, uint64_t uaddr, size_t n) {
  return kern_access_ok(uaddr, n) && kern_copy_from_user(dst, uaddr, n) == 0;
}

struct ProcWalk {
  ProcListEntry* entries;  // right behind the ProcList header
  uint64_t max;
  uint64_t count;
};

void add_thread(kern_task* task, void* priv) {
  auto* walk = static_cast<ProcWalk*>(priv);
  if (walk->count < walk->max) {
    uint64_t utime, stime;
    kern_task_cputime_adjusted(task, &utime, &stime);
    ProcListEntry& e = walk->entries[walk->count];
    e.pid = uint64_t(int64_t(kern_task_pid(task)));
    e.utime = utime / NSEC_PER_TICK;
    e.stime = stime / NSEC_PER_TICK;
  }
  walk->count++;
}

long get_proclist(uint64_t arg) {
  ProcList header;
  if (!copy_in(&header, arg, sizeof header)) return -KERN_EINVAL;
  const uint64_t max = header.max_entries;
  if (max > PPM_MAX_PROCLIST_ENTRIES) {
    if (g_verbose)
      kern_printk(KERN_LEVEL_INFO, "quorl: PPM_IOCTL_GET_PROCLIST: invalid max_entries %llu\n",
                  (unsigned long long)max);
    return -KERN_EINVAL;
  }
  if (g_verbose) kern_printk(KERN_LEVEL_INFO, "quorl: PPM_IOCTL_GET_PROCLIST, size=%d\n", (int)max);

  const size_t bytes = sizeof(ProcList) + sizeof(ProcListEntry) * max;
  auto* list = static_cast<ProcList*>(kern_vmalloc(bytes));
  if (list == nullptr) return -KERN_EINVAL;
  list->max_entries = max;
  ProcWalk walk{reinterpret_cast<ProcListEntry*>(list + 1), max, 0};
  kern_rcu_read_lock();
  kern_for_each_process_thread(add_thread, &walk);
  kern_rcu_read_unlock();
  list->n_entries = walk.count;

  long res;
  if (walk.count <= max) {
    res = copy_out(arg, list, sizeof(ProcList) + sizeof(ProcListEntry) * walk.count)
              ? 0
              : -KERN_EINVAL;
  } else {
    if (g_verbose)
      kern_printk(KERN_LEVEL_INFO,
                  "quorl: PPM_IOCTL_GET_PROCLIST: not enough space (%d avail, %d required)\n",
                  (int)max, (int)walk.count);
    // The header alone tells the caller how much room it needs.
    res = copy_out(arg, list, sizeof(ProcList)) ? -KERN_ENOSPC : -KERN_EINVAL;
  }
  kern_vfree(list);
  return res;
}

long get_tracepoint_hits(uint64_t arg) {
  const unsigned n = kern_nr_cpu_ids();
  for (unsigned cpu = 0; cpu < n; cpu++) {
    if (!kern_cpu_possible(cpu)) continue;
    uint64_t hits = 0;
    if (g_n_tracepoint_hit != nullptr)
      hits = __atomic_load_n(static_cast<uint64_t*>(kern_per_cpu_ptr(g_n_tracepoint_hit, cpu)),
                             __ATOMIC_RELAXED);
    // The first element fails for any address out of range, so the sum
    // below cannot wrap into user space.
    if (!copy_out(arg + 8ull * cpu, &hits, sizeof hits)) return -KERN_EINVAL;
  }
  return 0;
}

long pid_in_own_ns(uint32_t tid, int type) {
  long res;
  kern_rcu_read_lock();
  kern_pid* pid = kern_find_pid_init_ns(int32_t(tid));
  kern_task* task = pid ? kern_pid_task(pid, KERN_PIDTYPE_PID) : nullptr;
  if (task == nullptr)
    res = -KERN_EINVAL;
  else
    res = kern_task_pid_nr_ns(task, type, kern_ns_of_pid(pid));
  kern_rcu_read_unlock();
  return res;
}

bool valid_ratio(uint32_t ratio) {
  return ratio != 0 && ratio <= PPM_SAMPLING_RATIO_MAX && (ratio & (ratio - 1)) == 0;
}

// ---- The consumer's commands: each gets the low 32 bits of the argument ----

long disable_dropping_mode(Consumer* c, uint32_t) {
  write_once(c->settings.sampling_ratio, 1u);
  write_once(c->sampling_interval, uint32_t(NSEC_PER_SEC));
  write_once(c->dropping_mode, 0u);
  return 0;
}

long enable_dropping_mode(Consumer* c, uint32_t ratio) {
  // Checked before anything changes: a refused ratio leaves the consumer
  // as it was.
  if (!valid_ratio(ratio)) {
    ppm_printk_ratelimited(KERN_LEVEL_ERR, "quorl: invalid sampling ratio %u\n", ratio);
    return -KERN_EINVAL;
  }
  write_once(c->dropping_mode, 1u);
  write_once(c->settings.sampling_ratio, ratio);
  write_once(c->sampling_interval, uint32_t(NSEC_PER_SEC / ratio));
  if (g_verbose) kern_printk(KERN_LEVEL_INFO, "quorl: new sampling ratio: %d\n", (int)ratio);
  return 0;
}

long set_snaplen(Consumer* c, uint32_t n) {
  if (n > PPM_SNAPLEN_MAX) {
    ppm_printk_ratelimited(KERN_LEVEL_ERR, "quorl: invalid snaplen %u\n", n);
    return -KERN_EINVAL;
  }
  write_once(c->settings.snaplen, n);
  if (g_verbose) kern_printk(KERN_LEVEL_INFO, "quorl: new snaplen: %d\n", (int)n);
  return 0;
}

template <bool on>
long set_lookahead(Consumer* c, uint32_t) {
  write_once(c->settings.lookahead_snaplen, on);
  return 0;
}

template <int type>
long ns_pid(Consumer*, uint32_t tid) {
  return pid_in_own_ns(tid, type);
}

long caller_tid(Consumer*, uint32_t) { return kern_task_pid(kern_current()); }
long caller_pid(Consumer*, uint32_t) { return kern_task_tgid(kern_current()); }

long set_port_range(Consumer* c, uint32_t range) {
  // Start and end in one store: the capture path never sees a pair that
  // was not set (start in the low half, little-endian).
  write_port_range(&c->settings, range);
  kern_printk(KERN_LEVEL_INFO, "quorl: new fullcapture_port_range_start: %d\n",
              (int)read_once(c->settings.fullcapture_port_range_start));
  kern_printk(KERN_LEVEL_INFO, "quorl: new fullcapture_port_range_end: %d\n",
              (int)read_once(c->settings.fullcapture_port_range_end));
  return 0;
}

long set_statsd_port(Consumer* c, uint32_t port) {
  write_once(c->settings.statsd_port, uint16_t(port));
  kern_printk(KERN_LEVEL_INFO, "quorl: new statsd_port: %d\n",
              (int)read_once(c->settings.statsd_port));
  return 0;
}

template <bool on>
long select_syscall(Consumer* c, uint32_t nr) {
  if (nr > PPM_SYSCALL_NR_MAX) {
    ppm_printk_ratelimited(KERN_LEVEL_ERR, "quorl: invalid syscall %u\n", nr);
    return -KERN_EINVAL;
  }
  // The capture path reads the mask concurrently: atomic bit operations.
  const uint64_t bit = 1ull << (nr % 64);
  if (on)
    __atomic_fetch_or(&c->syscalls_mask[nr / 64], bit, __ATOMIC_RELAXED);
  else
    __atomic_fetch_and(&c->syscalls_mask[nr / 64], ~bit, __ATOMIC_RELAXED);
  return 0;
}

template <bool on>
long select_tracepoint(Consumer* c, uint32_t id) {
  if (id >= TP_MAX) {
    ppm_printk_ratelimited(KERN_LEVEL_ERR, "quorl: invalid tp %u\n", id);
    return -KERN_EINVAL;
  }
  const uint32_t set = read_once(c->tp_set);
  // A probe that could not be registered is an error, and tp_set does not
  // claim its tracepoint.
  return set_consumer_tracepoints(c, on ? set | (1u << id) : set & ~(1u << id));
}

template <bool on>
long set_drop_failed(Consumer* c, uint32_t) {
  write_once(c->drop_failed, on);
  return 0;
}

// A command of one consumer: the line it logs first when verbose (with the
// consumer's key, after the argument when with_arg), then what it does.
struct Command {
  uint32_t cmd;
  const char* request;
  bool with_arg;
  long (*run)(Consumer* c, uint32_t arg);
};

// clang-format off
constexpr Command kCommands[] = {
  {PPM_IOCTL_DISABLE_DROPPING_MODE,      "quorl: PPM_IOCTL_DISABLE_DROPPING_MODE, consumer %p\n",      false, disable_dropping_mode},
  {PPM_IOCTL_ENABLE_DROPPING_MODE,       "quorl: PPM_IOCTL_ENABLE_DROPPING_MODE, consumer %p\n",       false, enable_dropping_mode},
  {PPM_IOCTL_SET_SNAPLEN,                "quorl: PPM_IOCTL_SET_SNAPLEN, consumer %p\n",                false, set_snaplen},
  {PPM_IOCTL_DISABLE_LOOKAHEAD_SNAPLEN,  nullptr,                                                      false, set_lookahead<false>},
  {PPM_IOCTL_ENABLE_LOOKAHEAD_SNAPLEN,   nullptr,                                                      false, set_lookahead<true>},
  {PPM_IOCTL_GET_NS_TID,                 nullptr,                                                      false, ns_pid<KERN_PIDTYPE_PID>},
  {PPM_IOCTL_GET_NS_PID,                 nullptr,                                                      false, ns_pid<KERN_PIDTYPE_TGID>},
  {PPM_IOCTL_GET_CALLER_TID,             nullptr,                                                      false, caller_tid},
  {PPM_IOCTL_GET_CALLER_PID,             nullptr,                                                      false, caller_pid},
  {PPM_IOCTL_SET_FULLCAPTURE_PORT_RANGE, "quorl: PPM_IOCTL_SET_FULLCAPTURE_PORT_RANGE, consumer %p\n", false, set_port_range},
  {PPM_IOCTL_SET_STATSD_PORT,            nullptr,                                                      false, set_statsd_port},
  {PPM_IOCTL_ENABLE_SYSCALL,             "quorl: PPM_IOCTL_ENABLE_SYSCALL (%u), consumer %p\n",        true,  select_syscall<true>},
  {PPM_IOCTL_DISABLE_SYSCALL,            "quorl: PPM_IOCTL_DISABLE_SYSCALL (%u), consumer %p\n",       true,  select_syscall<false>},
  {PPM_IOCTL_ENABLE_TP,                  nullptr,                                                      false, select_tracepoint<true>},
  {PPM_IOCTL_DISABLE_TP,                 nullptr,                                                      false, select_tracepoint<false>},
  {PPM_IOCTL_ENABLE_DROP_FAILED,         nullptr,                                                      false, set_drop_failed<true>},
  {PPM_IOCTL_DISABLE_DROP_FAILED,        nullptr,                                                      false, set_drop_failed<false>},
};
// clang-format on
static_assert(sizeof(kCommands) / sizeof(kCommands[0]) == 17);

long consumer_command(Consumer* c, unsigned int cmd, unsigned long arg) {
  for (const Command& command : kCommands) {
    if (command.cmd != cmd) continue;
    const uint32_t n = uint32_t(arg);
    if (g_verbose && command.request != nullptr) {
      if (command.with_arg)
        kern_printk(KERN_LEVEL_INFO, command.request, n, c->owner_task);
      else
        kern_printk(KERN_LEVEL_INFO, command.request, c->owner_task);
    }
    return command.run(c, n);
  }
  return -KERN_ENOTTY;
}

}  // namespace

long ppm_ioctl(kern_file* filp, unsigned int cmd, unsigned long arg) {
  switch (cmd) {
    case PPM_IOCTL_GET_PROCLIST:
      return get_proclist(arg);
    case PPM_IOCTL_GET_TRACEPOINT_HITS:
      return get_tracepoint_hits(arg);
    case PPM_IOCTL_GET_VERSION_STRING:
      return copy_out(arg, PPM_DRIVER_VERSION, sizeof(PPM_DRIVER_VERSION)) ? 0 : -KERN_EINVAL;
    case PPM_IOCTL_GET_API_VERSION: {
      const uint64_t v = PPM_API_CURRENT_VERSION;
      return copy_out(arg, &v, sizeof v) ? 0 : -KERN_EINVAL;
    }
    case PPM_IOCTL_GET_SCHEMA_VERSION: {
      const uint64_t v = PPM_SCHEMA_CURRENT_VERSION;
      return copy_out(arg, &v, sizeof v) ? 0 : -KERN_EINVAL;
    }
    default:
      break;
  }
  auto* key = static_cast<kern_task*>(kern_file_private_data(filp));
  long res;
  kern_mutex_lock(g_consumer_mutex);
  Consumer* c = ppm_find_consumer(key);
  if (c == nullptr) {
    ppm_printk_ratelimited(KERN_LEVEL_ERR, "quorl: ioctl: unknown consumer %p\n", key);
    res = -KERN_EBUSY;
  } else {
    res = consumer_command(c, cmd, arg);
  }
  kern_mutex_unlock(g_consumer_mutex);
  return res;
}
