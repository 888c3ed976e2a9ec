// The capture library against the module on the hosted kernel: a client
// that opens every device, checks versions, maps the rings, configures the
// module and reads records in place, merged by timestamp; and the quorl
// command's exit codes and messages.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <thread>

#include "loop.h"
#include "demo.h"
#include "devices_support.h"
#include "hosted_device.h"
#include "kernel/hosted/process.h"
#include "quorl_command.h"
#include "tables/syscall_table.h"

using namespace quorl;
using devices_support::consumer_count;
using devices_support::probes_registered;
using hosted::TaskBuilder;

namespace {

// Size of one ring's data area in bytes. It repeats the g_buffer_bytes_dim value in the load()
// strings, so the number and those strings have to change together. The offset arithmetic in
// wrap_rounds and publish, the fake ring size and the "2 x 524288" in an expected message all
// depend on it.
constexpr uint32_t kDim = 262144;
// Base time in nanoseconds. The text format splits it after the seconds, so an event 1000 ns later
// prints as 1700000000.000001000, always 20 characters for times near this base. Several tests cut
// lines at column 20 or 21 because of that.
constexpr uint64_t kT0 = 1700000000000000000ull;

// Every record available now, decoded to text and JSON lines (without
// their newlines), with where each came from.
struct Read {
  // One entry per record in the same order in all three vectors, so an index names the same record
  // in each.
  std::vector<std::string> lines;
  std::vector<std::string> json;
  std::vector<unsigned> cpu;
};

// Drains the capture until next() has nothing more to give. It does not call release(), so a test
// that looks at the kernel's tails has to do that itself.
Read read_all(Capture& cap) {
  Read out;
  RecordFormatter text(OutputFormat::Text), json(OutputFormat::Json);
  RecordRef r;
  while (cap.next(&r)) {
    // Both formatters see the same record before next() is called again, so the two outputs can't
    // differ by what arrived in between, and the strings kept no longer depend on r.bytes.
    for (auto [fmt, to] : {std::pair{&text, &out.lines}, std::pair{&json, &out.json}}) {
      std::string line;
      // The result of append is left unchecked on purpose: a malformed record produces an error
      // line instead of an event line, and BadRecordsAreReportedAndTheStreamGoesOn compares
      // exactly that text.
      fmt->append(r.bytes, line, Origin{int32_t(r.cpu), int64_t(r.pos)});
      if (!line.empty() && line.back() == '\n') line.pop_back();
      to->push_back(line);
    }
    out.cpu.push_back(r.cpu);
  }
  return out;
}

// Each test starts with the module loaded for four CPUs and no capture open; open() then fills
// cap_ or error_. A test that needs other module parameters or an untouched module unloads first
// and calls load() again. The tasks it makes live in tasks_ until TearDown.
class CaptureTest : public ::testing::Test, protected devices_support::CaptureClient {
 protected:
  void SetUp() override { load(4, "g_buffer_bytes_dim=262144"); }

  // Hides the base class's load, hence the qualified call. It returns void because ASSERT_EQ can
  // only be used in a function that does.
  void load(unsigned cpus, const std::string& params) {
    ASSERT_EQ(CaptureClient::load(cpus, params), 0);
  }

  // The order matters: closing the capture has to bring the consumer count to zero before the
  // module is unloaded, and only after the unload must no probe be left. The tasks are freed last,
  // when neither capture nor module is there to use them, and the clock and process table are put
  // back for the next test.
  void TearDown() override {
    cap_.reset();
    EXPECT_EQ(consumer_count(), 0u);
    EXPECT_EQ(unload(), 0);
    EXPECT_EQ(probes_registered(), 0);
    tasks_.clear();
    hosted::clock_real();
    hosted::process_reset();
  }

  // Builds a task, keeps ownership in tasks_ and makes it known to the hosted kernel. The returned
  // pointer stays valid until TearDown even when tasks_ grows, because the vector moves the owning
  // pointers and not the tasks.
  kern_task* task(int32_t pid, const char* comm) {
    tasks_.push_back(TaskBuilder(pid).comm(comm).build());
    hosted::task_register(tasks_.back().get());
    return tasks_.back().get();
  }

