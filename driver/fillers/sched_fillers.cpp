// Fillers of the scheduler and process-lifecycle events: the child's side
// of a new task and a successful exec (from the fork and exec tracepoints),
// process exit, context switch, signal delivery, CPU hot-plug and the drop
// markers.
#include "fillers/conversions.h"
#include "fillers/filler_helpers.h"
#include "fillers/fillers.h"
#include "fillers/proc_fillers.h"
#include "ppm_events/ppm_events.h"

using namespace filler;

namespace {

// clone_flags of a new thread: CLONE_VM | CLONE_THREAD | CLONE_SIGHAND.
constexpr uint32_t kThreadCloneFlags = 0x8000 | 0x2000 | 0x800;
constexpr uint32_t kCloneFiles = 0x1;  // CLONE_FILES

// Widens through int64_t so that a negative id keeps its sign: -1 becomes 0xffffffffffffffff, not
// 0xffffffff.
inline uint64_t pid_value(int32_t pid) { return uint64_t(int64_t(pid)); }

// The id of the first thread of task's group that is not exiting, 0 if none.
int32_t alive_thread_tid(kern_task* task) {
  // The caller holds the RCU read lock, which keeps the threads valid during the walk. An exiting
  // task skips itself here, so a result other than 0 names a surviving sibling.
  for (kern_task* t = kern_task_first_thread(task); t != nullptr; t = kern_next_thread(t))
    if (!kern_task_is_exiting(t)) return kern_task_pid(t);
  return 0;
}

// Who adopts the children of an exiting task, chosen as the kernel chooses
// a new parent; read without the task-list lock, so possibly stale.
int32_t reaper_tid(kern_task* task) {
  // With no children there is nobody to adopt, and 0 says so without taking the lock.
  if (!kern_task_has_children(task)) return 0;
  kern_rcu_read_lock();
  int32_t tid = alive_thread_tid(task);
  if (tid == 0) {
    kern_pid_ns* ns = kern_task_active_pid_ns(task);
    kern_task* ns_init = kern_pid_ns_child_reaper(ns);
    // When the namespace's own init is the one exiting, it cannot adopt its own children, so tid
    // stays 0.
    if (task != ns_init) {
      if (kern_task_has_child_subreaper(task)) {
        const unsigned level = kern_pid_ns_level(ns);
        // The walk climbs the ancestors but stops at the first one on another pid namespace level,
        // since children are not handed to a reaper outside their namespace.
        for (kern_task* r = kern_task_real_parent(task);
             r != nullptr && kern_pid_ns_level(kern_task_active_pid_ns(r)) == level;
             r = kern_task_real_parent(r)) {
          if (kern_task_is_init_task(r)) break;
          if (!kern_task_is_child_subreaper(r)) continue;
          // A subreaper whose threads are all exiting gives 0, and the walk goes on to the next
          // ancestor.
          tid = alive_thread_tid(r);
          if (tid != 0) break;
        }
      }
      // Last resort: the init of the namespace, used when no subreaper was found or the task has
      // none above it.
      if (tid == 0 && ns_init != nullptr) tid = kern_task_pid(ns_init);
    }
  }
  kern_rcu_read_unlock();
  return tid;
}

}  // namespace

// Builds the child's clone event while the parent is still current. The parameters follow the
// order f_proc_startupdate uses for the clone family: result, command line, task figures, cgroups,
// then flags and ids.
int f_sched_prog_fork(EventArgs* args) {
  kern_task* child = args->fork_child;
  kern_task* current = kern_current();

  // Kernel-internal ids, mapped into no namespace.
  kern_rcu_read_lock();
  const kern_cred* cred = kern_task_cred_rcu(child);
  const uint32_t uid = kern_cred_euid(cred);
  const uint32_t gid = kern_cred_egid(cred);
  kern_rcu_read_unlock();

  // The result is 0, the value clone returns in the child.
  PUSH(val_to_ring(args, 0, 0, false, 0));
  const kern_mm* mm = kern_task_mm(child);
  // A task without an address space, such as a kernel thread, has no argument area to read, so the
  // event is given up.
  if (mm == nullptr) {
    kern_printk_deferred(KERN_LEVEL_INFO, "quorl: 'f_sched_prog_fork' drop, mm=NULL\n");
    return FILL_FATAL;
  }
  if (kern_mm_arg_end(mm) == 0) {
    kern_printk_deferred(KERN_LEVEL_INFO, "quorl: 'f_sched_prog_fork' drop, mm->arg_end=NULL\n");
    return FILL_FATAL;
  }
  // The child has not run yet: its argument area is the parent's, read
  // through the current task.
  PUSH(push_cmdline_area(args, kern_mm_arg_start(mm), kern_mm_arg_end(mm)));
  // The figures are the child's, except the descriptor limit, which is read from the current task.
  PUSH(push_task_figures(args, child, current));
  PUSH(push_cgroups(args));

  uint32_t flags = 0;
  // In a thread the pid differs from the tgid, the id of its group leader. The original clone
  // flags are not at hand here, so they are inferred from the finished child.
  if (kern_task_pid(child) != kern_task_tgid(child)) flags |= kThreadCloneFlags;
  const kern_files_struct* files = kern_task_files(child);
  // One table shared by both tasks means the descriptors were not copied. The null test keeps two
  // missing tables from counting as shared.
  if (files != nullptr && files == kern_task_files(current)) flags |= kCloneFiles;
  kern_rcu_read_lock();
  kern_pid_ns* ns = kern_task_active_pid_ns(child);
  if (ns != kern_init_pid_ns()) flags |= PPM_CL_CHILD_IN_PIDNS;
  const int32_t vtid = ns ? kern_task_pid_nr_ns(child, KERN_PIDTYPE_PID, ns) : 0;
  const int32_t vpid = ns ? kern_task_pid_nr_ns(child, KERN_PIDTYPE_TGID, ns) : 0;
  kern_task* reaper = ns ? kern_pid_ns_child_reaper(ns) : nullptr;
  // Read before the RCU lock is dropped, because the reaper may go away afterwards.
  const uint64_t init_start = reaper ? kern_task_start_time(reaper) : 0;
  kern_rcu_read_unlock();

  PUSH(val_to_ring(args, flags, 0, false, 0));
  PUSH(val_to_ring(args, uid, 0, false, 0));
  PUSH(val_to_ring(args, gid, 0, false, 0));
  PUSH(val_to_ring(args, pid_value(vtid), 0, false, 0));
  PUSH(val_to_ring(args, pid_value(vpid), 0, false, 0));
  return val_to_ring(args, init_start, 0, false, 0);
}

