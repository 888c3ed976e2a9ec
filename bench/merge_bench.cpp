// Beside it, the wakeups of an idle capture loop: its sleeps and the
// voluntary context switches of its thread over five seconds with no
// records (after a first idle second), with the loop's idle sleeps capped at 8 ms (as they were) and as
// they are now (up to 100 ms after a second without records).
//
// What the merge's reorder window costs: the same rings drained through
// Capture::next with the window (5 ms, the default) and without it (0: a
// record waits only for rings looked at since), alternately in one run.
// The records are older than the window, as they are when a loop that
// slept comes to read them, so the window holds nothing back and only its
// checks cost. Printed: both rates and their ratio (1.0: no cost).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "capture.h"
#include "loop.h"
#include "decoder_records.h"
#include "devices_support.h"

namespace {

using namespace decoder_records;

constexpr unsigned kCpus = 4;
constexpr uint32_t kDim = 8u << 20;
constexpr uint32_t kFill = 4u << 20;  // bytes put into each busy ring per pass

struct MergeSetup : devices_support::CaptureClient {
  std::vector<Bytes> mix;

  MergeSetup() {
    const Bytes sw = RecordBuilder(152).param(s64(4242)).param(u64(3)).param(u64(12345))
                         .param(u32(204800)).param(u32(16384)).param(u32(0)).build();
    const Bytes cl = RecordBuilder(5).param(s64(0)).param(s64(3)).build();
    const Bytes fx = RecordBuilder(65).param(s64(0)).param(u64(0x7f00dead0000)).param(u16(0x81))
                         .param(u64(1)).build();
    mix = {sw, cl, fx, sw};
    if (load(kCpus, ring_param(kDim)) != 0) abort();
    quorl::CaptureConfig config;
    config.select_nothing = true;  // records come from fill()
    if (!open(config)) {
      fprintf(stderr, "%s\n", error().message.c_str());
      abort();
    }
  }

  // About kFill bytes into each of the first `rings` rings, timestamps
  // interleaved across them and ten seconds old; returns the records.
  size_t fill(unsigned rings) {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    uint64_t ts = (uint64_t(now.tv_sec) - 10) * 1000000000ull;
    Consumer* const k = consumer();
    std::vector<uint32_t> head(rings), written(rings, 0);
    for (unsigned c = 0; c < rings; c++) head[c] = consumer_ring(k, c)->info->head;
    size_t n = 0;
    for (size_t i = 0; written[rings - 1] < kFill; i++, n++) {
      const unsigned c = unsigned(i % rings);
      const Bytes& rec = mix[(i / rings) % mix.size()];
      PerCpuRing* ring = consumer_ring(k, c);
      uint8_t* at = ring->buffer + head[c];
      memcpy(at, rec.data(), rec.size());
      const uint64_t t = ts++;
      memcpy(at, &t, 8);
      const uint32_t end = head[c] + uint32_t(rec.size());
      if (end > kDim) memcpy(ring->buffer, ring->buffer + kDim, end - kDim);
      head[c] = end % kDim;
      written[c] += uint32_t(rec.size());
    }
    for (unsigned c = 0; c < rings; c++)
      __atomic_store_n(&consumer_ring(k, c)->info->head, head[c], __ATOMIC_RELEASE);
    return n;
  }
};

MergeSetup& merge_setup() {
  static MergeSetup s;
  return s;
}

// Arg: rings with records (4: all busy; 3: one CPU idle, whose empty ring
// every record is checked against).
void BM_MergeReorderWindowCost(benchmark::State& state) {
  MergeSetup& s = merge_setup();
  const unsigned rings = unsigned(state.range(0));
  double seconds[2] = {0, 0};
  size_t records[2] = {0, 0};
  for (auto _ : state) {
    for (int with = 0; with < 2; with++) {
      state.PauseTiming();
      s.capture()->set_reorder_window(with ? 5000000 : 0);
      const size_t want = s.fill(rings);
      state.ResumeTiming();
      const auto t0 = std::chrono::steady_clock::now();
      quorl::RecordRef r;
      size_t got = 0;
      while (s.capture()->next(&r)) {
        benchmark::DoNotOptimize(r.bytes.data());
        got++;
      }
      s.capture()->release();
      seconds[with] += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      if (got != want) {
        state.SkipWithError("records held back or lost");
        return;
      }
      records[with] += got;
    }
  }
  s.capture()->set_reorder_window(5000000);
  const double without = double(records[0]) / seconds[0], with = double(records[1]) / seconds[1];
  state.counters["ratio"] = with / without;
  state.SetItemsProcessed(int64_t(records[0] + records[1]));
  printf("merge of %u busy rings of 4: %.2f M records/s with the 5 ms reorder window, %.2f M "
         "without; ratio %.3f\n",
         rings, with / 1e6, without / 1e6, with / without);
  fflush(stdout);
}
BENCHMARK(BM_MergeReorderWindowCost)->Arg(4)->Arg(3)->Iterations(20);

// Voluntary context switches of thread tid of this process so far.
long voluntary_switches(long tid) {
  FILE* f = fopen(("/proc/self/task/" + std::to_string(tid) + "/status").c_str(), "r");
  if (!f) return -1;
  char line[256];
  long n = -1;
  while (fgets(line, sizeof line, f))
    if (sscanf(line, "voluntary_ctxt_switches: %ld", &n) == 1) break;
  fclose(f);
  return n;
}

void BM_IdleLoopWakeups(benchmark::State& state) {
  MergeSetup& s = merge_setup();
  const unsigned cap_us = unsigned(state.range(0));
  FILE* devnull = fopen("/dev/null", "w");
  for (auto _ : state) {
    volatile int stop = 0;
    std::atomic<long> tid{0};
    quorl::LoopResult res;
    std::thread loop([&] {
      tid = gettid();
      quorl::LoopOptions o;
      o.stop = &stop;
      o.idle_max_us = cap_us;
      res = quorl::run_capture_loop(*s.capture(), o, devnull, devnull);
    });
    while (tid.load() == 0) std::this_thread::yield();
    // The first second idle, then five more.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long first = voluntary_switches(tid);
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const long later = voluntary_switches(tid);
    stop = 1;
    loop.join();
    const double per_s = double(later - first) / 5;
    state.counters["voluntary_switches_per_s"] = per_s;
    printf("idle capture loop, sleeps capped at %u us: %.1f voluntary context switches/s over "
           "the 5 s after its first idle second (%.1f/s over all 6 s of %llu sleeps)\n",
           cap_us, per_s, double(later) / 6, (unsigned long long)res.sleeps);
    fflush(stdout);
  }
  fclose(devnull);
}
BENCHMARK(BM_IdleLoopWakeups)->Arg(8000)->Arg(100000)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
