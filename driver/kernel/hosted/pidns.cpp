// Pid table, pid namespaces, their child reapers and the process list of
// the hosted kernel.
#include "kernel/hosted/pidns.h"

#include <cstdlib>
#include <list>
#include <map>

#include "kernel/hosted/process.h"

// Registered tasks sit in two structures under one mutex: a list that gives process walks their
// order, and a map from initial-namespace number to pid object. A reader finds a pid by number,
// then loads its task atomically without the mutex; null means the task was detached. Retired pid
// objects stay allocated because lookups hand out raw pointers. Ids in deeper namespaces live on
// the task and must be set before registration, which records the innermost one.
struct kern_pid {
  int32_t nr;
  kern_task* task;  // null once detached
  kern_pid_ns* ns;  // innermost namespace at registration
};

namespace hosted {
namespace {

std::mutex g_mu;
kern_pid_ns g_init_ns{};
std::vector<kern_task*> g_tasks;                  // registration order
std::map<int32_t, std::unique_ptr<kern_pid>> g_pids;  // by nr in the initial namespace
// Pid objects stay allocated until reset: a lookup under RCU may still use
// one after its task was unregistered.
std::vector<std::unique_ptr<kern_pid>> g_dead_pids;
// A list, since callers keep pointers to its elements and a later push_back must not move them.
std::list<kern_pid_ns> g_namespaces;
std::map<const kern_pid_ns*, kern_task*> g_reapers;

kern_pid_ns* innermost(const kern_task* t) {
  return t->ns_ids.empty() ? &g_init_ns : t->ns_ids.back().ns;
}

}  // namespace

kern_pid_ns* init_pid_ns() { return &g_init_ns; }

kern_pid_ns* pidns_create(kern_pid_ns* parent) {
  std::lock_guard<std::mutex> lock(g_mu);
  if (!parent) parent = &g_init_ns;
  g_namespaces.push_back(kern_pid_ns{parent, parent->level + 1});
  return &g_namespaces.back();
}

void task_set_ns_ids(kern_task* task, kern_pid_ns* ns, const std::vector<int32_t>& tids,
                     const std::vector<int32_t>& tgids) {
  std::vector<kern_pid_ns*> chain;
  // Walks upwards, inserting at the front so the outermost comes first. For B inside A inside the
  // initial namespace the chain is {A, B}, and tids {50, 1} make the task 50 in A and 1 in B. The
  // last entry is thus the innermost, as innermost() expects.
  for (kern_pid_ns* n = ns; n && n->level > 0; n = n->parent) chain.insert(chain.begin(), n);
  if (chain.size() != tids.size() || chain.size() != tgids.size()) abort();  // test setup error
  task->ns_ids.clear();
  for (size_t i = 0; i < chain.size(); i++) task->ns_ids.push_back({chain[i], tids[i], tgids[i]});
}

void task_register(kern_task* task) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_tasks.push_back(task);
  auto& slot = g_pids[task->pid];
  if (slot) g_dead_pids.push_back(std::move(slot));
  slot = std::make_unique<kern_pid>(kern_pid{task->pid, task, innermost(task)});
}

void task_unregister(kern_task* task) {
  std::lock_guard<std::mutex> lock(g_mu);
  for (auto it = g_tasks.begin(); it != g_tasks.end(); ++it)
    if (*it == task) {
      g_tasks.erase(it);
      break;
    }
  auto it = g_pids.find(task->pid);
  // The number may have been registered again for another task, or detached; the entry then stays
  // in the table.
  if (it != g_pids.end() && it->second->task == task) {
    // Cleared before the object is retired, so a reader still holding the pid gets null from
    // kern_pid_task.
    __atomic_store_n(&it->second->task, nullptr, __ATOMIC_RELEASE);
    g_dead_pids.push_back(std::move(it->second));
    g_pids.erase(it);
  }
}

void pid_detach_task(int32_t nr) {
  std::lock_guard<std::mutex> lock(g_mu);
  auto it = g_pids.find(nr);
  if (it != g_pids.end()) __atomic_store_n(&it->second->task, nullptr, __ATOMIC_RELEASE);
}

