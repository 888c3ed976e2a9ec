// Writers on several CPUs and a reader per ring at the same time; and rings
// whose positions a hostile client has set.
#include <sys/mman.h>

#include <atomic>
#include <thread>

#include "support.h"

using testing_support::FillerOverride;
using testing_support::TestConsumer;

namespace {

// Event 5 carries (seq, ~seq): a torn or misplaced record fails the check.
int fill_sequence(EventArgs* a) {
  int res = val_to_ring(a, a->args[0], 0, false, 0);
  if (res != FILL_OK) return res;
  return val_to_ring(a, ~a->args[0], 0, false, 0);
}

uint64_t le64(std::span<const uint8_t> p) {
  uint64_t v = 0;
  memcpy(&v, p.data(), 8);
  return v;
}

// Whether the event-5 record at off still carries (seq, ~seq), read again in
// place: the header, two lengths, then the two values.
bool intact(const uint8_t* data, uint32_t dim, uint32_t off, uint64_t seq) {
  constexpr uint32_t kValues = sizeof(EventHeader) + 2 * 2;
  uint8_t rec[kValues + 2 * 8];
  for (uint32_t i = 0; i < sizeof rec; i++) rec[i] = data[(off + i) % dim];
  return le64({rec + kValues, 8}) == seq && le64({rec + kValues + 8, 8}) == ~seq;
}

TEST(RecorderConcurrency, WritersAndReadersAccountForEveryOccurrence) {
  hosted::reset();
  constexpr unsigned kCpus = 4;
  constexpr uint64_t kPerCpu = 200000;
  hosted::set_nr_cpus(kCpus);
  FillerOverride o(5, fill_sequence);
  TestConsumer c(1u << 16);  // small: wraps often and drops some
  std::vector<std::unique_ptr<kern_task>> tasks;
  for (unsigned i = 0; i < kCpus; i++) tasks.push_back(hosted::make_task(1000 + i));

  std::atomic<unsigned> writers_done{0};
  std::vector<uint64_t> published(kCpus), read(kCpus);
  std::vector<std::thread> readers;
  for (unsigned cpu = 0; cpu < kCpus; cpu++) {
    readers.emplace_back([&, cpu] {
      quorl::RingReader reader(c.info(cpu), c.ring(cpu)->buffer, c.dim(), false);
      quorl::Record r;
      uint64_t last = 0;
      bool first = true;
      // Consumed but not yet handed back: (offset, seq). Until the release
      // they are still the reader's, and the writers must leave them alone.
      std::vector<std::pair<uint32_t, uint64_t>> held;
      uint32_t pos = 0;
      auto release = [&] {
        for (auto [off, seq] : held) {
          if (!intact(c.ring(cpu)->buffer, c.dim(), off, seq)) return false;
        }
        held.clear();
        reader.release();
        return true;
      };
      for (;;) {
        bool done = writers_done.load() == kCpus;
        quorl::ReadStatus st = reader.peek(&r);
        ASSERT_NE(st, quorl::ReadStatus::Corrupt);
        if (st == quorl::ReadStatus::Empty) {
          if (!held.empty()) {
            ASSERT_TRUE(release()) << "a held record was overwritten";
          }
          if (done) break;
          std::this_thread::yield();
          continue;
        }
        ASSERT_EQ(r.type(), 5);
        ASSERT_EQ(r.tid(), 1000 + cpu);
        uint64_t seq = le64(r.param(0));
        ASSERT_EQ(le64(r.param(1)), ~seq);
        ASSERT_TRUE(first || seq > last);
        first = false;
        last = seq;
        read[cpu]++;
        held.emplace_back(pos, seq);
        pos = (pos + r.len()) % c.dim();
        reader.consume();
        // Hand back in batches, so the writers work against a tail that
        // lags the reader.
        if (held.size() == 16) {
          ASSERT_TRUE(release()) << "a held record was overwritten";
        }
      }
    });
  }
  {
    std::vector<std::unique_ptr<hosted::CpuThread>> writers;
    for (unsigned cpu = 0; cpu < kCpus; cpu++) {
      writers.push_back(std::make_unique<hosted::CpuThread>(cpu, tasks[cpu].get(), [&, cpu] {
        kern_regs regs{};
        for (uint64_t seq = 0; seq < kPerCpu; seq++) {
          regs.orig_x0 = seq;
          ProbeData pd{};
          pd.kind = PROBE_SYSCALL;
          pd.syscall.regs = &regs;
          pd.syscall.id = 57;
          published[cpu] += record_event_consumer(c.get(), 5, 0, seq, &pd, TP_SYS_EXIT);
        }
        writers_done++;
      }));
    }
  }
  for (auto& t : readers) t.join();

  for (unsigned cpu = 0; cpu < kCpus; cpu++) {
    const RingInfo* info = c.info(cpu);
    EXPECT_EQ(info->n_evt, kPerCpu);
    EXPECT_EQ(read[cpu], published[cpu]);
    EXPECT_EQ(read[cpu] + info->n_dr_buf, kPerCpu) << "cpu " << cpu;
    EXPECT_EQ(info->n_pr, 0u);
    EXPECT_EQ(info->tail, info->head) << "cpu " << cpu;  // everything read was handed back
  }
}

// A ring whose data area and info page have inaccessible pages on both sides,
// so any write outside them faults.
class GuardedRing {
 public:
  explicit GuardedRing(size_t bytes) : len_(bytes) {
    size_t page = hosted::kPageSize;
    base_ = static_cast<uint8_t*>(
        mmap(nullptr, len_ + 2 * page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    EXPECT_NE(base_, MAP_FAILED);
    EXPECT_EQ(mprotect(base_ + page, len_, PROT_READ | PROT_WRITE), 0);
  }
  ~GuardedRing() { munmap(base_, len_ + 2 * hosted::kPageSize); }
  uint8_t* data() { return base_ + hosted::kPageSize; }

 private:
  size_t len_;
  uint8_t* base_;
};

// Event 7 carries a user buffer of the length in args[2], from args[1].
int fill_user_buffer(EventArgs* a) {
  int res = val_to_ring(a, 0, 0, false, 0);
  if (res == FILL_OK) res = val_to_ring(a, a->args[1], uint32_t(a->args[2]), true, 0);
  if (res == FILL_OK) res = val_to_ring(a, 3, 0, false, 0);
  if (res == FILL_OK) res = val_to_ring(a, a->args[2], 0, false, 0);
  return res;
}

TEST(RecorderHostile, PositionsFromAHostileClientStayInsideTheRing) {
  hosted::reset();
  constexpr uint32_t D = 1u << 17;
  constexpr uint64_t kUser = 0x10000000;
  auto task = hosted::make_task(7);
  task->mm->map(kUser, 2 * hosted::kPageSize);
  std::vector<uint8_t> pattern(2 * hosted::kPageSize, 0x5a);
  task->mm->poke(kUser, pattern.data(), pattern.size());
  hosted::CpuScope scope(0, task.get());
  FillerOverride o(7, fill_user_buffer);

  TestConsumer c(D);
  GuardedRing data(D + RING_SPILL_BYTES), info(hosted::kPageSize), scratch(hosted::kPageSize);
  PerCpuRing* ring = c.ring(0);
  uint8_t* saved_buffer = ring->buffer;
  RingInfo* saved_info = ring->info;
  uint8_t* saved_scratch = ring->str_storage;
  ring->buffer = data.data();
  ring->info = reinterpret_cast<RingInfo*>(info.data());
  ring->str_storage = scratch.data();

  const uint32_t positions[] = {0, 1, 25, 26, 27, D / 2, D - 27, D - 26, D - 1,
                                D, D + 1, 0x7fffffffu, 0x80000000u, 0xffffffffu};
  const uint32_t sizes[] = {0, 1, 100, 65000, 131072};
  unsigned published = 0;
  for (uint32_t h : positions) {
    for (uint32_t t : positions) {
      for (uint32_t size : sizes) {
        ring->info->head = h;
        ring->info->tail = t;
        kern_regs regs{};
        regs.regs[1] = kUser;
        regs.regs[2] = size;
        ProbeData pd{};
        pd.kind = PROBE_SYSCALL;
        pd.syscall.regs = &regs;
        pd.syscall.id = 63;
        int res = record_event_consumer(c.get(), 7, 0, 1, &pd, TP_SYS_EXIT);
        if (h >= D || t >= D) {
          ASSERT_EQ(res, 0);
          ASSERT_EQ(ring->info->head, h);
          continue;
        }
        if (res == 0) continue;
        published++;
        // What was published is one whole, well-formed record.
        ring->info->tail = h;
        quorl::RingReader reader(ring->info, ring->buffer, D, false);
        quorl::Record r;
        ASSERT_EQ(reader.peek(&r), quorl::ReadStatus::Ok) << h << " " << t << " " << size;
        ASSERT_EQ(r.type(), 7);
        ASSERT_EQ((h + r.len()) % D, ring->info->head);
        for (uint8_t b : r.param(1)) ASSERT_EQ(b, 0x5a);
      }
    }
  }
  EXPECT_GT(published, 0u);
  ring->buffer = saved_buffer;
  ring->info = saved_info;
  ring->str_storage = saved_scratch;
}

}  // namespace
