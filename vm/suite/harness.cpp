/*
 * Runs the test cases in order and carries what they share: console output, a growing copy of the
 * kernel log, module loading, a capture client and a launcher for workload processes. A failed
 * check goes through fail() into the list that run_all() sets up for the running case, and an
 * empty list at the end means the case passed. Log checks work on indices: a case takes a mark()
 * before it acts and later searches from there. A Client must be opened before anything is
 * selected, and drain() then turns the rings' records into Events that own their bytes.
 */
#include "harness.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ring_reader.h"

// The binary interface checked on its own: what the module answers to, as
// literal numbers, against the boundary header it and the suite share.
// clang-format off
static_assert(PPM_IOCTL_DISABLE_DROPPING_MODE == 0x7302);
static_assert(PPM_IOCTL_ENABLE_DROPPING_MODE == 0x7303);
static_assert(PPM_IOCTL_SET_SNAPLEN == 0x7304);
static_assert(PPM_IOCTL_DISABLE_LOOKAHEAD_SNAPLEN == 0x7308);
static_assert(PPM_IOCTL_ENABLE_LOOKAHEAD_SNAPLEN == 0x7309);
static_assert(PPM_IOCTL_GET_NS_TID == 0x730a && PPM_IOCTL_GET_NS_PID == 0x730b);
static_assert(PPM_IOCTL_GET_CALLER_TID == 0x730c && PPM_IOCTL_GET_CALLER_PID == 0x730d);
static_assert(PPM_IOCTL_GET_PROCLIST == 0x7310 && PPM_IOCTL_GET_TRACEPOINT_HITS == 0x7314);
static_assert(PPM_IOCTL_GET_VERSION_STRING == 0x7315);
static_assert(PPM_IOCTL_SET_FULLCAPTURE_PORT_RANGE == 0x7316);
static_assert(PPM_IOCTL_SET_STATSD_PORT == 0x7317);
static_assert(PPM_IOCTL_GET_API_VERSION == 0x7318 && PPM_IOCTL_GET_SCHEMA_VERSION == 0x7319);
static_assert(PPM_IOCTL_ENABLE_SYSCALL == 0x731d && PPM_IOCTL_DISABLE_SYSCALL == 0x731e);
static_assert(PPM_IOCTL_ENABLE_TP == 0x731f && PPM_IOCTL_DISABLE_TP == 0x7320);
static_assert(PPM_IOCTL_ENABLE_DROP_FAILED == 0x7321 && PPM_IOCTL_DISABLE_DROP_FAILED == 0x7322);
static_assert(TP_SYS_ENTER == 0 && TP_SYS_EXIT == 1 && TP_SCHED_PROCESS_EXIT == 2);
static_assert(TP_SCHED_SWITCH == 3 && TP_SIGNAL_DELIVER == 6 && TP_SCHED_PROC_FORK == 7);
static_assert(TP_SCHED_PROC_EXEC == 8 && TP_MAX == 9);
// Size and offsets together pin the layout: a field added, widened or moved in the shared header
// stops the build here, instead of making the suite read wrong counters from the mapped page.
static_assert(sizeof(RingInfo) == 128 && offsetof(RingInfo, tail) == 4);
static_assert(offsetof(RingInfo, n_evt) == 8 && offsetof(RingInfo, n_dr_pf) == 104);
static_assert(offsetof(RingInfo, n_pr) == 112 && offsetof(RingInfo, n_cs) == 120);
static_assert(sizeof(EventHeader) == 26 && offsetof(EventHeader, tid) == 8);
static_assert(offsetof(EventHeader, len) == 16 && offsetof(EventHeader, type) == 20);
static_assert(offsetof(EventHeader, nparams) == 22);
static_assert(sizeof(ProcList) == 16 && sizeof(ProcListEntry) == 24);
static_assert(PPM_API_CURRENT_VERSION == 0xa00000000000ull);
static_assert(PPM_SCHEMA_CURRENT_VERSION == 0x400005000000ull);
static_assert(PPME_SYSCALL_X == 1 && PPME_SENDTO_X == 31 && PPME_SOCKETPAIR_X == 43);
static_assert(PPME_DROP_E == 148 && PPME_DROP_X == 149 && PPME_SWITCH_E == 152);
static_assert(PPME_PROCEXIT_E == 186 && PPME_GETUID_X == 203 && PPME_CLONE_X == 223);
static_assert(PPME_SIGNALDELIVER_E == 232 && PPME_EXECVE_X == 293);
static_assert(PPME_OPENAT_E == 306 && PPME_OPENAT_X == 307);
// clang-format on