  std::vector<std::unique_ptr<kern_task>> tasks_;
};

// ---- A known workload, merged across CPUs ------------------------------------------

TEST_F(CaptureTest, KnownWorkloadComesOutInTimestampOrderAcrossCpus) {
  ASSERT_TRUE(open()) << error_.message;
  EXPECT_EQ(cap_->ring_count(), 4u);
  hosted::clock_set(kT0);
  // Built by hand because the switch record reports this task's counters. Each page counts for 64
  // in the output: 100 pages give vm_size=6400, 10 + 20 + 3 give vm_rss=2112 and 4 give
  // vm_swap=256. The faults 7 and 90 come out as pgft_maj and pgft_min.
  tasks_.push_back(TaskBuilder(301).comm("alpha").faults(7, 90).pages(100, 10, 20, 3, 4).build());
  kern_task* alpha = tasks_.back().get();
  kern_task* beta = task(302, "beta");
  kern_task* gamma = task(303, "gamma");
  kern_task* delta = task(304, "delta");
  kern_task* eps = task(305, "eps");
  // Signal 2 sent by 301, which becomes spid in the record. The receiver, dpid=304, is not in
  // here: it is the task current on the CPU when the probe fires.
  kern_siginfo sigint{2, 0, 301, 0};
  // Six steps a microsecond apart; CPU 3 records three of them, so ring
  // order and CPU order both differ from time order.
  const std::vector<std::pair<unsigned, std::function<void()>>> steps = {
      {3, [&] { hosted::syscall(172, {}, 301); }},
      {1, [&] { hosted::syscall(260, {uint64_t(-1), 0, 0, 0}, 305); }},
      {3, [&] { hosted::fire_sched_switch(false, alpha, gamma, 1); }},
      {0, [&] { hosted::fire_signal_deliver(2, &sigint, nullptr); }},
      {2, [&] { hosted::task_exit(eps, 0x100); hosted::fire_sched_process_exit(eps); }},
      {3, [&] { hosted::syscall(173, {}, 1); }},
  };
  // The current task for the step of the same index, so this array and steps must stay equally
  // long. The last entry is gamma because the third step switched CPU 3 from alpha to gamma.
  kern_task* who[] = {alpha, beta, alpha, delta, eps, gamma};
  for (size_t i = 0; i < steps.size(); i++) {
    // The clock moves before the step runs, so the first record is stamped base + 1000 ns and the
    // sixth base + 6000 ns.
    hosted::clock_advance(1000);
    // Sets the CPU and the current task for this iteration only; the probes take the record's ring
    // and tid from it.
    hosted::CpuScope as(steps[i].first, who[i]);
    steps[i].second();
  }

  // Sorted by time, so the CPU column reads 3, 1, 3, 0, 2, 3. In the procexit line the raw status
  // 0x100 is 256: the byte above the low eight bits holds the exit code, 256 >> 8 = 1, and the low
  // bits hold no signal, so sig=0.
  const std::vector<std::string> text = {
      "1700000000.000001000 3 301 < getpid",
      "1700000000.000002000 1 302 < wait4",
      "1700000000.000003000 3 301 > switch next=303 pgft_maj=7 pgft_min=90 vm_size=6400 "
      "vm_rss=2112 vm_swap=256",
      "1700000000.000004000 0 304 > signaldeliver spid=301 dpid=304 sig=SIGINT",
      "1700000000.000005000 2 305 > procexit status=256(exit 1) ret=1 sig=0 core=0 reaper_tid=0",
      "1700000000.000006000 3 303 < getppid",
  };
  // The same six records. Here the time is one integer in nanoseconds, the event's own ID stands
  // beside the native call number (16 and 172 for getpid), and a signal of 0 has no name, so
  // "name" is null.
  const std::vector<std::string> json = {
      R"({"ts":1700000000000001000,"cpu":3,"tid":301,"code":1,"name":"syscall","syscall":"getpid","dir":"exit","params":{"ID":16,"nativeID":172}})",
      R"({"ts":1700000000000002000,"cpu":1,"tid":302,"code":1,"name":"syscall","syscall":"wait4","dir":"exit","params":{"ID":69,"nativeID":260}})",
      R"({"ts":1700000000000003000,"cpu":3,"tid":301,"code":152,"name":"switch","dir":"enter","params":{"next":303,"pgft_maj":7,"pgft_min":90,"vm_size":6400,"vm_rss":2112,"vm_swap":256}})",
      R"({"ts":1700000000000004000,"cpu":0,"tid":304,"code":232,"name":"signaldeliver","dir":"enter","params":{"spid":301,"dpid":304,"sig":{"value":2,"name":"SIGINT"}}})",
      R"({"ts":1700000000000005000,"cpu":2,"tid":305,"code":186,"name":"procexit","dir":"enter","params":{"status":{"value":256},"ret":{"value":1},"sig":{"value":0,"name":null},"core":0,"reaper_tid":0}})",
      R"({"ts":1700000000000006000,"cpu":3,"tid":303,"code":1,"name":"syscall","syscall":"getppid","dir":"exit","params":{"ID":41,"nativeID":173}})",
  };
  Read got = read_all(*cap_);
  EXPECT_EQ(got.lines, text);
  EXPECT_EQ(got.json, json);
  // Everything consumed is handed back: the kernel's tails reach the heads.
  cap_->release();
  // Looks at the module's side of each ring rather than at the library's figures, so it shows that
  // release() really reached the shared ring header.
  for (size_t i = 0; i < cap_->ring_count(); i++) {
    RingInfo* k = consumer_ring(devices_support::consumer_of(client_.get()), cap_->ring_cpu(i))->info;
    EXPECT_EQ(k->tail, k->head) << "CPU " << cap_->ring_cpu(i);
  }
}

// ---- Wrap-around, seen through the double mapping ----------------------------------

// Records of three sizes written on CPU 1 in rounds, each round read back
// completely: over 3 × D bytes, records cross the end of the data area at
// shifting offsets and must read whole and in place.
void wrap_rounds(Capture& cap, kern_task* t, kern_task* other, bool expect_in_place,
                 int* crossings) {
  // Indexed by n % 5 for the remainders 0 to 2, in step with kNames; the remainders 3 and 4 are
  // the signal and the switch. On the generic 64-bit system call table these numbers are the calls
  // named below.
  constexpr long kNrs[] = {172, 173, 260};
  constexpr const char* kNames[] = {"getpid", "getppid", "wait4"};
  kern_siginfo info{9, 0, 77, 0};
  uint64_t ts = kT0;
  uint64_t bytes = 0;
  int n = 0;
  // bytes grows only as records are read back. A round that reads nothing still can't loop
  // forever, because the count check at its end returns from the function.
  while (bytes < 3ull * kDim) {
    std::vector<std::string> want;
    // i counts within the round and n across all rounds. A whole round waits unread in the ring
    // before the client looks, so 1000 records have to fit in 262144 bytes, which leaves about 262
    // bytes for each on average.
    for (int i = 0; i < 1000; i++, n++) {
      hosted::clock_set(ts += 1000);
      hosted::CpuScope as(1, t);
      switch (n % 5) {
        case 3:
          hosted::fire_signal_deliver(9, &info, nullptr);
          want.push_back("> signaldeliver spid=77 dpid=401 sig=SIGKILL");
          break;
        case 4:
          hosted::fire_sched_switch(false, t, other, 1);
          want.push_back("> switch next=402 pgft_maj=0 pgft_min=0 vm_size=0 vm_rss=0 vm_swap=0");
          break;
        default: {
          // Only the remainders 0, 1 and 2 get here, so the index stays inside the three-element
          // arrays.
          long nr = kNrs[n % 5];
          hosted::syscall(nr, {}, 0);
          want.push_back(std::string("< ") + kNames[n % 5]);
        }
      }
    }
    RecordRef r;
    RecordFormatter fmt(OutputFormat::Text);
    size_t i = 0;
    // Start of the client's mapping for CPU 1. The data area should appear twice from here on, 2 ×
    // kDim bytes in all, so a record that begins near the end of the first copy goes on in the
    // second without a break.
    const uint8_t* data = cap.ring_data(1);
    while (cap.next(&r)) {
      ASSERT_LT(i, want.size());
      ASSERT_EQ(r.cpu, 1u);
      std::string line;
      ASSERT_TRUE(fmt.append(r.bytes, line, Origin{1, int64_t(r.pos)})) << line;
      // Text after "ts cpu tid ".
      size_t at = line.find(' ', line.find(' ', line.find(' ') + 1) + 1);
      // at is the third space in the line, so the text compared starts at the direction sign; the
      // length takes off one more character for the newline. n has already moved past this round:
      // in the second round n is 2000, so i = 3 is reported as record 1003.
      EXPECT_EQ(line.substr(at + 1, line.size() - at - 2), want[i]) << "record " << n - 1000 + i;
      const uint8_t* p = r.bytes.data();
      // True when the record starts in the first copy and ends in the second. A 34-byte record at
      // offset 262130 would end at 262164, 20 bytes beyond the 262144 of one copy.
      bool crosses = p < data + kDim && p + r.bytes.size() > data + kDim;
      // In place means that the bytes handed out lie inside the double mapping itself and not in a
      // buffer of the library.
      if (expect_in_place) {
        ASSERT_GE(p, data);
        ASSERT_LE(p + r.bytes.size(), data + 2 * kDim);
      }
      // A copied record no longer points into the mapping, so the pointer test can't see that it
      // wrapped. Its stream position modulo the ring size gives the offset it had in the ring, and
      // that decides instead.
      if (crosses || (!expect_in_place && (r.pos % kDim) + r.bytes.size() > kDim)) ++*crossings;
      bytes += r.bytes.size();
      i++;
    }
    // Each record of the round must have come out before the space is handed back. A failed
    // assertion leaves only this helper, and the calling test then goes on to its own checks.
    ASSERT_EQ(i, want.size());
    cap.release();
  }
}

TEST_F(CaptureTest, RecordsCrossingTheEndOfTheDataAreaReadWholeInPlace) {
  ASSERT_TRUE(open()) << error_.message;
  kern_task* t = task(401, "wrapper");
  kern_task* other = task(402, "other");
  int crossings = 0;
  wrap_rounds(*cap_, t, other, true, &crossings);
  // At least 3 × D bytes were read, so the end of the data area was passed three times. A record
  // that ended exactly on the boundary would not be counted as a crossing.
  EXPECT_GE(crossings, 3);
  EXPECT_TRUE(cap_->take_warnings().empty());
  // Nothing may have been dropped, as every round is read and released before the next one is
  // written.
  for (const RingStats& s : cap_->stats()) EXPECT_EQ(s.counters[1], 0u) << "CPU " << s.cpu;
}

// Devices whose data mapping shows zeros in its second half: the module's
// double mapping is broken and the library must notice it.
class HalfMappedFile : public DeviceFile {
 public:
  // Takes over the real file and forwards everything to it except what map() does to the data
  // area.
  HalfMappedFile(std::unique_ptr<DeviceFile> f, uint64_t dim) : f_(std::move(f)), dim_(dim) {}
  long ioctl(unsigned long cmd, unsigned long arg) override { return f_->ioctl(cmd, arg); }
  int map(size_t length, bool writable, void** addr) override {
    int r = f_->map(length, writable, addr);
    // The data area is recognised by its length alone, two ring sizes; other mappings pass through
    // unchanged.
    if (r == 0 && length == 2 * dim_) {
      void* second = static_cast<uint8_t*>(*addr) + dim_;
      // MAP_FIXED replaces the second half at the same address with private zero pages, so the
      // range keeps its start and length and unmap() can pass both on as they came. The address
      // must be page-aligned: 262144 is four pages of 64 KiB.
      EXPECT_EQ(mmap(second, dim_, PROT_READ, MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0),
                second);
    }
    return r;
  }
  void unmap(void* addr, size_t length) override { f_->unmap(addr, length); }

 private:
  std::unique_ptr<DeviceFile> f_;
  uint64_t dim_;
};

// Stands in front of another DeviceSystem and passes each file it opens through a function, so a
// test can change how single files behave while everything else comes from the real one. It holds
// the other system by reference, which must therefore outlive it.
class WrappedSystem : public DeviceSystem {
 public:
  using Wrap = std::function<std::unique_ptr<DeviceFile>(std::unique_ptr<DeviceFile>)>;
  WrappedSystem(DeviceSystem& s, Wrap wrap) : s_(s), wrap_(std::move(wrap)) {}
  std::string where() const override { return s_.where(); }
  std::vector<unsigned> nodes() override { return s_.nodes(); }
  int open(unsigned index, std::unique_ptr<DeviceFile>* out) override {
    std::unique_ptr<DeviceFile> f;
    int r = s_.open(index, &f);
    // Only a file that did open is wrapped. On failure the error goes back unchanged and *out is
    // left alone.
    if (r == 0) *out = wrap_(std::move(f));
    return r;
  }
  bool module_loaded() override { return s_.module_loaded(); }
  std::optional<uint64_t> ring_size() override { return s_.ring_size(); }
  size_t page_size() const override { return s_.page_size(); }