void pidns_set_child_reaper(kern_pid_ns* ns, kern_task* task) {
  std::lock_guard<std::mutex> lock(g_mu);
  if (!ns) ns = init_pid_ns();
  if (task)
    g_reapers[ns] = task;
  else
    g_reapers.erase(ns);
}

void pidns_reset() {
  // Pointers to pids and created namespaces dangle after this; the initial namespace is static and
  // stays valid.
  std::lock_guard<std::mutex> lock(g_mu);
  g_tasks.clear();
  g_pids.clear();
  g_dead_pids.clear();
  g_namespaces.clear();
  g_reapers.clear();
}

}  // namespace hosted

using namespace hosted;

extern "C" {

kern_pid* kern_find_pid_init_ns(int32_t nr) {
  std::lock_guard<std::mutex> lock(g_mu);
  auto it = g_pids.find(nr);
  return it == g_pids.end() ? nullptr : it->second.get();
}

kern_task* kern_pid_task(kern_pid* pid, int type) {
  // Loaded once into a local, so a concurrent detach cannot change it between the null check and
  // the return.
  kern_task* t = __atomic_load_n(&pid->task, __ATOMIC_ACQUIRE);
  if (!t) return nullptr;
  // As a thread-group id the pid names a task only if it leads its group.
  if (type == KERN_PIDTYPE_TGID && t->tgid != t->pid) return nullptr;
  return t;
}

kern_pid_ns* kern_ns_of_pid(kern_pid* pid) { return pid->ns; }

int32_t kern_task_pid_nr_ns(kern_task* task, int type, kern_pid_ns* ns) {
  if (ns == nullptr || ns->level == 0) return type == KERN_PIDTYPE_TGID ? task->tgid : task->pid;
  for (const NsId& id : task->ns_ids)
    if (id.ns == ns) return type == KERN_PIDTYPE_TGID ? id.tgid : id.tid;
  // The task has no id in ns, for example because ns is a sibling of its own namespace.
  return 0;
}

void kern_for_each_process_thread(void (*fn)(kern_task* task, void* priv), void* priv) {
  // The order is copied under the mutex and fn runs after its release, so fn may call lookups that
  // take it again. With pid/tgid registered as 10/10, 20/20, 11/10 the walk gives 10, 11, 20. A
  // thread whose leader is not registered is left out.
  std::vector<kern_task*> order;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    for (kern_task* leader : g_tasks) {
      if (leader->pid != leader->tgid) continue;
      order.push_back(leader);
      for (kern_task* t : g_tasks)
        if (t != leader && t->tgid == leader->pid) order.push_back(t);
    }
  }
  // Callers hold the RCU read lock; the tasks themselves belong to tests,
  // which unregister them only while nothing walks the list.
  for (kern_task* t : order) fn(t, priv);
}

kern_pid_ns* kern_init_pid_ns(void) { return init_pid_ns(); }

kern_pid_ns* kern_task_active_pid_ns(kern_task* task) {
  return task->ns_ids.empty() ? init_pid_ns() : task->ns_ids.back().ns;
}

kern_pid_ns* kern_task_pid_ns_for_children(kern_task* task) {
  const TaskModel& m = model(task);
  if (m.no_nsproxy) return nullptr;
  return m.pid_ns_for_children ? m.pid_ns_for_children : kern_task_active_pid_ns(task);
}

unsigned int kern_pid_ns_level(const kern_pid_ns* ns) { return ns->level; }

kern_task* kern_pid_ns_child_reaper(const kern_pid_ns* ns) {
  std::lock_guard<std::mutex> lock(g_mu);
  auto it = g_reapers.find(ns);
  return it == g_reapers.end() ? nullptr : it->second;
}

int32_t kern_task_pgrp_nr_ns(kern_task* task, kern_pid_ns* ns) {
  const ThreadGroup& g = *model(task).group;
  // The group's number is its leader's tgid as seen from ns, so it is 0 when that leader has no id
  // there.
  kern_task* leader = g.pgrp_leader ? g.pgrp_leader
                                    : (g.threads.empty() ? task : g.threads.front());
  return kern_task_pid_nr_ns(leader, KERN_PIDTYPE_TGID, ns);
}

}  // extern "C"
