// Exit events of memory management, System V semaphores, resource limits,
// signal sending, identity changes, namespaces, capabilities, prctl,
// seccomp, futex, nanosleep, the pidfd calls and the cross-process memory
// calls.
//
// Every filler pushes its event's parameters in declaration order and
// returns the first failing push. User structures these fillers read
// themselves fall into two kinds: the ptrace peek word and the getresuid
// ids are the event's substance, so an unreadable one drops the event
// (FILL_INVALID_USER_MEMORY); the semaphore operations, limit records and
// the prctl answer are incidental, so they fall back to fixed values and
// the event is still recorded.
#include "fillers/buffer_lists.h"
#include "fillers/conversions.h"
#include "fillers/filler_helpers.h"
#include "fillers/fillers.h"
#include "fillers/proc_fillers.h"
#include "ppm_events/ppm_events.h"

using namespace filler;

namespace {

constexpr uint64_t kAllOnes = ~uint64_t{0};

// vm_size, vm_rss and vm_swap of the caller, after the call has run.
int push_mm_figures(EventArgs* args) {
  const MmCounters mem = mm_counters_kb(kern_current());
  PUSH(push_u64(args, mem.vm_size));
  PUSH(push_u64(args, mem.vm_rss));
  return push_u64(args, mem.vm_swap);
}

// A 16-byte limit record (current, maximum) at uaddr, or fallback, fallback
// when it cannot be read.
struct Limit {
  uint64_t cur, max;
};
Limit read_limit(uint64_t uaddr, uint64_t fallback) {
  uint8_t raw[16];
  if (uaddr == 0 || ppm_copy_from_user(raw, uaddr, sizeof(raw)) != 0) return {fallback, fallback};
  return {get_u64(raw), get_u64(raw + 8)};
}

int push_limit(EventArgs* args, Limit l) {
  PUSH(push_u64(args, l.cur));
  return push_u64(args, l.max);
}

// The mmap and mmap2 routine: the last argument is a byte offset for one and
// a page offset for the other, pushed unchanged by both.
int fill_mmap(EventArgs* args) {
  const uint64_t* a = args->args;
  PUSH(push_u64(args, ret_of(args)));
  PUSH(push_mm_figures(args));
  PUSH(push_u64(args, a[0]));
  PUSH(push_u64(args, a[1]));
  PUSH(push_u64(args, convert_prot_flags(a[2])));
  PUSH(push_u64(args, convert_mmap_flags(a[3])));
  PUSH(push_u64(args, i32(a[4])));
  return push_u64(args, a[5]);
}

// res, addr, len: mlock and munlock.
int fill_mlock(EventArgs* args) {
  PUSH(push_u64(args, ret_of(args)));
  PUSH(push_u64(args, args->args[0]));
  return push_u64(args, args->args[1]);
}

// res, pid or tid, one-byte signal: kill and tkill.
int fill_kill(EventArgs* args) {
  PUSH(push_u64(args, ret_of(args)));
  PUSH(push_u64(args, i32(args->args[0])));
  return push_u64(args, args->args[1] & 0xff);
}

// res and three 32-bit ids straight from the arguments.
int fill_three_ids(EventArgs* args) {
  PUSH(push_u64(args, ret_of(args)));
  PUSH(push_u64(args, u32(args->args[0])));
  PUSH(push_u64(args, u32(args->args[1])));
  return push_u64(args, u32(args->args[2]));
}

int fill_process_vm(EventArgs* args) {
  const int64_t ret = int64_t(ret_of(args));
  PUSH(push_u64(args, uint64_t(ret)));
  PUSH(push_u64(args, i32(args->args[0])));
  if (ret <= 0) return push_empty_param(args);
  // The local buffers: what was read into them, or what was written from
  // them; at most ret bytes.
  return parse_readv_writev_bufs(args, args->args[1], args->args[2], ret, VEC_PUSH_DATA);
}

// ptrace requests whose data argument is a signal to deliver.
constexpr bool ptrace_data_is_signal(uint64_t request) {
  return request == KERNEL_PTRACE_CONT || request == KERNEL_PTRACE_SINGLESTEP ||
         request == KERNEL_PTRACE_DETACH || request == KERNEL_PTRACE_SYSCALL;
}
constexpr bool ptrace_is_peek(uint64_t request) {
  return request == KERNEL_PTRACE_PEEKTEXT || request == KERNEL_PTRACE_PEEKDATA ||
         request == KERNEL_PTRACE_PEEKUSR;
}
// ptrace_dynamic_param entries.
constexpr uint8_t kPtraceU64 = 0;
constexpr uint8_t kPtraceSignal = 1;

// One System V semaphore operation as the caller passes it.
constexpr uint32_t kSembufSize = 6;  // sem_num u16, sem_op s16, sem_flg s16

// prctl options whose second argument the event shows specially.
constexpr uint32_t kPrSetName = 15;
constexpr uint32_t kPrGetName = 16;
constexpr uint32_t kPrGetChildSubreaper = 37;

}  // namespace

