// Resource limits, page-fault counts and control groups of hosted tasks.
#include <algorithm>
#include <cstring>

#include "kernel/hosted/process.h"

using namespace hosted;

extern "C" {

// Only the open-file limit is modelled, read from the task's group; other resources report
// unlimited.
uint64_t kern_task_rlimit(const kern_task* task, unsigned int resource) {
  if (resource == KERN_RLIMIT_NOFILE) return model(task).group->rlim_nofile;
  return ~0ull;  // RLIM_INFINITY
}
uint64_t kern_task_maj_flt(const kern_task* task) { return model(task).maj_flt; }
uint64_t kern_task_min_flt(const kern_task* task) { return model(task).min_flt; }

// The pointer is borrowed from the task's set; an index out of range gives null.
kern_cgroup* kern_task_cgroup(kern_task* task, int index) {
  if (index < 0 || index >= kCgroupControllers) return nullptr;
  return model(task).cgroups->of[size_t(index)].get();
}

// Returns the full path length even when the copy is cut: "/a/b" with buflen 3 stores "/a" and a
// NUL and returns 4. A stored error comes back first, with buf untouched.
int kern_cgroup_path(const kern_cgroup* cgrp, char* buf, size_t buflen) {
  if (cgrp->error) return cgrp->error;
  size_t len = cgrp->path.size();
  if (buflen > 0) {
    size_t n = std::min(len, buflen - 1);
    memcpy(buf, cgrp->path.data(), n);
    buf[n] = '\0';
  }
  return int(len);
}

}  // extern "C"
