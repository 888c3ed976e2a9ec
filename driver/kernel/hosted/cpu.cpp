// Simulated CPUs: per-thread current CPU, task and preemption state; the
// possible and online masks.
#include <sched.h>

#include <atomic>

#include "kernel/hosted/hosted.h"
#include "kernel/hosted/process.h"

namespace hosted {
namespace {

constexpr unsigned kMaxCpus = 256;

std::atomic<unsigned> g_nr_cpus{4};
// Four true entries match the initial count of 4 in g_nr_cpus; the remaining entries start false.
std::atomic<bool> g_online[kMaxCpus] = {true, true, true, true};

struct ThreadState {
  unsigned cpu = 0;
  kern_task* task = nullptr;
  int preempt = 0;
};
// A thread starts on CPU 0 with no task and preemption depth 0. CpuScope saves and restores only
// cpu and task, so the depth carries across scopes and callers must balance it themselves.
thread_local ThreadState t_state;

kern_task* idle_task() {
  static kern_task* const idle = [] {
    static kern_task t{0, 0, "swapper", nullptr, false, true};
    model(&t);  // before any thread sees it: model() reads without a lock
    return &t;
  }();
  return idle;
}

}  // namespace

void set_nr_cpus(unsigned n) {
  // Zero and anything above 256 fall back to one CPU, so 300 gives 1 and not 256.
  if (n == 0 || n > kMaxCpus) n = 1;
  g_nr_cpus = n;
  // Rewrites the whole mask, dropping earlier set_cpu_online calls: with n = 2, CPUs 0 and 1 are
  // online and 2 to 255 are not.
  for (unsigned i = 0; i < kMaxCpus; i++) g_online[i] = i < n;
}

void set_cpu_online(unsigned cpu, bool online) {
  if (cpu < kMaxCpus) g_online[cpu] = online;
}

CpuScope::CpuScope(unsigned cpu, kern_task* task)
    : saved_cpu_(t_state.cpu), saved_task_(t_state.task) {
  t_state.cpu = cpu;
  t_state.task = task;
}

CpuScope::~CpuScope() {
  t_state.cpu = saved_cpu_;
  t_state.task = saved_task_;
}

CpuThread::CpuThread(unsigned cpu, kern_task* task, std::function<void()> fn)
    : thread_([cpu, task, fn = std::move(fn)] {
        // The scope is built inside the new thread because t_state is thread-local; built in the
        // constructor's body it would change the creating thread instead.
        CpuScope scope(cpu, task);
        fn();
      }) {}

CpuThread::~CpuThread() { join(); }

void CpuThread::join() {
  // The check lets a caller join early and the destructor join again; destroying a thread that is
  // still joinable would terminate the process.
  if (thread_.joinable()) thread_.join();
}

unsigned current_cpu() { return t_state.cpu; }
kern_task* current_task() { return t_state.task ? t_state.task : idle_task(); }
int preempt_count() { return t_state.preempt; }

}  // namespace hosted

using namespace hosted;

extern "C" {

unsigned int kern_nr_cpu_ids(void) { return g_nr_cpus; }
int kern_cpu_possible(unsigned int cpu) { return cpu < g_nr_cpus; }
int kern_cpu_online(unsigned int cpu) { return cpu < g_nr_cpus && g_online[cpu]; }
unsigned int kern_smp_processor_id(void) { return t_state.cpu; }
void kern_preempt_disable(void) { t_state.preempt++; }
// Nothing here ever marks a reschedule as due, so enabling never yields.
void kern_preempt_enable(void) { t_state.preempt--; }
void* kern_get_cpu_ptr(void* ptr) {
  // Preemption goes off before the CPU is read, and stays off on return: the caller ends its use
  // of the pointer with kern_preempt_enable.
  t_state.preempt++;
  return kern_per_cpu_ptr(ptr, t_state.cpu);
}

void kern_cpu_relax(void) { sched_yield(); }

}  // extern "C"
