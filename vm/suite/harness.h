// The in-VM suite: runs as /init of a test kernel, against the real module.
//
// Cases run one after another in one process (PID 1); each prints its name
// and, on failure, the checks that failed. The closing line counts cases.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "capture.h"
#include "kernel/kernel.h"
#include "uapi/quorl.h"

namespace vm {

constexpr uint64_t kPage = KERN_PAGE_SIZE;
constexpr const char* kModulePath = "/quorl.ko";

// ---- Output and checks ------------------------------------------------------

void say(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Records a failed check of the running case.
void fail(const char* file, int line, const std::string& what);
std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));

#define CHECK(cond, ...)                                                       \
  ((cond) ? true                                                               \
          : (::vm::fail(__FILE__, __LINE__,                                    \
                        std::string(#cond) + ": " + ::vm::fmt(__VA_ARGS__)),   \
             false))
#define CHECK_EQ(a, b, ...)                                                   \
  CHECK((a) == (b), "%s (got %lld, want %lld)", ::vm::fmt(__VA_ARGS__).c_str(), \
        (long long)(a), (long long)(b))

struct Case {
  const char* name;
  void (*run)();
};
// Runs the cases in order, prints the results and the closing line; returns
// the number of failed cases.
int run_all(const std::vector<Case>& cases);

// A note printed with the results: something the suite could not exercise on
// this module yet.
void pending(const std::string& what);

// ---- Kernel log -------------------------------------------------------------

struct LogLine {
  int level;
  std::string text;  // without the trailing newline
};

// Everything the kernel logged since boot, read from /dev/kmsg.
class Klog {
 public:
  static Klog& get();
  // Reads what is new; returns the index of the next line to come.
  size_t mark();
  const std::vector<LogLine>& lines() { mark(); return lines_; }
  // The first line at or after from whose text equals text (or starts with
  // it when prefix); -1 if none.
  long find(size_t from, const std::string& text, bool prefix = false, int level = -1);
  size_t count(size_t from, const std::string& text, bool prefix = false);
  void dump(size_t from, size_t max = 40);

 private:
  int fd_ = -1;
  std::vector<LogLine> lines_;
};

#define CHECK_LOG(from, level, text)                                                      \
  CHECK(::vm::Klog::get().find((from), (text), false, (level)) >= 0, "log line missing: %s", \
        std::string(text).c_str())
#define CHECK_LOG_PREFIX(from, level, text)                                              \
  CHECK(::vm::Klog::get().find((from), (text), true, (level)) >= 0,                      \
        "log line missing: %s...", std::string(text).c_str())

// ---- The machine and the module ---------------------------------------------

// Possible CPUs, counted from sysfs.
unsigned possible_cpus();
// 0 or the errno of the load / unload.
int load_module(const std::string& params);
int unload_module();
bool module_loaded();
std::string read_file(const std::string& path);
int write_file(const std::string& path, const std::string& text);  // 0 or errno
uint64_t realtime_ns();

// ---- Clients ----------------------------------------------------------------

// Command numbers, tracepoint ids and event codes are the boundary header's
// (uapi/quorl.h); harness.cpp checks its numbers on their own.

// One record read from a ring, copied out.
struct Event {
  unsigned cpu;
  uint64_t ts;
  int64_t tid;
  uint16_t type;
  std::vector<std::vector<uint8_t>> params;

  uint64_t u(size_t i) const;  // fixed-size parameter as unsigned
  int64_t s(size_t i) const;   // fixed-size parameter, sign-extended
  std::string str(size_t i) const;
};

struct Ring {
  int fd = -1;
  RingInfo* info = nullptr;
  uint8_t* data = nullptr;  // 2 * dim bytes: the data area twice
  uint32_t dim = 0;
};

// A capturing client: the library's own capture (quorl::Capture over the
// machine's devices), opened with nothing selected. The calling task opens
// every device, which makes it one consumer, and maps every ring. Not
// copyable; closes on destruction.
class Client {
 public:
  Client() = default;
  ~Client() { close(); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Opens and maps all devices for rings of dim bytes; false (with checks
  // failed) when any step fails.
  bool open(uint64_t dim);
  void close();
  // The ioctl's result, or -errno.
  long ioctl(unsigned long cmd, unsigned long arg = 0, unsigned cpu = 0);
  bool select_syscalls(const std::vector<unsigned>& nrs);
  bool select_tracepoints(const std::vector<unsigned>& tps);
  // Reads every record there is now, merged in time order, and hands the
  // space back; false (with a check failed) when a ring was corrupt.
  bool drain(std::vector<Event>* out);
  Ring& ring(unsigned cpu) { return rings_[cpu]; }
  unsigned nrings() const { return unsigned(rings_.size()); }
  quorl::Capture& capture() { return *cap_; }

 private:
  std::unique_ptr<quorl::Capture> cap_;
  std::vector<Ring> rings_;
};

// ---- Workload -----------------------------------------------------------------

// Runs "/init workload ARGS..." as a child (fork, then exec) and waits for
// it; returns its pid, or -1. status gets the wait status.
int run_workload(const std::vector<std::string>& args, int* status, int cpu = -1);

}  // namespace vm
