// Device operations on the hosted kernel, each in the context of the client
// task. The library's own copy of the interface constants is checked here
// against the module's.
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

// Checks at compile time that the library's abi constants agree with the module's, then implements
// the library's device interface on the hosted kernel. eq takes both sides as unsigned long, so
// enumerators and constants of different types compare by value alone. At run time
// hosted_device_system creates a HostedSystem for one task and CPU, and its open passes both on to
// a HostedFile, which owns the open file until it is destroyed.
constexpr bool eq(unsigned long a, unsigned long b) { return a == b; }

// A mismatch stops the build, where otherwise a wrong command number would reach the module at run
// time. The list is written by hand, so a new command is checked once a line for it is added here.
static_assert(eq(abi::DISABLE_DROPPING_MODE, PPM_IOCTL_DISABLE_DROPPING_MODE));
static_assert(eq(abi::ENABLE_DROPPING_MODE, PPM_IOCTL_ENABLE_DROPPING_MODE));
static_assert(eq(abi::SET_SNAPLEN, PPM_IOCTL_SET_SNAPLEN));
static_assert(eq(abi::DISABLE_LOOKAHEAD_SNAPLEN, PPM_IOCTL_DISABLE_LOOKAHEAD_SNAPLEN));
static_assert(eq(abi::ENABLE_LOOKAHEAD_SNAPLEN, PPM_IOCTL_ENABLE_LOOKAHEAD_SNAPLEN));
static_assert(eq(abi::GET_NS_TID, PPM_IOCTL_GET_NS_TID));
static_assert(eq(abi::GET_NS_PID, PPM_IOCTL_GET_NS_PID));
static_assert(eq(abi::GET_CALLER_TID, PPM_IOCTL_GET_CALLER_TID));
static_assert(eq(abi::GET_CALLER_PID, PPM_IOCTL_GET_CALLER_PID));
static_assert(eq(abi::GET_PROCLIST, PPM_IOCTL_GET_PROCLIST));
static_assert(eq(abi::GET_TRACEPOINT_HITS, PPM_IOCTL_GET_TRACEPOINT_HITS));
static_assert(eq(abi::GET_VERSION_STRING, PPM_IOCTL_GET_VERSION_STRING));
static_assert(eq(abi::SET_FULLCAPTURE_PORT_RANGE, PPM_IOCTL_SET_FULLCAPTURE_PORT_RANGE));
static_assert(eq(abi::SET_STATSD_PORT, PPM_IOCTL_SET_STATSD_PORT));
static_assert(eq(abi::GET_API_VERSION, PPM_IOCTL_GET_API_VERSION));
static_assert(eq(abi::GET_SCHEMA_VERSION, PPM_IOCTL_GET_SCHEMA_VERSION));
static_assert(eq(abi::ENABLE_SYSCALL, PPM_IOCTL_ENABLE_SYSCALL));
static_assert(eq(abi::DISABLE_SYSCALL, PPM_IOCTL_DISABLE_SYSCALL));
static_assert(eq(abi::ENABLE_TP, PPM_IOCTL_ENABLE_TP));
static_assert(eq(abi::DISABLE_TP, PPM_IOCTL_DISABLE_TP));
static_assert(eq(abi::ENABLE_DROP_FAILED, PPM_IOCTL_ENABLE_DROP_FAILED));
static_assert(eq(abi::DISABLE_DROP_FAILED, PPM_IOCTL_DISABLE_DROP_FAILED));
static_assert(abi::kApiVersion == PPM_API_CURRENT_VERSION);
static_assert(abi::kSchemaVersion == PPM_SCHEMA_CURRENT_VERSION);
// Three different parts are used so that a swapped or wrongly placed field changes the result; 1,
// 1, 1 would hide a swap.
static_assert(abi::version_code(1, 2, 3) == ppm_version_code(1, 2, 3));
static_assert(abi::kSnaplenMax == PPM_SNAPLEN_MAX);
static_assert(abi::kSyscallNrMax == PPM_SYSCALL_NR_MAX);
static_assert(abi::kSamplingRatioMax == PPM_SAMPLING_RATIO_MAX);
static_assert(abi::kProcListMax == PPM_MAX_PROCLIST_ENTRIES);
// sizeof counts the terminating NUL too, so the buffer size must equal the text length plus one. A
// version text of another length fails here until the constant follows.
static_assert(abi::kVersionStringSize == sizeof(PPM_DRIVER_VERSION));
static_assert(sizeof(abi::ProcListEntry) == sizeof(ProcListEntry));
static_assert(sizeof(abi::ProcListHeader) == sizeof(ProcList));
// Equal sizes alone would not reveal two fields of the same size trading places, so the position
// of stime is compared as well.
static_assert(offsetof(abi::ProcListEntry, stime) == offsetof(ProcListEntry, stime));
// kTracepoints is also the length of the name list in abi.h, which is indexed by tracepoint id.
static_assert(abi::kTracepoints == TP_MAX);
static_assert(eq(abi::kTpSysEnter, TP_SYS_ENTER) && eq(abi::kTpSysExit, TP_SYS_EXIT));

