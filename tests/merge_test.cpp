// The ring reader on its own (framing, skipping what cannot be trusted, the
// mirrored mapping, handing space back), the merge of several rings under
// writers that are held up between their timestamp and their commit, and
// the capture loop's end: recording stopped, every ring read, counters that
// add up; its idle sleeps and its drop lines.
#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>

#include "devices_support.h"
#include "hosted_device.h"
#include "kernel/hosted/process.h"
#include "loop.h"
#include "ring_reader.h"

using namespace quorl;

namespace {

// A syscall exit record of getpid (34 bytes), as the recorder lays it out.
std::vector<uint8_t> getpid_record(uint64_t ts, uint64_t tid) {
  std::vector<uint8_t> b(34);
  const uint32_t len = 34, n = 2;
  const uint16_t type = 1, l0 = 2, l1 = 2, id = 16, nr = 172;
  memcpy(&b[0], &ts, 8);
  memcpy(&b[8], &tid, 8);
  memcpy(&b[16], &len, 4);
  memcpy(&b[20], &type, 2);
  memcpy(&b[22], &n, 4);
  memcpy(&b[26], &l0, 2);
  memcpy(&b[28], &l1, 2);
  memcpy(&b[30], &id, 2);
  memcpy(&b[32], &nr, 2);
  return b;
}

// A ring in plain memory: info, and the data area twice (the second copy
// kept equal to the first unless a test breaks it).
struct PlainRing {
  explicit PlainRing(uint32_t dim) : dim(dim), data(2 * size_t(dim)) {}
  void publish(const std::vector<uint8_t>& bytes, bool mirror = true) {
    for (size_t i = 0; i < bytes.size(); i++) {
      uint32_t at = (info.head + uint32_t(i)) % dim;
      data[at] = bytes[i];
      if (mirror) data[dim + at] = bytes[i];
    }
    info.head = uint32_t((info.head + bytes.size()) % dim);
  }
  RingInfo info{};
  uint32_t dim;
  std::vector<uint8_t> data;
};

TEST(RingReader, CorruptStretchesAreMetThenSkippedAndTheStreamGoesOn) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bad;  // what follows one good record
    bool parse_only;           // the framing holds; the parameters do not
    uint64_t skipped;
    const char* warning;
  };
  auto short_len = getpid_record(2, 7);
  uint32_t ten = 10;
  memcpy(&short_len[16], &ten, 4);
  auto long_len = getpid_record(2, 7);
  uint32_t big = 500;
  memcpy(&long_len[16], &big, 4);
  auto bad_params = getpid_record(2, 7);
  uint16_t l1 = 9;
  memcpy(&bad_params[28], &l1, 2);
  const Case cases[] = {
      {"a length shorter than a header", short_len, false, 34,
       "CPU 3: the record at stream position 34 claims 10 bytes with 34 unread: the ring's "
       "unread bytes are skipped"},
      {"a length past head", long_len, false, 34,
       "CPU 3: the record at stream position 34 claims 500 bytes with 34 unread: the ring's "
       "unread bytes are skipped"},
      {"a stub shorter than a header", std::vector<uint8_t>(long_len.begin(), long_len.begin() + 20),
       false, 20,
       "CPU 3: the record at stream position 34 claims 0 bytes with 20 unread: the ring's unread "
       "bytes are skipped"},
      {"parameter lengths that do not add up", bad_params, true, 34,
       "CPU 3: the record at stream position 34 has parameter lengths that do not add up to its "
       "34 bytes: the ring's unread bytes are skipped"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    PlainRing ring(4096);
    RingReader rr(&ring.info, ring.data.data(), ring.dim, true, 3);
    ring.publish(getpid_record(1, 7));
    ring.publish(k.bad);
    Record rec;
    ASSERT_EQ(rr.peek(&rec), ReadStatus::Ok);
    rr.consume();
    Frame f;
    EXPECT_EQ(rr.peek_frame(&f), k.parse_only ? ReadStatus::Ok : ReadStatus::Corrupt);
    // Met where it is, and again until skipped: nothing was consumed.
    EXPECT_EQ(rr.peek(&rec), ReadStatus::Corrupt);
    EXPECT_EQ(rr.peek(&rec), ReadStatus::Corrupt);
    EXPECT_TRUE(rr.take_warnings().empty());
    rr.skip();
    EXPECT_EQ(rr.take_warnings(), std::vector<std::string>{k.warning});
    EXPECT_EQ(rr.skipped(), k.skipped);
    EXPECT_EQ(rr.peek(&rec), ReadStatus::Empty);
    ring.publish(getpid_record(3, 8));
    ASSERT_EQ(rr.peek(&rec), ReadStatus::Ok);
    EXPECT_EQ(rec.tid(), 8);
    rr.consume();
    EXPECT_EQ(rr.records(), 2u);
    EXPECT_EQ(rr.bytes(), 68u);
    EXPECT_EQ(rr.stream_pos(), 68u + k.skipped);
    rr.release();
    EXPECT_EQ(ring.info.tail, ring.info.head);
  }
}