// ---- Memory --------------------------------------------------------------------

int f_sys_brk_x(EventArgs* args) {
  PUSH(push_u64(args, ret_of(args)));
  PUSH(push_mm_figures(args));
  return push_u64(args, args->args[0]);
}

int f_sys_mmap_x(EventArgs* args) { return fill_mmap(args); }
int f_sys_mmap2_x(EventArgs* args) { return fill_mmap(args); }

int f_sys_munmap_x(EventArgs* args) {
  PUSH(push_u64(args, ret_of(args)));
  PUSH(push_mm_figures(args));
  PUSH(push_u64(args, args->args[0]));
  return push_u64(args, args->args[1]);
}

int f_sys_mprotect_x(EventArgs* args) {
  PUSH(push_u64(args, ret_of(args)));
  PUSH(push_u64(args, args->args[0]));
  PUSH(push_u64(args, args->args[1]));
  return push_u64(args, convert_prot_flags(args->args[2]));
}

int f_sys_mlock_x(EventArgs* args) { return fill_mlock(args); }
int f_sys_munlock_x(EventArgs* args) { return fill_mlock(args); }

int f_sys_mlock2_x(EventArgs* args) {
  PUSH(push_u64(args, ret_of(args)));
  PUSH(push_u64(args, args->args[0]));
  PUSH(push_u64(args, args->args[1]));
  return push_u64(args, convert_mlock2_flags(args->args[2]));
}

int f_sys_mlockall_x(EventArgs* args) {
  PUSH(push_u64(args, ret_of(args)));
  return push_u64(args, convert_mlockall_flags(args->args[0]));
}

int f_sys_munlockall_x(EventArgs* args) { return push_u64(args, ret_of(args)); }

int f_sys_memfd_create_x(EventArgs* args) {
  PUSH(push_u64(args, ret_of(args)));
  PUSH(push_ustr(args, args->args[0]));
  return push_u64(args, convert_memfd_create_flags(args->args[1]));
}

// ---- ptrace --------------------------------------------------------------------

int f_sys_ptrace_x(EventArgs* args) {
  const uint64_t* a = args->args;
  const int64_t ret = int64_t(ret_of(args));
  PUSH(push_u64(args, uint64_t(ret)));
  if (ret < 0) {
    PUSH(push_dyn(args, 0, kPtraceU64));
    PUSH(push_dyn(args, 0, kPtraceU64));
  } else if (ptrace_is_peek(a[0])) {
    // The kernel stored the peeked word at the data address.
    uint8_t word[8];
    PUSH(push_dyn(args, a[2], kPtraceU64));
    if (ppm_copy_from_user(word, a[3], sizeof(word)) != 0) return FILL_INVALID_USER_MEMORY;
    PUSH(push_dyn(args, get_u64(word), kPtraceU64));
  } else if (ptrace_data_is_signal(a[0])) {
    PUSH(push_dyn(args, a[2], kPtraceU64));
    PUSH(push_dyn(args, a[3], kPtraceSignal));
  } else {
    PUSH(push_dyn(args, a[2], kPtraceU64));
    PUSH(push_dyn(args, a[3], kPtraceU64));
  }
  PUSH(push_u64(args, convert_ptrace_request(a[0])));
  return push_u64(args, i32(a[1]));
}

// ---- System V semaphores ---------------------------------------------------------

