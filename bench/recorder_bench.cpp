// Cost of publishing one record, against the physical limit of the job: a
// plain copy of the same bytes into the same ring and a release of head.
//
// The ring is drained instantly (tail follows head), so every iteration
// publishes. User memory is the hosted kernel's modelled address space, whose
// copies cost more than a real kernel's no-fault copy.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "const_patch.h"
#include "fillers/proc_fillers.h"
#include "bench_targets.h"
#include "instructions.h"
#include "kernel/hosted/hosted.h"
#include "kernel/hosted/process.h"
#include "main/capture.h"
#include "main/consumer.h"
#include "ppm_events/ppm_events.h"
#include "tables/syscall_table.h"

namespace {

constexpr uint32_t kDim = 8u << 20;
constexpr uint64_t kUser = 0x10000000;

struct Ring {
  Consumer consumer{};
  PerCpuRing* rings;
  explicit Ring() {
    consumer.hotplug_cpu = -1;
    consumer.buffer_bytes_dim = kDim;
    consumer.settings.sampling_ratio = 1;
    consumer.tp_set = 0x1ff;
    for (auto& w : consumer.syscalls_mask) w = ~0ull;
    rings = static_cast<PerCpuRing*>(kern_alloc_percpu(sizeof(PerCpuRing), 8));
    consumer.rings = rings;
    PerCpuRing* r = consumer_ring(&consumer, 0);
    r->info = static_cast<RingInfo*>(kern_vmalloc(KERN_PAGE_SIZE));
    memset(r->info, 0, KERN_PAGE_SIZE);
    r->buffer = static_cast<uint8_t*>(kern_vmalloc(kDim + RING_SPILL_BYTES));
    memset(r->buffer, 0, kDim + RING_SPILL_BYTES);
    r->str_storage = static_cast<uint8_t*>(kern_get_free_pages(0));
    info_ = r->info;
    data_ = r->buffer;
  }
  ~Ring() {
    PerCpuRing* r = consumer_ring(&consumer, 0);
    kern_vfree(r->info);
    kern_vfree(r->buffer);
    kern_free_pages(r->str_storage, 0);
    kern_free_percpu(rings);
  }
  // The client's view, looked up once: neither side pays for it per record.
  RingInfo* info() { return info_; }
  uint8_t* data() { return data_; }