TEST(RingReader, HeadOutOfRangeIsSaidOnceAndReadsAgainOnceBack) {
  PlainRing ring(4096);
  RingReader rr(&ring.info, ring.data.data(), ring.dim, true, 2);
  ring.publish(getpid_record(1, 7));
  const uint32_t good = ring.info.head;
  ring.info.head = 5000;
  Record rec;
  EXPECT_EQ(rr.peek(&rec), ReadStatus::Corrupt);
  rr.skip();
  EXPECT_EQ(rr.peek(&rec), ReadStatus::Corrupt);
  EXPECT_EQ(rr.take_warnings(),
            std::vector<std::string>{"CPU 2: head 5000 lies outside the ring of 4096 bytes"});
  EXPECT_EQ(rr.skipped(), 0u);
  ring.info.head = good;
  ASSERT_EQ(rr.peek(&rec), ReadStatus::Ok);
  EXPECT_EQ(rec.tid(), 7);
}

// A record across the end reads whole: in place through a sound second
// copy; copied, and said once, when the second copy shows other bytes.
TEST(RingReader, WrappedRecordsReadWholeThroughEitherMapping) {
  for (bool mirror : {true, false}) {
    SCOPED_TRACE(mirror ? "mapped twice" : "second copy broken");
    PlainRing ring(4096);
    ring.info.head = ring.info.tail = 4096 - 20;
    RingReader rr(&ring.info, ring.data.data(), ring.dim, true, 1);
    ring.publish(getpid_record(1, 11), mirror);
    ring.publish(getpid_record(2, 12), mirror);
    Record rec;
    for (int64_t tid : {11, 12}) {
      ASSERT_EQ(rr.peek(&rec), ReadStatus::Ok);
      EXPECT_EQ(rec.tid(), tid);
      EXPECT_EQ(rec.param(1)[0], 172);
      const bool in_mapping =
          rec.bytes().data() >= ring.data.data() && rec.bytes().data() < ring.data.data() + 8192;
      if (tid == 11) {
        EXPECT_EQ(in_mapping, mirror);
      }
      rr.consume();
    }
    std::vector<std::string> w = rr.take_warnings();
    if (mirror) {
      EXPECT_TRUE(w.empty());
    } else {
      EXPECT_EQ(w, std::vector<std::string>{"CPU 1: the data area is not mapped twice back to "
                                            "back; records that wrap are copied"});
    }
  }
}

// Space goes back to the recorder as the reader goes, not only at release().
TEST(RingReader, ConsumedBytesAreHandedBackEverySixtyFourKibibytes) {
  PlainRing ring(1u << 20);
  RingReader rr(&ring.info, ring.data.data(), ring.dim, true);
  const int kRecords = 2000;  // 68000 bytes
  for (int i = 0; i < kRecords; i++) ring.publish(getpid_record(uint64_t(i), 5));
  Record rec;
  int n = 0;
  uint32_t first_tail_at = 0;
  for (; rr.peek(&rec) == ReadStatus::Ok; n++) {
    rr.consume();
    if (!first_tail_at && ring.info.tail) first_tail_at = ring.info.tail;
  }
  EXPECT_EQ(n, kRecords);
  // 1928 records of 34 bytes are the first to reach 64 KiB.
  EXPECT_EQ(first_tail_at, 1928u * 34);
  EXPECT_EQ(ring.info.tail, 1928u * 34);  // the rest waits for release()
  rr.release();
  EXPECT_EQ(ring.info.tail, ring.info.head);
}