int f_sys_semop_x(EventArgs* args) {
  const uint64_t* a = args->args;
  const uint64_t ret = ret_of(args);
  const uint64_t nsops = a[2];
  // At most the first two operations are shown; a failed call shows zeros.
  uint8_t ops[2 * kSembufSize] = {};
  if (ret == 0 && a[1] != 0 && nsops != 0) {
    const uint32_t n = nsops == 1 ? kSembufSize : 2 * kSembufSize;
    if (ppm_copy_from_user(ops, a[1], n) != 0)
      for (uint8_t& b : ops) b = 0;
  }
  PUSH(push_u64(args, ret));
  PUSH(push_u64(args, nsops));
  for (uint32_t i = 0; i < 2; i++) {
    const uint8_t* op = ops + i * kSembufSize;
    PUSH(push_u64(args, get_u16(op)));
    PUSH(push_u64(args, get_u16(op + 2)));
    PUSH(push_u64(args, convert_semop_flags(get_u16(op + 4))));
  }
  return push_u64(args, i32(a[0]));
}

int f_sys_semget_x(EventArgs* args) {
  PUSH(push_u64(args, ret_of(args)));
  PUSH(push_u64(args, args->args[0]));
  PUSH(push_u64(args, args->args[1]));
  return push_u64(args, convert_semget_flags(args->args[2]));
}

int f_sys_semctl_x(EventArgs* args) {
  const uint64_t* a = args->args;
  PUSH(push_u64(args, ret_of(args)));
  PUSH(push_u64(args, a[0]));
  PUSH(push_u64(args, a[1]));
  PUSH(push_u64(args, convert_semctl_command(a[2])));
  // Only SETVAL passes a value; IPC_64 variants do not count.
  return push_u64(args, a[2] == KERNEL_SETVAL ? a[3] : 0);
}

// ---- Resource limits -------------------------------------------------------------

int f_sys_getrlimit_x(EventArgs* args) {
  const uint64_t ret = ret_of(args);
  PUSH(push_u64(args, ret));
  PUSH(push_limit(args, ret != 0 ? Limit{kAllOnes, kAllOnes} : read_limit(args->args[1], 0)));
  return push_u64(args, convert_rlimit_resource(args->args[0]));
}

int f_sys_setrlimit_x(EventArgs* args) {
  PUSH(push_u64(args, ret_of(args)));
  PUSH(push_limit(args, read_limit(args->args[1], 0)));
  return push_u64(args, convert_rlimit_resource(args->args[0]));
}

int f_sys_prlimit_x(EventArgs* args) {
  const uint64_t* a = args->args;
  const uint64_t ret = ret_of(args);
  PUSH(push_u64(args, ret));
  PUSH(push_limit(args, read_limit(a[2], 0)));
  PUSH(push_limit(args, ret != 0 ? Limit{kAllOnes, kAllOnes} : read_limit(a[3], 0)));
  PUSH(push_u64(args, i32(a[0])));
  return push_u64(args, convert_rlimit_resource(a[1]));
}

// ---- Signals ---------------------------------------------------------------------

int f_sys_kill_x(EventArgs* args) { return fill_kill(args); }
int f_sys_tkill_x(EventArgs* args) { return fill_kill(args); }

int f_sys_tgkill_x(EventArgs* args) {
  PUSH(push_u64(args, ret_of(args)));
  PUSH(push_u64(args, i32(args->args[0])));
  PUSH(push_u64(args, i32(args->args[1])));
  return push_u64(args, args->args[2] & 0xff);
}

// ---- Identity ----------------------------------------------------------------------

int f_sys_setuid_x(EventArgs* args) {
  PUSH(push_u64(args, ret_of(args)));
  return push_u64(args, u32(args->args[0]));
}

int f_sys_setgid_x(EventArgs* args) {
  PUSH(push_u64(args, ret_of(args)));
  return push_u64(args, u32(args->args[0]));
}

int f_sys_setresuid_x(EventArgs* args) { return fill_three_ids(args); }
int f_sys_setresgid_x(EventArgs* args) { return fill_three_ids(args); }

// The ids are read whatever the call returned: a failed call left whatever
// the caller's buffers held.
int f_sys_getresuid_and_gid_x(EventArgs* args) {
  PUSH(push_u64(args, ret_of(args)));
  for (int i = 0; i < 3; i++) {
    uint8_t id[4];
    if (ppm_copy_from_user(id, args->args[i], sizeof(id)) != 0) return FILL_INVALID_USER_MEMORY;
    PUSH(push_u64(args, uint32_t(id[0] | id[1] << 8 | id[2] << 16 | uint32_t(id[3]) << 24)));
  }
  return FILL_OK;
}