 private:
  RingInfo* info_;
  uint8_t* data_;
};

// mknodat exit: res, dirfd, path (30-byte user string), mode, dev.
int fill_string_and_ints(EventArgs* a) {
  int res = val_to_ring(a, 0, 0, false, 0);
  if (res == FILL_OK) res = val_to_ring(a, uint64_t(-100), 0, false, 0);
  if (res == FILL_OK) res = val_to_ring(a, a->args[1], 0, true, 0);
  if (res == FILL_OK) res = val_to_ring(a, 0644, 0, false, 0);
  if (res == FILL_OK) res = val_to_ring(a, 0x801, 0, false, 0);
  return res;
}

// write exit: res, data (80-byte user buffer), fd, size.
int fill_buffer(EventArgs* a) {
  int res = val_to_ring(a, 80, 0, false, 0);
  if (res == FILL_OK) res = val_to_ring(a, a->args[1], uint32_t(a->args[2]), true, 0);
  if (res == FILL_OK) res = val_to_ring(a, a->args[0], 0, false, 0);
  if (res == FILL_OK) res = val_to_ring(a, a->args[2], 0, false, 0);
  return res;
}

struct Setup {
  std::unique_ptr<kern_task> task = hosted::make_task(1);
  hosted::CpuScope scope{0, task.get()};
  Setup() {
    task->mm->map(kUser, hosted::kPageSize);
    task->mm->poke_string(kUser, "/var/lib/quorl/some/file.data");  // 29 chars + NUL
    std::vector<uint8_t> buf(80, 'b');
    task->mm->poke(kUser + 4096, buf.data(), buf.size());
  }
};

// One record published and read at once; its length, 0 when it was not.
uint32_t record_one(Ring& ring, uint32_t code, ProbeData* pd, uint64_t ts) {
  if (!record_event_consumer(&ring.consumer, code, UF_DROPPING_KEEP | UF_QUIET, ts, pd,
                             TP_SYS_EXIT))
    return 0;
  const uint32_t head = ring.info()->head;
  const uint32_t len = (head - ring.info()->tail) % kDim;
  ring.info()->tail = head;
  return len;
}

// The floor: len prepared bytes copied to head, head released.
void floor_one(Ring& ring, const uint8_t* record, uint32_t len) {
  RingInfo* info = ring.info();
  uint32_t head = info->head;
  uint32_t tail = __atomic_load_n(&info->tail, __ATOMIC_ACQUIRE);
  uint32_t free = head >= tail ? kDim - 1 - (head - tail) : tail - head - 1;
  if (free < len) abort();
  memcpy(ring.data() + head, record, len);
  uint32_t next = head + len;
  if (next >= kDim) {
    memcpy(ring.data(), ring.data() + kDim, next - kDim);
    next -= kDim;
  }
  __atomic_store_n(&info->head, next, __ATOMIC_RELEASE);
  info->tail = next;
  benchmark::ClobberMemory();
}

void run_recorder(benchmark::State& state, uint32_t code, const ProbeData& proto) {
  Setup setup;
  Ring ring;
  ProbeData pd = proto;
  uint64_t ts = 1;
  uint64_t bytes = 0;
  for (auto _ : state) {
    const uint32_t len = record_one(ring, code, &pd, ts++);
    if (len == 0) state.SkipWithError("not published");
    bytes += len;
  }
  state.SetBytesProcessed(int64_t(bytes));
  state.counters["record_bytes"] = double(bytes) / double(state.iterations());
}

// Copies one prepared record of len bytes into the ring and publishes it.
void run_baseline(benchmark::State& state, uint32_t len) {
  Ring ring;
  std::vector<uint8_t> record(len, 0x42);
  for (auto _ : state) floor_one(ring, record.data(), len);
}

kern_regs g_regs;

ProbeData syscall_probe(int64_t id, uint64_t a0, uint64_t a1, uint64_t a2) {
  g_regs = kern_regs{};
  g_regs.orig_x0 = a0;
  g_regs.regs[1] = a1;
  g_regs.regs[2] = a2;
  ProbeData pd{};
  pd.kind = PROBE_SYSCALL;
  pd.syscall.regs = &g_regs;
  pd.syscall.id = id;
  return pd;
}

void BM_DropMarker(benchmark::State& state) { run_recorder(state, PPME_DROP_E, ProbeData{}); }
void BM_DropMarkerBaseline(benchmark::State& state) { run_baseline(state, 26 + 2 + 4); }

void BM_StringAndFourInts(benchmark::State& state) {
  testing_support::FillerOverride o(417, fill_string_and_ints);
  run_recorder(state, 417, syscall_probe(33, 0, kUser, 0));
}
void BM_StringAndFourIntsBaseline(benchmark::State& state) {
  run_baseline(state, 26 + 10 + 8 + 8 + 30 + 4 + 4);
}

void BM_UserBuffer80(benchmark::State& state) {
  testing_support::FillerOverride o(9, fill_buffer);
  run_recorder(state, 9, syscall_probe(64, 3, kUser + 4096, 80));
}
void BM_UserBuffer80Baseline(benchmark::State& state) { run_baseline(state, 26 + 8 + 8 + 80 + 8 + 4); }

// The three records against their floors, side by side in one run: rounds
// of one batch of each, recorder and floor in alternating order, the
// median of each round's ratio printed with its target.
namespace over_floor {

constexpr int kRounds = 21;
constexpr int kBatch = 20000;

using bench_targets::median;

template <typename Fn>
double ns_per_record(Fn&& one) {
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kBatch; i++) one();
  auto t1 = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::nano>(t1 - t0).count() / kBatch;
}

struct Case {
  const char* name;
  uint32_t code;
  ProbeData pd;
  double target;
};

}  // namespace over_floor

