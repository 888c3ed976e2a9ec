// Filler routines: each appends the parameters of one event through the
// encoder and returns a FILL_* code.
#pragma once

struct EventArgs;

int f_sys_generic(EventArgs* args);
int f_sys_empty(EventArgs* args);
int f_sys_single_x(EventArgs* args);
int f_sys_autofill(EventArgs* args);
int f_sched_drop(EventArgs* args);
// Called by the recorder by probe kind, not through the filler table.
int f_sched_prog_exec(EventArgs* args);
int f_sched_prog_fork(EventArgs* args);
// Process start (clone, fork, vfork, clone3, execve, execveat exits).
int f_proc_startupdate(EventArgs* args);
// Scheduler and process-lifecycle events.
int f_sys_procexit_e(EventArgs* args);
int f_sched_switch_e(EventArgs* args);
int f_sys_signaldeliver_e(EventArgs* args);
int f_cpu_hotplug_e(EventArgs* args);