namespace {

// Owns one open hosted file: the destructor closes it, so the object must not outlive the hosted
// kernel or the borrowed task.
class HostedFile final : public DeviceFile {
 public:
  HostedFile(kern_task* task, unsigned cpu, kern_file* file) : task_(task), cpu_(cpu), file_(file) {}
  ~HostedFile() override {
    // Closing needs the client's context too; the scope is a local, so it lasts until dev_close
    // has returned.
    hosted::CpuScope as(cpu_, task_);
    hosted::dev_close(file_);
  }
  long ioctl(unsigned long cmd, unsigned long arg) override {
    hosted::CpuScope as(cpu_, task_);
    return hosted::dev_ioctl(file_, unsigned(cmd), arg);
  }
  int map(size_t length, bool writable, void** addr) override {
    hosted::CpuScope as(cpu_, task_);
    // MAP_SHARED makes both sides see the same memory; a private mapping would keep the client's
    // writes to itself.
    return hosted::dev_mmap(file_, length, writable ? PROT_READ | PROT_WRITE : PROT_READ,
                            MAP_SHARED, 0, addr);
  }
  // The length goes unused, because dev_munmap finds the mapping by its address.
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
      if (strncmp(name, "quorl", 5) != 0 || !name[5]) continue;
      char* end = nullptr;
      unsigned long v = strtoul(name + 5, &end, 10);
      // Accepts the name only if the digits run to its end: "quorl12" gives 12, while in "quorlx"
      // nothing is converted and end stays on the x.
      if (*end == '\0') out.push_back(unsigned(v));
    }
    // Sorting the numbers, not the names, puts 2 before 10.
    std::sort(out.begin(), out.end());
    return out;
  }

  int open(unsigned index, std::unique_ptr<DeviceFile>* out) override {
    hosted::CpuScope as(cpu_, task_);
    kern_file* f = nullptr;
    std::string node = "quorl" + std::to_string(index);
    int r = hosted::dev_open(node.c_str(), O_RDWR, &f);
    // On failure the hosted kernel's code is passed on and out is left untouched.
    if (r != 0) return r;
    *out = std::make_unique<HostedFile>(task_, cpu_, f);
    return 0;
  }

  bool module_loaded() override { return hosted::module_loaded(); }

  std::optional<uint64_t> ring_size() override {
    std::string v = hosted::module_param_read("g_buffer_bytes_dim");
    if (v.empty()) return std::nullopt;
    // The parameter is read as decimal text, so "4096" becomes 4096.
    return uint64_t(strtoull(v.c_str(), nullptr, 10));
  }

  // The hosted kernel's page size, which need not match that of the machine running this process.
  size_t page_size() const override { return KERN_PAGE_SIZE; }

 private:
  kern_task* task_;
  unsigned cpu_;
};

}  // namespace

std::unique_ptr<DeviceSystem> hosted_device_system(kern_task* client, unsigned cpu) {
  return std::make_unique<HostedSystem>(client, cpu);
}

}  // namespace quorl
