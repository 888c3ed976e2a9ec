// Locks and RCU. Read-side sections and grace periods are liburcu's (the
// memory-barrier flavour); every thread registers on its first section.
#define URCU_INLINE_SMALL_FUNCTIONS
#include <urcu/urcu-memb.h>

#include "kernel/hosted/hosted.h"

struct kern_mutex {
  std::mutex m;
};

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer cannot see the ordering a grace period gives (liburcu uses
// membarrier): tell it that every read-side section ended before the grace
// period that waited for it.
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
static char g_grace_period_sync;
#define RCU_READER_DONE() __tsan_release(&g_grace_period_sync)
#define RCU_GRACE_PERIOD_DONE() __tsan_acquire(&g_grace_period_sync)
#else
#define RCU_READER_DONE() ((void)0)
#define RCU_GRACE_PERIOD_DONE() ((void)0)
#endif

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
  RCU_READER_DONE();
  urcu_memb_read_unlock();
  t_rcu.depth--;
}

void kern_synchronize_rcu(void) {
  urcu_memb_synchronize_rcu();
  RCU_GRACE_PERIOD_DONE();
}

}  // extern "C"
