// Hosted pid namespaces, pid lookup and the process list.
//
// A task is part of the system only once registered: its pid is then found
// in the initial namespace, and it is listed under its thread group (the
// task whose pid is its tgid) in registration order. Processes are listed
// in the order their leaders were registered.
#pragma once

#include "kernel/hosted/hosted.h"

namespace hosted {

// Adds a task to the pid table and the process list (ns_ids set before).
void task_register(kern_task* task);
void task_unregister(kern_task* task);
// A new pid namespace below parent (null: below the initial one). Lives
// until pidns_reset.
kern_pid_ns* pidns_create(kern_pid_ns* parent);
kern_pid_ns* init_pid_ns();
// Gives a task its ids in ns and in every namespace between ns and the
// initial one (ids: outermost first, one per level below the initial).
void task_set_ns_ids(kern_task* task, kern_pid_ns* ns, const std::vector<int32_t>& tids,
                     const std::vector<int32_t>& tgids);
// The pid of nr stays findable but no longer has a task attached.
void pid_detach_task(int32_t nr);
// Forgets every registered task, pid and namespace (between tests).
void pidns_reset();

}  // namespace hosted
