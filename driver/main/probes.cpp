// The seven tracepoint probes: count the hit, filter, describe the
// occurrence and hand it to every consumer with one timestamp.
#include "main/capture.h"
#include "main/tracepoints.h"
#include "tables/syscall_table.h"

namespace {

constexpr long kMaxMessages = 1024;
// Native numbers of the calls with an enter event: their user arguments can
// change while they run.
constexpr long kNrOpenat = 56, kNrConnect = 203, kNrOpenat2 = 437;

void count_hit() {
  if (g_n_tracepoint_hit != nullptr) kern_this_cpu_inc_u64(g_n_tracepoint_hit);
}

// One timestamp and one RCU read-side section for all consumers.
void hand_over(uint32_t event_type, uint32_t drop_flags, ProbeData* pd, uint32_t tp_id) {
  uint64_t ts = kern_ktime_get_real_ns();
  kern_rcu_read_lock();
  for (ListHead* n = list_next_rcu(&g_consumer_list); n != &g_consumer_list; n = list_next_rcu(n))
    record_event_consumer(consumer_of(n), event_type, drop_flags, ts, pd, tp_id);
  kern_rcu_read_unlock();
}

bool is_clone_exit(uint32_t code) {
  return code == PPME_CLONE_X || code == PPME_FORK_X || code == PPME_VFORK_X ||
         code == PPME_CLONE3_X;
}
bool is_exec_exit(uint32_t code) { return code == PPME_EXECVE_X || code == PPME_EXECVEAT_X; }

}  // namespace

void syscall_enter_probe(void*, kern_regs* regs, long id) {
  // The numbers first: most calls have no enter event and need no more.
  if (id != kNrOpenat && id != kNrConnect && id != kNrOpenat2) return;
  kern_task* current = kern_current();
  if (kern_task_is_compat(current)) return;
  count_hit();
  ProbeData pd{};
  pd.kind = PROBE_SYSCALL;
  pd.current = current;
  pd.syscall.regs = regs;
  pd.syscall.id = id;
  const SyscallEntry& row = g_syscall_table[id];
  if (!(row.flags & UF_USED)) {
    kern_printk_deferred(
        KERN_LEVEL_ERR,
        "quorl: Event associated to syscall ID %ld doesn't have an UF_USED flag. This is a bug, "
        "as the syscall_enter probe is meant only for calling fillers for system calls "
        "supporting TOCTOU mitigation through enter event generation\n",
        id);
    return;
  }
  hand_over(row.enter_event, row.flags, &pd, TP_SYS_ENTER);
}

void syscall_exit_probe(void*, kern_regs* regs, long ret) {
  long id = kern_regs_syscall_nr(regs);
  kern_task* current = kern_current();
  if (id < 0 || kern_task_is_compat(current)) return;
  count_hit();
  if (id >= long(SYSCALL_TABLE_SIZE)) return;
  ProbeData pd{};
  pd.kind = PROBE_SYSCALL;
  pd.current = current;
  pd.syscall.regs = regs;
  pd.syscall.id = id;
  const SyscallEntry& row = g_syscall_table[id];
  const uint32_t code = row.exit_event;
  // The new task's return is recorded by the fork probe, a successful
  // program change by the exec probe.
  if (ret == 0 && (is_clone_exit(code) || is_exec_exit(code))) return;

  if (code == PPME_SENDMMSG_X || code == PPME_RECVMMSG_X) {
    // One record per message: each filler reports the message count back
    // through mmsg_count, which bounds the loop.
    pd.syscall.mmsg_count = kMaxMessages;
    for (uint64_t i = 0; i < pd.syscall.mmsg_count && i < uint64_t(kMaxMessages); i++) {
      pd.syscall.mmsg_index = i;
      hand_over(code, row.flags, &pd, TP_SYS_EXIT);
    }
    return;
  }
  if (row.flags & UF_USED)
    hand_over(code, row.flags, &pd, TP_SYS_EXIT);
  else
    hand_over(PPME_SYSCALL_X, UF_DROPPING_SKIP, &pd, TP_SYS_EXIT);
}

void syscall_procexit_probe(void*, kern_task* task) {
  count_hit();
  kern_task* current = kern_current();
  if (kern_task_is_kthread(current)) return;
  ProbeData pd{};
  pd.current = current;
  pd.kind = PROBE_SWITCH;
  pd.sched.prev = task;
  pd.sched.next = task;
  hand_over(PPME_PROCEXIT_E, UF_DROPPING_KEEP, &pd, TP_SCHED_PROCESS_EXIT);
}

void sched_switch_probe(void*, bool, kern_task* prev, kern_task* next, unsigned int) {
  count_hit();
  ProbeData pd{};
  pd.kind = PROBE_SWITCH;
  pd.sched.prev = prev;
  pd.sched.next = next;
  hand_over(PPME_SWITCH_E, UF_DROPPING_SKIP | UF_QUIET, &pd, TP_SCHED_SWITCH);
}

void signal_deliver_probe(void*, int sig, kern_siginfo* info, void* ka) {
  count_hit();
  ProbeData pd{};
  pd.kind = PROBE_SIGNAL;
  pd.signal.sig = sig;
  // 0 and 1 are the kernel's "no information" and "sent by the kernel" marks.
  pd.signal.info = uintptr_t(info) <= 1 ? nullptr : info;
  pd.signal.sigaction = ka;
  hand_over(PPME_SIGNALDELIVER_E, UF_USED | UF_DROPPING_SKIP, &pd, TP_SIGNAL_DELIVER);
}

void sched_proc_fork_probe(void*, kern_task*, kern_task* child) {
  count_hit();
  kern_task* current = kern_current();
  if (kern_task_is_kthread(current)) return;
  ProbeData pd{};
  pd.current = current;
  pd.kind = PROBE_FORK;
  pd.fork.child = child;
  hand_over(PPME_CLONE_X, UF_DROPPING_KEEP, &pd, TP_SCHED_PROC_FORK);
}

void sched_proc_exec_probe(void*, kern_task*, int32_t, kern_bprm* bprm) {
  count_hit();
  kern_task* current = kern_current();
  if (kern_task_is_kthread(current)) return;
  ProbeData pd{};
  pd.current = current;
  pd.kind = PROBE_EXEC;
  pd.exec.bprm = bprm;
  hand_over(PPME_EXECVE_X, UF_DROPPING_KEEP, &pd, TP_SCHED_PROC_EXEC);
}
