/*
 * Keeps a fixed table of simulated tracepoints and calls their probes synchronously on the firing
 * thread. Registration and unregistration never edit a live probe array: under g_tp_mu they build
 * a new one, swap it in through publish() and park the old one in g_retired. Firing takes no
 * mutex, only an RCU read-side section, so a parked array is deleted only after a grace period.
 * That happens in synchronize_and_free(), reached from tracepoints_reset() and
 * kern_tracepoint_synchronize_unregister(); until one of them runs, retired arrays accumulate.
 */
#include "kernel/hosted/tracepoint.h"

#include <atomic>
#include <cstring>
#include <vector>

struct kern_tracepoint {
  struct Probe {
    void* fn;
    void* data;
  };
  struct Array {
    std::vector<Probe> probes;
  };
  std::string name;
  bool present = true;
  int fail_register = 0;
  // Null means no probes. Writers replace it under g_tp_mu, while fire() loads it without the
  // lock.
  std::atomic<Array*> probes{nullptr};
};

namespace hosted {
namespace {

const char* const kNames[] = {
    "sys_enter", "sys_exit", "sched_process_exit", "sched_switch", "signal_deliver",
    "sched_process_fork", "sched_process_exec", "sched_wakeup", "irq_handler_entry",
};

std::mutex g_tp_mu;  // registration side
thread_local int t_probe_depth = 0;  // fired tracepoints the thread is inside
// Arrays already unpublished but perhaps still being walked; guarded by g_tp_mu.
std::vector<kern_tracepoint::Array*> g_retired;
std::atomic<uint64_t> g_unregister_syncs{0};

std::vector<kern_tracepoint>& all() {
  static std::vector<kern_tracepoint> tps = [] {
    // Built at full size and never resized: the atomic member makes elements immovable, and
    // callers keep pointers to them.
    std::vector<kern_tracepoint> v(std::size(kNames));
    for (size_t i = 0; i < v.size(); i++) v[i].name = kNames[i];
    return v;
  }();
  return tps;
}

// Waits for a grace period, then frees the probe arrays retired before it.
void synchronize_and_free() {
  std::vector<kern_tracepoint::Array*> old;
  {
    std::lock_guard<std::mutex> lock(g_tp_mu);
    // Taking the list before the wait matters: an array retired during the wait may have readers
    // the grace period does not cover, so it stays for the next call. The lock is dropped first so
    // that registration can go on meanwhile.
    old.swap(g_retired);
  }
  kern_synchronize_rcu();
  for (auto* a : old) delete a;
}

// Each caller looks its tracepoint up once (the tracepoints never move)
// rather than comparing names on every event.
template <typename Fn, typename... Args>
void fire(kern_tracepoint* tp, Args... args) {
  if (!tp) return;
  kern_rcu_read_lock();
  // A depth rather than a flag, so that in_probe() stays true in an outer probe after a nested
  // tracepoint has finished.
  t_probe_depth++;
  // Pairs with the release store in publish().
  if (auto* arr = tp->probes.load(std::memory_order_acquire))
    for (const auto& p : arr->probes) reinterpret_cast<Fn>(p.fn)(p.data, args...);
  t_probe_depth--;
  kern_rcu_read_unlock();
}

// Call with g_tp_mu held, since g_retired has no other protection. A null next leaves the
// tracepoint without probes.
void publish(kern_tracepoint* tp, kern_tracepoint::Array* next) {
  kern_tracepoint::Array* old = tp->probes.exchange(next, std::memory_order_acq_rel);
  if (old) g_retired.push_back(old);
}

}  // namespace

bool in_probe() { return t_probe_depth > 0; }

kern_tracepoint* tracepoint(const char* name) {
  // Ignores present, so a removed tracepoint can still be found and fired here; it only disappears
  // from kern_for_each_tracepoint().
  for (auto& tp : all())
    if (tp.name == name) return &tp;
  return nullptr;
}

void tracepoint_remove(const char* name) {
  std::lock_guard<std::mutex> lock(g_tp_mu);
  if (kern_tracepoint* tp = tracepoint(name)) tp->present = false;
}

void tracepoints_reset() {
  {
    std::lock_guard<std::mutex> lock(g_tp_mu);
    for (auto& tp : all()) {
      tp.present = true;
      tp.fail_register = 0;
      publish(&tp, nullptr);
    }
  }
  // Called after the lock above is released, because it takes g_tp_mu itself.
  synchronize_and_free();
}

void tracepoint_fail_register(const char* name, int times) {
  std::lock_guard<std::mutex> lock(g_tp_mu);
  if (kern_tracepoint* tp = tracepoint(name)) tp->fail_register = times;
}

uint64_t tracepoint_unregister_syncs() { return g_unregister_syncs.load(); }

int tracepoint_probe_count(const char* name) {
  kern_tracepoint* tp = tracepoint(name);
  auto* arr = tp ? tp->probes.load() : nullptr;
  return arr ? int(arr->probes.size()) : 0;
}

void fire_sys_enter(kern_regs* regs, long id) {
  static kern_tracepoint* const tp = tracepoint("sys_enter");
  fire<void (*)(void*, kern_regs*, long)>(tp, regs, id);
}
void fire_sys_exit(kern_regs* regs, long ret) {
  static kern_tracepoint* const tp = tracepoint("sys_exit");
  fire<void (*)(void*, kern_regs*, long)>(tp, regs, ret);
}
void fire_sched_process_exit(kern_task* task) {
  static kern_tracepoint* const tp = tracepoint("sched_process_exit");
  fire<void (*)(void*, kern_task*)>(tp, task);
}
void fire_sched_switch(bool preempt, kern_task* prev, kern_task* next, unsigned prev_state) {
  static kern_tracepoint* const tp = tracepoint("sched_switch");
  fire<void (*)(void*, bool, kern_task*, kern_task*, unsigned)>(tp, preempt, prev, next,
                                                                 prev_state);
}
void fire_signal_deliver(int sig, kern_siginfo* info, void* ka) {
  static kern_tracepoint* const tp = tracepoint("signal_deliver");
  fire<void (*)(void*, int, kern_siginfo*, void*)>(tp, sig, info, ka);
}
void fire_sched_process_fork(kern_task* parent, kern_task* child) {
  static kern_tracepoint* const tp = tracepoint("sched_process_fork");
  fire<void (*)(void*, kern_task*, kern_task*)>(tp, parent, child);
}
void fire_sched_process_exec(kern_task* task, int32_t old_pid, kern_bprm* bprm) {
  static kern_tracepoint* const tp = tracepoint("sched_process_exec");
  fire<void (*)(void*, kern_task*, int32_t, kern_bprm*)>(tp, task, old_pid, bprm);
}

void syscall(long nr, std::initializer_list<uint64_t> args, int64_t ret) {
  kern_regs regs{};
  int i = 0;
  for (uint64_t a : args) {
    // Arguments beyond the sixth are dropped; those not given stay zero.
    if (i < 6) regs.regs[i] = a;
    i++;
  }
  // Keeps the first argument, which the result overwrites in regs[0] before sys_exit. With args
  // {3, 0x1000} and ret -14, both probes see orig_x0 as 3, while regs[0] goes from 3 to
  // 0xfffffffffffffff2.
  regs.orig_x0 = regs.regs[0];
  regs.syscallno = int32_t(nr);
  fire_sys_enter(&regs, nr);
  regs.regs[0] = uint64_t(ret);
  fire_sys_exit(&regs, ret);
}

}  // namespace hosted

