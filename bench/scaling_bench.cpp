// Per-event cost with 1, 2, 4 and 8 writers at once, each a real thread on
// its own hosted CPU running its own process, against the cost of one
// writer alone: what the writers share (cache lines of neighbouring
// per-CPU slots, locks of the hosted kernel's models) shows as a ratio
// above 1.
//
// The module is loaded with one capturing client (openat and mknodat exits
// on sys_exit); each writer has its own address space holding a 29-byte
// path and its own descriptor table with a file at descriptor 3. Three
// events:
//   drop marker   the recorder alone (record_event_consumer), no filler
//   mknodat exit  the whole probe path, a user string and three integers
//   openat exit   the whole probe path with the module's openat filler:
//                 the user path and the descriptor's file looked up
// Batches fit in the rings (the lazy client releases them between
// batches, untimed). Rounds run the writer counts in alternating order;
// each round's figures are compared with that round's single writer, and
// the medians of those ratios are printed.
//
// Per writer, the thread's CPU time per event is the figure compared: stalls
// on shared cache lines and lock handoffs count in it, time the host gives
// the thread's CPU to other programs does not (this machine is shared).
// Beside it, the wall time of the batch, and the writer's voluntary context
// switches per 1000 events: a writer that sleeps on a lock shows there,
// since sleeping costs it no CPU time.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench_targets.h"
#include "capture.h"
#include "devices_support.h"
#include "kernel/hosted/files.h"
#include "kernel/hosted/hosted.h"
#include "kernel/hosted/tracepoint.h"
#include "main/capture.h"
#include "main/consumer.h"
#include "ppm_events/ppm_events.h"
#include "tables/syscall_table.h"

namespace {

constexpr unsigned kWriterCounts[] = {1, 2, 4, 8};
constexpr unsigned kMaxWriters = 8;
constexpr int kRounds = 9;
constexpr int kWarmup = 500;
constexpr uint32_t kDim = 8u << 20;
constexpr uint64_t kPathAddr = 0x10000000;
constexpr const char kPath[] = "/var/lib/quorl/some/file.data";  // 29 bytes and NUL
constexpr double kTarget = 1.15;

enum class Event { DropMarker, Mknodat, Openat };

using bench_targets::median;

double thread_cpu_ns() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1e9 + double(ts.tv_nsec);
}

