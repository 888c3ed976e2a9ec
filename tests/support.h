// Shared test fixtures: consumers with rings built on the hosted kernel,
// reading back what the recorder wrote, and temporary filler overrides.
#pragma once

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "kernel/hosted/hosted.h"
#include "main/capture.h"
#include "main/consumer.h"
#include "main/tracepoints.h"
#include "kernel/hosted/tracepoint.h"
#include "ppm_events/ppm_events.h"
#include "const_patch.h"
#include "ring_reader.h"
#include "tables/event_table.h"
#include "tables/syscall_table.h"

namespace testing_support {

// A consumer with zeroed rings for every online CPU, set up as an open
// consumer: every tracepoint and system call selected.
class TestConsumer {
 public:
  explicit TestConsumer(uint32_t dim = 1u << 20, kern_task* owner = nullptr) {
    c_ = static_cast<Consumer*>(kern_vmalloc(sizeof(Consumer)));
    memset(c_, 0, sizeof(Consumer));
    c_->owner_task = owner ? owner : reinterpret_cast<kern_task*>(0x1234);
    c_->hotplug_cpu = -1;
    c_->buffer_bytes_dim = dim;
    c_->settings.snaplen = 80;
    c_->settings.sampling_ratio = 1;
    c_->settings.statsd_port = 8125;
    c_->tp_set = 0x1ff;
    for (auto& w : c_->syscalls_mask) w = ~0ull;
    c_->rings = static_cast<PerCpuRing*>(kern_alloc_percpu(sizeof(PerCpuRing), 8));
    for (unsigned cpu = 0; cpu < kern_nr_cpu_ids(); cpu++) {
      if (!kern_cpu_online(cpu)) continue;
      PerCpuRing* r = ring(cpu);
      r->info = static_cast<RingInfo*>(kern_vmalloc(KERN_PAGE_SIZE));
      memset(r->info, 0, KERN_PAGE_SIZE);
      r->buffer = static_cast<uint8_t*>(kern_vmalloc(dim + RING_SPILL_BYTES));
      memset(r->buffer, 0, dim + RING_SPILL_BYTES);
      r->str_storage = static_cast<uint8_t*>(kern_get_free_pages(0));
      r->initialized = true;
      r->open = true;
    }
  }
  ~TestConsumer() {
    for (unsigned cpu = 0; cpu < kern_nr_cpu_ids(); cpu++) {
      PerCpuRing* r = ring(cpu);
      if (!r->initialized) continue;
      kern_vfree(r->info);
      kern_vfree(r->buffer);
      kern_free_pages(r->str_storage, 0);
    }
    kern_free_percpu(c_->rings);
    kern_vfree(c_);
  }
  TestConsumer(const TestConsumer&) = delete;
  TestConsumer& operator=(const TestConsumer&) = delete;

  Consumer* get() { return c_; }
  Consumer* operator->() { return c_; }
  PerCpuRing* ring(unsigned cpu) { return consumer_ring(c_, cpu); }
  RingInfo* info(unsigned cpu = 0) { return ring(cpu)->info; }
  uint32_t dim() const { return uint32_t(c_->buffer_bytes_dim); }

  // Copies of every unread record on a CPU's ring; advances tail.
  std::vector<std::vector<uint8_t>> drain(unsigned cpu = 0) {
    std::vector<std::vector<uint8_t>> out;
    quorl::RingReader reader(info(cpu), ring(cpu)->buffer, dim(), false);
    quorl::Record rec;
    while (reader.peek(&rec) == quorl::ReadStatus::Ok) {
      out.emplace_back(rec.bytes().begin(), rec.bytes().end());
      reader.consume();
    }
    reader.release();
    return out;
  }

 private:
  Consumer* c_;
};

// The fifteen counters of a ring, in RingInfo order, and their indices.
inline std::vector<uint64_t> counters(const RingInfo* info) {
  const uint64_t* first = &info->n_evt;
  return std::vector<uint64_t>(first, first + 15);
}
enum Counter {
  EVT, DR_BUF, CLONE_FORK_X, EXECVE_X, CONNECT_E, CONNECT_X, OPEN_E, OPEN_X,
  DIR_FILE_X, OTHER_X, CLOSE_EXIT, PROC_EXIT, DR_PF, PR, CS
};
// Counters with the given values, the others zero.
inline std::vector<uint64_t> only(std::initializer_list<std::pair<Counter, uint64_t>> set) {
  std::vector<uint64_t> v(15, 0);
  for (auto [c, n] : set) v[c] = n;
  return v;
}

// A filler for any event: every parameter empty.
inline int fill_empty_params(EventArgs* args) {
  while (args->curarg < args->nargs) {
    int res = push_empty_param(args);
    if (res != FILL_OK) return res;
  }
  return FILL_OK;
}

// The capture path as the module sets it up at load (tracepoints found,
// per-CPU hit counters, nothing attached), with consumers linked into the
// list as open ones are. The destructor detaches and unlinks them again,
// waits for a grace period and checks that nothing is left attached.
class ModuleCapture {
 public:
  ModuleCapture() {
    g_tracepoints_attached = 0;
    for (auto& r : g_tracepoints_refs) r = 0;
    g_n_tracepoint_hit = static_cast<uint64_t*>(kern_alloc_percpu(sizeof(uint64_t), 8));
    for (uint32_t id = 0; id < TP_MAX; id++)
      g_tracepoints[id] = (PPM_TRACEPOINTS_PROBED >> id) & 1 ? hosted::tracepoint(kmod_prog_names[id]) : nullptr;
  }
  ~ModuleCapture() {
    for (auto& c : consumers_) {
      set_consumer_tracepoints(c->get(), 0);
      list_del_rcu(&(*c)->node);
    }
    kern_synchronize_rcu();
    consumers_.clear();
    EXPECT_EQ(g_tracepoints_attached, 0u);
    kern_free_percpu(g_n_tracepoint_hit);
    g_n_tracepoint_hit = nullptr;
  }
  ModuleCapture(const ModuleCapture&) = delete;
  ModuleCapture& operator=(const ModuleCapture&) = delete;

  // A consumer in the list with the given id and tracepoints.
  TestConsumer& link(uint32_t id, uint32_t tps) {
    consumers_.push_back(std::make_unique<TestConsumer>());
    TestConsumer& c = *consumers_.back();
    c->id = id;
    c->tp_set = 0;
    list_add_rcu(&c->node, &g_consumer_list);
    set_consumer_tracepoints(c.get(), tps);
    return c;
  }

  // Detaches and unlinks one consumer ahead of the others.
  void unlink(TestConsumer& c) {
    set_consumer_tracepoints(c.get(), 0);
    list_del_rcu(&c->node);
    kern_synchronize_rcu();
    std::erase_if(consumers_, [&](const auto& p) { return p.get() == &c; });
  }

 private:
  std::vector<std::unique_ptr<TestConsumer>> consumers_;
};

inline std::vector<std::string> log_texts() {
  std::vector<std::string> out;
  for (auto& l : hosted::log_take()) out.push_back(std::to_string(l.level) + " " + l.text);
  return out;
}

}  // namespace testing_support
