// Kernel tracepoints the module hooks, and their attachment on demand.
#pragma once

#include <stdint.h>

#include "kernel/kernel.h"
#include "main/capture.h"

struct Consumer;

// Tracepoint names by TracepointId (PPM_TRACEPOINTS).
extern const char* const kmod_prog_names[TP_MAX];

// The kernel's tracepoints by TracepointId, looked up at load: null for
// the ids without a probe, and where the kernel has none.
extern kern_tracepoint* g_tracepoints[TP_MAX];

// Bit i set: tracepoint i is attached.
extern uint32_t g_tracepoints_attached;
// Bit c of entry i set: the consumer with id c holds tracepoint i.
extern uint32_t g_tracepoints_refs[TP_MAX];
// Per-CPU probe hit counters (a kern_alloc_percpu area of uint64_t).
extern uint64_t* g_n_tracepoint_hit;

// Attaches and detaches probes so that the consumer holds exactly the
// tracepoints in requested (bits 0..8). Called with g_consumer_mutex held.
// 0, or the error of the first probe that could not be registered: the
// tracepoints before it are as requested, it and those after it as they
// were (tp_set included).
int set_consumer_tracepoints(Consumer* consumer, uint32_t requested);

// Sum of every CPU's hit counter.
uint64_t tracepoint_hits_total();

// The probes, with the tracepoints' own arguments.
void syscall_enter_probe(void* data, kern_regs* regs, long id);
void syscall_exit_probe(void* data, kern_regs* regs, long ret);
void syscall_procexit_probe(void* data, kern_task* task);
void sched_switch_probe(void* data, bool preempt, kern_task* prev, kern_task* next,
                        unsigned int prev_state);
void signal_deliver_probe(void* data, int sig, kern_siginfo* info, void* ka);
void sched_proc_fork_probe(void* data, kern_task* parent, kern_task* child);
void sched_proc_exec_probe(void* data, kern_task* task, int32_t old_pid, kern_bprm* bprm);
