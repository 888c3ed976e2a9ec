// Locks and RCU. Read-side sections and grace periods are liburcu's (the
// memory-barrier flavour); every thread registers on its first section.
#define URCU_INLINE_SMALL_FUNCTIONS
#include <urcu/urcu-memb.h>

#include "kernel/hosted/hosted.h"

struct kern_mutex {
  std::mutex m;
};

namespace {
struct RcuThread {
  bool registered = false;
  int depth = 0;
  ~RcuThread() {
    if (registered) urcu_memb_unregister_thread();
  }
};
thread_local RcuThread t_rcu;
}  // namespace

extern "C" {

kern_mutex* kern_mutex_create(void) { return new kern_mutex; }
void kern_mutex_destroy(kern_mutex* m) { delete m; }
void kern_mutex_lock(kern_mutex* m) { m->m.lock(); }
void kern_mutex_unlock(kern_mutex* m) { m->m.unlock(); }

void kern_rcu_read_lock(void) {
  if (!t_rcu.registered) {
    urcu_memb_register_thread();
    t_rcu.registered = true;
  }
  t_rcu.depth++;
  urcu_memb_read_lock();
}

void kern_rcu_read_unlock(void) {
  urcu_memb_read_unlock();
  t_rcu.depth--;
}

void kern_synchronize_rcu(void) { urcu_memb_synchronize_rcu(); }

}  // extern "C"