int f_sched_prog_exec(EventArgs* args) {
  kern_task* task = kern_current();
  // Always 0: a failed exec is recorded by f_proc_startupdate, which in turn skips the successful
  // ones.
  PUSH(val_to_ring(args, 0, 0, false, 0));
  const kern_mm* mm = kern_task_mm(task);
  if (mm == nullptr) {
    kern_printk_deferred(KERN_LEVEL_INFO, "quorl: 'f_sched_prog_exec' drop, mm=NULL\n");
    return FILL_FATAL;
  }
  if (kern_mm_arg_end(mm) == 0) {
    kern_printk_deferred(KERN_LEVEL_INFO, "quorl: 'f_sched_prog_exec' drop, mm->arg_end=NULL\n");
    return FILL_FATAL;
  }
  PUSH(push_cmdline_area(args, kern_mm_arg_start(mm), kern_mm_arg_end(mm)));
  PUSH(push_task_figures(args, task, task));
  PUSH(push_cgroups(args));
  // Reuses str_storage, so it must follow the cgroup push, which has already copied its list out.
  PUSH(push_area(args, kern_mm_env_start(mm), kern_mm_env_end(mm)));
  PUSH(push_exec_identity(args));
  // Kernel memory, hence false for the user-memory argument below; the failed execve takes its
  // path from the caller's argument instead.
  const char* filename = args->exec_bprm ? kern_bprm_filename(args->exec_bprm) : nullptr;
  return val_to_ring(args, uint64_t(uintptr_t(filename)), 0, false, 0);
}

// Splits the wait-style exit code into exit status, signal and core flag. For example 0x8b gives
// status 0, signal 11 and core 1, while 0x100 gives status 1, signal 0 and core 0.
int f_sys_procexit_e(EventArgs* args) {
  kern_task* task = reinterpret_cast<kern_task*>(args->sched_prev);
  const int32_t code = kern_task_exit_code(task);
  const int32_t low = code & 0x7f;
  PUSH(val_to_ring(args, uint64_t(int64_t(code)), 0, false, 0));
  PUSH(val_to_ring(args, uint64_t((code >> 8) & 0xff), 0, false, 0));
  // A low part of 0 is a normal exit and 127 is the wait-status mark of a stopped task, so neither
  // is reported as a signal.
  PUSH(val_to_ring(args, low >= 1 && low <= 126 ? uint64_t(low) : 0, 0, false, 0));
  PUSH(val_to_ring(args, uint64_t((code >> 7) & 1), 0, false, 0));
  return val_to_ring(args, pid_value(reaper_tid(task)), 0, false, 0);
}

// Only the id comes from the incoming task; the fault counts and memory figures describe the one
// leaving the CPU. A kernel thread leaving it reports three zero memory figures.
int f_sched_switch_e(EventArgs* args) {
  const kern_task* prev = reinterpret_cast<const kern_task*>(args->sched_prev);
  const kern_task* next = reinterpret_cast<const kern_task*>(args->sched_next);
  const MmCounters mem = mm_counters_kb(prev);
  PUSH(val_to_ring(args, pid_value(kern_task_pid(next)), 0, false, 0));
  PUSH(val_to_ring(args, kern_task_maj_flt(prev), 0, false, 0));
  PUSH(val_to_ring(args, kern_task_min_flt(prev), 0, false, 0));
  PUSH(val_to_ring(args, mem.vm_size, 0, false, 0));
  PUSH(val_to_ring(args, mem.vm_rss, 0, false, 0));
  return val_to_ring(args, mem.vm_swap, 0, false, 0);
}

int f_sys_signaldeliver_e(EventArgs* args) {
  PUSH(val_to_ring(args, pid_value(args->spid), 0, false, 0));
  PUSH(val_to_ring(args, pid_value(args->dpid), 0, false, 0));
  // The signal number is sent as one byte, which holds the Linux range up to 64.
  return val_to_ring(args, uint8_t(args->signo), 0, false, 0);
}

// Here the two sched words carry plain numbers, not task pointers, and are cut to 32 bits.
int f_cpu_hotplug_e(EventArgs* args) {
  PUSH(val_to_ring(args, uint32_t(args->sched_prev), 0, false, 0));
  return val_to_ring(args, uint32_t(args->sched_next), 0, false, 0);
}

int f_sched_drop(EventArgs* args) {
  return val_to_ring(args, read_once(args->settings->sampling_ratio), 0, false, 0);
}