using namespace hosted;

extern "C" {

void kern_for_each_tracepoint(void (*fn)(kern_tracepoint* tp, void* priv), void* priv) {
  for (auto& tp : all())
    if (tp.present) fn(&tp, priv);
}

const char* kern_tracepoint_name(const kern_tracepoint* tp) { return tp->name.c_str(); }

int kern_tracepoint_probe_register(kern_tracepoint* tp, void* probe, void* data) {
  std::lock_guard<std::mutex> lock(g_tp_mu);
  // Checked before the duplicate test, so any attempt uses up one failure: after a count of 2, two
  // calls return -12 and the third proceeds normally.
  if (tp->fail_register > 0) {
    tp->fail_register--;
    return -12;  // ENOMEM
  }
  auto* cur = tp->probes.load();
  auto* next = new kern_tracepoint::Array(cur ? *cur : kern_tracepoint::Array{});
  // The function and data together identify a probe; the same function with different data is
  // accepted.
  for (const auto& p : next->probes)
    if (p.fn == probe && p.data == data) {
      delete next;
      return -17;  // EEXIST
    }
  // Appended last, so probes run in registration order.
  next->probes.push_back({probe, data});
  publish(tp, next);
  return 0;
}

int kern_tracepoint_probe_unregister(kern_tracepoint* tp, void* probe, void* data) {
  std::lock_guard<std::mutex> lock(g_tp_mu);
  auto* cur = tp->probes.load();
  if (!cur) return -2;  // ENOENT
  auto* next = new kern_tracepoint::Array;
  bool found = false;
  for (const auto& p : cur->probes) {
    if (p.fn == probe && p.data == data && !found)
      found = true;
    else
      next->probes.push_back(p);
  }
  if (!found) {
    delete next;
    return -2;
  }
  // Stores null rather than an empty array, keeping a single representation of "no probes".
  if (next->probes.empty()) {
    delete next;
    next = nullptr;
  }
  publish(tp, next);
  return 0;
}

// Must not be called from a probe: the firing thread is inside a read-side section that this would
// wait for.
void kern_tracepoint_synchronize_unregister(void) {
  hosted::g_unregister_syncs++;
  kern_synchronize_rcu();  // stands for the tasks-trace grace period
  synchronize_and_free();
}

}  // extern "C"