namespace vm {

// ---- Output and checks ------------------------------------------------------

namespace {
// Points at a local list of run_all() while a case runs and is null otherwise; a check that fails
// outside a case is then printed but not counted.
std::vector<std::string>* g_failures = nullptr;
}  // namespace

void say(const char* f, ...) {
  char buf[2048];
  va_list ap;
  va_start(ap, f);
  int n = vsnprintf(buf, sizeof buf, f, ap);
  va_end(ap);
  if (n < 0) return;
  // vsnprintf returns the length the whole text would have needed, so a text of 3000 bytes is cut
  // to the 2047 that are in the buffer, leaving out the terminator.
  size_t len = std::min(size_t(n), sizeof buf - 1);
  // The console is the verdict's only way out: write it whole.
  for (size_t done = 0; done < len;) {
    ssize_t w = write(1, buf + done, len - done);
    if (w <= 0) break;
    done += size_t(w);
  }
}

// The result is cut at 1023 bytes, which also bounds the messages that fail() builds with it.
std::string fmt(const char* f, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, f);
  vsnprintf(buf, sizeof buf, f, ap);
  va_end(ap);
  return buf;
}

// Records the failure and returns, so the case goes on unless it tests the check's result itself.
// The message is printed at once, which keeps it on the console even if the case never finishes.
void fail(const char* file, int line, const std::string& what) {
  const char* base = strrchr(file, '/');
  std::string msg = fmt("%s:%d: %s", base ? base + 1 : file, line, what.c_str());
  say("    check failed: %s\n", msg.c_str());
  if (g_failures) g_failures->push_back(msg);
}

namespace {
std::vector<std::string>& pendings() {
  static std::vector<std::string> p;
  return p;
}
}  // namespace

// Notes something that could not be tested here. It does not count as a failure, and the same text
// from several cases is listed once, after the last case.
void pending(const std::string& what) {
  for (const auto& p : pendings())
    if (p == what) return;
  pendings().push_back(what);
}

int run_all(const std::vector<Case>& cases) {
  int passed = 0, failed = 0;
  for (const Case& c : cases) {
    std::vector<std::string> failures;
    g_failures = &failures;
    // Reads in everything logged so far, so that a failing case dumps the lines that came after
    // this point.
    size_t from = Klog::get().mark();
    uint64_t t0 = realtime_ns();
    say("[ RUN  ] %s\n", c.name);
    c.run();
    // Cleared before the list it points to goes out of scope at the end of this round.
    g_failures = nullptr;
    unsigned ms = unsigned((realtime_ns() - t0) / 1000000);
    if (failures.empty()) {
      passed++;
      say("[   OK ] %s (%u ms)\n", c.name, ms);
    } else {
      failed++;
      say("[ FAIL ] %s (%u ms)\n", c.name, ms);
      say("    kernel log of the case:\n");
      Klog::get().dump(from);
    }
  }
  for (const auto& p : pendings()) say("pending: %s\n", p.c_str());
  say("vm: %d passed, %d failed\n", passed, failed);
  return failed;
}

// ---- Kernel log -------------------------------------------------------------

Klog& Klog::get() {
  static Klog k;
  return k;
}

// Takes in every record that is waiting and returns the number of lines held, which is the index
// the next new line will get. The first call also brings in what the kernel still keeps from
// before. If the device cannot be opened, the count stays as it is and the next call tries again.
size_t Klog::mark() {
  if (fd_ < 0) fd_ = ::open("/dev/kmsg", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) return lines_.size();
  char buf[8192];
  for (;;) {
    // One read of /dev/kmsg yields one record. With O_NONBLOCK, the end of the log shows as an
    // error (EAGAIN) that leaves the loop, not as a wait.
    ssize_t n = read(fd_, buf, sizeof buf - 1);
    if (n < 0) {
      if (errno == EPIPE) continue;  // overwritten records: go on
      break;
    }
    buf[n] = 0;
    // "level,seq,ts,flags;text\n KEY=value..."
    char* semi = strchr(buf, ';');
    if (!semi) continue;
    // atoi stops at the first comma. The number holds the facility above the three level bits, so
    // 30 (3 * 8 + 6) is stored as level 6.
    int pri = atoi(buf);
    char* text = semi + 1;
    char* nl = strchr(text, '\n');
    // Ends the text before the KEY=value lines, which would otherwise break the exact comparisons
    // in find() and count().
    if (nl) *nl = 0;
    lines_.push_back({pri & 7, text});
  }
  return lines_.size();
}

// Returns the index of the first match at or after from, or -1. A negative level accepts every
// level. It reads new records first but does not wait for a line that is yet to be logged.
long Klog::find(size_t from, const std::string& text, bool prefix, int level) {
  mark();
  for (size_t i = from; i < lines_.size(); i++) {
    const LogLine& l = lines_[i];
    if (level >= 0 && l.level != level) continue;
    if (prefix ? l.text.compare(0, text.size(), text) == 0 : l.text == text) return long(i);
  }
  return -1;
}