void BM_RecorderOverFloor(benchmark::State& state) {
  using namespace over_floor;
  Setup setup;
  Ring ring;
  testing_support::FillerOverride o1(417, fill_string_and_ints);
  testing_support::FillerOverride o2(9, fill_buffer);
  // Each case keeps its own registers (syscall_probe reuses one set).
  kern_regs regs[2];
  auto own = [&](ProbeData pd, kern_regs* r) {
    *r = *pd.syscall.regs;
    pd.syscall.regs = r;
    return pd;
  };
  Case cases[] = {
      {"drop marker", PPME_DROP_E, ProbeData{}, 2.0},
      {"80-byte user buffer", 9, own(syscall_probe(64, 3, kUser + 4096, 80), &regs[0]), 3.0},
      {"user path and four integers", 417, own(syscall_probe(33, 0, kUser, 0), &regs[1]), 3.0},
  };
  constexpr size_t kCases = sizeof cases / sizeof cases[0];
  // The probes hand their current task down.
  for (Case& c : cases) c.pd.current = kern_current();
  // Each floor copies a record of the length the recorder writes.
  uint32_t len[kCases];
  uint64_t ts = 1;
  for (size_t c = 0; c < kCases; c++) {
    len[c] = record_one(ring, cases[c].code, &cases[c].pd, ts++);
    if (len[c] == 0) {
      state.SkipWithError("not published");
      return;
    }
  }
  std::vector<uint8_t> bytes(4096, 0x42);
  std::vector<double> rec_ns[kCases], floor_ns[kCases], ratio[kCases];
  for (auto _ : state) {
    for (int r = 0; r < kRounds + 1; r++) {
      for (size_t c = 0; c < kCases; c++) {
        double t[2] = {0, 0};
        for (int k = 0; k < 2; k++) {
          if ((k ^ r) & 1)
            t[1] = ns_per_record([&] { floor_one(ring, bytes.data(), len[c]); });
          else
            t[0] = ns_per_record([&] {
              if (record_one(ring, cases[c].code, &cases[c].pd, ts++) != len[c]) abort();
            });
        }
        if (r == 0) continue;  // warm-up
        rec_ns[c].push_back(t[0]);
        floor_ns[c].push_back(t[1]);
        ratio[c].push_back(t[0] / t[1]);
      }
    }
  }
  // Instructions per record of one batch each: the part of a ratio that
  // the machine's load does not move.
  bench_instructions::Counter counter;
  double rec_insn[kCases], floor_insn[kCases];
  for (size_t c = 0; c < kCases; c++) {
    rec_insn[c] = double(counter.count([&] {
                    for (int i = 0; i < kBatch; i++)
                      if (record_one(ring, cases[c].code, &cases[c].pd, ts++) != len[c]) abort();
                  })) / kBatch;
    floor_insn[c] = double(counter.count([&] {
                      for (int i = 0; i < kBatch; i++) floor_one(ring, bytes.data(), len[c]);
                    })) / kBatch;
  }
  printf("recorder against a copy and publish of the same bytes: medians of %d interleaved "
         "rounds of %d records\n",
         kRounds, kBatch);
  for (size_t c = 0; c < kCases; c++) {
    const double rm = median(ratio[c]);
    printf("  %-28s %3u bytes %7.1f ns, floor %5.1f ns  ratio %.2f (target <= %.1f) %s\n",
           cases[c].name, len[c], median(rec_ns[c]), median(floor_ns[c]), rm, cases[c].target,
           rm <= cases[c].target ? "met" : "MISSED");
    if (counter.valid())
      printf("  %-28s instructions per record %.0f, floor %.0f, ratio %.2f\n", "",
             rec_insn[c], floor_insn[c], rec_insn[c] / floor_insn[c]);
    state.counters[std::string("ratio_") + std::to_string(c)] = rm;
  }
  fflush(stdout);
}

// A failed execve("/nonexistent", argv, envp): the exit probe walks the
// caller's argv with preemption off. A normal 64 KiB argv of paths against
// the worst arrays a hostile caller can build under the walk's caps; the
// environment is the same small one throughout.
namespace exec_walk {

constexpr uint64_t kPage = KERN_PAGE_SIZE;
constexpr uint64_t kHole = 0x70000000;  // never mapped

struct Layout {
  const char* name;
  uint64_t argv;
};

struct Setup {
  std::unique_ptr<kern_task> task;
  std::unique_ptr<hosted::CpuScope> scope;
  uint64_t envp = 0;
  uint64_t path = 0;
  std::vector<Layout> layouts;

  // The pointers at a fresh area, and a NULL after them.
  uint64_t array(uint64_t at, const std::vector<uint64_t>& ptrs) {
    task->mm->map(at, ptrs.size() * 8 + 8);
    task->mm->poke(at, ptrs.data(), ptrs.size() * 8);
    return at;
  }
  uint64_t strings(uint64_t at, const std::vector<std::string>& strs,
                   std::vector<uint64_t>* out) {
    size_t total = 0;
    for (const auto& x : strs) total += x.size() + 1;
    task->mm->map(at, total);
    for (const auto& x : strs) {
      task->mm->poke_string(at, x);
      out->push_back(at);
      at += x.size() + 1;
    }
    return at;
  }