// ---- On the hosted kernel ------------------------------------------------------

constexpr uint32_t kDim = 262144;

class MergeTest : public ::testing::Test, protected devices_support::CaptureClient {
 public:
  void SetUp() override {
    ASSERT_EQ(load(4, "g_buffer_bytes_dim=262144"), 0);
    for (unsigned cpu = 0; cpu < 4; cpu++) {
      workers_.push_back(hosted::TaskBuilder(int32_t(600 + cpu)).comm("w").build());
      hosted::task_register(workers_.back().get());
    }
  }
  void TearDown() override {
    cap_.reset();
    EXPECT_EQ(devices_support::consumer_count(), 0u);
    EXPECT_EQ(unload(), 0);
    for (auto& w : workers_) hosted::task_unregister(w.get());
    workers_.clear();
    hosted::clock_real();
    hosted::process_reset();
  }
  Capture* open(CaptureConfig config) {
    Capture* cap = CaptureClient::open(config);
    EXPECT_TRUE(cap) << error_.message;
    return cap;
  }
  PerCpuRing* ring(unsigned cpu) { return consumer_ring(consumer(), cpu); }

  std::vector<std::unique_ptr<kern_task>> workers_;
};

// One writer per CPU takes its timestamp, is held up for up to half a
// millisecond, then commits, as a filler that waits would; the others go
// on meanwhile. The merged stream is complete and never goes back in time.
void reorder_stress(MergeTest* t, Capture& cap, size_t* disorder, size_t* total) {
  constexpr unsigned kCpus = 4;
  constexpr int kPerCpu = 1500;
  std::atomic<int> writing{kCpus};
  std::vector<std::thread> writers;
  for (unsigned cpu = 0; cpu < kCpus; cpu++)
    writers.emplace_back([&, cpu] {
      PerCpuRing* r = t->ring(cpu);
      std::mt19937 rng(cpu + 1);
      for (int i = 0; i < kPerCpu; i++) {
        const uint64_t ts = kern_ktime_get_real_ns();
        if (rng() % 4 == 0) std::this_thread::sleep_for(std::chrono::microseconds(rng() % 500));
        const std::vector<uint8_t> b = getpid_record(ts, 600 + cpu);
        const uint32_t head = r->info->head;
        for (size_t k = 0; k < b.size(); k++) r->buffer[(head + k) % kDim] = b[k];
        __atomic_store_n(&r->info->head, uint32_t((head + b.size()) % kDim), __ATOMIC_RELEASE);
      }
      writing--;
    });
  RecordRef rec;
  uint64_t last = 0;
  *disorder = *total = 0;
  for (;;) {
    const bool done = writing.load() == 0;
    if (cap.next(&rec)) {
      *disorder += rec.ts < last;
      last = std::max(last, rec.ts);
      ++*total;
    } else if (done && !cap.holding()) {
      break;
    }
  }
  for (auto& w : writers) w.join();
  EXPECT_EQ(*total, size_t(kCpus) * kPerCpu);
}

TEST_F(MergeTest, HeldUpWritersStillComeOutInTimeOrder) {
  CaptureConfig c;
  c.select_nothing = true;
  c.reorder_window_ns = 50000000;  // far above the writers' hold-ups
  ASSERT_TRUE(open(c));
  size_t disorder = 0, total = 0;
  reorder_stress(this, *cap_, &disorder, &total);
  EXPECT_EQ(disorder, 0u) << "of " << total;
}

