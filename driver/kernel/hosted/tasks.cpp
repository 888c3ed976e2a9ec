// Modelled tasks and the task part of the seam: ids and kind, references,
// CPU times, saved registers; identity address spaces: tasks whose user
// memory is this process's own.
//
// Identity copies go through process_vm_readv/process_vm_writev on our own
// pid, one host page at a time, so that an unmapped or write-protected page
// ends the copy with the bytes before it done, as a kernel user copy does,
// instead of crashing the test process.
#include <stdlib.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>

#include "kernel/hosted/hosted.h"
#include "kernel/hosted/process.h"

namespace hosted {
namespace {

size_t host_page() {
  static const size_t page = size_t(sysconf(_SC_PAGESIZE));
  return page;
}

template <bool kWrite>
size_t identity_copy(uint8_t* local, uint64_t remote, size_t n) {
  const pid_t self = getpid();
  size_t done = 0;
  while (done < n) {
    uint64_t at = remote + done;
    size_t step = std::min(n - done, size_t(host_page() - (at & (host_page() - 1))));
    iovec l{local + done, step};
    iovec r{reinterpret_cast<void*>(uintptr_t(at)), step};
    ssize_t got = kWrite ? process_vm_writev(self, &l, 1, &r, 1, 0)
                         : process_vm_readv(self, &l, 1, &r, 1, 0);
    if (got <= 0) break;
    done += size_t(got);
    if (size_t(got) < step) break;
  }
  return n - done;
}

}  // namespace

size_t identity_copy_from(void* dst, uint64_t src, size_t n) {
  if (src >= kUserTop || n > kUserTop - src) return n;
  return identity_copy<false>(static_cast<uint8_t*>(dst), src, n);
}

size_t identity_copy_to(uint64_t dst, const void* src, size_t n) {
  if (dst >= kUserTop || n > kUserTop - dst) return n;
  return identity_copy<true>(const_cast<uint8_t*>(static_cast<const uint8_t*>(src)), dst, n);
}

std::unique_ptr<kern_task> make_task(int32_t pid, int32_t tgid, const char* comm) {
  auto t = std::make_unique<kern_task>();
  t->pid = pid;
  t->tgid = tgid ? tgid : pid;
  t->comm = comm;
  t->mm = std::make_shared<AddressSpace>();
  model(t.get());  // now, while no other thread knows the task
  return t;
}

std::unique_ptr<kern_task> make_identity_task(int32_t pid, int32_t tgid, const char* comm) {
  auto t = std::make_unique<kern_task>();
  t->pid = pid;
  t->tgid = tgid ? tgid : pid;
  t->comm = comm;
  t->identity_mm = true;
  // A capture client runs as root does: every capability, initial namespace.
  kern_cred& cred = *model(t.get()).cred;
  cred.cap_permitted = cred.cap_effective = kRootCaps;
  return t;
}

int task_usage(const kern_task* task) { return __atomic_load_n(&task->usage, __ATOMIC_RELAXED); }

}  // namespace hosted

using namespace hosted;

extern "C" {

kern_task* kern_current(void) { return current_task(); }
int32_t kern_task_pid(const kern_task* task) { return task->pid; }

int32_t kern_task_tgid(const kern_task* task) { return task->tgid; }

void kern_get_task_struct(kern_task* task) { __atomic_fetch_add(&task->usage, 1, __ATOMIC_RELAXED); }

void kern_put_task_struct(kern_task* task) {
  if (__atomic_sub_fetch(&task->usage, 1, __ATOMIC_ACQ_REL) < 0) abort();  // unbalanced put
}

void kern_task_cputime_adjusted(kern_task* task, uint64_t* utime, uint64_t* stime) {
  *utime = task->utime_ns;
  *stime = task->stime_ns;
}

int kern_task_is_compat(const kern_task* task) { return task->compat; }
int kern_task_is_kthread(const kern_task* task) { return task->kthread; }

int32_t kern_regs_syscall_nr(const kern_regs* regs) { return regs->syscallno; }

uint64_t kern_regs_return_value(const kern_regs* regs) { return regs->regs[0]; }

void kern_syscall_get_arguments(const kern_regs* regs, uint64_t args[6]) {
  args[0] = regs->orig_x0;
  for (int i = 1; i < 6; i++) args[i] = regs->regs[i];
}

int32_t kern_siginfo_pid(const kern_siginfo* info) { return info->pid; }
int32_t kern_siginfo_code(const kern_siginfo* info) { return info->code; }

}  // extern "C"