double wall_ns() {
  return std::chrono::duration<double, std::nano>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct Writer {
  std::unique_ptr<kern_task> task;
  kern_regs openat{};
  kern_regs mknodat{};
  uint64_t ts = 1;
};

struct Cost {
  double wall;  // ns per event
  double cpu;
  double waits;  // voluntary context switches per 1000 events
};

long voluntary_switches() {
  rusage ru;
  getrusage(RUSAGE_THREAD, &ru);
  return ru.ru_nvcsw;
}

// The module, its client and one writer process per CPU.
class Rig : devices_support::CaptureClient {
 public:
  Rig() {
    if (load(kMaxWriters, ring_param(kDim)) != 0) {
      failure_ = "module load failed";
      return;
    }
    quorl::CaptureConfig config;
    config.syscalls = {"openat", "mknodat"};
    config.tracepoints = {"sys_exit"};
    if (!open(config)) {
      failure_ = error_.message;
      return;
    }
    consumer_ = consumer();

    for (unsigned i = 0; i < kMaxWriters; i++) {
      Writer w;
      const int32_t pid = int32_t(600 + i);
      w.task = hosted::make_task(pid, pid, "app");
      hosted::task_register(w.task.get());
      w.task->mm->map(kPathAddr, hosted::kPageSize);
      w.task->mm->poke_string(kPathAddr, kPath);
      hosted::FileSetup file;
      file.path = kPath;
      file.dev = KERN_MKDEV(8, 1);
      file.ino = 1234567 + i;
      hosted::fd_install(w.task.get(), 3, file);
      // openat(AT_FDCWD, path, O_RDONLY | O_CLOEXEC) = 3
      w.openat.syscallno = 56;
      w.openat.orig_x0 = uint64_t(-100);
      w.openat.regs[1] = kPathAddr;
      w.openat.regs[2] = 0x80000;
      w.openat.regs[0] = 3;
      // mknodat(AT_FDCWD, path, S_IFIFO | 0644, 0) = 0
      w.mknodat.syscallno = 33;
      w.mknodat.orig_x0 = uint64_t(-100);
      w.mknodat.regs[1] = kPathAddr;
      w.mknodat.regs[2] = 0010644;
      w.mknodat.regs[0] = 0;
      writers_.push_back(std::move(w));
    }
  }
  ~Rig() {
    unload();
    hosted::reset();
  }
  const std::string& failure() const { return failure_; }

  // n writers at once, each `events` events after a warm-up; the median
  // writer's cost per event.
  Cost run(Event e, unsigned n, int events) {
    std::vector<Cost> per(n);
    std::barrier start(n);
    {
      std::vector<std::unique_ptr<hosted::CpuThread>> threads;
      for (unsigned cpu = 0; cpu < n; cpu++) {
        Writer* w = &writers_[cpu];
        threads.push_back(std::make_unique<hosted::CpuThread>(cpu, w->task.get(), [&, w, cpu] {
          one(e, w, kWarmup);
          start.arrive_and_wait();
          const long v0 = voluntary_switches();
          const double t0 = wall_ns(), c0 = thread_cpu_ns();
          one(e, w, events);
          const double c1 = thread_cpu_ns(), t1 = wall_ns();
          const long v1 = voluntary_switches();
          per[cpu] = {(t1 - t0) / events, (c1 - c0) / events, 1000.0 * double(v1 - v0) / events};
        }));
      }
    }  // joined
    release(n);
    std::vector<double> wall, cpu, waits;
    for (const Cost& c : per) {
      wall.push_back(c.wall);
      cpu.push_back(c.cpu);
      waits.push_back(c.waits);
    }
    return {median(wall), median(cpu), median(waits)};
  }

  // Events recorded and dropped so far on the first n CPUs.
  uint64_t published(unsigned n) {
    uint64_t sum = 0;
    for (unsigned cpu = 0; cpu < n; cpu++) sum += consumer_ring(consumer_, cpu)->info->n_evt;
    return sum;
  }
  uint64_t dropped(unsigned n) {
    uint64_t sum = 0;
    for (unsigned cpu = 0; cpu < n; cpu++) sum += consumer_ring(consumer_, cpu)->info->n_dr_buf;
    return sum;
  }

 private:
  void one(Event e, Writer* w, int events) {
    switch (e) {
      case Event::DropMarker: {
        ProbeData none{};
        for (int i = 0; i < events; i++)
          record_event_consumer(consumer_, PPME_DROP_E, UF_DROPPING_KEEP | UF_QUIET, w->ts++,
                                &none, TP_SYS_EXIT);
        break;
      }
      case Event::Mknodat:
        for (int i = 0; i < events; i++) hosted::fire_sys_exit(&w->mknodat, 0);
        break;
      case Event::Openat:
        for (int i = 0; i < events; i++) hosted::fire_sys_exit(&w->openat, 3);
        break;
    }
  }
  // The lazy client: everything published so far is read at once.
  void release(unsigned n) {
    for (unsigned cpu = 0; cpu < n; cpu++) {
      RingInfo* info = consumer_ring(consumer_, cpu)->info;
      const uint32_t head = __atomic_load_n(&info->head, __ATOMIC_ACQUIRE);
      __atomic_store_n(&info->tail, head, __ATOMIC_RELEASE);
    }
  }

  std::string failure_;
  Consumer* consumer_ = nullptr;
  std::vector<Writer> writers_;
};

void run_scaling(benchmark::State& state, Event e, const char* name, int events) {
  Rig rig;
  if (!rig.failure().empty()) {
    for (auto _ : state) {
    }
    state.SkipWithError(("setup: " + rig.failure()).c_str());
    return;
  }
  constexpr size_t kCounts = std::size(kWriterCounts);
  std::vector<double> wall[kCounts], cpu[kCounts], waits[kCounts], wall_ratio[kCounts],
      cpu_ratio[kCounts];
  const uint64_t evt0 = rig.published(kMaxWriters), drop0 = rig.dropped(kMaxWriters);
  uint64_t expected = 0;
  for (auto _ : state) {
    for (int r = 0; r < kRounds; r++) {
      Cost c[kCounts];
      for (size_t k = 0; k < kCounts; k++) {
        const size_t i = r % 2 ? kCounts - 1 - k : k;
        c[i] = rig.run(e, kWriterCounts[i], events);
        expected += uint64_t(kWriterCounts[i]) * (kWarmup + events);
      }
      for (size_t i = 0; i < kCounts; i++) {
        wall[i].push_back(c[i].wall);
        cpu[i].push_back(c[i].cpu);
        waits[i].push_back(c[i].waits);
        wall_ratio[i].push_back(c[i].wall / c[0].wall);
        cpu_ratio[i].push_back(c[i].cpu / c[0].cpu);
      }
    }
  }
  const uint64_t published = rig.published(kMaxWriters) - evt0;
  const uint64_t dropped = rig.dropped(kMaxWriters) - drop0;
  if (published != expected || dropped != 0) {
    state.SkipWithError(("recorded " + std::to_string(published) + " of " +
                         std::to_string(expected) + ", dropped " + std::to_string(dropped))
                            .c_str());
    return;
  }
  printf("%s, %d events per writer, medians of %d interleaved rounds:\n", name, events,
         kRounds);
  printf("  %-8s %12s %10s %13s %11s %14s\n", "writers", "cpu ns/event", "cpu ratio",
         "wall ns/event", "wall ratio", "waits/1000 ev");
  for (size_t i = 0; i < kCounts; i++) {
    const double cr = median(cpu_ratio[i]), wr = median(wall_ratio[i]);
    printf("  %-8u %12.1f %10.2f %13.1f %11.2f %14.2f", kWriterCounts[i], median(cpu[i]), cr,
           median(wall[i]), wr, median(waits[i]));
    if (kWriterCounts[i] == kMaxWriters)
      printf("   cpu ratio %.2f (target <= %.2f) %s", cr, kTarget, cr <= kTarget ? "met" : "MISSED");
    printf("\n");
    const std::string n = std::to_string(kWriterCounts[i]);
    state.counters["cpu_x" + n] = cr;
    state.counters["wall_x" + n] = wr;
  }
  fflush(stdout);
}

void BM_ScalingDropMarker(benchmark::State& state) {
  run_scaling(state, Event::DropMarker, "drop marker (recorder)", 40000);
}
void BM_ScalingMknodatExit(benchmark::State& state) {
  run_scaling(state, Event::Mknodat, "mknodat exit, user string (probe path)", 10000);
}
void BM_ScalingOpenatExit(benchmark::State& state) {
  run_scaling(state, Event::Openat, "openat exit, openat filler (probe path)", 10000);
}

BENCHMARK(BM_ScalingDropMarker)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScalingMknodatExit)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScalingOpenatExit)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
