// The recorder: one occurrence into one consumer's ring for the current CPU.
//
// Steps, in order: admission (tracepoint and system-call selections, failed
// calls), pending drop markers and dropping mode, ring selection (hot-plug
// replacement), re-entry guard, space check, header, filler, parameter-count
// check, commit (spill copy, store-store barrier, head), statistics, release.
// Nothing written becomes visible before head moves in the commit step.
#include "main/capture.h"
#include "fillers/fillers.h"
#include "ppm_events/ppm_events.h"
#include "tables/event_table.h"
#include "tables/syscall_table.h"

namespace {

constexpr uint64_t NSEC_PER_SEC = 1000000000ull;

// Family drop counters, as indices from n_dr_buf_clone_fork_x onwards.
enum Family : uint8_t {
  FAM_NONE = 0xff,
  FAM_CLONE_FORK_X = 0,
  FAM_EXECVE_X,
  FAM_CONNECT_E,
  FAM_CONNECT_X,
  FAM_OPEN_E,
  FAM_OPEN_X,
  FAM_DIR_FILE_X,
  FAM_OTHER_X,
  FAM_CLOSE_EXIT,
  FAM_PROC_EXIT,
};

struct FamilyRow {
  uint8_t family;
  uint16_t codes[24];  // zero-terminated
};

// clang-format off
constexpr FamilyRow kFamilies[] = {
  {FAM_CLONE_FORK_X, {223, 225, 227, 335}},
  {FAM_EXECVE_X,     {293, 331}},
  {FAM_CONNECT_E,    {22}},
  {FAM_CONNECT_X,    {23}},
  {FAM_OPEN_E,       {2, 58, 306, 326}},
  {FAM_OPEN_X,       {3, 59, 307, 327, 337}},
  {FAM_DIR_FILE_X,   {175, 177, 179, 181, 257, 277, 279, 301, 303, 305, 309, 311, 313, 315,
                      317, 319, 379, 381, 383, 385, 387, 391}},
  {FAM_OTHER_X,      {169, 193, 195, 241, 275, 285, 295, 299, 353, 369, 453}},
  {FAM_CLOSE_EXIT,   {5}},
  {FAM_PROC_EXIT,    {186}},
};
// clang-format on

struct FamilyMap {
  uint8_t of[PPM_EVENT_MAX];
};

constexpr FamilyMap make_family_map() {
  FamilyMap m{};
  for (auto& f : m.of) f = FAM_NONE;
  for (const auto& row : kFamilies)
    for (uint16_t code : row.codes)
      if (code != 0) m.of[code] = row.family;
  return m;
}

constexpr FamilyMap kFamilyOf = make_family_map();
static_assert(kFamilyOf.of[5] == FAM_CLOSE_EXIT && kFamilyOf.of[391] == FAM_DIR_FILE_X);

// Counter updates. The recorder is the only writer of a ring's counters but
// the client reads them at any time: relaxed stores keep each word whole.
inline void bump(uint64_t& counter) { write_once(counter, read_once(counter) + 1); }

uint64_t* family_counter(RingInfo* info, uint8_t family) {
  return &info->n_dr_buf_clone_fork_x + family;
}

bool syscall_selected(const Consumer* consumer, int64_t id) {
  if (id < 0 || id >= int64_t(SYSCALL_TABLE_SIZE)) return false;
  uint64_t word = read_once(consumer->syscalls_mask[id / 64]);
  return (word >> (id % 64)) & 1;
}

int32_t signal_sender(int32_t sig, const kern_siginfo* info) {
  if (info == nullptr) return 0;
  if (sig == 9 || sig == 17 || (sig >= 32 && sig <= 64)) return kern_siginfo_pid(info);
  if (sig == 1 || sig == 2 || sig == 3 || sig == 15 || sig == 20)
    return kern_siginfo_code(info) <= 0 ? kern_siginfo_pid(info) : 0;
  return 0;
}

void write_drop_marker(Consumer* consumer, bool enter, uint64_t ts, uint32_t drop_flags) {
  ProbeData none{};
  int done = record_event_consumer(consumer, enter ? PPME_DROP_E : PPME_DROP_X,
                                   UF_DROPPING_KEEP, ts, &none, TP_NONE);
  uint32_t& pending = enter ? consumer->need_drop_enter : consumer->need_drop_exit;
  if (done == 1) {
    if (read_once(pending) == 1 && g_verbose && !(drop_flags & UF_QUIET))
      kern_printk_deferred(KERN_LEVEL_ERR,
                           enter ? "quorl: consumer:%p drop enter event delayed insert\n"
                                 : "quorl: consumer:%p drop exit event delayed insert\n",
                           consumer->owner_task);
    write_once(pending, 0u);
  } else {
    write_once(pending, 1u);
  }
}

void log_statistics(const Consumer* consumer, unsigned cpu, const RingInfo* info, uint32_t dim,
                    uint32_t free) {
  unsigned long use = (unsigned long)((uint64_t(dim) - 1 - free) * 100 / dim);
  kern_printk_deferred(KERN_LEVEL_INFO,
                       "quorl: consumer:%p CPU:%d, use:%lu%%, ev:%llu, " RING_COUNTERS_FMT "\n",
                       consumer->owner_task, (int)cpu, use, RING_LLU(info->n_evt),
                       RING_COUNTER_ARGS(info));
}

}  // namespace

