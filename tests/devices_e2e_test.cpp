// End to end: a client opens every device, maps each ring, selects system
// calls and tracepoints with control commands; tasks on every CPU make
// system calls; the client reads exactly the expected records in place.
#include <cstring>

#include "devices_support.h"
#include "tables/syscall_table.h"

using namespace devices_support;

namespace {

constexpr unsigned kCpus = 4;
// Generic calls: io_setup, setxattr, epoll_ctl are selected; io_destroy is not.
constexpr long kSelected[] = {0, 5, 21};
constexpr long kCalls[] = {0, 1, 5, 21};

struct Expected {
  int64_t tid;
  uint16_t code;
  uint16_t native;
};

uint16_t u16(std::span<const uint8_t> p) {
  uint16_t v;
  memcpy(&v, p.data(), 2);
  return v;
}

class DevicesEndToEnd : public DevicesTest {};

TEST_F(DevicesEndToEnd, SystemCallsFlowFromTasksToAClientReadingInPlace) {
  Client& a = client(100);
  ASSERT_EQ(a.open_all(), std::vector<int>(kCpus, 0));
  RingInfo* info[kCpus];
  const uint8_t* data[kCpus];
  for (unsigned cpu = 0; cpu < kCpus; cpu++) {
    info[cpu] = a.map_info(cpu);
    data[cpu] = a.map_data(cpu);
    ASSERT_TRUE(info[cpu] && data[cpu]);
  }
  for (long nr : kSelected) ASSERT_EQ(a.ioctl(PPM_IOCTL_ENABLE_SYSCALL, nr), 0);
  ASSERT_EQ(a.ioctl_on(2, PPM_IOCTL_ENABLE_TP, TP_SYS_ENTER), 0);
  ASSERT_EQ(a.ioctl_on(3, PPM_IOCTL_ENABLE_TP, TP_SYS_EXIT), 0);
  EXPECT_EQ(hosted::tracepoint_probe_count("sys_exit"), 1);

  std::vector<std::unique_ptr<kern_task>> tasks;
  for (unsigned cpu = 0; cpu < kCpus; cpu++) tasks.push_back(hosted::make_task(1000 + cpu));

  std::vector<quorl::RingReader> readers;
  for (unsigned cpu = 0; cpu < kCpus; cpu++) readers.emplace_back(info[cpu], data[cpu], kDim, true);
  uint64_t read_total[kCpus] = {};
  bool crossed[kCpus] = {};

  // Rounds of calls on every CPU at once, each round read back completely;
  // four rounds pass the end of every ring.
  constexpr int kRounds = 4, kPerRound = 3000;
  for (int round = 0; round < kRounds; round++) {
    SCOPED_TRACE(round);
    {
      std::vector<std::unique_ptr<hosted::CpuThread>> threads;
      for (unsigned cpu = 0; cpu < kCpus; cpu++)
        threads.push_back(std::make_unique<hosted::CpuThread>(cpu, tasks[cpu].get(), [] {
          for (int i = 0; i < kPerRound; i++) hosted::syscall(kCalls[i % 4], {uint64_t(i)}, 0);
        }));
    }
    for (unsigned cpu = 0; cpu < kCpus; cpu++) {
      SCOPED_TRACE(cpu);
      std::vector<Expected> expected;
      for (int i = 0; i < kPerRound; i++) {
        long nr = kCalls[i % 4];
        if (nr == 1) continue;
        expected.push_back({1000 + cpu, uint16_t(g_syscall_table[nr].syscall_code), uint16_t(nr)});
      }
      quorl::RingReader& reader = readers[cpu];
      quorl::Record r;
      size_t n = 0;
      for (; reader.peek(&r) == quorl::ReadStatus::Ok; n++) {
        ASSERT_LT(n, expected.size());
        // In place: inside the double mapping, never copied.
        const uint8_t* at = r.bytes().data();
        ASSERT_GE(at, data[cpu]);
        ASSERT_LE(at + r.len(), data[cpu] + 2 * kDim);
        if (at < data[cpu] + kDim && at + r.len() > data[cpu] + kDim) crossed[cpu] = true;
        EXPECT_EQ(r.type(), PPME_SYSCALL_X);
        EXPECT_EQ(r.nparams(), 2u);
        EXPECT_EQ(r.tid(), expected[n].tid);
        EXPECT_EQ(u16(r.param(0)), expected[n].code);
        EXPECT_EQ(u16(r.param(1)), expected[n].native);
        reader.consume();
      }
      EXPECT_EQ(reader.peek(&r), quorl::ReadStatus::Empty);
      EXPECT_EQ(n, expected.size());
      reader.release();
      read_total[cpu] += n;
      // The kernel sees the client's tail: the ring is empty again.
      RingInfo* k = consumer_ring(a.consumer(), cpu)->info;
      EXPECT_EQ(k->tail, k->head);
    }
  }
  for (unsigned cpu = 0; cpu < kCpus; cpu++) {
    SCOPED_TRACE(cpu);
    EXPECT_TRUE(crossed[cpu]);
    EXPECT_EQ(info[cpu]->n_evt, read_total[cpu]);
    EXPECT_EQ(info[cpu]->n_dr_buf, 0u);
    EXPECT_EQ(info[cpu]->n_pr, 0u);
  }
  // Every exit counted a hit on its CPU.
  uint64_t hits[kCpus];
  ASSERT_EQ(a.ioctl(PPM_IOCTL_GET_TRACEPOINT_HITS, reinterpret_cast<unsigned long>(hits)), 0);
  for (unsigned cpu = 0; cpu < kCpus; cpu++) EXPECT_EQ(hits[cpu], uint64_t(kRounds * kPerRound));

  // Deselecting stops the flow; closing everything detaches the probes.
  ASSERT_EQ(a.ioctl(PPM_IOCTL_DISABLE_SYSCALL, 5), 0);
  {
    hosted::CpuScope on0(0, tasks[0].get());
    hosted::syscall(5, {}, 0);
    hosted::syscall(0, {}, 0);
  }
  quorl::Record r;
  ASSERT_EQ(readers[0].peek(&r), quorl::ReadStatus::Ok);
  EXPECT_EQ(u16(r.param(1)), 0);
  readers[0].consume();
  EXPECT_EQ(readers[0].peek(&r), quorl::ReadStatus::Empty);
  a.close_all();
  EXPECT_EQ(probes_registered(), 0);
}

}  // namespace
