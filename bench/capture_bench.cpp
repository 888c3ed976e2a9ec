// The capture loop's cost per record: a client of the module on the hosted
// kernel takes records in place from its rings, merged by timestamp, and
// (optionally) writes them as text or JSON lines to /dev/null. Records per
// second of one thread is the figure per core.
//
// Beside it, the same loop writing a capture file (capture -w): its rate
// per core, its ratio to the loop's own rate and to the floor of 5 M
// records/s, and with producers running at once, the drops of a capture
// to a file against those of a capture printing text to /dev/null.
//
// Each pass fills the rings (untimed) with a mix of events laid out as the
// recorder lays them out, timestamps interleaved across the rings so that
// the merge alternates between them, and then drains them (timed).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_targets.h"
#include "capfile.h"
#include "loop.h"
#include "decoder_records.h"
#include "hosted_device.h"
#include "kernel/hosted/chardev.h"
#include "kernel/hosted/hosted.h"
#include "kernel/hosted/module.h"
#include "kernel/hosted/pidns.h"
#include "main/devices.h"
#include "schema_json.h"
#include "threads.h"

namespace {

using namespace decoder_records;

constexpr unsigned kCpus = 4;
constexpr uint32_t kDim = 8u << 20;   // the module's default ring size
constexpr uint32_t kFill = 4u << 20;  // bytes put into each ring per pass

// Switches, reads and writes with an 80-byte snapshot, opens, closes,
// futexes, sends: what a busy machine records most.
std::vector<Bytes> event_mix() {
  std::string s = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 1024\r\n\r\n";
  s.resize(80, 'x');
  const Bytes data = raw(s);
  const Bytes tuple = tuple_in(ipv4(10, 0, 0, 2), 40000, ipv4(10, 0, 0, 1), 80);
  const Bytes sw = RecordBuilder(152).param(s64(4242)).param(u64(3)).param(u64(12345))
                       .param(u32(204800)).param(u32(16384)).param(u32(0)).build();
  const Bytes rd = RecordBuilder(7).param(s64(80)).param(data).param(s64(5)).param(u32(4096)).build();
  const Bytes wr = RecordBuilder(9).param(s64(80)).param(data).param(s64(1)).param(u32(80)).build();
  const Bytes op = RecordBuilder(307).param(s64(3)).param(s64(-100))
                       .param(cstr("/usr/lib/aarch64-linux-gnu/libc.so.6")).param(u32(0x1001))
                       .param(u32(0)).param(u32(0x803)).param(u64(1234567)).build();
  const Bytes cl = RecordBuilder(5).param(s64(0)).param(s64(3)).build();
  const Bytes fx = RecordBuilder(65).param(s64(0)).param(u64(0x7f00dead0000)).param(u16(0x81))
                       .param(u64(1)).build();
  const Bytes sd = RecordBuilder(29).param(s64(80)).param(data).param(s64(6)).param(u32(80))
                       .param(tuple).build();
  return {sw, sw, sw, rd, rd, wr, wr, fx, fx, op, cl, sd};
}

// The module on the hosted kernel with one capturing client.
struct Setup {
  std::unique_ptr<kern_task> client;
  std::unique_ptr<quorl::DeviceSystem> devices;
  std::unique_ptr<quorl::Capture> cap;
  Consumer* consumer = nullptr;
  std::vector<Bytes> mix = event_mix();
  uint64_t ts = 1700000000000000000ull;
  FILE* devnull = fopen("/dev/null", "w");

  Setup() {
    hosted::reset();
    hosted::set_nr_cpus(kCpus);
    if (hosted::module_load(&g_ppm_module, "g_buffer_bytes_dim=" + std::to_string(kDim)) != 0)
      abort();
    client = hosted::make_identity_task(50, 50, "quorl");
    hosted::task_register(client.get());
    devices = quorl::hosted_device_system(client.get());
    quorl::CaptureError err;
    quorl::CaptureConfig config;
    config.tracepoints = {"sched_switch"};  // nothing fires here; records come from fill()
    cap = quorl::Capture::open(*devices, config, &err);
    if (!cap) {
      fprintf(stderr, "%s\n", err.message.c_str());
      abort();
    }
    kern_mutex_lock(g_consumer_mutex);
    consumer = ppm_find_consumer(client.get());
    kern_mutex_unlock(g_consumer_mutex);
  }

