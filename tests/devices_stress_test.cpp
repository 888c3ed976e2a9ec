// Capture under churn: tasks on every CPU make system calls without pause
// while clients open, map, configure, read, reopen and close in a loop,
// another client asks for thread lists and hit counters, and the ring
// size parameter keeps changing. Every record a client reads must be whole
// and belong to its ring's CPU; at the end nothing is left.
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "devices_support.h"
#include "tables/syscall_table.h"

using namespace devices_support;

namespace {

constexpr unsigned kCpus = 4;
constexpr long kCalls[] = {0, 1, 5, 21};  // 1 is never selected
constexpr auto kDuration = std::chrono::milliseconds(1500);
// Each client goes through at least this many cycles, however slow the
// machine (within kDeadline).
constexpr uint64_t kMinCycles = 3;
constexpr auto kDeadline = std::chrono::seconds(30);
// Records read from one ring at a time: writers never pause, so a reader
// that waited for an empty ring might wait for ever.
constexpr int kBatch = 2000;

uint16_t u16(std::span<const uint8_t> p) {
  uint16_t v;
  memcpy(&v, p.data(), 2);
  return v;
}

class DevicesStress : public DevicesTest {};

// What one client thread saw; checked on the main thread.
struct Seen {
  uint64_t records = 0;
  std::atomic<uint64_t> cycles{0};
  std::atomic<bool> gave_up{false};  // left its loop after a fault
  uint64_t reopens = 0;
  std::vector<std::string> faults;
};

// Reads what is there now; returns false (with a note) on a bad record.
bool drain(quorl::RingReader& reader, unsigned cpu, Seen* seen) {
  quorl::Record r;
  for (int n = 0; n < kBatch; n++) {
    quorl::ReadStatus st = reader.peek(&r);
    if (st == quorl::ReadStatus::Empty) break;
    if (st == quorl::ReadStatus::Corrupt) {
      seen->faults.push_back("corrupt ring " + std::to_string(cpu));
      return false;
    }
    uint16_t native = r.nparams() == 2 ? u16(r.param(1)) : 0xffff;
    bool ok = r.type() == PPME_SYSCALL_X && r.nparams() == 2 && r.tid() == 2000 + int(cpu) &&
              (native == 0 || native == 5 || native == 21) &&
              u16(r.param(0)) == g_syscall_table[native].syscall_code;
    if (!ok) {
      seen->faults.push_back("bad record on ring " + std::to_string(cpu) + " type " +
                             std::to_string(r.type()) + " tid " + std::to_string(r.tid()));
      return false;
    }
    seen->records++;
    reader.consume();
  }
  reader.release();
  return true;
}

void client_loop(Client& c, std::atomic<bool>& stop, Seen* seen) {
  while (!stop.load()) {
    seen->cycles++;
    for (unsigned cpu = 0; cpu < kCpus; cpu++) {
      int res = c.open(cpu);
      if (res != 0) {
        seen->faults.push_back("open " + std::to_string(res));
        return;
      }
    }
    const uint64_t dim = c.consumer()->buffer_bytes_dim;
    RingInfo* info[kCpus];
    const uint8_t* data[kCpus];
    std::vector<quorl::RingReader> readers;
    for (unsigned cpu = 0; cpu < kCpus; cpu++) {
      info[cpu] = c.map_info(cpu);
      data[cpu] = c.map_data(cpu, dim);
      if (!info[cpu] || !data[cpu]) {
        seen->faults.push_back("map");
        return;
      }
      readers.emplace_back(info[cpu], data[cpu], uint32_t(dim), true);
    }
    for (long nr : {0, 5, 21}) c.ioctl(PPM_IOCTL_ENABLE_SYSCALL, nr);
    c.ioctl(PPM_IOCTL_ENABLE_TP, TP_SYS_EXIT);
    c.ioctl(PPM_IOCTL_ENABLE_TP, TP_SYS_ENTER);

    for (int pass = 0; pass < 20 && !stop.load(); pass++) {
      for (unsigned cpu = 0; cpu < kCpus; cpu++)
        if (!drain(readers[cpu], cpu, seen)) return;
      if (pass == 10) {
        // Reopen one ring while the others capture (its writer keeps going).
        const unsigned cpu = unsigned(seen->cycles % kCpus);
        c.close(cpu);
        if (c.open(cpu) != 0) {
          seen->faults.push_back("reopen");
          return;
        }
        seen->reopens++;
        info[cpu] = c.map_info(cpu);
        data[cpu] = c.map_data(cpu, dim);
        if (!info[cpu] || !data[cpu]) return;
        readers[cpu] = quorl::RingReader(info[cpu], data[cpu], uint32_t(dim), true);
        // The reopen cleared the selection; choose again.
        for (long nr : {0, 5, 21}) c.ioctl(PPM_IOCTL_ENABLE_SYSCALL, nr);
      }
      std::this_thread::yield();
    }
    if (seen->cycles % 2) c.ioctl(PPM_IOCTL_DISABLE_TP, TP_SYS_EXIT);
    c.close_all();
  }
}

TEST_F(DevicesStress, CaptureWhileClientsOpenMapReadAndClose) {
  std::atomic<bool> stop{false};
  std::vector<std::unique_ptr<kern_task>> tasks;
  for (unsigned cpu = 0; cpu < kCpus; cpu++) tasks.push_back(hosted::make_task(2000 + cpu));
  std::atomic<uint64_t> calls{0};
  std::vector<std::unique_ptr<hosted::CpuThread>> writers;
  for (unsigned cpu = 0; cpu < kCpus; cpu++)
    writers.push_back(std::make_unique<hosted::CpuThread>(cpu, tasks[cpu].get(), [&] {
      uint64_t i = 0;
      while (!stop.load(std::memory_order_relaxed)) hosted::syscall(kCalls[i++ % 4], {i}, 0);
      calls += i;
    }));

  constexpr int kClients = 3;
  std::vector<std::unique_ptr<Client>> clients;
  for (int k = 0; k < kClients; k++) clients.push_back(std::make_unique<Client>(100 + k));
  Seen seen[kClients];
  std::vector<std::thread> threads;
  for (int k = 0; k < kClients; k++)
    threads.emplace_back([&, k] {
      client_loop(*clients[k], stop, &seen[k]);
      seen[k].gave_up = !stop.load();
    });

  // A watcher that only uses the commands without consumer, and a writer
  // of the ring size parameter.
  Client watcher(300);
  ASSERT_EQ(watcher.open(0), 0);
  std::atomic<uint64_t> answers{0};
  threads.emplace_back([&] {
    std::vector<uint8_t> list(16 + 24 * 64);
    uint64_t hits[kCpus];
    while (!stop.load()) {
      ProcList in{0, 64};
      memcpy(list.data(), &in, 16);
      if (watcher.ioctl(PPM_IOCTL_GET_PROCLIST, reinterpret_cast<unsigned long>(list.data())) == 0)
        answers++;
      if (watcher.ioctl(PPM_IOCTL_GET_TRACEPOINT_HITS, reinterpret_cast<unsigned long>(hits)) == 0)
        answers++;
      std::this_thread::yield();
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; !stop.load(); i++) {
      hosted::module_param_write("g_buffer_bytes_dim", i % 2 ? "524288" : "262144");
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });

  const auto start = std::chrono::steady_clock::now();
  auto slowest = [&] {
    uint64_t m = ~0ull;
    for (auto& x : seen)
      if (!x.gave_up) m = std::min(m, x.cycles.load());
    return m;
  };
  for (;;) {
    auto elapsed = std::chrono::steady_clock::now() - start;
    if (elapsed > kDeadline || (elapsed >= kDuration && slowest() >= kMinCycles)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  stop = true;
  for (auto& t : threads) t.join();
  writers.clear();
  watcher.close_all();

  for (int k = 0; k < kClients; k++) {
    SCOPED_TRACE(k);
    EXPECT_TRUE(seen[k].faults.empty()) << seen[k].faults.front();
    EXPECT_GE(seen[k].cycles.load(), kMinCycles);
    EXPECT_GT(seen[k].records, 0u);
    EXPECT_GT(seen[k].reopens, 0u);
  }
  EXPECT_GT(answers.load(), 0u);
  EXPECT_GT(calls.load(), 0u);
  clients.clear();
  EXPECT_EQ(consumer_count(), 0u);
  EXPECT_EQ(probes_registered(), 0);
}

}  // namespace