 private:
  DeviceSystem& s_;
  Wrap wrap_;
};

TEST_F(CaptureTest, ABrokenDoubleMappingIsNoticedAndWrappedRecordsStillReadWhole) {
  WrappedSystem half(*devices_, [](std::unique_ptr<DeviceFile> f) {
    return std::make_unique<HalfMappedFile>(std::move(f), kDim);
  });
  ASSERT_TRUE(open({}, &half)) << error_.message;
  kern_task* t = task(401, "wrapper");
  kern_task* other = task(402, "other");
  int crossings = 0;
  // With false, the helper does not demand pointers inside the mapping and counts crossings by
  // stream position. The text of each record is still compared, so a record read from the zeroed
  // half would fail.
  wrap_rounds(*cap_, t, other, false, &crossings);
  EXPECT_GE(crossings, 3);
  std::vector<std::string> w = cap_->take_warnings();
  // One warning although at least three records wrapped, and only for CPU 1, the one CPU that gets
  // records here.
  ASSERT_EQ(w.size(), 1u);  // said once
  EXPECT_EQ(w[0], "CPU 1: the data area is not mapped twice back to back; records that wrap "
                  "are copied");
}

// ---- A slow client ------------------------------------------------------------------

// Four CPUs make system calls flat out while the client reads one record for
// every ten calls made (halfway the workers wait until it has read some);
// afterwards it reads the rest. Every call reached the ring once: it was
// either read or counted as dropped.
TEST_F(CaptureTest, ConcurrentSlowClientReadsPlusDropsEqualOffered) {
  ASSERT_TRUE(open()) << error_.message;
  constexpr unsigned kCpus = 4;
  // Per CPU. At 34 bytes a record the ring holds about 7,700 of them. While the workers run, the
  // client takes at most a tenth of all 120,000 calls, 12,000, so even if those all came from one
  // ring it could not keep up with 30,000. That is why each CPU must show drops below.
  constexpr uint64_t kCalls = 30000;
  std::vector<kern_task*> workers;
  for (unsigned cpu = 0; cpu < kCpus; cpu++) workers.push_back(task(500 + cpu, "busy"));
  std::atomic<uint64_t> made{0}, taken{0};
  std::atomic<bool> done{false};
  // read and wrong_tid are plain variables: only the client thread writes them, and the test looks
  // at them after join().
  uint64_t read[kCpus] = {};
  bool wrong_tid = false;

  std::thread client([&] {
    RecordRef r;
    uint64_t total = 0;
    auto take = [&] {
      Event ev;
      DecodeError err;
      // Worker tids are 500 plus the CPU number, so a record credited to the wrong ring, or one
      // that was overwritten while being read, shows up as a mismatch.
      bool ok = decode_record(r.bytes, &ev, &err) && ev.tid == 500 + int64_t(r.cpu) &&
                ev.type == 1;
      wrong_tid |= !ok;
      read[r.cpu]++;
      taken.store(++total, std::memory_order_relaxed);
    };
    while (!done.load(std::memory_order_acquire)) {
      // The quota is checked before next(), so a record is never fetched and then left uncounted.
      // With made at 5000 the client stops at 500 records until more calls are made.
      if (total < made.load(std::memory_order_relaxed) / 10 && cap_->next(&r))
        take();
      else
        std::this_thread::yield();
    }
    // What was written last may wait for the reorder window.
    while (cap_->next(&r) || cap_->holding())
      if (!cap_->holding()) take();
    cap_->release();
  });
  {
    // The workers live in this block. done is set right after it, which relies on destroying a
    // CpuThread to wait for its work to end.
    std::vector<std::unique_ptr<hosted::CpuThread>> threads;
    for (unsigned cpu = 0; cpu < kCpus; cpu++)
      threads.push_back(std::make_unique<hosted::CpuThread>(cpu, workers[cpu], [&] {
        for (uint64_t i = 0; i < kCalls; i++) {
          // Makes sure reading and writing overlap. This can't lock up: a worker that waits here
          // has already made 15,000 calls, so the client's quota is at least 1,500, more than the
          // 1,000 waited for.
          if (i == kCalls / 2)
            while (taken.load(std::memory_order_relaxed) < 1000) std::this_thread::yield();
          hosted::syscall(i % 2 ? 172 : 173, {}, 0);
          made.fetch_add(1, std::memory_order_relaxed);
        }
      }));
  }
  // Pairs with the acquire load in the client: once it sees done, it also sees everything the
  // workers published before, and its final drain finds the last records.
  done.store(true, std::memory_order_release);
  client.join();

  EXPECT_FALSE(wrong_tid);
  std::vector<uint64_t> hits;
  ASSERT_EQ(cap_->tracepoint_hits(&hits), 0);
  ASSERT_EQ(hits.size(), kCpus);
  for (const RingStats& s : cap_->stats()) {
    SCOPED_TRACE("CPU " + std::to_string(s.cpu));
    // The three counters that stand for a call which left no record. Together with the records
    // read they must account for each of the 30,000 calls on this CPU, with none counted twice.
    const uint64_t dropped = s.counters[1] + s.counters[12] + s.counters[13];
    // The library's own count of records handed out must agree with what the client counted.
    EXPECT_EQ(s.records, read[s.cpu]);
    EXPECT_EQ(read[s.cpu] + dropped, kCalls);
    EXPECT_EQ(s.counters[0], kCalls - s.counters[13]);  // n_evt: all that got past the guard
    // The hit counter includes the calls whose records were dropped, so it equals the number
    // offered.
    EXPECT_EQ(hits[s.cpu], kCalls);
    EXPECT_GT(s.counters[1], 0u);  // the client was slow enough to lose some
  }
}

// One task at a time, hopping between CPUs (as a sequential workload does),
// while the client reads concurrently: every record comes out, in time
// order, although the ring it lands in changes nearly every time.
TEST_F(CaptureTest, ConcurrentReaderSeesASequentialWorkloadInTimeOrder) {
  // Four tasks, one bound to each CPU; the producer thread plays one of them at a time, so the
  // records have a single true order.
  ASSERT_TRUE(open()) << error_.message;
  constexpr uint64_t kRecords = 40000;
  std::vector<kern_task*> workers;
  for (unsigned cpu = 0; cpu < 4; cpu++) workers.push_back(task(600 + cpu, "hop"));
  std::atomic<uint64_t> taken{0};
  std::vector<uint64_t> ts;
  std::vector<unsigned> cpus;
  std::thread producer([&] {
    uint64_t seed = 7;
    for (uint64_t i = 0; i < kRecords; i++) {
      // Never more than a ring can hold waiting: nothing is dropped.
      while (i - taken.load(std::memory_order_relaxed) > 4000) std::this_thread::yield();
      // A linear congruential generator with a fixed seed, so the sequence of CPUs is the same in
      // every run. The CPU comes from the top two bits, which gives 0 to 3; the low bits of such a
      // generator repeat after short periods.
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      unsigned cpu = unsigned(seed >> 62);
      // Times are 1 ns apart and equal to the base plus the index, so the expected time of any
      // record follows from its place in the output.
      hosted::clock_set(kT0 + i);
      hosted::CpuScope as(cpu, workers[cpu]);
      hosted::syscall(172, {}, 0);
    }
  });
  RecordRef r;
  // Ends by count alone, so it depends on the producer's limit above: a dropped record would be
  // waited for without end.
  while (ts.size() < kRecords) {
    // No record right now does not mean the end: the producer may be behind, or a record may be
    // held back until it is certain that no earlier one is coming from another ring.
    if (!cap_->next(&r)) {
      std::this_thread::yield();
      continue;
    }
    ts.push_back(r.ts);
    cpus.push_back(r.cpu);
    taken.store(ts.size(), std::memory_order_relaxed);
  }
  producer.join();
  // Nothing may be left over, which would mean that a record came out twice.
  EXPECT_FALSE(cap_->next(&r));
  size_t disorder = 0, hops = 0;
  for (size_t i = 0; i < ts.size(); i++) {
    disorder += ts[i] != kT0 + i;
    hops += i > 0 && cpus[i] != cpus[i - 1];
  }
  EXPECT_EQ(disorder, 0u);
  // With four CPUs chosen evenly, about three records in four change the ring, some 30,000 of
  // 40,000. Half is a threshold with room to spare that still proves the merge had work to do.
  EXPECT_GT(hops, kRecords / 2);
  for (const RingStats& s : cap_->stats()) EXPECT_EQ(s.counters[1], 0u);
}

// ---- Configuration ------------------------------------------------------------------

TEST(CaptureSelection, NamesNumbersAndDefaults) {
  // Collects the calls whose exit event carries one of the names, so the expectation follows the
  // module's table instead of a fixed list. Scanning by number gives them in ascending order
  // without duplicates, the form resolve_selection is expected to return.
  auto nrs_of = [](std::initializer_list<const char*> names) {
    std::vector<uint32_t> out;
    for (uint32_t nr = 0; nr < SYSCALL_TABLE_SIZE; nr++)
      for (const char* n : names)
        if ((g_syscall_table[nr].flags & UF_USED) &&
            !strcmp(g_event_info[g_syscall_table[nr].exit_event].name, n))
          out.push_back(nr);
    return out;
  };
  // Everything the table knows about: an entry counts with any flag or a code of its own, which is
  // wider than the UF_USED test above.
  std::vector<uint32_t> calls;
  for (uint32_t nr = 0; nr < SYSCALL_TABLE_SIZE; nr++)
    if (g_syscall_table[nr].flags || g_syscall_table[nr].syscall_code) calls.push_back(nr);
  // Masks with one bit per tracepoint. 0x3 is the pair for system call entry and exit. 0x1cf has
  // bits 0 to 3 and 6 to 8 set and leaves out 4 and 5, the page faults.
  constexpr uint32_t kSys = 0x3, kDefault = 0x1cf;
  struct Case {
    const char* what;
    std::vector<std::string> syscalls, tracepoints;
    std::vector<uint32_t> want_calls;
    uint32_t want_tps;
    const char* error;  // a fragment of the message, or null
  };
  // Worked example: "read" and "63" are the same call and appear once, so four requests give {56,
  // 63, 260}. Asking for clone adds bit 0x80 and for execve bit 0x100 to the system call pair.
  // "all" gives the same mask as the default, so page faults come only when named.
  const Case cases[] = {
      {"nothing given: everything but page faults", {}, {}, calls, kDefault, nullptr},
      {"names and numbers, sorted and unique", {"read", "openat", "260", "63"}, {}, {56, 63, 260},
       kSys, nullptr},
      {"a name several calls carry", {"clone"}, {}, nrs_of({"clone"}), kSys | 0x80, nullptr},
      {"an exec brings the exec tracepoint", {"execve", "read"}, {}, {63, 221}, kSys | 0x100,
       nullptr},
      {"only tracepoints without system calls", {}, {"sched_switch", "signal_deliver"}, {}, 0x48,
       nullptr},
      {"sys_exit alone brings every call", {}, {"sys_exit"}, calls, 0x2, nullptr},
      {"page faults by name", {"1"}, {"page_fault_user"}, {1}, 0x10, nullptr},
      {"all tracepoints", {"write"}, {"all"}, {64}, kDefault, nullptr},
      {"calls by their own names", {"getpid", "wait4", "removexattrat"}, {}, {172, 260, 466}, kSys,
       nullptr},
      {"a call's name and its event's", {"pread64", "pread", "prlimit64"}, {}, {67, 261}, kSys,
       nullptr},
      {"unknown call", {"frobnicate"}, {}, {}, 0, "unknown system call 'frobnicate'"},
      {"a name of another architecture", {"open"}, {}, {}, 0, "unknown system call 'open'"},
      {"number out of range", {"512"}, {}, {}, 0, "out of range (0 to 511)"},
      {"unknown tracepoint", {}, {"sys_exot"}, {}, 0, "unknown tracepoint 'sys_exot' (known: sys_enter"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    CaptureConfig c;
    c.syscalls = k.syscalls;
    c.tracepoints = k.tracepoints;
    Selection sel;
    std::string err;
    bool ok = resolve_selection(c, &sel, &err);
    // For a refused selection only the message counts; the expected lists of such a case are not
    // looked at.
    if (k.error) {
      EXPECT_FALSE(ok);
      EXPECT_NE(err.find(k.error), std::string::npos) << err;
      continue;
    }
    ASSERT_TRUE(ok) << err;
    EXPECT_EQ(sel.syscalls, k.want_calls);
    EXPECT_EQ(sel.tracepoints, k.want_tps);
  }
  // Guards the clone case above: if the helper found nothing, that case would expect an empty list
  // and prove little.
  EXPECT_GE(nrs_of({"clone"}).size(), 1u);
  // A tracepoint's index is its bit in the mask sent to the module, so the client's names must
  // stand in the same order as the module's.
  for (unsigned i = 0; i < quorl::abi::kTracepoints; i++) EXPECT_STREQ(quorl::abi::kTracepointNames[i], kmod_prog_names[i]);
}

TEST_F(CaptureTest, SettingsReachTheModuleAfterEveryDeviceIsOpen) {
  // Each value differs from what the module has by default, so a setting that got lost on the way
  // can't go unnoticed.
  CaptureConfig c;
  c.syscalls = {"openat", "read", "260"};
  c.tracepoints = {"sys_exit", "sched_switch"};
  c.snaplen = 300;
  c.fullcapture_ports = {{80, 8080}};
  c.statsd_port = 9125;
  c.lookahead = true;
  c.dropping_ratio = 4;
  c.drop_failed = true;
  ASSERT_TRUE(open(c)) << error_.message;
  // The module's own record of this client. The checks read it directly instead of asking through
  // the library.
  Consumer* k = devices_support::consumer_of(client_.get());
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->settings.snaplen, 300u);
  EXPECT_EQ(k->settings.fullcapture_port_range_start, 80);
  EXPECT_EQ(k->settings.fullcapture_port_range_end, 8080);
  EXPECT_EQ(k->settings.statsd_port, 9125);
  EXPECT_TRUE(k->settings.lookahead_snaplen);
  EXPECT_EQ(k->dropping_mode, 1u);
  EXPECT_EQ(k->settings.sampling_ratio, 4u);
  // One second in nanoseconds divided by the ratio: 1,000,000,000 / 4 = 250,000,000.
  EXPECT_EQ(k->sampling_interval, 250000000u);
  EXPECT_TRUE(k->drop_failed);
  uint64_t want[SYSCALLS_MASK_WORDS] = {};
  // One bit per call in 64-bit words: 56 and 63 are bits of word 0, and 260 = 4 × 64 + 4 is bit 4
  // of word 4. The remaining words must be zero.
  for (uint32_t nr : {56u, 63u, 260u}) want[nr / 64] |= 1ull << (nr % 64);
  for (unsigned w = 0; w < SYSCALLS_MASK_WORDS; w++) EXPECT_EQ(k->syscalls_mask[w], want[w]) << w;
  // Tracepoints that are named replace the default set. sys_enter was not asked for and gets no
  // probe, even though system calls are selected.
  EXPECT_EQ(k->tp_set, (1u << TP_SYS_EXIT) | (1u << TP_SCHED_SWITCH));
  EXPECT_EQ(hosted::tracepoint_probe_count("sys_exit"), 1);
  EXPECT_EQ(hosted::tracepoint_probe_count("sys_enter"), 0);
  for (unsigned cpu = 0; cpu < 4; cpu++) EXPECT_TRUE(consumer_ring(k, cpu)->open);

  // Defaults leave the module's own values alone.
  cap_.reset();
  ASSERT_TRUE(open()) << error_.message;
  // Looked up again because the reopened capture is a new consumer; the old pointer belonged to
  // the one just closed.
  k = devices_support::consumer_of(client_.get());
  EXPECT_EQ(k->settings.snaplen, 80u);
  EXPECT_EQ(k->dropping_mode, 0u);
  EXPECT_FALSE(k->drop_failed);
  EXPECT_EQ(k->settings.statsd_port, 8125);
}

TEST_F(CaptureTest, ThreadListTracepointHitsAndOfflineCpus) {
  ASSERT_EQ(unload(), 0);
  load(4, "g_buffer_bytes_dim=262144");
  // The CPU goes offline after the module was loaded for four and before the capture opens.
  // Opening must then succeed with three rings and name the CPU that has none.
  hosted::set_cpu_online(2, false);
  ASSERT_TRUE(open()) << error_.message;
  EXPECT_EQ(cap_->ring_count(), 3u);
  EXPECT_EQ(cap_->cpus_without_ring(), std::vector<unsigned>{2});

  // More threads than the first guess of the list's size.
  std::vector<uint64_t> want = {50};
  for (int32_t pid = 1000; pid < 1400; pid++) {
    task(pid, "t");
    want.push_back(uint64_t(pid));
  }
  std::vector<quorl::abi::ProcListEntry> list;
  ASSERT_EQ(cap_->thread_list(&list), 0);
  std::vector<uint64_t> got;
  for (const auto& e : list) got.push_back(e.pid);
  EXPECT_EQ(got, want);

  hosted::clock_set(kT0);
  for (unsigned cpu : {0u, 3u, 3u, 1u}) {
    hosted::clock_advance(1000);
    hosted::CpuScope as(cpu, tasks_[0].get());
    hosted::syscall(172, {}, 0);
  }
  std::vector<uint64_t> hits;
  ASSERT_EQ(cap_->tracepoint_hits(&hits), 0);
  // Indexed by CPU number and not by ring: the offline CPU 2 keeps its place with a zero.
  EXPECT_EQ(hits, (std::vector<uint64_t>{1, 1, 0, 2}));
  Read r = read_all(*cap_);
  EXPECT_EQ(r.cpu, (std::vector<unsigned>{0, 3, 3, 1}));
}

// ---- Errors at the start --------------------------------------------------------------

// Answers the version queries with other values.
class VersionedFile : public DeviceFile {
 public:
  // For api and schema, 0 passes the query on to the module, a positive value is given as the
  // answer and a negative one is returned as an errno. The log belongs to the caller and must live
  // as long as the file; all files of one open share it.
  VersionedFile(std::unique_ptr<DeviceFile> f, long api, long schema, std::vector<unsigned long>* log)
      : f_(std::move(f)), api_(api), schema_(schema), log_(log) {}
  long ioctl(unsigned long cmd, unsigned long arg) override {
    // Logged before anything is answered, so the queries with made-up answers are in the list as
    // well as those passed on.
    log_->push_back(cmd);
    auto answer = [&](long v) -> long {
      if (v < 0) return v;
      *reinterpret_cast<uint64_t*>(arg) = uint64_t(v);
      return 0;
    };
    if (cmd == quorl::abi::GET_API_VERSION && api_ != 0) return answer(api_);
    if (cmd == quorl::abi::GET_SCHEMA_VERSION && schema_ != 0) return answer(schema_);
    return f_->ioctl(cmd, arg);
  }
  int map(size_t length, bool writable, void** addr) override { return f_->map(length, writable, addr); }
  void unmap(void* addr, size_t length) override { f_->unmap(addr, length); }

