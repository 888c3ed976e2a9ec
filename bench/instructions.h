// User-space instructions retired by this thread over a stretch of code,
// from the CPU's own counter: unlike a time, the figure does not move with
// the load of a shared machine. Unavailable (valid() false) where the
// kernel refuses performance counters, e.g. in a container without them.
#pragma once

#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace bench_instructions {

class Counter {
 public:
  Counter() {
    perf_event_attr attr;
    memset(&attr, 0, sizeof attr);
    attr.size = sizeof attr;
    attr.type = PERF_TYPE_HARDWARE;
    attr.config = PERF_COUNT_HW_INSTRUCTIONS;
    attr.disabled = 1;
    attr.exclude_kernel = 1;
    attr.exclude_hv = 1;
    fd_ = int(syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
  }
  ~Counter() {
    if (fd_ >= 0) close(fd_);
  }
  Counter(const Counter&) = delete;
  Counter& operator=(const Counter&) = delete;

  bool valid() const { return fd_ >= 0; }

  // Instructions fn retired, 0 when the counter is unavailable.
  template <typename Fn>
  uint64_t count(Fn&& fn) {
    if (fd_ < 0) {
      fn();
      return 0;
    }
    ioctl(fd_, PERF_EVENT_IOC_RESET, 0);
    ioctl(fd_, PERF_EVENT_IOC_ENABLE, 0);
    fn();
    ioctl(fd_, PERF_EVENT_IOC_DISABLE, 0);
    uint64_t n = 0;
    if (read(fd_, &n, sizeof n) != ssize_t(sizeof n)) return 0;
    return n;
  }

 private:
  int fd_ = -1;
};

}  // namespace bench_instructions