  Setup() {
    hosted::process_reset();
    task = hosted::TaskBuilder(300).comm("bash").args({"bash"}).build();
    scope = std::make_unique<hosted::CpuScope>(0, task.get());
    std::vector<uint64_t> p;
    strings(0x10000000, {"/nonexistent"}, &p);
    path = p[0];
    std::vector<std::string> env;
    for (int i = 0; i < 30; i++)
      env.push_back("VARIABLE_" + std::to_string(i) + "=/usr/local/bin:/usr/bin");
    std::vector<uint64_t> e;
    strings(0x11000000, env, &e);
    e.push_back(0);
    envp = array(0x12000000, e);

    // Normal: 64 KiB of paths.
    std::vector<std::string> paths;
    for (int i = 0; paths.size() * 44 < 65536; i++)
      paths.push_back("/usr/share/doc/pkg-" + std::to_string(10000 + i) + "/changelog.gz");
    std::vector<uint64_t> a;
    strings(0x20000000, paths, &a);
    a.push_back(0);
    layouts.push_back({"normal", array(0x21000000, a)});

    // Two million pointers to an unmapped page (the failure cap).
    layouts.push_back({"unmapped", array(0x30000000, std::vector<uint64_t>(2u << 20, kHole))});

    // 65536 empty strings: the most pointers a readable array may have.
    task->mm->map(0x40000000, kPage);
    task->mm->poke(0x40000000, "", 1);
    layouts.push_back({"empty", array(0x41000000, std::vector<uint64_t>(65536, 0x40000000))});

    // The same on a page's last byte, an unmapped page after it.
    task->mm->map(0x50000000, kPage);
    task->mm->poke(0x50000000 + kPage - 1, "", 1);
    const uint64_t last = 0x50000000 + kPage - 1;
    layouts.push_back({"empty_at_page_end", array(0x51000000, std::vector<uint64_t>(65536, last))});

    // The caps all used at once: 254 unreadable strings, one that reads
    // 64 KiB before it runs into a hole, then empty strings.
    task->mm->map(0x60000000, kPage);
    const std::string run(kPage - 1, 'r');
    task->mm->poke(0x60000000 + 1, run.data(), run.size());
    std::vector<uint64_t> mix(ARGV_WALK_MAX_FAILURES - 2, kHole);
    mix.push_back(0x60000000 + 1);
    mix.resize(ARGV_WALK_MAX_POINTERS + 16, 0x40000000);
    layouts.push_back({"all_caps", array(0x61000000, mix)});
  }
};

kern_regs g_exec_regs;

ProbeData failed_execve(const Setup& s, uint64_t argv) {
  ProbeData pd = syscall_probe(221, s.path, argv, s.envp);
  g_exec_regs = g_regs;
  g_exec_regs.regs[0] = uint64_t(-2);  // ENOENT
  pd.syscall.regs = &g_exec_regs;
  return pd;
}

void record(Ring& ring, ProbeData* pd) {
  if (!record_event_consumer(&ring.consumer, 293, UF_DROPPING_KEEP | UF_QUIET, 1, pd, TP_SYS_EXIT))
    abort();
  ring.info()->tail = ring.info()->head;
}

}  // namespace exec_walk

void BM_FailedExecve(benchmark::State& state) {
  exec_walk::Setup setup;
  Ring ring;
  const exec_walk::Layout& l = setup.layouts[size_t(state.range(0))];
  state.SetLabel(l.name);
  ProbeData pd = exec_walk::failed_execve(setup, l.argv);
  for (auto _ : state) exec_walk::record(ring, &pd);
}

// Each hostile argv's cost over the normal one's, measured alternately in
// one run: the walk's caps are right when no ratio exceeds 10.
void BM_FailedExecveHostileOverNormal(benchmark::State& state) {
  using clock = std::chrono::steady_clock;
  exec_walk::Setup setup;
  Ring ring;
  std::vector<double> ns(setup.layouts.size(), 0);
  for (auto _ : state) {
    for (size_t i = 0; i < setup.layouts.size(); i++) {
      ProbeData pd = exec_walk::failed_execve(setup, setup.layouts[i].argv);
      auto t0 = clock::now();
      exec_walk::record(ring, &pd);
      ns[i] += std::chrono::duration<double, std::nano>(clock::now() - t0).count();
    }
  }
  double worst = 0;
  std::string name;
  for (size_t i = 1; i < setup.layouts.size(); i++) {
    const double r = ns[i] / ns[0];
    state.counters[std::string(setup.layouts[i].name) + "_x"] = r;
    if (r > worst) worst = r, name = setup.layouts[i].name;
  }
  state.counters["normal_us"] = ns[0] / 1000.0 / double(state.iterations());
  state.SetLabel("worst " + name + " " + std::to_string(worst).substr(0, 4) +
                 "x normal (limit 10x)");
  printf("failed execve, the worst hostile argv (%s) over a normal one: ratio %.2f "
         "(target <= 10) %s\n",
         name.c_str(), worst, worst <= 10 ? "met" : "MISSED");
  fflush(stdout);
}

BENCHMARK(BM_FailedExecve)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);
// A fixed count: one run, so its ratio line is printed once.
BENCHMARK(BM_FailedExecveHostileOverNormal)->Iterations(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecorderOverFloor)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DropMarker);
BENCHMARK(BM_DropMarkerBaseline);
BENCHMARK(BM_StringAndFourInts);
BENCHMARK(BM_StringAndFourIntsBaseline);
BENCHMARK(BM_UserBuffer80);
BENCHMARK(BM_UserBuffer80Baseline);

}  // namespace
