// Address spaces of hosted tasks as the process fillers read them.
#include "kernel/hosted/process.h"

using namespace hosted;

extern "C" {

// A null mm is reported only when both task->mm and task->identity_mm are unset. The returned
// pointer is borrowed from the model's mm holder, so callers must not free it.
kern_mm* kern_task_mm(const kern_task* task) {
  if (!task->mm && !task->identity_mm) return nullptr;
  return model(task).mm.get();
}
uint64_t kern_mm_arg_start(const kern_mm* mm) { return mm->arg_start; }
uint64_t kern_mm_arg_end(const kern_mm* mm) { return mm->arg_end; }
uint64_t kern_mm_env_start(const kern_mm* mm) { return mm->env_start; }
uint64_t kern_mm_env_end(const kern_mm* mm) { return mm->env_end; }
unsigned long kern_mm_total_vm(const kern_mm* mm) { return mm->total_vm; }
// Only members 0 to 3 index counters; a negative member, or 4 and above, reads as 0.
long kern_get_mm_counter(const kern_mm* mm, int member) {
  return member >= 0 && member < 4 ? mm->counters[member] : 0;
}

}  // extern "C"