size_t Klog::count(size_t from, const std::string& text, bool prefix) {
  mark();
  size_t n = 0;
  for (size_t i = from; i < lines_.size(); i++)
    if (prefix ? lines_[i].text.compare(0, text.size(), text) == 0 : lines_[i].text == text) n++;
  return n;
}

void Klog::dump(size_t from, size_t max) {
  mark();
  // Keeps the last max lines: with from 10, 500 lines held and max 100, it starts at 400 and
  // reports 390 earlier lines. The subtraction is unsigned, so from must not exceed the number of
  // lines, which holds for a value from mark().
  size_t start = lines_.size() - from > max ? lines_.size() - max : from;
  if (start > from) say("      ... %zu earlier lines\n", start - from);
  for (size_t i = start; i < lines_.size(); i++)
    say("      <%d> %s\n", lines_[i].level, lines_[i].text.c_str());
}

// ---- The machine and the module ---------------------------------------------

std::string read_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // A file that cannot be opened gives the same empty string as an empty one; callers that care
  // must treat empty as failure.
  if (fd < 0) return "";
  std::string s;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, size_t(n));
  ::close(fd);
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

int write_file(const std::string& path, const std::string& text) {
  // Without O_CREAT the file must already exist, as it does under /proc. The text goes out in a
  // single write, which files such as uid_map require.
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  ssize_t n = write(fd, text.data(), text.size());
  int e = n < 0 ? errno : 0;
  ::close(fd);
  return e;
}

unsigned possible_cpus() {
  // "0-3" or "0"; the module numbers its devices over the same mask.
  std::string s = read_file("/sys/devices/system/cpu/possible");
  // The count is the highest number plus one: "0-3" gives 4 and "0" gives 1. An unreadable file
  // gives 0.
  size_t dash = s.find('-');
  if (dash == std::string::npos) return s.empty() ? 0 : unsigned(atoi(s.c_str())) + 1;
  return unsigned(atoi(s.c_str() + dash + 1)) + 1;
}