 private:
  std::unique_ptr<DeviceFile> f_;
  long api_, schema_;
  std::vector<unsigned long>* log_;
};

TEST_F(CaptureTest, VersionsAreCheckedBeforeAnythingIsAskedOfTheModule) {
  using quorl::abi::version_code;
  struct Case {
    const char* what;
    long api, schema;  // 0: the module's own answer
    bool understood;
    const char* message;
  };
  // The rule these cases pin down: for the API the major number must match and a later minor is
  // fine, so 10.3.1 passes and 11.0.0 and 9.9.0 do not. For the schema, major and minor must both
  // match and only the patch is free, so 4.5.9 passes and 4.6.0 does not.
  const Case cases[] = {
      {"the module's own versions", 0, 0, true, nullptr},
      {"a later API minor version", long(version_code(10, 3, 1)), 0, true, nullptr},
      {"a later schema patch", 0, long(version_code(4, 5, 9)), true, nullptr},
      {"API major 11", long(version_code(11, 0, 0)), 0, false,
       "version mismatch: the module (10.1.0+driver) has API version 11.0.0 and schema version "
       "4.5.0; this quorl understands API 10.x from 10.0.0 on and schema 4.5.x: use a quorl built "
       "with this module"},
      {"API major 9", long(version_code(9, 9, 0)), 0, false, "has API version 9.9.0"},
      {"schema minor 6", 0, long(version_code(4, 6, 0)), false, "schema version 4.6.0;"},
      {"schema major 5", 0, long(version_code(5, 5, 0)), false, "schema version 5.5.0;"},
      {"no version command", -ENOTTY, 0, false,
       "does not report its versions (Inappropriate ioctl for device (ENOTTY)): it is not a module "
       "this quorl understands"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    std::vector<unsigned long> log;
    WrappedSystem sys(*devices_, [&](std::unique_ptr<DeviceFile> f) {
      return std::make_unique<VersionedFile>(std::move(f), k.api, k.schema, &log);
    });
    Capture* cap = open({}, &sys);
    if (k.understood) {
      ASSERT_TRUE(cap) << error_.message;
      // A registered probe shows that the opening went past the version check and actually started
      // the capture.
      EXPECT_EQ(hosted::tracepoint_probe_count("sys_exit"), 1);
      // Closed within the iteration, because the wrapped files hold a pointer to log, which ends
      // with it.
      cap_.reset();
      continue;
    }
    ASSERT_FALSE(cap);
    EXPECT_EQ(error_.kind, CaptureErrorKind::Version);
    EXPECT_NE(error_.message.find(k.message), std::string::npos) << error_.message;
    // Only version queries were made, and the devices are closed again.
    for (unsigned long cmd : log)
      EXPECT_TRUE(cmd == quorl::abi::GET_API_VERSION || cmd == quorl::abi::GET_SCHEMA_VERSION ||
                  cmd == quorl::abi::GET_VERSION_STRING)
          << std::hex << cmd;
    // A refused opening must leave nothing behind in the module, neither a consumer nor a probe.
    EXPECT_EQ(consumer_count(), 0u);
    EXPECT_EQ(probes_registered(), 0);
  }
}

// A machine's devices as a table says, for the errors of opening them.
class FakeSystem : public DeviceSystem {
 public:
  std::vector<unsigned> present;
  // Read with at(), so a node in present without an entry here throws instead of reading past the
  // end.
  std::vector<int> open_result;  // by node; 0 opens a file that refuses everything
  bool loaded = true;
  std::string where() const override { return "/dev"; }
  std::vector<unsigned> nodes() override { return present; }
  int open(unsigned index, std::unique_ptr<DeviceFile>* out) override {
    int r = open_result.at(index);
    if (r == 0) *out = std::make_unique<Dead>();
    return r;
  }
  bool module_loaded() override { return loaded; }
  std::optional<uint64_t> ring_size() override { return kDim; }
  size_t page_size() const override { return 65536; }

 private:
  struct Dead : DeviceFile {
    long ioctl(unsigned long, unsigned long) override { return -ENOTTY; }
    int map(size_t, bool, void**) override { return -ENODEV; }
    void unmap(void*, size_t) override {}
  };
};

TEST(CaptureOpenErrors, EachFailureSaysWhatToDo) {
  struct Case {
    const char* what;
    std::vector<unsigned> present;
    std::vector<int> results;
    bool loaded;
    CaptureErrorKind kind;
    const char* message;
  };
  // -ENODEV marks a node whose CPU has no ring and is passed over. In "too many clients" node 0 is
  // skipped that way and the error of node 1 is the one reported; only when all nodes answer
  // -ENODEV does the opening fail for lack of devices.
  const Case cases[] = {
      {"no nodes, no module", {}, {}, false, CaptureErrorKind::NoDevices,
       "no capture devices (quorl0, quorl1, ...) in /dev: is the module loaded?"},
      {"no nodes, module loaded", {}, {}, true, CaptureErrorKind::NoDevices,
       "no capture devices (quorl0, quorl1, ...) in /dev, although the module is loaded: are "
       "device nodes being created (devtmpfs, udev)?"},
      {"not root", {0, 1}, {-EACCES, -EACCES}, true, CaptureErrorKind::Permission,
       "cannot open /dev/quorl0: permission denied (a client needs read and write access to the "
       "capture devices, mode 0400 for their owner, and CAP_PERFMON or CAP_SYS_ADMIN in the "
       "initial user namespace: run as root; a kernel locked down for confidentiality refuses "
       "every client)"},
      {"not privileged", {0, 1}, {-EPERM, -EPERM}, true, CaptureErrorKind::Permission,
       "cannot open /dev/quorl0: operation not permitted (a client needs read and write access to "
       "the capture devices, mode 0400 for their owner, and CAP_PERFMON or CAP_SYS_ADMIN in the "
       "initial user namespace: run as root; a kernel locked down for confidentiality refuses "
       "every client)"},
      {"too many clients", {0, 1}, {-ENODEV, -EBUSY}, true, CaptureErrorKind::Busy,
       "cannot open /dev/quorl1: device busy (the module's max_consumers clients"},
      {"every CPU offline", {0, 1}, {-ENODEV, -ENODEV}, true, CaptureErrorKind::NoDevices,
       "none of the capture devices in /dev has a ring"},
      {"another error", {0}, {-ENXIO}, true, CaptureErrorKind::Device,
       "cannot open /dev/quorl0: No such device or address (ENXIO)"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    FakeSystem sys;
    sys.present = k.present;
    sys.open_result = k.results;
    sys.loaded = k.loaded;
    CaptureError err;
    EXPECT_FALSE(Capture::open(sys, {}, &err));
    EXPECT_EQ(err.kind, k.kind);
    // Compares only as much as the case spells out, so a message may go on after it, but it must
    // start with exactly this text.
    EXPECT_EQ(err.message.substr(0, strlen(k.message)), k.message);
  }
  // Settings the library refuses before it touches a device.
  FakeSystem none;
  // The system used here has no nodes, so an opening that looked for devices first would report
  // NoDevices. Getting BadConfig shows that the settings are checked before that.
  CaptureError err;
  CaptureConfig c;
  c.dropping_ratio = 3;
  EXPECT_FALSE(Capture::open(none, c, &err));
  EXPECT_EQ(err.kind, CaptureErrorKind::BadConfig);
  EXPECT_EQ(err.message, "dropping ratio 3 is not a power of two from 1 to 128");
}

TEST_F(CaptureTest, RefusalsOfTheModuleItself) {
  // A second client while max_consumers is 1.
  ASSERT_EQ(unload(), 0);
  load(4, "g_buffer_bytes_dim=262144 max_consumers=1");
  // A client outside the library takes the only place the module has. It is closed again below, so
  // that the next refusal has a different cause.
  devices_support::Client other(60);
  ASSERT_EQ(other.open(0), 0);
  EXPECT_FALSE(open());
  EXPECT_EQ(error_.kind, CaptureErrorKind::Busy);
  other.close_all();
  // A ring size that is not the module's: its mapping is refused.
  CaptureConfig c;
  // Twice the module's real size, so the library asks for 2 × 524288 bytes. The module refuses the
  // mapping, and the message points to the parameter that has to agree.
  c.ring_size = 2 * kDim;
  EXPECT_FALSE(open(c));
  EXPECT_EQ(error_.kind, CaptureErrorKind::Device);
  EXPECT_EQ(error_.message, "cannot map the data area of CPU 0 (2 x 524288 bytes): Input/output "
                            "error (EIO); is the ring size the module's g_buffer_bytes_dim?");
  // The mapping failed after a device had been opened; the count shows that it was closed again.
  EXPECT_EQ(consumer_count(), 0u);
  // No module at all.
  ASSERT_EQ(hosted::module_unload(), 0);
  EXPECT_FALSE(open());
  EXPECT_EQ(error_.kind, CaptureErrorKind::NoDevices);
  EXPECT_EQ(error_.message, "no capture devices (quorl0, quorl1, ...) in the hosted kernel's "
                            "/dev: is the module loaded?");
}

// ---- Records the client cannot trust --------------------------------------------------

// Bytes put into CPU 0's ring as the recorder would publish them.
void publish(Consumer* k, const std::vector<uint8_t>& bytes) {
  // Bytes are stored one at a time modulo the ring size, so a record may wrap: ten bytes at head
  // 262140 fill the last four places and the first six, and the new head is 6. Free space is not
  // checked, so callers must keep the ring nearly empty.
  PerCpuRing* ring = consumer_ring(k, 0);
  uint32_t head = ring->info->head;
  for (size_t i = 0; i < bytes.size(); i++) ring->buffer[(head + i) % kDim] = bytes[i];
  // Stored last and with release order, so that a reader who sees the new head also sees the bytes
  // before it.
  __atomic_store_n(&ring->info->head, uint32_t((head + bytes.size()) % kDim), __ATOMIC_RELEASE);
}

std::vector<uint8_t> header(uint64_t ts, uint64_t tid, uint32_t len, uint16_t type, uint32_t n) {
  // The packed 26-byte record header: time at 0, tid at 8, total length at 16, event type at 20,
  // parameter count at 22. The count is not aligned to four bytes, hence memcpy. The length is
  // written as given, which lets a test claim a wrong one.
  std::vector<uint8_t> b(26);
  memcpy(&b[0], &ts, 8);
  memcpy(&b[8], &tid, 8);
  memcpy(&b[16], &len, 4);
  memcpy(&b[20], &type, 2);
  memcpy(&b[22], &n, 4);
  return b;
}

TEST_F(CaptureTest, BadRecordsAreReportedAndTheStreamGoesOn) {
  ASSERT_TRUE(open()) << error_.message;
  Consumer* kc = devices_support::consumer_of(client_.get());
  kern_task* t = task(700, "t");
  hosted::clock_set(kT0);
  uint64_t pos = 0;  // bytes the stream has carried
  // Records one real call on CPU 0 and keeps pos in step. Such a record is 34 bytes: 26 of header,
  // two 2-byte lengths and two 2-byte values.
  auto call = [&](long nr) {
    hosted::clock_advance(1000);
    hosted::CpuScope as(0, t);
    hosted::syscall(nr, {}, 0);
    pos += 34;
  };
  auto record = [](uint16_t type, std::vector<uint16_t> lens, uint32_t len_field = 0) {
    uint32_t body = 0;
    for (uint16_t l : lens) body += l;
    // The length is normally the sum of header, length table and values. Passing len_field
    // overrides it, so that the table can promise more than the record holds.
    uint32_t len = len_field ? len_field : 26 + 2 * uint32_t(lens.size()) + body;
    // The time is the same for every case, so from the second case on it lies before that of the
    // preceding call. The record is still expected between its neighbours, because within one ring
    // the order of writing is kept.
    std::vector<uint8_t> b = header(kT0 + 1500, 700, len, type, uint32_t(lens.size()));
    for (uint16_t l : lens) b.insert(b.end(), {uint8_t(l), uint8_t(l >> 8)});
    b.resize(len, 0x41);
    return b;
  };
  // Records whose own length is sound but whose contents disagree with the
  // event table: one error line each, with the byte at fault and the
  // record's place in the stream; the records around them read on.
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    unsigned offset;
    const char* error;
  };
  // The offsets follow from the header layout: the type is at 20 and the count at 22. The length
  // table starts at 26, so the second length is at 28. With two lengths the values start at 30,
  // and after a first value of 2 bytes the second is at 32; 40 bytes from there would pass the end
  // at 34.
  const Case cases[] = {
      {"unknown event code", record(999, {}), 20, "unknown event code 999"},
      {"parameter count of another event", record(1, {2, 2, 2}), 22,
       "3 parameters, event 1 (syscall) has 2"},
      {"lengths that run past the record", record(1, {2, 40}, 34), 28,
       "parameter 1 (nativeID): length 40 at offset 32 runs past the record end at 34"},
      {"a fixed-width value of the wrong width", record(1, {2, 4}), 32,
       "parameter 1 (nativeID, PTYPE_U16): 4 bytes, PTYPE_U16 takes 2"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    call(172);
    // Taken after the good call and before the bad record, so it is the stream position the error
    // line must quote: 34 in the first case.
    const uint64_t at = pos;
    publish(kc, k.bytes);
    pos += k.bytes.size();
    call(173);
    Read a = read_all(*cap_);
    ASSERT_EQ(a.lines.size(), 3u);
    // Skips the 20 characters of the time and the space after them.
    EXPECT_EQ(a.lines[0].substr(21), "0 700 < getpid");
    EXPECT_EQ(a.lines[1], "1700000000.000001500 0 700 ! error at byte " + std::to_string(k.offset) +
                              " of the record at " + std::to_string(at) + ": " + k.error);
    EXPECT_EQ(a.lines[2].substr(21), "0 700 < getppid");
    EXPECT_TRUE(cap_->take_warnings().empty());
  }

  // A length shorter than a header: nothing after it in this batch can be
  // trusted; it is skipped, said once, and later records read again.
  const uint64_t at = pos;
  // A claimed length of 10 is less than the 26 bytes of a header, so the start of the next record
  // can't be known. The 26 bytes written here and the 34 of the good call after them are the 60
  // unread bytes in the warning.
  publish(kc, header(kT0, 700, 10, 1, 2));
  pos += 26;
  call(172);
  Read b = read_all(*cap_);
  // The good call is lost together with the bad header, since both were waiting in the same batch.
  EXPECT_TRUE(b.lines.empty());
  std::vector<std::string> w = cap_->take_warnings();
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0], "CPU 0: the record at stream position " + std::to_string(at) +
                      " claims 10 bytes with 60 unread: the ring's unread bytes are skipped");
  call(260);
  Read c = read_all(*cap_);
  ASSERT_EQ(c.lines.size(), 1u);
  EXPECT_EQ(c.lines[0].substr(21), "0 700 < wait4");
  // Skipped bytes are counted in the statistics, so the loss stays visible after the warning has
  // been taken.
  EXPECT_EQ(cap_->stats()[0].skipped, 60u);
}

// ---- The loop of quorl capture ---------------------------------------------------------

TEST_F(CaptureTest, CaptureLoopStopsAtItsLimitsAndCountsOnStatus) {
  ASSERT_TRUE(open()) << error_.message;
  kern_task* t = task(800, "t");
  hosted::clock_set(kT0);
  for (int i = 0; i < 10; i++) {
    hosted::clock_advance(1000);
    hosted::CpuScope as(unsigned(i % 4), t);
    hosted::syscall(172, {}, 0);
  }
  // Runs the loop with both outputs going to memory. The buffers and lengths of open_memstream are
  // only settled once the streams are closed, so they are copied after fclose and then freed.
  auto run = [&](LoopOptions o, std::string* status) {
    char *out_buf = nullptr, *st_buf = nullptr;
    size_t out_len = 0, st_len = 0;
    FILE* out = open_memstream(&out_buf, &out_len);
    FILE* st = open_memstream(&st_buf, &st_len);
    LoopResult r = run_capture_loop(*cap_, o, out, st);
    fclose(out);
    fclose(st);
    std::string text(out_buf, out_len);
    *status = std::string(st_buf, st_len);
    free(out_buf);
    free(st_buf);
    return std::pair{r, text};
  };
  auto lines = [](const std::string& s) { return size_t(std::count(s.begin(), s.end(), '\n')); };
  std::string status;

  // These runs go on where the one before stopped: none finishes.
  LoopOptions first;
  // With finish off, a run leaves the capture usable and the records it did not reach stay for the
  // next one, so the runs below share one stream of ten records.
  first.finish = false;
  first.max_events = 4;
  auto [r1, out1] = run(first, &status);
  EXPECT_EQ(r1.events, 4u);
  EXPECT_EQ(lines(out1), 4u);
  EXPECT_EQ(out1.substr(0, 36), "1700000000.000001000 0 800 < getpid\n");
  EXPECT_EQ(status, "");

  LoopOptions rest;
  rest.finish = false;
  rest.format = OutputFormat::Json;
  rest.max_seconds = 0.05;
  rest.live = true;
  auto [r2, out2] = run(rest, &status);
  // Ten records less the four already taken. The first of the six was made with i = 4, so it has
  // time base + 5000 ns and CPU 0. No event limit is set, so the time limit ends this run.
  EXPECT_EQ(r2.events, 6u);
  EXPECT_EQ(lines(out2), 6u);
  EXPECT_EQ(out2.rfind("{\"ts\":1700000000000005000,\"cpu\":0,", 0), 0u) << out2;
  EXPECT_EQ(status.rfind("quorl: 6 events (", 0), 0u) << status;
  EXPECT_EQ(status.substr(status.size() - 13), "), 0 dropped\n");

  // Set before the loop starts, so it must return without taking the record that is waiting. A
  // later run relies on finding that record.
  volatile int stop = 1;
  LoopOptions stopped;
  stopped.finish = false;
  stopped.stop = &stop;
  {
    hosted::CpuScope as(0, t);
    hosted::syscall(172, {}, 0);
  }
  auto [r3, out3] = run(stopped, &status);
  EXPECT_EQ(r3.events, 0u);

  // The capture's own thread left out: the client (50) calls, then t.
  EXPECT_EQ(cap_->caller_tid(), 50);
  {
    hosted::CpuScope as(1, client_.get());
    hosted::syscall(173, {}, 0);
  }
  LoopOptions others;
  others.finish = false;
  others.max_seconds = 0.01;
  // The client's record is read but neither printed nor counted, which is why only one event is
  // reported from two waiting records.
  others.skip_tid = cap_->caller_tid();
  auto [r5, out5] = run(others, &status);
  EXPECT_EQ(r5.events, 1u);  // the record stop left behind, of t
  EXPECT_NE(out5.find(" 0 800 < getpid\n"), std::string::npos) << out5;

  // A reader that went away.
  {
    hosted::CpuScope as(0, t);
    hosted::syscall(172, {}, 0);
  }
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // With the reading end closed first, the write fails at once instead of filling the pipe.
  close(fds[0]);
  FILE* gone = fdopen(fds[1], "w");
  // Without this, SIGPIPE would end the test process before the loop could report EPIPE. The old
  // handler is put back afterwards.
  auto old = signal(SIGPIPE, SIG_IGN);
  LoopOptions o;
  o.max_events = 1;
  LoopResult r4 = run_capture_loop(*cap_, o, gone, stderr);
  signal(SIGPIPE, old);
  fclose(gone);
  // The record counts as an event although its line could not be written; write_errno tells the
  // caller about the failure.
  EXPECT_EQ(r4.events, 1u);
  EXPECT_EQ(r4.write_errno, EPIPE);
}

// ---- The demo ----------------------------------------------------------------------

TEST(Demo, ShowsTheWorkloadThroughTheLibrary) {
  char* buf = nullptr;
  size_t len = 0;
  FILE* out = open_memstream(&buf, &len);
  // Both streams go to the same buffer, so event lines and summary are searched in one text.
  ASSERT_EQ(run_demo({}, out, out), 0);
  fclose(out);
  std::string text(buf, len);
  free(buf);
  // Event lines in time order, and the kinds of events the workload makes.
  std::vector<std::string> events;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    std::string line = text.substr(at, nl - at);
    at = nl + 1;
    // Picks out event lines by their shape: a dot after ten digits of seconds and a space after
    // nine of nanoseconds. Headings and the summary don't match.
    if (line.size() > 21 && line[10] == '.' && line[20] == ' ') events.push_back(line);
  }
  ASSERT_GT(events.size(), 20u);
  // The times have a fixed width, so comparing them as text is the same as comparing them as
  // numbers. Equal times are allowed.
  for (size_t i = 1; i < events.size(); i++) EXPECT_LE(events[i - 1].substr(0, 20), events[i].substr(0, 20));
  const char* kinds[] = {
      " 0 100 100 \"sh\" < clone res=101 exe=\"sh\"",
      " 1 101 101 \"cp\" < execve res=0 exe=\"cp\" args=\"/etc/hosts\\0/tmp/hosts.bak\\0\"",
      " 1 101 101 \"cp\" > procexit status=0(exit 0) ret=0",
      " 0 100 100 \"sh\" > signaldeliver spid=101 dpid=100 sig=SIGCHLD",
      " 1 102 102 \"sleep\" > signaldeliver spid=100 dpid=102 sig=SIGTERM",
      " 1 102 102 \"sleep\" > procexit status=15(killed by SIGTERM) ret=0 sig=SIGTERM",
      " 0 100 100 \"sh\" < wait4",
      " 2 0 - - > switch next=110",
  };
  for (const char* k : kinds) {
    bool found = false;
    // Must match at column 20, right after the time, so text further along in a line can't count
    // as a hit.
    for (const std::string& e : events) found |= e.find(k) == 20;
    EXPECT_TRUE(found) << k;
  }
  // The counters add up, and the client's own ring is gone afterwards.
  size_t sum = text.find("\nn_evt ");
  ASSERT_NE(sum, std::string::npos);
  // rest starts at 1 so that the check for 0 below depends on a value really read from the
  // summary.
  unsigned long long evt = 0, read = 0, dropped = 0, rest = 1;
  ASSERT_EQ(sscanf(text.c_str() + sum, "\nn_evt %llu = read %llu + dropped %llu (n_dr_buf + n_dr_pf) + %llu",
                   &evt, &read, &dropped, &rest),
            4);
  EXPECT_EQ(read, events.size());
  EXPECT_EQ(evt, read + dropped);
  EXPECT_EQ(rest, 0u);
  // Threads 101 and 102 are missing because they have exited, as the procexit lines above show.
  EXPECT_NE(text.find("threads of the machine now: 50 1 100 110 111\n"), std::string::npos);
  EXPECT_FALSE(hosted::module_loaded());
}