  // Publishes about kFill bytes into each of the first `rings` rings, as the
  // recorder does: record bytes, then head with release. Returns the records.
  // tids: the records' threads in turn (empty: each record's own).
  size_t fill(unsigned rings, size_t* bytes, const std::vector<int64_t>& tids = {}) {
    std::vector<uint32_t> head(rings);
    std::vector<uint32_t> written(rings, 0);
    for (unsigned c = 0; c < rings; c++) head[c] = consumer_ring(consumer, c)->info->head;
    size_t n = 0;
    *bytes = 0;
    for (size_t i = 0; written[rings - 1] < kFill; i++) {
      unsigned c = unsigned(i % rings);
      const Bytes& rec = mix[(i / rings) % mix.size()];
      PerCpuRing* ring = consumer_ring(consumer, c);
      uint8_t* at = ring->buffer + head[c];
      memcpy(at, rec.data(), rec.size());
      uint64_t t = ts++;
      memcpy(at, &t, 8);
      if (!tids.empty()) memcpy(at + 8, &tids[i % tids.size()], 8);
      uint32_t end = head[c] + uint32_t(rec.size());
      if (end > kDim) memcpy(ring->buffer, ring->buffer + kDim, end - kDim);
      head[c] = end % kDim;
      written[c] += uint32_t(rec.size());
      *bytes += rec.size();
      n++;
    }
    for (unsigned c = 0; c < rings; c++)
      __atomic_store_n(&consumer_ring(consumer, c)->info->head, head[c], __ATOMIC_RELEASE);
    return n;
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

// The command's own setting: a thread table seeded with the machine's
// threads and a filter hiding the capture itself, nothing else asked for.
// The records come from seeded threads and from one the table first meets
// in them; none from the capture.
struct AsCommand {
  quorl::ThreadTable threads;
  quorl::EventFilter filter{[] {
    quorl::FilterOptions o;
    o.self_pid = 50;
    return o;
  }()};
  std::vector<int64_t> tids{4242, 4243, 4300, 4301, 4302, 77, 4242, 4300};

  AsCommand() {
    const char* comms[] = {"nginx", "nginx", "postgres", "postgres", "bash"};
    const int64_t pids[] = {4242, 4242, 4300, 4300, 4302};
    for (size_t i = 0; i < 5; i++) {
      quorl::ThreadInfo t;
      t.tid = tids[i];
      t.pid = pids[i];
      t.comm = comms[i];
      threads.add(t);
    }
    for (int64_t tid = 1; tid < 200; tid++) {  // the rest of a small machine
      quorl::ThreadInfo t;
      t.tid = tid == 77 ? 7777 : tid;
      t.pid = t.tid;
      t.comm = "kworker/" + std::to_string(tid);
      threads.add(t);
    }
  }
};

// target_m: the rate the loop must reach, M records/s (0: none).
// as_command: with the command's thread table and filter.
void run(benchmark::State& state, bool format, quorl::OutputFormat how, double target_m = 0,
         bool as_command = false) {
  Setup& s = setup();
  const unsigned rings = unsigned(state.range(0));
  std::unique_ptr<AsCommand> cmd = as_command ? std::make_unique<AsCommand>() : nullptr;
  const std::vector<int64_t> no_tids;
  quorl::RecordWriter writer(how, s.devnull, quorl::DisplayOptions{},
                             cmd ? &cmd->threads : nullptr, cmd ? &cmd->filter : nullptr);
  size_t records = 0, bytes = 0;
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    size_t b;
    size_t want = s.fill(rings, &b, cmd ? cmd->tids : no_tids);
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    quorl::RecordRef r;
    size_t got = 0;
    while (s.cap->next(&r)) {
      if (format) writer.add(r);
      benchmark::DoNotOptimize(r.bytes.data());
      got++;
    }
    s.cap->release();
    if (format) writer.flush();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (got != want) {
      state.SkipWithError("records lost");
      return;
    }
    records += got;
    bytes += b;
  }
  if (writer.error_lines()) state.SkipWithError("records did not decode");
  if (writer.filtered()) state.SkipWithError("records were left out");
  state.SetItemsProcessed(int64_t(records));
  state.SetBytesProcessed(int64_t(bytes));
  if (target_m > 0 && seconds > 0) {
    bench_targets::table().set(std::string("capture loop to /dev/null, ") +
                                   (how == quorl::OutputFormat::Text ? "text" : "JSON") + ", " +
                                   std::to_string(rings) + (rings == 1 ? " ring" : " rings") +
                                   (as_command ? ", as quorl capture runs it" : ""),
                               double(records) / seconds, target_m);
  }
}

// Taking records in place and merging them, nothing else.
void BM_CaptureNext(benchmark::State& state) { run(state, false, quorl::OutputFormat::Text); }
BENCHMARK(BM_CaptureNext)->Arg(1)->Arg(4);

// The whole loop of `quorl capture`: take, decode, format, write. One
// thread: the rates are per core.
void BM_CaptureTextToDevNull(benchmark::State& state) {
  run(state, true, quorl::OutputFormat::Text, 5);
}
BENCHMARK(BM_CaptureTextToDevNull)->Arg(1)->Arg(4);

void BM_CaptureJsonToDevNull(benchmark::State& state) {
  run(state, true, quorl::OutputFormat::Json, 4);
}
BENCHMARK(BM_CaptureJsonToDevNull)->Arg(1)->Arg(4);

// The same as `quorl capture` runs it: a thread table and the filter that
// hides the capture's own records, the process beside each thread.
void BM_CaptureTextAsCommand(benchmark::State& state) {
  run(state, true, quorl::OutputFormat::Text, 5, true);
}
BENCHMARK(BM_CaptureTextAsCommand)->Arg(1)->Arg(4);

void BM_CaptureJsonAsCommand(benchmark::State& state) {
  run(state, true, quorl::OutputFormat::Json, 4, true);
}
BENCHMARK(BM_CaptureJsonAsCommand)->Arg(1)->Arg(4);

}  // namespace

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// Each pass fills the rings twice: one drain goes into a capture file, the
// other only takes the records (the capture loop's own work). The time
// reported is the file's.
void BM_CaptureToFile(benchmark::State& state) {
  Setup& s = setup();
  const unsigned rings = unsigned(state.range(0));
  const std::string path = "/tmp/quorl-bench-" + std::to_string(getpid()) + ".qrl";
  std::string why;
  auto file = quorl::FileWriter::create(path, quorl::capture_file_info(*s.cap, quorl_schema_json()),
                                        {}, &why, int(state.range(1)));
  if (!file) {
    state.SkipWithError(why.c_str());
    return;
  }
  double t_file = 0, t_loop = 0;
  size_t n_file = 0, n_loop = 0, bytes = 0;
  quorl::RecordRef r;
  for (auto _ : state) {
    size_t b;
    size_t want = s.fill(rings, &b);
    Clock::time_point t0 = Clock::now();
    size_t got = 0;
    while (s.cap->next(&r)) {
      file->add(r);
      got++;
    }
    s.cap->release();
    const double dt = seconds_since(t0);
    state.SetIterationTime(dt);
    t_file += dt;
    n_file += got;
    bytes += b;
    if (got != want) {
      state.SkipWithError("records lost");
      return;
    }
    want = s.fill(rings, &b);
    t0 = Clock::now();
    got = 0;
    while (s.cap->next(&r)) {
      benchmark::DoNotOptimize(r.bytes.data());
      got++;
    }
    s.cap->release();
    t_loop += seconds_since(t0);
    n_loop += got;
  }
  const uint64_t in = file->bytes_in(), out = file->bytes_out();
  if (!file->finish({})) state.SkipWithError("writing the file failed");
  unlink(path.c_str());
  const double file_rate = double(n_file) / t_file, loop_rate = double(n_loop) / t_loop;
  state.counters["file_Mrec/s"] = file_rate / 1e6;
  state.counters["loop_Mrec/s"] = loop_rate / 1e6;
  state.counters["file/loop"] = file_rate / loop_rate;
  state.counters["file/5M_floor"] = file_rate / 5e6;
  state.counters["compression"] = out ? double(in) / double(out) : 0;
  state.SetItemsProcessed(int64_t(n_file));
  state.SetBytesProcessed(int64_t(bytes));
}
// Args: rings, zstd level.
BENCHMARK(BM_CaptureToFile)->Args({1, -1})->Args({4, -1})->Args({4, 1})->UseManualTime();

// Four producers, one per ring, publish records as the recorder does
// (checking the space up to tail, dropping what does not fit) at a fixed
// rate each, while one capture loop drains the rings: into a capture file,
// or as text lines to /dev/null.
struct Dropped {
  uint64_t offered = 0, dropped = 0, taken = 0;
};

Dropped drops_while_capturing(Setup& s, quorl::RecordSink* sink, double seconds, double rate) {
  volatile int stop = 0;
  quorl::LoopOptions o;
  o.stop = &stop;
  o.sink = sink;
  o.lines = sink == nullptr;
  quorl::LoopResult res;
  std::thread consumer([&] { res = quorl::run_capture_loop(*s.cap, o, s.devnull, stderr); });
  std::vector<Dropped> per(kCpus);
  std::vector<std::thread> producers;
  for (unsigned c = 0; c < kCpus; c++)
    producers.emplace_back([&, c] {
      PerCpuRing* ring = consumer_ring(s.consumer, c);
      uint32_t head = ring->info->head;
      const Clock::time_point t0 = Clock::now();
      for (uint64_t i = 0;; i++) {
        if (i % 256 == 0) {
          // Keep to the rate: wait for the time of record i.
          const double due = double(i) / rate;
          double now;
          while ((now = seconds_since(t0)) < due) {
          }
          if (now >= seconds) break;
        }
        const Bytes& rec = s.mix[i % s.mix.size()];
        // A, as the recorder: tail pairs with the client's release store.
        const uint32_t tail = __atomic_load_n(&ring->info->tail, __ATOMIC_ACQUIRE);
        const uint32_t space = (tail - head - 1) & (kDim - 1);
        per[c].offered++;
        if (space < rec.size()) {
          per[c].dropped++;
          continue;
        }
        uint8_t* at = ring->buffer + head;
        memcpy(at, rec.data(), rec.size());
        const uint64_t t = __atomic_fetch_add(&s.ts, 1, __ATOMIC_RELAXED);
        memcpy(at, &t, 8);
        const uint32_t end = head + uint32_t(rec.size());
        if (end > kDim) memcpy(ring->buffer, ring->buffer + kDim, end - kDim);
        head = end % kDim;
        // B, pairs with the client's acquire load of head.
        __atomic_store_n(&ring->info->head, head, __ATOMIC_RELEASE);
      }
    });
  for (auto& p : producers) p.join();
  stop = 1;
  consumer.join();
  quorl::RecordRef r;
  while (s.cap->next(&r)) {
  }
  s.cap->release();
  Dropped d;
  for (const Dropped& x : per) {
    d.offered += x.offered;
    d.dropped += x.dropped;
  }
  d.taken = res.events;
  return d;
}

// Args: records per second per ring.
void BM_DropsFileAgainstDevNull(benchmark::State& state) {
  Setup& s = setup();
  const double rate = double(state.range(0));
  const std::string path = "/tmp/quorl-bench-drops-" + std::to_string(getpid()) + ".qrl";
  Dropped file_total, text_total;
  for (auto _ : state) {
    std::string why;
    auto file = quorl::FileWriter::create(path, quorl::capture_file_info(*s.cap, ""), {}, &why);
    const Dropped f = drops_while_capturing(s, file.get(), 1.0, rate);
    (void)file->finish({});
    const Dropped t = drops_while_capturing(s, nullptr, 1.0, rate);
    file_total.offered += f.offered;
    file_total.dropped += f.dropped;
    text_total.offered += t.offered;
    text_total.dropped += t.dropped;
  }
  unlink(path.c_str());
  state.counters["offered_Mrec/s"] = double(file_total.offered) / double(state.iterations()) / 1e6;
  state.counters["drops_file_%"] = 100.0 * double(file_total.dropped) / double(file_total.offered);
  state.counters["drops_text_%"] = 100.0 * double(text_total.dropped) / double(text_total.offered);
  state.counters["file<=text"] =
      double(file_total.dropped) / double(file_total.offered) <=
              double(text_total.dropped) / double(text_total.offered)
          ? 1
          : 0;
}
BENCHMARK(BM_DropsFileAgainstDevNull)->Arg(500000)->Arg(2000000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
