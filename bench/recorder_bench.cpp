// Cost of publishing one record, against the physical limit of the job: a
// plain copy of the same bytes into the same ring and a release of head.
//
// The ring is drained instantly (tail follows head), so every iteration
// publishes. User memory is the hosted kernel's modelled address space, whose
// copies cost more than a real kernel's no-fault copy.
#include <benchmark/benchmark.h>

#include <cstring>

#include "const_patch.h"
#include "kernel/hosted/hosted.h"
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
    consumer.sampling_ratio = 1;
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
  }
  ~Ring() {
    PerCpuRing* r = consumer_ring(&consumer, 0);
    kern_vfree(r->info);
    kern_vfree(r->buffer);
    kern_free_pages(r->str_storage, 0);
    kern_free_percpu(rings);
  }
  RingInfo* info() { return consumer_ring(&consumer, 0)->info; }
  uint8_t* data() { return consumer_ring(&consumer, 0)->buffer; }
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

void run_recorder(benchmark::State& state, uint32_t code, const ProbeData& proto) {
  Setup setup;
  Ring ring;
  ProbeData pd = proto;
  uint64_t ts = 1;
  uint64_t bytes = 0;
  for (auto _ : state) {
    if (!record_event_consumer(&ring.consumer, code, UF_DROPPING_KEEP | UF_QUIET, ts++, &pd,
                               TP_SYS_EXIT))
      state.SkipWithError("not published");
    uint32_t head = ring.info()->head;
    bytes += (head - ring.info()->tail) % kDim;
    ring.info()->tail = head;
  }
  state.SetBytesProcessed(int64_t(bytes));
  state.counters["record_bytes"] = double(bytes) / double(state.iterations());
}

// Copies one prepared record of len bytes into the ring and publishes it.
void run_baseline(benchmark::State& state, uint32_t len) {
  Ring ring;
  std::vector<uint8_t> record(len, 0x42);
  for (auto _ : state) {
    RingInfo* info = ring.info();
    uint32_t head = info->head;
    uint32_t tail = __atomic_load_n(&info->tail, __ATOMIC_ACQUIRE);
    uint32_t free = head >= tail ? kDim - 1 - (head - tail) : tail - head - 1;
    if (free < len) state.SkipWithError("full");
    memcpy(ring.data() + head, record.data(), len);
    uint32_t next = head + len;
    if (next >= kDim) {
      memcpy(ring.data(), ring.data() + kDim, next - kDim);
      next -= kDim;
    }
    __atomic_store_n(&info->head, next, __ATOMIC_RELEASE);
    info->tail = next;
    benchmark::ClobberMemory();
  }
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

BENCHMARK(BM_DropMarker);
BENCHMARK(BM_DropMarkerBaseline);
BENCHMARK(BM_StringAndFourInts);
BENCHMARK(BM_StringAndFourIntsBaseline);
BENCHMARK(BM_UserBuffer80);
BENCHMARK(BM_UserBuffer80Baseline);

}  // namespace