// ---- The command ---------------------------------------------------------------------

using quorl_command::quorl_binary;
using quorl_command::Ran;
using quorl_command::run_quorl;

TEST(QuorlCommand, ExitCodesAndMessages) {
  ASSERT_TRUE(std::filesystem::exists(quorl_binary())) << "build the quorl target";
  // A /dev with a node that is a plain file: it opens, but answers no ioctl.
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("quorl-dev-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir / "empty");
  {
    FILE* f = fopen((dir / "quorl0").c_str(), "w");
    fclose(f);
  }
  // Others may enter the directory but not open the node, so an unprivileged user is refused at
  // the device and not on the way to it.
  chmod(dir.c_str(), 0755);
  chmod((dir / "quorl0").c_str(), 0400);
  const std::string fake = dir.string(), empty = (dir / "empty").string();
  struct Case {
    std::vector<std::string> args;
    bool as_nobody;
    int status;
    const char* err;  // the start of standard error
  };
  // The statuses are 2 for a wrong command line, 3 for no devices, 4 for no permission and 0 for
  // help. Since an unknown call with an empty device directory gives 2, arguments are checked
  // before devices are looked for; a case that expects 3 with --dev empty therefore also proves
  // that its arguments were accepted.
  const Case cases[] = {
      {{"capture", "--dev", empty}, false, 3, "quorl capture: no capture devices (quorl0, quorl1, "},
      {{"capture", "--dev", fake}, true, 4, "quorl capture: cannot open "},
      {{"capture", "--dropping-ratio", "3"}, false, 2,
       "quorl capture: bad dropping ratio '3' (1, 2, 4, 8, 16, 32, 64 or 128)\n"
       "Try 'quorl capture --help'.\n"},
      {{"capture", "--snaplen", "70000"}, false, 2, "quorl capture: bad snapshot length '70000'"},
      {{"capture", "--frobnicate"}, false, 2, "quorl capture: unknown option '--frobnicate'"},
      {{"capture", "-n"}, false, 2, "quorl capture: option '-n' needs a value"},
      {{"capture", "-s", "nosuchcall", "--dev", empty}, false, 2,
       "quorl capture: unknown system call 'nosuchcall'"},
      {{"frobnicate"}, false, 2, "quorl: unknown command 'frobnicate'"},
      {{"demo", "--bad"}, false, 2, "quorl demo: unknown option '--bad'"},
      {{"capture", "--help"}, false, 0, ""},
      {{"version", "--dev", empty}, false, 3, "quorl version: no capture devices (quorl0, "},
      // Lists that select nothing, switches given a value.
      {{"capture", "-s", ""}, false, 2, "quorl capture: no system call in ''\n"},
      {{"capture", "--syscalls", ","}, false, 2, "quorl capture: no system call in ','\n"},
      {{"capture", "--tracepoints", " , "}, false, 2, "quorl capture: no tracepoint in ' , '\n"},
      {{"read", "-s", ",", "x.qcap"}, false, 2, "quorl read: no system call in ','\n"},
      {{"capture", "--json=1"}, false, 2, "quorl capture: option '--json' takes no value\n"},
      {{"read", "--stats=yes", "x.qcap"}, false, 2, "quorl read: option '--stats' takes no value\n"},
      {{"demo", "--json=1"}, false, 2, "quorl demo: option '--json' takes no value\n"},
      {{"schema", "--json=0"}, false, 2, "quorl schema: option '--json' takes no value\n"},
      {{"capture", "--syscalls=1", "--dev", empty}, false, 3, "quorl capture: no capture devices"},
      // System calls by their names, event names and numbers: all known.
      {{"capture", "-s", "getpid,pread64,pread,172,clock_nanosleep", "--dev", empty}, false, 3,
       "quorl capture: no capture devices (quorl0, "},
  };
  for (const Case& k : cases) {
    std::string cmdline;
    for (const auto& a : k.args) cmdline += " " + a;
    SCOPED_TRACE(cmdline);
    Ran r = run_quorl(k.args, k.as_nobody);
    EXPECT_EQ(r.status, k.status) << r.err;
    EXPECT_EQ(r.err.substr(0, strlen(k.err)), k.err);
  }
  // Only root gets past mode 0400 with a read and write open. For other users the same command
  // stops at the permission error.
  if (geteuid() == 0) {
    // Root opens the plain file, which is no module.
    Ran r = run_quorl({"capture", "--dev", fake});
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.err, "quorl capture: the module behind " + fake +
                         "/quorl0 does not report its versions (Inappropriate ioctl for device "
                         "(ENOTTY)): it is not a module this quorl understands\n");
  }
  Ran help = run_quorl({"capture", "--help"});
  EXPECT_EQ(help.out.rfind("usage: quorl capture [options]\n", 0), 0u);
  Ran nobody = run_quorl({"capture", "--dev", fake}, true);
  EXPECT_NE(nobody.err.find("permission denied (a client needs read and write access to the "
                            "capture devices, mode 0400 for their owner, and CAP_PERFMON or "
                            "CAP_SYS_ADMIN in the initial user namespace"),
            std::string::npos);
  Ran version = run_quorl({"version", "--dev", empty});
  // The command prints its own version and the module versions it understands even when there is
  // no module to ask; only the missing devices go to standard error.
  EXPECT_EQ(version.out.rfind("quorl 10.1.0 (commit ", 0), 0u) << version.out;
  EXPECT_NE(version.out.find(")\nquorl: module API 10.0.0, schema 4.5.0\n"), std::string::npos)
      << version.out;
  EXPECT_EQ(version.err, "quorl version: no capture devices (quorl0, quorl1, ...) in " + empty +
                             ": is the module loaded?\n");
  std::filesystem::remove_all(dir);
}