int load_module(const std::string& params) {
  const char* path = getenv("QUORL_KO");
  int fd = ::open(path ? path : kModulePath, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  long r = syscall(SYS_finit_module, fd, params.c_str(), 0);
  // errno is saved before close() can overwrite it; the callers get 0 or this error number.
  int e = r != 0 ? errno : 0;
  ::close(fd);
  return e;
}

// O_NONBLOCK asks the kernel to fail at once while the module is still in use, so clients have to
// be closed before this call.
int unload_module() { return syscall(SYS_delete_module, "quorl", O_NONBLOCK) != 0 ? errno : 0; }

bool module_loaded() {
  struct stat st;
  return stat("/sys/module/quorl", &st) == 0;
}

uint64_t realtime_ns() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

// ---- Clients ----------------------------------------------------------------

uint64_t Event::u(size_t i) const {
  if (i >= params.size()) return 0;
  // Starting from zero makes a shorter parameter zero-extended on a little-endian machine: the
  // bytes 34 12 read as 0x1234. Bytes past the eighth are ignored, and a missing parameter reads
  // as 0.
  uint64_t v = 0;
  memcpy(&v, params[i].data(), std::min(params[i].size(), sizeof v));
  return v;
}

int64_t Event::s(size_t i) const {
  if (i >= params.size() || params[i].empty()) return 0;
  size_t n = std::min(params[i].size(), size_t(8));
  uint64_t v = u(i);
  // Copies the sign bit upwards: a 4-byte 0xfffffffe has bit 31 set, gets the upper 32 bits filled
  // and becomes -2. Eight bytes need no filling, and a shift by 64 would be undefined; the empty
  // case is ruled out above because its shift count would be negative.
  if (n < 8 && (v >> (8 * n - 1)) & 1) v |= ~0ull << (8 * n);
  return int64_t(v);
}

std::string Event::str(size_t i) const {
  if (i >= params.size()) return "";
  const auto& p = params[i];
  size_t n = p.size();
  while (n > 0 && p[n - 1] == 0) n--;
  return std::string(p.begin(), p.begin() + long(n));
}

// Drops any earlier capture first, so a Client can be reopened. The capture is opened with nothing
// selected; the case then enables what it wants with select_syscalls() and select_tracepoints().
bool Client::open(uint64_t dim) {
  close();
  quorl::CaptureConfig config;
  config.ring_size = dim;
  config.select_nothing = true;
  quorl::CaptureError error;
  std::unique_ptr<quorl::DeviceSystem> devices = quorl::posix_device_system();
  cap_ = quorl::Capture::open(*devices, config, &error);
  if (!CHECK(cap_ != nullptr, "open the capture: %s", error.message.c_str())) return false;
  const unsigned n = possible_cpus();
  if (!CHECK_EQ(cap_->ring_count(), n, "rings of the possible CPUs")) {
    close();
    return false;
  }
  rings_.resize(n);
  for (unsigned i = 0; i < n; i++) {
    // Ring i must belong to CPU i, since ioctl() and the cases use the CPU number as the ring
    // index.
    if (!CHECK_EQ(cap_->ring_cpu(i), i, "ring %u's CPU", i)) {
      close();
      return false;
    }
    // A Ring only borrows: the descriptor and both mappings come from cap_ and must not be used
    // after close().
    Ring& r = rings_[i];
    r.fd = cap_->ring_device(i).fd();
    r.info = cap_->ring_info(i);
    r.data = const_cast<uint8_t*>(cap_->ring_data(i));
    r.dim = uint32_t(dim);
  }
  return true;
}

void Client::close() {
  rings_.clear();
  cap_.reset();
}

long Client::ioctl(unsigned long cmd, unsigned long arg, unsigned cpu) {
  if (!cap_ || cpu >= rings_.size()) return -EBADF;
  return cap_->command(cmd, arg, cpu);
}

bool Client::select_syscalls(const std::vector<unsigned>& nrs) {
  bool ok = true;
  for (unsigned nr : nrs)
    ok &= CHECK_EQ(ioctl(PPM_IOCTL_ENABLE_SYSCALL, nr), 0, "enable syscall %u", nr);
  return ok;
}

bool Client::select_tracepoints(const std::vector<unsigned>& tps) {
  bool ok = true;
  for (unsigned tp : tps)
    ok &= CHECK_EQ(ioctl(PPM_IOCTL_ENABLE_TP, tp), 0, "enable tracepoint %u", tp);
  return ok;
}

// Appends to out without clearing it. A malformed record or a warning makes the result false, but
// the records that could be read are still delivered.
bool Client::drain(std::vector<Event>* out) {
  if (!cap_) return false;
  quorl::Capture& cap = *cap_;
  quorl::RecordRef ref;
  quorl::Record rec;
  bool ok = true;
  // What was written last may wait out the reorder window; records that
  // keep coming (switches of anyone) are left for the next drain.
  const uint64_t give_up = realtime_ns() + 4 * cap.reorder_window_ns() + 50000000ull;
  for (;;) {
    if (cap.next(&ref)) {
      if (!CHECK(rec.parse(ref.bytes), "malformed record of CPU %u at stream position %llu",
                 ref.cpu, (unsigned long long)ref.pos)) {
        ok = false;
        continue;
      }
      Event e;
      e.cpu = ref.cpu;
      e.ts = rec.ts();
      e.tid = rec.tid();
      e.type = rec.type();
      for (uint32_t i = 0; i < rec.nparams(); i++) {
        // The bytes are copied into the Event, so it stays usable after release() below hands the
        // ring space back.
        auto p = rec.param(i);
        e.params.emplace_back(p.begin(), p.end());
      }
      out->push_back(std::move(e));
      continue;
    }
    // Reached when no record is ready. It stops if nothing is held back for ordering, or once the
    // deadline has passed: a window of 10 ms allows 4 * 10 + 50 = 90 ms. Otherwise it sleeps 100
    // microseconds and asks again.
    if (!cap.holding() || realtime_ns() > give_up) break;
    timespec ts{0, 100000};
    nanosleep(&ts, nullptr);
  }
  cap.release();
  for (const std::string& w : cap.take_warnings()) {
    CHECK(false, "reading the rings: %s", w.c_str());
    ok = false;
  }
  return ok;
}

// ---- Workload -----------------------------------------------------------------

int run_workload(const std::vector<std::string>& args, int* status, int cpu) {
  // The array is built before the fork and points into args, which stays alive until the child has
  // called execv.
  std::vector<const char*> argv{"/init", "workload"};
  for (const auto& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // Set in the child before execv, because affinity survives an exec: the program is pinned from
    // its first instruction and the suite's own process is left alone.
    if (cpu >= 0) {
      cpu_set_t set;
      CPU_ZERO(&set);
      CPU_SET(cpu, &set);
      sched_setaffinity(0, sizeof set, &set);
    }
    execv("/init", const_cast<char* const*>(argv.data()));
    _exit(127);
  }
  int st = 0;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  // This is the raw wait status, to be read with WIFEXITED and WEXITSTATUS; a failed execv shows
  // as exit code 127. The return value is the pid, for matching against the tid of events, or -1
  // with status untouched if the fork failed.
  if (status) *status = st;
  return pid;
}

}  // namespace vm