// Records of the capture's own thread are consumed as met: they neither
// come out nor hold anything back.
TEST_F(MergeTest, TheSkippedThreadNeitherComesOutNorHolds) {
  CaptureConfig c;
  c.select_nothing = true;
  c.reorder_window_ns = 3600ull * 1000000000ull;  // an hour: nothing young would go
  ASSERT_TRUE(open(c));
  const uint64_t now = kern_ktime_get_real_ns();
  auto put = [&](unsigned cpu, uint64_t ts, uint64_t tid) {
    PerCpuRing* r = ring(cpu);
    const std::vector<uint8_t> b = getpid_record(ts, tid);
    for (size_t k = 0; k < b.size(); k++) r->buffer[(r->info->head + k) % kDim] = b[k];
    __atomic_store_n(&r->info->head, uint32_t(r->info->head + b.size()), __ATOMIC_RELEASE);
  };
  put(0, now - 7200ull * 1000000000ull, 600);  // old: may go at once
  put(1, now, 50);                             // the capture's own, young
  cap_->skip_thread(50);
  RecordRef r;
  ASSERT_TRUE(cap_->next(&r));
  EXPECT_EQ(r.cpu, 0u);
  EXPECT_FALSE(cap_->next(&r));
  EXPECT_FALSE(cap_->holding());
  EXPECT_EQ(cap_->stats()[1].records, 1u);  // consumed all the same
  put(2, now, 601);  // young and another's: held
  EXPECT_FALSE(cap_->next(&r));
  EXPECT_TRUE(cap_->holding());
  EXPECT_GT(cap_->hold_ns(), 3000ull * 1000000000ull);
}

// ---- The end of the loop -------------------------------------------------------------

// A stop request as the command makes one: a signal whose handler sets the
// flag, sent to the loop's thread (which also cuts its sleep short).
volatile int g_stop = 0;
void on_stop(int) { g_stop = 1; }

struct StopSignal {
  StopSignal() : loop(pthread_self()) {
    g_stop = 0;
    struct sigaction sa = {};
    sa.sa_handler = on_stop;
    sigaction(SIGUSR1, &sa, &old);
  }
  ~StopSignal() {
    if (sender.joinable()) sender.join();
    sigaction(SIGUSR1, &old, nullptr);
  }
  // From another thread, once when() holds.
  template <typename F>
  void send_when(F when) {
    sender = std::thread([this, when] {
      while (!when()) std::this_thread::sleep_for(std::chrono::microseconds(100));
      pthread_kill(loop, SIGUSR1);
    });
  }
  pthread_t loop;
  struct sigaction old;
  std::thread sender;
};

struct Streams {
  Streams() : out(open_memstream(&ob, &on)), status(open_memstream(&sb, &sn)) {}
  ~Streams() {
    close();
    free(ob);
    free(sb);
  }
  void close() {
    if (out) fclose(out);
    if (status) fclose(status);
    out = status = nullptr;
  }
  std::string status_text() {
    close();
    return std::string(sb, sn);
  }
  char *ob = nullptr, *sb = nullptr;
  size_t on = 0, sn = 0;
  FILE* out;
  FILE* status;
};