// The help shows what is accepted, and points nowhere into the source tree.
TEST(QuorlCommand, HelpNamesEveryTracepointAndNoSourceFile) {
  ASSERT_TRUE(std::filesystem::exists(quorl_binary())) << "build the quorl target";
  Ran capture = run_quorl({"capture", "--help"});
  ASSERT_EQ(capture.status, 0);
  for (const char* tp : quorl::abi::kTracepointNames)
    EXPECT_NE(capture.out.find(tp), std::string::npos) << tp;
  // A new command has to be added to this list by hand to have its help checked.
  for (const char* cmd : {"capture", "read", "convert", "report", "schema", "version", "demo", "help"}) {
    Ran r = run_quorl({cmd, "--help"});
    EXPECT_EQ(r.status, 0) << cmd;
    EXPECT_GT(r.out.size(), 40u) << cmd;
    for (const char* source : {"docs/", ".md", "client/", "driver/"})
      EXPECT_EQ(r.out.find(source), std::string::npos) << cmd << " --help names " << source;
  }
}

// Every command says when its output cannot be written, and fails.
TEST(QuorlCommand, WriteErrorsAreReported) {
  ASSERT_TRUE(std::filesystem::exists(quorl_binary())) << "build the quorl target";
  const std::vector<std::vector<std::string>> cases = {
      {"demo"},        {"demo", "--json"}, {"schema"},          {"capture", "--help"},
      {"read", "--help"}, {"help"},        {"version", "--help"}, {"version"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
    // Every write to /dev/full fails with ENOSPC. Buffered output may only meet that error when it
    // is flushed, so a command has to check the flush at its end as well as its single writes.
    Ran r = run_quorl(args, false, "/dev/full");
    // The write error decides the status, also for the bare version command, whatever devices it
    // finds.
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("quorl " + args[0] + ": writing the output failed: No space left on device\n"),
              std::string::npos)
        << r.err;
  }
}

}  // namespace
