// Fixtures for the device side: the module loaded into the hosted kernel,
// and clients (tasks whose user memory is this process's) that open the
// capture devices, map their rings and send control commands.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "capture.h"
#include "hosted_device.h"
#include "kernel/hosted/chardev.h"
#include "kernel/hosted/hosted.h"
#include "kernel/hosted/module.h"
#include "kernel/hosted/pidns.h"
#include "kernel/hosted/process.h"
#include "kernel/hosted/socket.h"
#include "kernel/hosted/tracepoint.h"
#include "main/devices.h"
#include "main/tracepoints.h"
#include "ring_reader.h"

namespace devices_support {

constexpr uint32_t kDim = 262144;  // the smallest ring the module accepts
constexpr uint64_t kPage = KERN_PAGE_SIZE;

inline std::string node(unsigned cpu) { return "quorl" + std::to_string(cpu); }

// "level text" of every log line since the last call.
inline std::vector<std::string> logs() {
  std::vector<std::string> out;
  for (auto& l : hosted::log_take()) out.push_back(std::to_string(l.level) + " " + l.text);
  return out;
}

template <typename... Args>
std::string line(int level, const char* fmt, Args... args) {
  return std::to_string(level) + " " + hosted::format_kernel(fmt, args...);
}

// Live allocations of every kind, for leak checks.
inline std::vector<long> allocations() {
  using hosted::Alloc;
  return {hosted::live_allocations(Alloc::Vmalloc), hosted::live_allocations(Alloc::Kmalloc),
          hosted::live_allocations(Alloc::Pages), hosted::live_allocations(Alloc::Percpu)};
}

// Everything the hosted kernel holds for devices, as one comparable value.
struct Registered {
  size_t regions, classes, nodes;
  int cdevs;
  bool operator==(const Registered&) const = default;
};
inline Registered registered() {
  return {hosted::chrdev_regions().size(), hosted::device_classes().size(),
          hosted::dev_nodes().size(), hosted::cdevs_allocated()};
}

inline int probes_registered() {
  int n = 0;
  for (const char* tp : {"sys_enter", "sys_exit", "sched_process_exit", "sched_switch",
                         "signal_deliver", "sched_process_fork", "sched_process_exec"})
    n += hosted::tracepoint_probe_count(tp);
  return n;
}

// Puts the hosted kernel back to a clean machine with `cpus` CPUs.
inline void fresh_kernel(unsigned cpus) {
  hosted::module_reset();
  hosted::reset();
  hosted::chardev_reset();
  hosted::pidns_reset();
  hosted::set_nr_cpus(cpus);
}

// The consumer keyed by task, looked up as the device side does.
inline Consumer* consumer_of(const kern_task* task) {
  kern_mutex_lock(g_consumer_mutex);
  Consumer* c = ppm_find_consumer(task);
  kern_mutex_unlock(g_consumer_mutex);
  return c;
}

inline size_t consumer_count() {
  size_t n = 0;
  kern_rcu_read_lock();
  for (ListHead* p = list_next_rcu(&g_consumer_list); p != &g_consumer_list; p = list_next_rcu(p))
    n++;
  kern_rcu_read_unlock();
  return n;
}

// A capturing client: one task, its open device files and mappings.
class Client {
 public:
  explicit Client(int32_t pid, int32_t tgid = 0) : task_(hosted::make_identity_task(pid, tgid)) {
    hosted::task_register(task_.get());
  }
  ~Client() {
    close_all();
    hosted::task_unregister(task_.get());
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  kern_task* task() const { return task_.get(); }
  Consumer* consumer() const { return consumer_of(task_.get()); }

  // dev_open of quorl<cpu> as this task; the file is kept on success.
  int open(unsigned cpu, int flags = O_RDWR) {
    hosted::CpuScope scope(0, task_.get());
    kern_file* f = nullptr;
    int res = hosted::dev_open(node(cpu).c_str(), flags, &f);
    if (res == 0) files_[cpu] = f;
    return res;
  }
  // Opens every possible CPU's device; returns the results by CPU.
  std::vector<int> open_all() {
    std::vector<int> out;
    for (unsigned cpu = 0; cpu < kern_nr_cpu_ids(); cpu++) out.push_back(open(cpu));
    return out;
  }
  kern_file* file(unsigned cpu) const { return files_.at(cpu); }
  bool has(unsigned cpu) const { return files_.count(cpu) != 0; }

  // Unmaps the device's mappings and closes it; the release result.
  int close(unsigned cpu) {
    hosted::CpuScope scope(0, task_.get());
    for (auto it = maps_.begin(); it != maps_.end();) {
      if (it->second == cpu) {
        hosted::dev_munmap(it->first);
        it = maps_.erase(it);
      } else {
        ++it;
      }
    }
    auto it = files_.find(cpu);
    if (it == files_.end()) return 0;
    kern_file* f = it->second;
    files_.erase(it);
    return hosted::dev_close(f);
  }
  // Stops tracking the device's file and mappings; the caller owns them.
  kern_file* take(unsigned cpu) {
    for (auto it = maps_.begin(); it != maps_.end();)
      it = it->second == cpu ? maps_.erase(it) : std::next(it);
    kern_file* f = files_.at(cpu);
    files_.erase(cpu);
    return f;
  }
  void close_all() {
    while (!files_.empty()) close(files_.begin()->first);
  }

  long ioctl(unsigned cmd, unsigned long arg = 0) { return ioctl_on(files_.begin()->first, cmd, arg); }
  long ioctl_on(unsigned cpu, unsigned cmd, unsigned long arg = 0) {
    hosted::CpuScope scope(0, task_.get());
    return hosted::dev_ioctl(file(cpu), cmd, arg);
  }
  template <typename T>
  long ioctl_ptr(unsigned cmd, T* p) {
    return ioctl(cmd, reinterpret_cast<unsigned long>(p));
  }

  // dev_mmap as this task; the mapping is kept until close.
  int mmap(unsigned cpu, size_t len, int prot, int flags, uint64_t offset, void** addr) {
    hosted::CpuScope scope(0, task_.get());
    int res = hosted::dev_mmap(file(cpu), len, prot, flags, offset, addr);
    if (res == 0) maps_[*addr] = cpu;
    return res;
  }
  RingInfo* map_info(unsigned cpu) {
    void* p = nullptr;
    EXPECT_EQ(mmap(cpu, kPage, PROT_READ | PROT_WRITE, MAP_SHARED, 0, &p), 0);
    return static_cast<RingInfo*>(p);
  }
  const uint8_t* map_data(unsigned cpu, uint64_t dim = kDim) {
    void* p = nullptr;
    EXPECT_EQ(mmap(cpu, 2 * dim, PROT_READ, MAP_SHARED, 0, &p), 0);
    return static_cast<const uint8_t*>(p);
  }
  void unmap(void* addr) {
    hosted::dev_munmap(addr);
    maps_.erase(addr);
  }

 private:
  std::unique_ptr<kern_task> task_;
  std::map<unsigned, kern_file*> files_;
  std::map<void*, unsigned> maps_;
};

// One capturing client through the library: a fresh kernel with the module
// loaded, the client task "quorl" (pid 50) registered, its hosted device
// system and, once open() succeeded, its capture. It asserts nothing, so
// the benchmarks share it.
class CaptureClient {
 public:
  CaptureClient() = default;
  ~CaptureClient() { unload(); }
  CaptureClient(const CaptureClient&) = delete;
  CaptureClient& operator=(const CaptureClient&) = delete;

