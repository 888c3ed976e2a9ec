// The recorder: one occurrence into one consumer's ring for the current CPU,
// as a sequence of steps, each a function below:
//
//   admit     the tracepoint and system-call selections and failed calls,
//             then the pending drop markers and dropping mode
//   guard     preemption off and the ring's re-entry counter held (RingGuard,
//             released on every way out); the hot-plug replacement and the
//             context-switch count come between the two
//   reserve   the free space between head and tail for the header
//   fill      EventArgs and the event's filler, whose parameter count is
//             checked
//   commit    the header in one copy, the spill copy, then head moves
//             (release)
//   account   the drop counter of the outcome, and about once a second the
//             statistics line
//
// Nothing written becomes visible before head moves in commit.
#include "fillers/fillers.h"
#include "main/capture.h"
#include "ppm_events/ppm_events.h"
#include "tables/event_table.h"
#include "tables/syscall_table.h"

namespace {

constexpr uint64_t NSEC_PER_SEC = 1000000000ull;

// Byte size of each multiplexed socket call's argument block, by sub-call.
constexpr uint8_t nas[21] = {0,  24, 24, 24, 16, 24, 24, 24, 32, 32, 32,
                             48, 48, 16, 40, 40, 24, 24, 32, 40, 32};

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
  {FAM_CLONE_FORK_X, {PPME_CLONE_X, PPME_FORK_X, PPME_VFORK_X, PPME_CLONE3_X}},
  {FAM_EXECVE_X,     {PPME_EXECVE_X, PPME_EXECVEAT_X}},
  {FAM_CONNECT_E,    {PPME_CONNECT_E}},
  {FAM_CONNECT_X,    {PPME_CONNECT_X}},
  {FAM_OPEN_E,       {PPME_OPEN_E, PPME_CREAT_E, PPME_OPENAT_E, PPME_OPENAT2_E}},
  {FAM_OPEN_X,       {PPME_OPEN_X, PPME_CREAT_X, PPME_OPENAT_X, PPME_OPENAT2_X,
                      PPME_OPEN_BY_HANDLE_AT_X}},
  {FAM_DIR_FILE_X,   {PPME_RENAME_X, PPME_RENAMEAT_X, PPME_SYMLINK_X, PPME_SYMLINKAT_X,
                      PPME_MOUNT_X, PPME_MKDIR_X, PPME_RMDIR_X, PPME_UNLINK_X, PPME_UNLINKAT_X,
                      PPME_MKDIRAT_X, PPME_LINK_X, PPME_LINKAT_X, PPME_FCHMODAT_X, PPME_CHMOD_X,
                      PPME_FCHMOD_X, PPME_RENAMEAT2_X, PPME_CHOWN_X, PPME_LCHOWN_X,
                      PPME_FCHOWN_X, PPME_FCHOWNAT_X, PPME_UMOUNT_X, PPME_UMOUNT2_X}},
  {FAM_OTHER_X,      {PPME_PTRACE_X, PPME_SETRESUID_X, PPME_SETRESGID_X, PPME_SETNS_X,
                      PPME_SETSID_X, PPME_UNSHARE_X, PPME_SETPGID_X, PPME_SECCOMP_X,
                      PPME_CAPSET_X, PPME_BPF_X, PPME_KEYCTL_X}},
  {FAM_CLOSE_EXIT,   {PPME_CLOSE_X}},
  {FAM_PROC_EXIT,    {PPME_PROCEXIT_E}},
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
static_assert(kFamilyOf.of[PPME_CLOSE_X] == FAM_CLOSE_EXIT &&
              kFamilyOf.of[PPME_UMOUNT2_X] == FAM_DIR_FILE_X);

// Counter updates. The recorder is the only writer of a ring's counters but
// the client reads them at any time: relaxed stores keep each word whole.
inline void bump(uint64_t& counter) { write_once(counter, read_once(counter) + 1); }

uint64_t* family_counter(RingInfo* info, uint8_t family) {
  return &info->n_dr_buf_clone_fork_x + family;
}

// The occurrence as this consumer records it; the hot-plug replacement may
// change it. What admit learns of a system call (registers, number,
// arguments, message index) goes straight into the filler's EventArgs.
struct Occurrence {
  uint32_t event_type;
  uint32_t drop_flags;
  const ProbeData* pd;  // the probe's, or the hot-plug replacement
};

bool is_marker(uint32_t event_type) {
  return event_type == PPME_DROP_E || event_type == PPME_DROP_X;
}

bool is_mmsg(uint32_t event_type) {
  return event_type == PPME_SENDMMSG_X || event_type == PPME_RECVMMSG_X;
}

// ---- admit ---------------------------------------------------------------

bool syscall_selected(const Consumer* consumer, int64_t id) {
  if (id < 0 || id >= int64_t(SYSCALL_TABLE_SIZE)) return false;
  uint64_t word = read_once(consumer->syscalls_mask[id / 64]);
  return (word >> (id % 64)) & 1;
}

// The tracepoint and system-call selections and failed calls; a system
// call's arguments (a socket call's from its argument block) on the way.
bool selected(const Consumer* consumer, uint32_t tp_id, const Occurrence& occ,
              EventArgs* args) {
  if (tp_id != TP_NONE && (tp_id >= 32 || !((read_once(consumer->tp_set) >> tp_id) & 1)))
    return false;
  const ProbeData* pd = occ.pd;
  if (pd->kind != PROBE_SYSCALL || is_marker(occ.event_type)) return true;

  const int64_t id = pd->syscall.id;
  kern_regs* regs = pd->syscall.regs;
  if (!pd->skip_mask_check && !syscall_selected(consumer, id)) return false;
  if (tp_id == TP_SYS_EXIT && read_once(consumer->drop_failed) &&
      int64_t(kern_regs_return_value(regs)) < 0)
    return false;
  args->regs = regs;
  args->syscall_id = int32_t(id);
  kern_syscall_get_arguments(regs, args->args);
  if (pd->is_socketcall) {
    // Sub-call numbers outside the table have no argument block.
    int32_t sub = int32_t(args->args[0]);
    if (sub < 0 || sub >= int32_t(sizeof(nas))) return false;
    uint64_t block[6] = {};
    if (ppm_copy_from_user(block, args->args[1], nas[sub]) != 0) return false;
    for (int i = 0; i < 6; i++) args->args[i] = block[i];
  }
  if (is_mmsg(occ.event_type)) args->mmsg_index = uint32_t(pd->syscall.mmsg_index);
  return true;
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

// The pending drop markers, then dropping mode: false when the sampling
// window or the dropping-mode filters discard the occurrence. Rare: out of
// line, so the common path keeps its registers.
[[gnu::cold, gnu::noinline]] bool sampled_slow(Consumer* consumer, uint64_t ts,
                                               const Occurrence& occ, const EventArgs& args) {
  const uint32_t event_type = occ.event_type, drop_flags = occ.drop_flags;
  if (read_once(consumer->need_drop_enter) == 1)
    write_drop_marker(consumer, true, ts, drop_flags);
  else if (read_once(consumer->need_drop_exit) == 1)
    write_drop_marker(consumer, false, ts, drop_flags);

  if (read_once(consumer->dropping_mode) == 0) return true;
  if ((event_type == PPME_CLOSE_X || event_type == PPME_BIND_X) && args.regs &&
      int64_t(kern_regs_return_value(args.regs)) < 0)
    return false;
  if (event_type == PPME_FCNTL_X && args.regs) {
    uint64_t cmd = args.args[1];
    if (cmd != 0 && cmd != 2 && cmd != 1030) return false;
  }
  if (drop_flags & UF_DROPPING_KEEP) return true;
  if (drop_flags & UF_DROPPING_SKIP) return false;
  // Each wall-clock second keeps its first sampling_interval ns.
  uint32_t interval = read_once(consumer->sampling_interval);
  bool kept = interval > 999999999u || interval > ts % NSEC_PER_SEC;
  if (!kept) {
    if (read_once(consumer->is_dropping) == 0) {
      write_once(consumer->is_dropping, 1u);
      write_drop_marker(consumer, true, ts, drop_flags);
    }
    return false;
  }
  if (read_once(consumer->is_dropping) == 1) {
    write_once(consumer->is_dropping, 0u);
    write_drop_marker(consumer, false, ts, drop_flags);
  }
  return true;
}

// No marker pending and no dropping mode: every occurrence is kept. The
// slow path reads each word again, so a change between the two is seen
// as if it came just before the slow path.
inline bool sampled(Consumer* consumer, uint64_t ts, const Occurrence& occ,
                    const EventArgs& args) {
  const uint32_t rare = read_once(consumer->need_drop_enter) |
                        read_once(consumer->need_drop_exit) |
                        read_once(consumer->dropping_mode);
  if (__builtin_expect(rare == 0, 1)) return true;
  return sampled_slow(consumer, ts, occ, args);
}

bool admit(Consumer* consumer, uint64_t ts, uint32_t tp_id, const Occurrence& occ,
           EventArgs* args) {
  if (occ.event_type >= PPM_EVENT_MAX) return false;
  if (!selected(consumer, tp_id, occ, args)) return false;
  return is_marker(occ.event_type) || sampled(consumer, ts, occ, *args);
}

// ---- guard ---------------------------------------------------------------

// The current CPU's ring with preemption off for as long as the guard lives;
// enter() then takes the ring's re-entry counter, which the guard gives
// back before preemption comes on again. The counter is also the lock a
// reset of the ring from another CPU takes (reset_ring_guarded): taken by
// a compare-and-swap from 0 to 1, so a taker that loses changes nothing,
// and given back by a plain store of 0; nothing else of the ring is
// ordered by it.
class RingGuard {
 public:
  explicit RingGuard(const Consumer* consumer)
      : ring_(static_cast<PerCpuRing*>(kern_get_cpu_ptr(consumer->rings))) {}
  ~RingGuard() {
    // E: our ring writes before the counter is free; pairs with the
    // acquiring take (G) in reset_ring_guarded.
    if (entered_) __atomic_store_n(&ring_->preempt_count, 0u, __ATOMIC_RELEASE);
    kern_preempt_enable();
  }
  RingGuard(const RingGuard&) = delete;
  RingGuard& operator=(const RingGuard&) = delete;

  // False, with n_pr counted, while another writer is inside this ring.
  bool enter() {
    uint32_t free = 0;
    // F: a reset's ring writes are seen once we hold the counter; pairs
    // with the releasing give-back (H) in reset_ring_guarded.
    if (!__atomic_compare_exchange_n(&ring_->preempt_count, &free, 1u, false, __ATOMIC_ACQUIRE,
                                     __ATOMIC_RELAXED)) {
      __atomic_fetch_add(&ring_->info->n_pr, 1, __ATOMIC_RELAXED);
      return false;
    }
    entered_ = true;
    return true;
  }

  // Asked for only on the rare paths that need the number.
  unsigned cpu() const { return kern_smp_processor_id(); }
  PerCpuRing* ring() const { return ring_; }

 private:
  PerCpuRing* ring_;
  bool entered_ = false;
};

// On CPU 0, while a CPU that came online after the consumer waits to be
// reported, the occurrence becomes that report: a private replacement, so
// later consumers still get the occurrence itself. Else a context switch
// or process exit is counted, before the re-entry counter, so a nested
// writer may race: atomic.
[[gnu::cold, gnu::noinline]] void replace_with_hotplug(int16_t hotplug_cpu, ProbeData* hotplug,
                                                     Occurrence* occ, EventArgs* args) {
  args->regs = nullptr;
  args->syscall_id = -1;
  args->mmsg_index = 0;
  *hotplug = ProbeData{};
  hotplug->kind = PROBE_SWITCH;
  hotplug->sched.prev = reinterpret_cast<kern_task*>(uintptr_t(int64_t(hotplug_cpu)));
  hotplug->sched.next = nullptr;
  occ->pd = hotplug;
  occ->event_type = PPME_CPU_HOTPLUG_E;
  occ->drop_flags = UF_DROPPING_KEEP;
}

void replace_or_count(const Consumer* consumer, const RingGuard& guard, ProbeData* hotplug,
                      Occurrence* occ, EventArgs* args) {
  const int16_t hotplug_cpu = read_once(consumer->hotplug_cpu);
  if (__builtin_expect(hotplug_cpu != -1, 0) && guard.cpu() == 0) {
    replace_with_hotplug(hotplug_cpu, hotplug, occ, args);
  } else if (occ->pd->kind == PROBE_SWITCH && occ->pd->sched.prev != nullptr &&
             occ->event_type != PPME_CPU_HOTPLUG_E) {
    __atomic_fetch_add(&guard.ring()->info->n_cs, 1, __ATOMIC_RELAXED);
  }
}

// ---- reserve ---------------------------------------------------------------

// What a step hands to account.
enum class Outcome : uint8_t {
  Recorded,
  BadPositions,  // head or tail out of range: a misbehaving client
  NoRoom,        // not even the header fits
  BufferFull,    // FILL_BUFFER_FULL
  UserFault,     // FILL_INVALID_USER_MEMORY
  Skipped,       // FILL_SKIP
  Failed,        // FILL_FATAL, another code, or a wrong parameter count
};

// The record's place: from head, with room bytes behind the header.
struct Slot {
  uint8_t* rec;
  uint32_t dim;
  uint32_t head;
  uint32_t free;  // unread-free bytes before the record
  uint32_t nparams;
  uint32_t room;
};

Outcome reserve(const Consumer* consumer, PerCpuRing* ring, uint32_t event_type, Slot* slot) {
  RingInfo* info = ring->info;
  const uint32_t dim = uint32_t(consumer->buffer_bytes_dim);
  slot->dim = dim;
  slot->free = 0;
  slot->nparams = g_event_info[event_type].nparams;
  const uint32_t hdr_len = sizeof(EventHeader) + 2 * slot->nparams;
  // head: plain, our own last store (ring.h's protocol table).
  const uint32_t head = read_once(info->head);
  // A: acquire, pairs with D (the client's release of tail): bytes before
  // tail are no longer read once we see it.
  const uint32_t tail = __atomic_load_n(&info->tail, __ATOMIC_ACQUIRE);
  if (head >= dim || tail >= dim) return Outcome::BadPositions;
  const uint32_t free = head >= tail ? dim - 1 - (head - tail) : tail - head - 1;
  slot->free = free;
  if (free < hdr_len) return Outcome::NoRoom;
  const uint32_t to_spill_end = dim + RING_SPILL_BYTES - 1 - head;
  slot->rec = ring->buffer + head;
  slot->head = head;
  slot->room = (free < to_spill_end ? free : to_spill_end) - sizeof(EventHeader);
  return Outcome::Recorded;
}

// ---- fill ------------------------------------------------------------------

int32_t signal_sender(int32_t sig, const kern_siginfo* info) {
  if (info == nullptr) return 0;
  if (sig == 9 || sig == 17 || (sig >= 32 && sig <= 64)) return kern_siginfo_pid(info);
  if (sig == 1 || sig == 2 || sig == 3 || sig == 15 || sig == 20)
    return kern_siginfo_code(info) <= 0 ? kern_siginfo_pid(info) : 0;
  return 0;
}

[[gnu::cold, gnu::noinline]] void report_no_filler(uint32_t event_type) {
  kern_printk_deferred(KERN_LEVEL_ERR,
                       "quorl: corrupted filler for event type %d: NULL callback\n",
                       (int)event_type);
}

[[gnu::cold, gnu::noinline]] void report_wrong_count(uint32_t event_type, uint32_t added,
                                                     uint32_t expected) {
  kern_printk_deferred(KERN_LEVEL_ERR,
                       "quorl: corrupted filler for event type %d (added %u args, should "
                       "have added %u)\n",
                       (int)event_type, added, expected);
}

// The parameters through the event's filler, behind the header's place;
// *data_len gets their bytes and *tid the header's thread, both for commit,
// which writes the header. admit has set what a system call brings (or
// left regs null, syscall_id -1 and mmsg_index 0); the rest is set here.
Outcome fill(const Consumer* consumer, PerCpuRing* ring, const Occurrence& occ,
             ProbeData* probe_data, const Slot& slot, EventArgs& args, uint32_t* data_len,
             int32_t* tid_out) {
  const uint32_t event_type = occ.event_type, nparams = slot.nparams;
  const ProbeData* pd = occ.pd;
  uint8_t* rec = slot.rec;
  kern_task* current = pd->current != nullptr ? pd->current : kern_current();
  const int32_t pid = kern_task_pid(current);
  int32_t tid = pid;

  // Every other field is set here, once: a zeroing of the whole structure
  // first would cost more than the fields.
  args.settings = &consumer->settings;
  args.param_area = rec + sizeof(EventHeader);
  args.nevents = ring->nevents;
  args.curarg = 0;
  args.nargs = nparams;
  args.data_offset = 2 * nparams;
  args.data_room = slot.room - 2 * nparams;
  args.event_type = event_type;
  args.widths = g_param_widths.of[event_type];
  args.sched_prev = 0;
  args.sched_next = 0;
  args.fork_child = nullptr;
  args.exec_bprm = nullptr;
  args.str_storage = ring->str_storage;
  args.fd = 0;
  args.apply_snaplen = false;
  args.signo = 0;
  args.spid = 0;
  args.dpid = pid;
  args.mmsg_count = 0;
  if (args.regs == nullptr)
    for (uint64_t& a : args.args) a = 0;
  switch (pd->kind) {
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
  *tid_out = tid;

  int res;
  if (pd->kind == PROBE_EXEC) {
    res = f_sched_prog_exec(&args);
  } else if (pd->kind == PROBE_FORK) {
    res = f_sched_prog_fork(&args);
  } else if (FillerFn filler = g_ppm_events[event_type].filler;
             __builtin_expect(filler != nullptr, 1)) {
    res = filler(&args);
  } else {
    report_no_filler(event_type);
    res = FILL_OK;
  }
  // The probe bounds its per-message loop with the count the filler found.
  if (pd->kind == PROBE_SYSCALL && is_mmsg(event_type))
    probe_data->syscall.mmsg_count = args.mmsg_count;

  switch (res) {
    case FILL_OK:
      if (__builtin_expect(args.curarg != args.nargs, 0)) {
        report_wrong_count(event_type, args.curarg, args.nargs);
        return Outcome::Failed;
      }
      *data_len = args.data_offset;
      return Outcome::Recorded;
    case FILL_BUFFER_FULL:
      return Outcome::BufferFull;
    case FILL_INVALID_USER_MEMORY:
      return Outcome::UserFault;
    case FILL_SKIP:
      return Outcome::Skipped;
    default:
      return Outcome::Failed;
  }
}

// ---- commit ----------------------------------------------------------------

// The header in one copy from a local, then head.
void commit(PerCpuRing* ring, const Slot& slot, uint64_t ts, uint32_t event_type, int32_t tid,
            uint32_t data_len) {
  const uint32_t len = sizeof(EventHeader) + data_len;
  const EventHeader hdr = {ts, uint64_t(int64_t(tid)), len, uint16_t(event_type), slot.nparams};
  __builtin_memcpy(slot.rec, &hdr, sizeof hdr);
  uint8_t* data = ring->buffer;
  uint32_t next = slot.head + len;
  if (next >= slot.dim) {
    if (next > slot.dim) __builtin_memcpy(data, data + slot.dim, next - slot.dim);
    next -= slot.dim;
  }
  // B: release, pairs with C (the client's acquire of head): every record
  // byte, the spill copy included, is visible before the new head.
  __atomic_store_n(&ring->info->head, next, __ATOMIC_RELEASE);
  ring->nevents++;
}

// ---- account ---------------------------------------------------------------

void log_statistics(const Consumer* consumer, unsigned cpu, const RingInfo* info, uint32_t dim,
                    uint32_t free) {
  unsigned long use = (unsigned long)((uint64_t(dim) - 1 - free) * 100 / dim);
  kern_printk_deferred(KERN_LEVEL_INFO,
                       "quorl: consumer:%p CPU:%d, use:%lu%%, ev:%llu, " RING_COUNTERS_FMT "\n",
                       consumer->owner_task, (int)cpu, use, RING_LLU(info->n_evt),
                       RING_COUNTER_ARGS(info));
}

// The drop counter of an outcome that is not a record; false when the
// ring's positions are bad and no statistics follow.
[[gnu::cold, gnu::noinline]] bool count_drop(RingInfo* info, uint32_t event_type,
                                             Outcome outcome) {
  switch (outcome) {
    case Outcome::Recorded:
    case Outcome::Skipped:
      break;
    case Outcome::BadPositions:
      // Nothing of the ring can be trusted: no statistics either.
      bump(info->n_dr_buf);
      return false;
    case Outcome::BufferFull:
      bump(info->n_dr_buf);
      if (kFamilyOf.of[event_type] != FAM_NONE)
        bump(*family_counter(info, kFamilyOf.of[event_type]));
      break;
    case Outcome::UserFault:
      bump(info->n_dr_pf);
      break;
    case Outcome::NoRoom:
    case Outcome::Failed:
      bump(info->n_dr_buf);
      break;
  }
  return true;
}

void account(const Consumer* consumer, const RingGuard& guard, uint64_t ts,
             const Occurrence& occ, const Slot& slot, Outcome outcome) {
  PerCpuRing* ring = guard.ring();
  RingInfo* info = ring->info;
  if (__builtin_expect(outcome != Outcome::Recorded, 0) &&
      !count_drop(info, occ.event_type, outcome))
    return;
  // About once a second per ring; also when the clock went back.
  if (!(occ.drop_flags & UF_QUIET)) {
    if (__builtin_expect(ts - 1 - ring->last_print_time > NSEC_PER_SEC, 0)) {
      if (g_verbose) log_statistics(consumer, guard.cpu(), info, slot.dim, slot.free);
      ring->last_print_time = ts;
    }
  }
}

}  // namespace

int record_event_consumer(Consumer* consumer, uint32_t event_type, uint32_t drop_flags,
                          uint64_t ts, ProbeData* probe_data, uint32_t tp_id) {
  Occurrence occ = {event_type, drop_flags, probe_data};
  EventArgs args;
  args.regs = nullptr;
  args.syscall_id = -1;
  args.mmsg_index = 0;  // args.args: set with regs, read only then
  if (!admit(consumer, ts, tp_id, occ, &args)) return 0;

  RingGuard guard(consumer);
  if (__builtin_expect(guard.ring()->info == nullptr, 0)) {
    // The CPU came online after the consumer was created.
    write_once(consumer->hotplug_cpu, int16_t(guard.cpu()));
    return 0;
  }
  ProbeData hotplug;
  replace_or_count(consumer, guard, &hotplug, &occ, &args);
  if (!guard.enter()) return 0;
  bump(guard.ring()->info->n_evt);

  Slot slot;
  uint32_t data_len = 0;
  int32_t tid = 0;
  Outcome outcome = reserve(consumer, guard.ring(), occ.event_type, &slot);
  if (outcome == Outcome::Recorded)
    outcome = fill(consumer, guard.ring(), occ, probe_data, slot, args, &data_len, &tid);
  if (outcome == Outcome::Recorded)
    commit(guard.ring(), slot, ts, occ.event_type, tid, data_len);
  account(consumer, guard, ts, occ, slot, outcome);
  return outcome == Outcome::Recorded ? 1 : 0;
}
