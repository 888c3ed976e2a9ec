// Device operations on the hosted kernel, each in the context of the client
// task.
#include "hosted_device.h"

#include <fcntl.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstring>

#include "abi.h"
#include "kernel/hosted/chardev.h"
#include "kernel/hosted/hosted.h"
#include "kernel/hosted/module.h"
#include "main/devices.h"
#include "main/tracepoints.h"

namespace quorl {

namespace {

// Backs the capture library's device interface with the in-process hosted kernel.
// hosted_device_system returns a HostedSystem that finds nodes by name and opens them; a
// successful open yields a HostedFile holding the same task and CPU plus the open file. Open,
// ioctl, map, unmap and close put a CpuScope on the stack first, so the scope covers the whole
// hosted call. The queries for nodes, module state and ring size enter no scope.
class HostedFile final : public DeviceFile {
 public:
  HostedFile(kern_task* task, unsigned cpu, kern_file* file) : task_(task), cpu_(cpu), file_(file) {}
  ~HostedFile() override {
    hosted::CpuScope as(cpu_, task_);
    hosted::dev_close(file_);
  }
  long ioctl(unsigned long cmd, unsigned long arg) override {
    hosted::CpuScope as(cpu_, task_);
    return hosted::dev_ioctl(file_, unsigned(cmd), arg);
  }
  int map(size_t length, bool writable, void** addr) override {
    hosted::CpuScope as(cpu_, task_);
    return hosted::dev_mmap(file_, length, writable ? PROT_READ | PROT_WRITE : PROT_READ,
                            MAP_SHARED, 0, addr);
  }
  void unmap(void* addr, size_t) override {
    hosted::CpuScope as(cpu_, task_);
    hosted::dev_munmap(addr);
  }

 private:
  kern_task* task_;
  unsigned cpu_;
  kern_file* file_;
};

class HostedSystem final : public DeviceSystem {
 public:
  HostedSystem(kern_task* task, unsigned cpu) : task_(task), cpu_(cpu) {}

  std::string where() const override { return "the hosted kernel's /dev"; }

  std::vector<unsigned> nodes() override {
    std::vector<unsigned> out;
    for (const hosted::DevNode& n : hosted::dev_nodes()) {
      const char* name = n.name.c_str();
      // The bare name "quorl" is skipped here, because strtoul would read no digits and the empty
      // rest would pass as node 0.
      if (strncmp(name, "quorl", 5) != 0 || !name[5]) continue;
      char* end = nullptr;
      unsigned long v = strtoul(name + 5, &end, 10);
      // Text after the digits rejects the name: "quorl3" gives 3, while "quorl3x" stops at x and
      // is dropped.
      if (*end == '\0') out.push_back(unsigned(v));
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  int open(unsigned index, std::unique_ptr<DeviceFile>* out) override {
    hosted::CpuScope as(cpu_, task_);
    kern_file* f = nullptr;
    std::string node = "quorl" + std::to_string(index);
    int r = hosted::dev_open(node.c_str(), O_RDWR, &f);
    if (r != 0) return r;
    *out = std::make_unique<HostedFile>(task_, cpu_, f);
    return 0;
  }

  bool module_loaded() override { return hosted::module_loaded(); }

  std::optional<uint64_t> ring_size() override {
    std::string v = hosted::module_param_read("g_buffer_bytes_dim");
    // An empty parameter text means no value, which stays distinct from a ring size of 0.
    if (v.empty()) return std::nullopt;
    return uint64_t(strtoull(v.c_str(), nullptr, 10));
  }

  size_t page_size() const override { return KERN_PAGE_SIZE; }

 private:
  // Borrowed: the task must outlive this object and the files it opens.
  kern_task* task_;
  unsigned cpu_;
};

}  // namespace

std::unique_ptr<DeviceSystem> hosted_device_system(kern_task* client, unsigned cpu) {
  return std::make_unique<HostedSystem>(client, cpu);
}

}  // namespace quorl