  // `params` as module parameters ("g_buffer_bytes_dim=262144"); device
  // operations run on `device_cpu`. module_load's result.
  int load(unsigned cpus, const std::string& params, unsigned device_cpu = 0) {
    fresh_kernel(cpus);
    hosted::process_reset();
    const int r = hosted::module_load(&g_ppm_module, params);
    if (r != 0) return r;
    client_ = hosted::make_identity_task(50, 50, "quorl");
    hosted::task_register(client_.get());
    devices_ = quorl::hosted_device_system(client_.get(), device_cpu);
    return 0;
  }
  static std::string ring_param(uint64_t dim) { return "g_buffer_bytes_dim=" + std::to_string(dim); }

  // The capture on `devices` (the client's own by default); null with
  // error_ set when it did not open.
  quorl::Capture* open(const quorl::CaptureConfig& config = {}, quorl::DeviceSystem* devices = nullptr) {
    error_ = {};
    cap_ = quorl::Capture::open(devices ? *devices : *devices_, config, &error_);
    return cap_.get();
  }

  // Closes the capture, unloads the module if it is loaded and forgets the
  // client; module_unload's result.
  int unload() {
    cap_.reset();
    const int r = hosted::module_loaded() ? hosted::module_unload() : 0;
    if (client_) hosted::task_unregister(client_.get());
    client_.reset();
    devices_.reset();
    return r;
  }

  kern_task* client() const { return client_.get(); }
  quorl::Capture* capture() const { return cap_.get(); }
  const quorl::CaptureError& error() const { return error_; }
  Consumer* consumer() const { return consumer_of(client_.get()); }

 protected:
  std::unique_ptr<kern_task> client_;
  std::unique_ptr<quorl::DeviceSystem> devices_;
  std::unique_ptr<quorl::Capture> cap_;
  quorl::CaptureError error_;
};

// The module loaded with a small ring size on 4 CPUs; at the end every
// client is gone, the module unloads, and nothing is left behind.
class DevicesTest : public ::testing::Test {
 protected:
  void SetUp() override { load(4, "g_buffer_bytes_dim=262144"); }

  void load(unsigned cpus, const std::string& params) {
    fresh_kernel(cpus);
    baseline_ = allocations();
    ASSERT_EQ(hosted::module_load(&g_ppm_module, params), 0);
    loaded_ = allocations();
    hosted::log_clear();
  }

  void TearDown() override {
    clients_.clear();
    EXPECT_EQ(consumer_count(), 0u);
    if (hosted::module_loaded()) {
      EXPECT_EQ(hosted::module_unload(), 0);
    }
    EXPECT_EQ(allocations(), baseline_);
    EXPECT_EQ(registered(), (Registered{0, 0, 0, 0}));
    EXPECT_EQ(probes_registered(), 0);
    EXPECT_EQ(g_tracepoints_attached, 0u);
    g_verbose = false;
  }

  Client& client(int32_t pid, int32_t tgid = 0) {
    clients_.push_back(std::make_unique<Client>(pid, tgid));
    return *clients_.back();
  }
  void drop_client(Client& c) {
    for (auto it = clients_.begin(); it != clients_.end(); ++it)
      if (it->get() == &c) {
        clients_.erase(it);
        return;
      }
  }

  std::vector<long> baseline_;  // before the load
  std::vector<long> loaded_;    // with the module loaded and no consumer
  std::vector<std::unique_ptr<Client>> clients_;
};

}  // namespace devices_support
