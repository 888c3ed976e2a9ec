// A task's family and life cycle in the hosted kernel: what its model says
// of its parent, children, threads and exit; its name; the file name of an
// exec.
#include <algorithm>
#include <cstring>

#include "kernel/hosted/process.h"

using namespace hosted;

extern "C" {

kern_task* kern_task_real_parent(kern_task* task) { return model(task).real_parent; }

int kern_task_has_children(const kern_task* task) { return !model(task).children.empty(); }

kern_task* kern_task_first_thread(kern_task* task) {
  const auto& threads = model(task).group->threads;
  return threads.empty() ? task : threads.front();
}

kern_task* kern_next_thread(kern_task* t) {
  const auto& threads = model(t).group->threads;
  for (size_t i = 0; i + 1 < threads.size(); i++)
    if (threads[i] == t) return threads[i + 1];
  return nullptr;
}

int kern_task_is_exiting(const kern_task* task) { return model(task).exiting; }
int32_t kern_task_exit_code(const kern_task* task) { return model(task).exit_code; }
int kern_task_is_child_subreaper(const kern_task* task) {
  return model(task).group->is_child_subreaper;
}
int kern_task_has_child_subreaper(const kern_task* task) {
  return model(task).group->has_child_subreaper;
}
int kern_task_is_init_task(const kern_task* task) { return task == init_task(); }
uint64_t kern_task_start_time(const kern_task* task) { return model(task).start_time; }

void kern_get_task_comm(char buf[16], const kern_task* task) {
  memset(buf, 0, 16);
  memcpy(buf, task->comm.data(), std::min<size_t>(task->comm.size(), 15));
}

const char* kern_bprm_filename(const kern_bprm* bprm) { return bprm->filename.c_str(); }

}  // extern "C"