int record_event_consumer(Consumer* consumer, uint32_t event_type, uint32_t drop_flags,
                          uint64_t ts, ProbeData* probe_data, uint32_t tp_id) {
  if (event_type >= PPM_EVENT_MAX) return 0;
  const bool is_marker = event_type == PPME_DROP_E || event_type == PPME_DROP_X;

  // 1. Admission.
  if (tp_id != TP_NONE && (tp_id >= 32 || !((read_once(consumer->tp_set) >> tp_id) & 1)))
    return 0;

  kern_regs* regs = nullptr;
  int32_t syscall_id = -1;
  uint64_t sc_args[6] = {};
  uint32_t mmsg_index = 0;
  if (probe_data->kind == PROBE_SYSCALL && !is_marker) {
    int64_t id = probe_data->syscall.id;
    regs = probe_data->syscall.regs;
    if (!probe_data->skip_mask_check && !syscall_selected(consumer, id)) return 0;
    if (tp_id == TP_SYS_EXIT && read_once(consumer->drop_failed) &&
        int64_t(kern_regs_return_value(regs)) < 0)
      return 0;
    syscall_id = int32_t(id);
    kern_syscall_get_arguments(regs, sc_args);
    if (probe_data->is_socketcall) {
      // Sub-call numbers outside the table have no argument block.
      int32_t sub = int32_t(sc_args[0]);
      if (sub < 0 || sub >= int32_t(sizeof(nas))) return 0;
      uint64_t block[6] = {};
      if (ppm_copy_from_user(block, sc_args[1], nas[sub]) != 0) return 0;
      for (int i = 0; i < 6; i++) sc_args[i] = block[i];
    }
    if (event_type == PPME_SOCKET_SENDMMSG_X || event_type == PPME_SOCKET_RECVMMSG_X)
      mmsg_index = uint32_t(probe_data->syscall.mmsg_index);
  }

  // 2. Pending markers and dropping mode.
  if (!is_marker) {
    if (read_once(consumer->need_drop_enter) == 1)
      write_drop_marker(consumer, true, ts, drop_flags);
    else if (read_once(consumer->need_drop_exit) == 1)
      write_drop_marker(consumer, false, ts, drop_flags);

    if (read_once(consumer->dropping_mode) != 0) {
      if ((event_type == PPME_SYSCALL_CLOSE_X || event_type == PPME_SOCKET_BIND_X) && regs &&
          int64_t(kern_regs_return_value(regs)) < 0)
        return 0;
      if (event_type == PPME_FCNTL_X && regs) {
        uint64_t cmd = sc_args[1];
        if (cmd != 0 && cmd != 2 && cmd != 1030) return 0;
      }
      if (!(drop_flags & UF_DROPPING_KEEP)) {
        if (drop_flags & UF_DROPPING_SKIP) return 0;
        // Each wall-clock second keeps its first sampling_interval ns.
        uint32_t interval = read_once(consumer->sampling_interval);
        bool kept = interval > 999999999u || interval > ts % NSEC_PER_SEC;
        if (!kept) {
          if (read_once(consumer->is_dropping) == 0) {
            write_once(consumer->is_dropping, 1u);
            write_drop_marker(consumer, true, ts, drop_flags);
          }
          return 0;
        }
        if (read_once(consumer->is_dropping) == 1) {
          write_once(consumer->is_dropping, 0u);
          write_drop_marker(consumer, false, ts, drop_flags);
        }
      }
    }
  }

  // 3. Ring selection.
  kern_preempt_disable();
  const unsigned cpu = kern_smp_processor_id();
  PerCpuRing* ring = consumer_ring(consumer, cpu);
  RingInfo* info = ring->info;
  if (info == nullptr) {
    // The CPU came online after the consumer was created.
    write_once(consumer->hotplug_cpu, int16_t(cpu));
    kern_preempt_enable();
    return 0;
  }

  const ProbeData* pd = probe_data;
  ProbeData hotplug;
  int16_t hotplug_cpu = read_once(consumer->hotplug_cpu);
  if (cpu == 0 && hotplug_cpu != -1) {
    // Private replacement: later consumers still get the occurrence itself.
    hotplug = ProbeData{};
    hotplug.kind = PROBE_SWITCH;
    hotplug.sched.prev = reinterpret_cast<kern_task*>(uintptr_t(int64_t(hotplug_cpu)));
    hotplug.sched.next = nullptr;
    pd = &hotplug;
    event_type = PPME_CPU_HOTPLUG_E;
    drop_flags = UF_DROPPING_KEEP;
  } else if (pd->kind == PROBE_SWITCH && pd->sched.prev != nullptr &&
             event_type != PPME_CPU_HOTPLUG_E) {
    // Counted before the guard, so a nested writer may race: atomic.
    __atomic_fetch_add(&info->n_cs, 1, __ATOMIC_RELAXED);
  }

  // 4. Re-entry guard (fully ordered).
  if (__atomic_fetch_add(&ring->preempt_count, 1, __ATOMIC_SEQ_CST) != 0) {
    __atomic_fetch_add(&info->n_pr, 1, __ATOMIC_RELAXED);
    __atomic_fetch_sub(&ring->preempt_count, 1, __ATOMIC_SEQ_CST);
    kern_preempt_enable();
    return 0;
  }

  // 5.
  bump(info->n_evt);

  // 6. Space.
  int result = 0;
  const uint32_t dim = uint32_t(consumer->buffer_bytes_dim);
  const uint32_t nparams = g_event_info[event_type].nparams;
  const uint32_t hdr_len = sizeof(EventHeader) + 2 * nparams;
  // A: pairs with the client's release of tail (D): bytes before tail are
  // no longer read once we see it.
  const uint32_t head = read_once(info->head);
  const uint32_t tail = __atomic_load_n(&info->tail, __ATOMIC_ACQUIRE);
  uint32_t free = 0;
  if (head >= dim || tail >= dim) {
    // Positions written by a misbehaving client: write nothing.
    bump(info->n_dr_buf);
    goto release;
  }
  free = head >= tail ? dim - 1 - (head - tail) : tail - head - 1;
  if (free < hdr_len) {
    bump(info->n_dr_buf);
    goto statistics;
  }

  {
    uint8_t* data = ring->buffer;
    uint32_t to_spill_end = dim + RING_SPILL_BYTES - 1 - head;
    uint32_t room = (free < to_spill_end ? free : to_spill_end) - sizeof(EventHeader);

    // 7. Header; len is written at commit.
    uint8_t* rec = data + head;
    kern_task* current = kern_current();
    int32_t tid = kern_task_pid(current);
    put_u64(rec + 0, ts);
    put_u16(rec + 20, uint16_t(event_type));
    put_u32(rec + 22, nparams);

    // 8. Filler arguments.
    EventArgs args{};
    args.consumer = consumer;
    args.param_area = rec + sizeof(EventHeader);
    args.nevents = ring->nevents;
    args.curarg = 0;
    args.nargs = nparams;
    args.data_offset = 2 * nparams;
    args.data_room = room - 2 * nparams;
    args.event_type = event_type;
    args.str_storage = ring->str_storage;
    args.apply_snaplen = false;
    args.syscall_id = -1;
    switch (pd->kind) {
      case PROBE_SYSCALL:
        args.regs = regs;
        args.syscall_id = syscall_id;
        for (int i = 0; i < 6; i++) args.args[i] = sc_args[i];
        args.mmsg_index = mmsg_index;
        break;
      case PROBE_SWITCH:
        args.sched_prev = reinterpret_cast<uintptr_t>(pd->sched.prev);
        args.sched_next = reinterpret_cast<uintptr_t>(pd->sched.next);
        break;
      case PROBE_SIGNAL:
        args.signo = pd->signal.sig;
        args.spid = signal_sender(pd->signal.sig, pd->signal.info);
        break;
      case PROBE_EXEC:
        args.exec_bprm = pd->exec.bprm;
        break;
      case PROBE_FORK:
        args.fork_child = pd->fork.child;
        tid = kern_task_pid(pd->fork.child);
        break;
      default:
        break;
    }
    args.dpid = kern_task_pid(current);
    put_u64(rec + 8, uint64_t(int64_t(tid)));

    // 9. Filler.
    int res;
    if (pd->kind == PROBE_EXEC) {
      res = f_sched_prog_exec(&args);
    } else if (pd->kind == PROBE_FORK) {
      res = f_sched_prog_fork(&args);
    } else if (FillerFn filler = g_ppm_events[event_type].filler) {
      res = filler(&args);
    } else {
      kern_printk_deferred(KERN_LEVEL_ERR,
                           "quorl: corrupted filler for event type %d: NULL callback\n",
                           (int)event_type);
      res = FILL_OK;
    }

    // 10. Outcome.
    if (pd->kind == PROBE_SYSCALL &&
        (event_type == PPME_SOCKET_SENDMMSG_X || event_type == PPME_SOCKET_RECVMMSG_X))
      probe_data->syscall.mmsg_count = args.mmsg_count;

    switch (res) {
      case FILL_OK:
        if (args.curarg != args.nargs) {
          kern_printk_deferred(KERN_LEVEL_ERR,
                               "quorl: corrupted filler for event type %d (added %u args, should "
                               "have added %u)\n",
                               (int)event_type, args.curarg, args.nargs);
          bump(info->n_dr_buf);
          goto statistics;
        }
        break;
      case FILL_BUFFER_FULL:
        bump(info->n_dr_buf);
        if (kFamilyOf.of[event_type] != FAM_NONE)
          bump(*family_counter(info, kFamilyOf.of[event_type]));
        goto statistics;
      case FILL_INVALID_USER_MEMORY:
        bump(info->n_dr_pf);
        goto statistics;
      case FILL_SKIP:
        goto statistics;
      default:
        bump(info->n_dr_buf);
        goto statistics;
    }

    // 11. Commit.
    uint32_t len = sizeof(EventHeader) + args.data_offset;
    put_u32(rec + 16, len);
    uint32_t next = head + len;
    if (next >= dim) {
      if (next > dim) __builtin_memcpy(data, data + dim, next - dim);
      next -= dim;
    }
    // B: every record byte, the spill copy included, is visible before the
    // new head; pairs with the client's acquire load of head (C).
    __atomic_store_n(&info->head, next, __ATOMIC_RELEASE);
    ring->nevents++;
    result = 1;
  }

statistics:
  // 12. About once a second per ring; also when the clock went back.
  if (!(drop_flags & UF_QUIET)) {
    if (ts - 1 - ring->last_print_time > NSEC_PER_SEC) {
      if (g_verbose) log_statistics(consumer, cpu, info, dim, free);
      ring->last_print_time = ts;
    }
  }

release:
  // 13.
  __atomic_fetch_sub(&ring->preempt_count, 1, __ATOMIC_SEQ_CST);
  kern_preempt_enable();
  return result;
}
