// Hosted kernel tracepoints: named objects that probes register on, fired
// by the (simulated) kernel with the tracepoints' own arguments.
//
// A tracepoint's probes are an immutable array published with release
// semantics; firing walks it inside an RCU read-side section. Unregistering
// publishes a new array and retires the old one, which is freed only after a
// grace period, so a probe may still run on another CPU until
// kern_tracepoint_synchronize_unregister() (or kern_synchronize_rcu())
// has returned.
#pragma once

#include <initializer_list>
#include <string>

#include "kernel/hosted/hosted.h"

namespace hosted {

// The tracepoint of that name, or null.
kern_tracepoint* tracepoint(const char* name);
// Hides a tracepoint from the enumeration (a kernel without it).
void tracepoint_remove(const char* name);
// Restores the standard set of tracepoints with no probes (between tests).
void tracepoints_reset();
// Makes the next `times` registrations on this tracepoint fail.
void tracepoint_fail_register(const char* name, int times = 1);
// Number of probes registered on a tracepoint.
int tracepoint_probe_count(const char* name);
// Calls of kern_tracepoint_synchronize_unregister() since the process began.
uint64_t tracepoint_unregister_syncs();
// True while the calling thread runs the probes of a fired tracepoint.
bool in_probe();

void fire_sys_enter(kern_regs* regs, long id);
void fire_sys_exit(kern_regs* regs, long ret);
void fire_sched_process_exit(kern_task* task);
void fire_sched_switch(bool preempt, kern_task* prev, kern_task* next, unsigned prev_state);
void fire_signal_deliver(int sig, kern_siginfo* info, void* ka);
void fire_sched_process_fork(kern_task* parent, kern_task* child);
void fire_sched_process_exec(kern_task* task, int32_t old_pid, kern_bprm* bprm);

// A system call by the current task: saved registers for nr with args,
// sys_enter, then the result in x0 and sys_exit.
void syscall(long nr, std::initializer_list<uint64_t> args, int64_t ret);

}  // namespace hosted