int f_sys_setpgid_x(EventArgs* args) {
  PUSH(push_u64(args, ret_of(args)));
  PUSH(push_u64(args, i32(args->args[0])));
  return push_u64(args, i32(args->args[1]));
}

// ---- Namespaces, capabilities, prctl, seccomp ---------------------------------------

int f_sys_setns_x(EventArgs* args) {
  PUSH(push_u64(args, ret_of(args)));
  PUSH(push_u64(args, i32(args->args[0])));
  return push_u64(args, convert_clone_flags(args->args[1]));
}

int f_sys_unshare_x(EventArgs* args) {
  PUSH(push_u64(args, ret_of(args)));
  return push_u64(args, convert_clone_flags(args->args[0]));
}

int f_sys_capset_x(EventArgs* args) {
  // The sets as the call left them; the reference is dropped before any
  // push so that no path can keep it.
  const kern_cred* cred = kern_get_task_cred(kern_current());
  const uint64_t inheritable = convert_capability_set(kern_cred_cap_inheritable(cred));
  const uint64_t permitted = convert_capability_set(kern_cred_cap_permitted(cred));
  const uint64_t effective = convert_capability_set(kern_cred_cap_effective(cred));
  kern_put_cred(cred);
  PUSH(push_u64(args, ret_of(args)));
  PUSH(push_u64(args, inheritable));
  PUSH(push_u64(args, permitted));
  return push_u64(args, effective);
}

int f_sys_prctl_x(EventArgs* args) {
  const uint64_t* a = args->args;
  const uint32_t option = convert_prctl_option(a[0]);
  PUSH(push_u64(args, i32(ret_of(args))));
  PUSH(push_u64(args, option));
  switch (option) {
    case kPrSetName:
    case kPrGetName:
      PUSH(push_ustr(args, a[1]));
      return push_u64(args, 0);
    case kPrGetChildSubreaper: {
      // The kernel stored the answer at the second argument.
      uint8_t raw[4];
      int32_t answer = 0;
      if (ppm_copy_from_user(raw, a[1], sizeof(raw)) == 0)
        answer = int32_t(uint32_t(raw[0] | raw[1] << 8 | raw[2] << 16 | uint32_t(raw[3]) << 24));
      PUSH(push_empty_param(args));
      return push_u64(args, uint64_t(int64_t(answer)));
    }
    default:
      PUSH(push_empty_param(args));
      return push_u64(args, a[1]);
  }
}

int f_sys_seccomp_x(EventArgs* args) {
  PUSH(push_u64(args, ret_of(args)));
  PUSH(push_u64(args, u32(args->args[0])));
  return push_u64(args, args->args[1]);
}

// ---- Synchronisation and sleeping ------------------------------------------------------

int f_sys_futex_x(EventArgs* args) {
  PUSH(push_u64(args, ret_of(args)));
  PUSH(push_u64(args, args->args[0]));
  PUSH(push_u64(args, convert_futex_op(args->args[1])));
  return push_u64(args, args->args[2]);
}

int f_sys_nanosleep_x(EventArgs* args) {
  PUSH(push_u64(args, ret_of(args)));
  return timespec_parse(args, args->args[0]);
}

// ---- pidfd and cross-process memory ------------------------------------------------------

int f_sys_pidfd_open_x(EventArgs* args) {
  PUSH(push_u64(args, ret_of(args)));
  PUSH(push_u64(args, i32(args->args[0])));
  return push_u64(args, convert_pidfd_open_flags(args->args[1]));
}

int f_sys_pidfd_getfd_x(EventArgs* args) {
  PUSH(push_u64(args, ret_of(args)));
  PUSH(push_u64(args, i32(args->args[0])));
  PUSH(push_u64(args, i32(args->args[1])));
  return push_u64(args, args->args[2]);
}

int f_sys_process_vm_readv_x(EventArgs* args) { return fill_process_vm(args); }
int f_sys_process_vm_writev_x(EventArgs* args) { return fill_process_vm(args); }