// Four CPUs make calls flat out while the loop runs; it is stopped (by a
// stop request, or by its event limit) with records still coming. When it
// returns, recording has stopped and every ring is read: the counters add
// up to exactly what was recorded, with nothing left in the rings.
TEST_F(MergeTest, StoppingStopsRecordingThenReadsEveryRingToEmpty) {
  struct Case {
    const char* what;
    uint64_t max_events;
    bool stop_request;
  };
  const Case cases[] = {
      {"stop request", 0, true},
      {"event limit", 3000, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    TearDown();
    SetUp();
    CaptureConfig c;
    c.syscalls = {"getpid"};
    c.tracepoints = {"sys_exit"};
    c.reorder_window_ns = 50000000;
    ASSERT_TRUE(open(c));
    std::atomic<bool> halt{false};
    std::atomic<uint64_t> calls{0};
    std::vector<std::unique_ptr<hosted::CpuThread>> producers;
    for (unsigned cpu = 0; cpu < 4; cpu++)
      producers.push_back(std::make_unique<hosted::CpuThread>(cpu, workers_[cpu].get(), [&] {
        while (!halt.load()) {
          hosted::syscall(172, {}, 0);
          calls++;
        }
      }));
    StopSignal stop;
    if (k.stop_request) stop.send_when([&] { return calls.load() >= 20000; });
    LoopOptions o;
    o.max_events = k.max_events;
    o.stop = &g_stop;
    Streams s;
    LoopResult res = run_capture_loop(*cap_, o, s.out, s.status);
    if (stop.sender.joinable()) stop.sender.join();
    // The producers went on after the loop; none of that was recorded.
    const uint64_t at_return = calls.load();
    while (calls.load() < at_return + 2000) std::this_thread::yield();
    halt = true;
    producers.clear();

    uint64_t records = 0, n_evt = 0, dropped = 0;
    for (const RingStats& st : cap_->stats()) {
      records += st.records;
      n_evt += st.counters[0];
      dropped += st.counters[1] + st.counters[12];
    }
    EXPECT_GT(records, 0u);
    EXPECT_EQ(n_evt, records + dropped);
    EXPECT_EQ(res.events + res.unwritten, records);
    if (k.max_events) {
      EXPECT_EQ(res.events, k.max_events);
      EXPECT_GT(res.unwritten, 0u);
    } else {
      EXPECT_EQ(res.unwritten, 0u);
    }
    const std::string table = format_stats(cap_->stats());
    EXPECT_NE(table.find(" + 0 not read yet"), std::string::npos) << table;
    for (unsigned cpu = 0; cpu < 4; cpu++) EXPECT_EQ(ring(cpu)->info->tail, ring(cpu)->info->head);
  }
}

// Idle, the loop sleeps longer and longer after its first second, and a stop
// request still ends it at once: the signal cuts the sleep short.
TEST_F(MergeTest, AnIdleLoopRarelyWakesAndStillStopsPromptly) {
  CaptureConfig c;
  c.select_nothing = true;
  ASSERT_TRUE(open(c));
  const auto t0 = std::chrono::steady_clock::now();
  StopSignal stop;
  stop.send_when([&] { return std::chrono::steady_clock::now() - t0 >= std::chrono::milliseconds(2500); });
  LoopOptions o;
  o.stop = &g_stop;
  // Sleeps of up to a second: the one under way at 2.5 s (from about 2 s
  // to 3 s) ends in time only when the signal cuts it short.
  o.idle_max_us = 1000000;
  Streams s;
  LoopResult res = run_capture_loop(*cap_, o, s.out, s.status);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // 1 s at up to 8 ms (about 130), then a few ever longer.
  EXPECT_LT(res.sleeps, 180u);
  EXPECT_GT(res.sleeps, 40u);
  // The signal cuts the 100 ms sleep short; finishing takes the reorder
  // window and a little.
  EXPECT_LT(took, 2.5 + 0.06);
}

// Drops are said on status now and then, and at the end with their causes,
// whenever there is no live count to show them.
TEST_F(MergeTest, DropsAreSaidOnTheirOwnLines) {
  CaptureConfig c;
  c.syscalls = {"getpid"};
  c.tracepoints = {"sys_exit"};
  ASSERT_TRUE(open(c));
  // More than the ring holds, before the loop reads anything.
  {
    hosted::CpuScope as(2, workers_[2].get());
    for (int i = 0; i < 10000; i++) hosted::syscall(172, {}, 0);
  }
  const uint64_t dropped = cap_->stats()[2].counters[1];
  ASSERT_GT(dropped, 0u);
  LoopOptions o;
  o.max_seconds = 1.3;
  o.drop_every_s = 0.01;
  Streams s;
  run_capture_loop(*cap_, o, s.out, s.status);
  const std::string st = s.status_text();
  EXPECT_NE(st.find("quorl: " + std::to_string(dropped) + " events dropped since the last report, " +
                    std::to_string(dropped) + " in all\n"),
            std::string::npos)
      << st;
  EXPECT_NE(st.find("quorl: " + std::to_string(dropped) + " events dropped: " +
                    std::to_string(dropped) + " with the ring full (n_dr_buf)\n"),
            std::string::npos)
      << st;
}

}  // namespace
