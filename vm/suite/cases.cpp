// The cases, in the order they run: load, devices, control, mapping,
// capture, drops, unload. Later cases rely on the module state the earlier
// ones leave (loaded with the parameters of load_with_parameters).
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <thread>

#include "cases.h"
#include "ring_reader.h"
#include "harness.h"
#include "tables/event_table.h"
#include "tables/syscall_table.h"
#include "workload.h"

namespace vm {
namespace {

// Checks the quorl module from user space, through its parameters, device nodes, ioctls, mappings
// and rings. A case that expects a log line marks the kernel log, acts, then searches from that
// mark. The capture cases go through capture(), which sets a Client's selections, runs a workload
// process and drains the rings into events that of() and generic_calls() filter. The cases share
// one loaded module and its ring size parameter, so those here that change the size write kDim
// back, and the order in all_cases() matters.
constexpr uint64_t kDim = 1048576;      // ring size the module is loaded with
// Four 64 KiB pages. The next power of two down, 131072, is exactly two pages and stands among the
// refused sizes.
constexpr uint64_t kTinyDim = 262144;   // smallest size the module accepts
// The 8 MiB that the module must report when loaded without parameters; only reload_with_defaults
// opens rings of this size.
constexpr uint64_t kDefaultDim = 8388608;
constexpr const char* kParams = "/sys/module/quorl/parameters/";

// Native system-call numbers (the generic table arm64 uses).
enum : unsigned {
  // These go to select_syscalls and are compared with parameter 1 of the generic event, so a
  // number from another architecture's table would select and count a different call.
  NR_OPENAT = 56,
  NR_CLOSE = 57,
  NR_EXIT_GROUP = 94,
  NR_KILL = 129,
  NR_GETPID = 172,
  NR_GETUID = 174,
  NR_CLONE = 220,
  NR_EXECVE = 221,
};

// One text serves both reasons for refusal, too small and not a power of two, at load time and on
// a later write. With 64 KiB pages and v = 131072 it ends in "a multiple of the actual page_size
// (65536)!".
std::string refusal_line(uint64_t v) {
  return fmt("quorl: the specified per-CPU ring buffer dimension (%llu) is not allowed! Please "
             "use a power of 2 and a multiple of the actual page_size (%llu)!",
             (unsigned long long)v, (unsigned long long)kPage);
}

// The module logs a missing filler when its event is offered.
bool filler_missing(size_t from, unsigned type) {
  // Searching from the mark keeps a report of an earlier case out. Index 0 is a valid hit, hence
  // >= 0. The answer means something only after the event has been offered, because the module
  // logs nothing before that.
  return Klog::get().find(from, fmt("quorl: corrupted filler for event type %u: NULL callback",
                                    type)) >= 0;
}

// Finds a parameter by name, so that the checks do not depend on its position in the table row. It
// gives -1 when the row has no such name; callers must test for that before converting to size_t,
// which would turn it into a huge index.
int param_index(uint16_t type, const char* name) {
  const EventInfo& info = g_event_info[type];
  for (uint32_t i = 0; i < info.nparams; i++)
    if (strcmp(info.params[i].name, name) == 0) return int(i);
  return -1;
}

// Value size of fixed-width parameter types, 0 for the others.
size_t fixed_size(uint32_t type) {
  // A type not listed here gives 0, which check_against_table takes as having no fixed size and
  // skips. A new fixed-width type therefore goes unchecked until it is added to its group.
  switch (type) {
    case PTYPE_S8: case PTYPE_U8: case PTYPE_SIGNAL: case PTYPE_FLAG_BITS8: case PTYPE_ENUM8:
      return 1;
    case PTYPE_S16: case PTYPE_U16: case PTYPE_SYSCALL_ID: case PTYPE_FLAG_BITS16:
    case PTYPE_ENUM16:
      return 2;
    case PTYPE_S32: case PTYPE_U32: case PTYPE_FLAG_BITS32: case PTYPE_UID: case PTYPE_GID:
    case PTYPE_SIGNAL_SET: case PTYPE_FILE_MODE: case PTYPE_ENUM32:
      return 4;
    case PTYPE_S64: case PTYPE_U64: case PTYPE_RESULT: case PTYPE_FD: case PTYPE_PID:
    case PTYPE_DURATION: case PTYPE_TIMESTAMP:
      return 8;
    default:
      return 0;
  }
}

// Every record must match its row of the event table: parameter count and
// the size of every fixed-width value (0 for a parameter pushed empty).
void check_against_table(const std::vector<Event>& events) {
  // Keeps one wrong table row from flooding the report: the walk stops at the first event after
  // more than five failures, that is from six on. The test stands at the head of the event loop,
  // so a single event can still add several size failures.
  unsigned bad = 0;
  for (const Event& e : events) {
    if (bad > 5) return;
    // The type comes from the ring and indexes g_event_info below, so it has to be checked against
    // the table's length first.
    if (!CHECK(e.type < PPM_EVENT_MAX, "event code %u out of range", e.type)) {
      bad++;
      continue;
    }
    const EventInfo& info = g_event_info[e.type];
    // The size loop indexes e.params up to the table's nparams. A record with another count is
    // skipped here, because a shorter one would be read past its end.
    if (!CHECK_EQ(e.params.size(), info.nparams, "parameter count of event %u (%s)", e.type,
                  info.name)) {
      bad++;
      continue;
    }
    for (uint32_t i = 0; i < info.nparams; i++) {
      // For a PTYPE_FD parameter want is 8: a value of 4 bytes fails, one of 8 passes, and an
      // empty one is skipped by the next line.
      size_t want = fixed_size(info.params[i].type);
      if (want == 0 || e.params[i].empty()) continue;
      if (!CHECK_EQ(e.params[i].size(), want, "size of %s.%s", info.name, info.params[i].name))
        bad++;
    }
  }
}

// A negative tid selects the records of every thread. The result points into events, so that
// vector must outlive it and must not change while the pointers are in use.
std::vector<const Event*> of(const std::vector<Event>& events, uint16_t type, int64_t tid) {
  std::vector<const Event*> out;
  for (const Event& e : events)
    if (e.type == type && (tid < 0 || e.tid == tid)) out.push_back(&e);
  return out;
}

// A record counts only if both the native number in parameter 1 and the system-independent code in
// parameter 0 fit nr. A record with the right number but a wrong code is left out, so a bad
// translation shows as a count that is too low. nr must lie within g_syscall_table.
size_t generic_calls(const std::vector<Event>& events, int64_t tid, unsigned nr) {
  size_t n = 0;
  for (const Event* e : of(events, PPME_SYSCALL_X, tid))
    if (e->u(1) == nr && e->u(0) == g_syscall_table[nr].syscall_code) n++;
  return n;
}

// Makes a missing path an ordinary result that a case can check for. st means something only when
// ok is true, so users test ok first.
struct Stat {
  bool ok;
  struct stat st;
};
Stat stat_of(const std::string& path) {
  Stat s{};
  s.ok = stat(path.c_str(), &s.st) == 0;
  return s;
}

// Runs fn in a new thread, which is a task of its own and so a consumer of
// its own, and waits for it.
void in_thread(const std::function<void()>& fn) {
  // The join lets fn capture the caller's locals by reference, and its results can be read as soon
  // as this returns. Files that fn opened stay open after the thread has ended, since they belong
  // to the process; two_consumers depends on that.
  std::thread t(fn);
  t.join();
}

// ---- Loading ------------------------------------------------------------------

void refused_buffer_sizes() {
  struct Row {
    const char* value;
    std::string line;
  };
  const Row rows[] = {
      {"131072", refusal_line(131072)},    // exactly two pages
      {"65536", refusal_line(65536)},      // one page
      {"1000000", refusal_line(1000000)},  // not a power of two
      {"abc", "quorl: parsing of 'g_buffer_bytes_dim' failed!"},
  };
  for (const Row& r : rows) {
    // Taken anew for each row, because the three size rows differ only in the number in their line
    // and an earlier refusal must not count for a later one.
    size_t from = Klog::get().mark();
    int e = load_module(fmt("g_buffer_bytes_dim=%s", r.value));
    CHECK_EQ(e, EINVAL, "load with g_buffer_bytes_dim=%s", r.value);
    CHECK_LOG(from, 3, r.line);
    CHECK(!module_loaded(), "module stays unloaded after g_buffer_bytes_dim=%s", r.value);
    // If a refused size was accepted after all, the module has to go before the next row. That
    // load would otherwise fail because the module is already there, not because of its value.
    if (module_loaded()) unload_module();
  }
  CHECK(!stat_of("/dev/quorl0").ok, "no device node after refused loads");
}

// These values are what the following cases build on: kDim is the ring size they open clients
// with, and max_consumers=5 is the limit that the case of that name fills with five threads.
void load_with_parameters() {
  size_t from = Klog::get().mark();
  int e = load_module(fmt("verbose=1 max_consumers=5 g_buffer_bytes_dim=%llu",
                          (unsigned long long)kDim));
  if (!CHECK_EQ(e, 0, "load: %s", strerror(e))) return;
  CHECK_LOG(from, 6, "quorl: driver loading, quorl 10.1.0+driver");
  struct Param {
    const char* name;
    const char* value;
    unsigned mode;
  };
  // verbose is passed as 1 but reads back as Y, the way the kernel prints a bool parameter. Only
  // the ring size has a writable mode, 0644, which the cases that change the size between clients
  // need.
  const Param params[] = {
      {"verbose", "Y", 0444},
      {"max_consumers", "5", 0444},
      {"g_buffer_bytes_dim", "1048576", 0644},
  };
  for (const Param& p : params) {
    std::string path = std::string(kParams) + p.name;
    CHECK(read_file(path) == p.value, "%s reads '%s', want '%s'", p.name,
          read_file(path).c_str(), p.value);
    Stat s = stat_of(path);
    CHECK(s.ok && (s.st.st_mode & 0777) == p.mode, "%s mode %o, want %o", p.name,
          s.ok ? unsigned(s.st.st_mode & 0777) : 0u, p.mode);
  }
  CHECK(read_file("/sys/module/quorl/version") == "10.1.0+driver", "module version '%s'",
        read_file("/sys/module/quorl/version").c_str());
}

void device_nodes() {
  unsigned n = possible_cpus();
  CHECK(n >= 1, "possible CPUs: %u", n);
  unsigned major0 = 0;
  // There is one node for each possible CPU, numbered from 0, so n itself is the first number that
  // must be absent. With four CPUs quorl0 to quorl3 must exist and quorl4 must not.
  for (unsigned j = 0; j < n; j++) {
    std::string path = fmt("/dev/quorl%u", j);
    Stat s = stat_of(path);
    if (!CHECK(s.ok, "%s exists", path.c_str())) continue;
    CHECK(S_ISCHR(s.st.st_mode), "%s is a character device", path.c_str());
    // The mask 07777 takes in the set-id and sticky bits, so a stray one fails as well. Mode 0400
    // lets the owner read only; the O_RDWR opens in other cases succeed because the suite runs
    // with the privilege to override file modes.
    CHECK((s.st.st_mode & 07777) == 0400, "%s mode %o", path.c_str(),
          unsigned(s.st.st_mode & 07777));
    // The major number is not known beforehand, so the one of quorl0 becomes the reference for all
    // the nodes.
    if (j == 0) major0 = major(s.st.st_rdev);
    CHECK_EQ(major(s.st.st_rdev), major0, "%s major", path.c_str());
    CHECK_EQ(minor(s.st.st_rdev), j, "%s minor", path.c_str());
    CHECK(stat_of(fmt("/sys/class/quorl/quorl%u", j)).ok, "class device quorl%u", j);
  }
  CHECK(!stat_of(fmt("/dev/quorl%u", n)).ok, "no node past the possible CPUs");
}

void buffer_size_at_run_time() {
  std::string path = std::string(kParams) + "g_buffer_bytes_dim";
  struct Row {
    const char* text;
    int err;
    std::string line;
  };
  // The order matters. 4194304 shows that a write takes effect, since the value was 1048576 before
  // and writing that alone would prove nothing. The last row then puts back kDim, with which the
  // next cases open their rings.
  const Row rows[] = {
      {"1000000", EINVAL, refusal_line(1000000)},
      {"131072", EINVAL, refusal_line(131072)},
      {"65536", EINVAL, refusal_line(65536)},
      {"12ab", EINVAL, "quorl: parsing of 'g_buffer_bytes_dim' failed!"},
      {"4194304", 0, ""},
      {"1048576", 0, ""},
  };
  for (const Row& r : rows) {
    size_t from = Klog::get().mark();
    // A refused write is compared with what the parameter held just before it, so the check holds
    // wherever the row stands in the table.
    std::string before = read_file(path);
    int e = write_file(path, r.text);
    CHECK_EQ(e, r.err, "write %s", r.text);
    if (r.err != 0) {
      CHECK_LOG(from, 3, r.line);
      CHECK(read_file(path) == before, "value unchanged after %s", r.text);
    } else {
      CHECK(read_file(path) == r.text, "reads back %s", r.text);
    }
  }
}

// ---- Consumers ------------------------------------------------------------------

void open_and_release() {
  size_t from = Klog::get().mark();
  {
    // The client lives in this block only, because the deallocation line checked at the end is
    // logged when it leaves.
    Client c;
    if (!c.open(kDim)) return;
    CHECK_LOG_PREFIX(from, 6, "quorl: adding new consumer ");
    for (unsigned cpu = 0; cpu < c.nrings(); cpu++) {
      RingInfo* info = c.ring(cpu).info;
      // This has to be looked at before anything is selected, as the first record would move head
      // and count in n_evt.
      CHECK(info->head == 0 && info->tail == 0 && info->n_evt == 0, "fresh ring %u", cpu);
    }
    // The same task opening the same device again is refused; the first
    // open stays valid.
    size_t again = Klog::get().mark();
    int fd = ::open("/dev/quorl0", O_RDWR | O_CLOEXEC);
    CHECK(fd < 0 && errno == EBUSY, "second open of quorl0: fd %d errno %d", fd, errno);
    if (fd >= 0) ::close(fd);
    CHECK_LOG_PREFIX(again, 3,
                     "quorl: invalid operation: attempting to open device 0 multiple times for "
                     "consumer ");
    CHECK_EQ(c.ioctl(PPM_IOCTL_GET_CALLER_TID), gettid(), "the first open still serves");
  }
  CHECK_LOG_PREFIX(from, 6, "quorl: deallocating consumer ");
}

void max_consumers() {
  // Five tasks hold a consumer each; the sixth is refused.
  const int kHolders = 5;
  // ready carries one byte from each holder, 'y' or 'n', and go keeps the holders waiting. The
  // sixth open must come after all five have tried theirs and before any of them leaves, or the
  // limit would not be reached.
  int ready[2], go[2];
  if (!CHECK(pipe(ready) == 0 && pipe(go) == 0, "pipes")) return;
  std::vector<std::thread> holders;
  for (int i = 0; i < kHolders; i++) {
    holders.emplace_back([&] {
      int fd = ::open("/dev/quorl0", O_RDWR | O_CLOEXEC);
      char c = fd >= 0 ? 'y' : 'n';
      (void)!write(ready[1], &c, 1);
      (void)!read(go[0], &c, 1);
      if (fd >= 0) ::close(fd);
    });
  }
  int opened = 0;
  for (int i = 0; i < kHolders; i++) {
    char c = 0;
    (void)!read(ready[0], &c, 1);
    opened += c == 'y';
  }
  CHECK_EQ(opened, kHolders, "holders that got a consumer");
  size_t from = Klog::get().mark();
  int err = 0;
  // A consumer belongs to the task that opens the device, so the attempt needs a thread of its own
  // to count as the sixth.
  in_thread([&] {
    int fd = ::open("/dev/quorl0", O_RDWR | O_CLOEXEC);
    err = fd < 0 ? errno : 0;
    if (fd >= 0) ::close(fd);
  });
  CHECK_EQ(err, EBUSY, "sixth consumer");
  CHECK_LOG(from, 3, "quorl: maximum number of consumers reached");
  char c = 'g';
  // One byte for each holder, as each read takes one away. With fewer, a holder would stay blocked
  // in read and the join below would never return.
  for (int i = 0; i < kHolders; i++) (void)!write(go[1], &c, 1);
  for (auto& t : holders) t.join();
  for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
  // All gone: a new task gets a consumer again.
  in_thread([&] {
    int fd = ::open("/dev/quorl0", O_RDWR | O_CLOEXEC);
    err = fd < 0 ? errno : 0;
    if (fd >= 0) ::close(fd);
  });
  CHECK_EQ(err, 0, "open after the holders left");
}

// ---- Control interface --------------------------------------------------------

void control_commands() {
  Client c;
  if (!c.open(kDim)) return;
  struct Row {
    unsigned long cmd;
    unsigned long arg;
    // Failures are written as a negative errno, which is how Client::ioctl results are compared
    // throughout these cases.
    long want;
    const char* line;  // expected log line (prefix), or null
  };
  // The rows share one client and run in order, and what one enables a later row disables. Several
  // walk a limit: snaplen 65000 is taken and 65001 refused, call 511 taken and 512 refused. The
  // port range 0x1f900050 holds 0x1f90 = 8080 in its upper half, the end port that the log line
  // names, and 0x0050 = 80 in its lower half.
  const Row rows[] = {
      {PPM_IOCTL_DISABLE_DROPPING_MODE, 0, 0, nullptr},
      {PPM_IOCTL_ENABLE_DROPPING_MODE, 3, -EINVAL, "quorl: invalid sampling ratio 3"},
      {PPM_IOCTL_ENABLE_DROPPING_MODE, 256, -EINVAL, "quorl: invalid sampling ratio 256"},
      {PPM_IOCTL_ENABLE_DROPPING_MODE, 128, 0, "quorl: new sampling ratio: 128"},
      {PPM_IOCTL_DISABLE_DROPPING_MODE, 0, 0, nullptr},
      {PPM_IOCTL_SET_SNAPLEN, 65000, 0, "quorl: new snaplen: 65000"},
      {PPM_IOCTL_SET_SNAPLEN, 65001, -EINVAL, "quorl: invalid snaplen 65001"},
      {PPM_IOCTL_SET_SNAPLEN, 0, 0, "quorl: new snaplen: 0"},
      {PPM_IOCTL_ENABLE_LOOKAHEAD_SNAPLEN, 0, 0, nullptr},
      {PPM_IOCTL_DISABLE_LOOKAHEAD_SNAPLEN, 0, 0, nullptr},
      {PPM_IOCTL_ENABLE_SYSCALL, 511, 0, nullptr},
      {PPM_IOCTL_ENABLE_SYSCALL, 512, -EINVAL, "quorl: invalid syscall 512"},
      {PPM_IOCTL_DISABLE_SYSCALL, 511, 0, nullptr},
      {PPM_IOCTL_DISABLE_SYSCALL, 4096, -EINVAL, "quorl: invalid syscall 4096"},
      {PPM_IOCTL_ENABLE_TP, 9, -EINVAL, "quorl: invalid tp 9"},
      {PPM_IOCTL_DISABLE_TP, 100, -EINVAL, "quorl: invalid tp 100"},
      {PPM_IOCTL_ENABLE_TP, 4, 0, nullptr},  // bookkeeping only: no probe exists
      {PPM_IOCTL_DISABLE_TP, 4, 0, nullptr},
      {PPM_IOCTL_SET_FULLCAPTURE_PORT_RANGE, 0x1f900050, 0,
       "quorl: new fullcapture_port_range_end: 8080"},
      {PPM_IOCTL_SET_STATSD_PORT, 8126, 0, "quorl: new statsd_port: 8126"},
      {PPM_IOCTL_ENABLE_DROP_FAILED, 0, 0, nullptr},
      {PPM_IOCTL_DISABLE_DROP_FAILED, 0, 0, nullptr},
      {PPM_IOCTL_GET_NS_TID, 999999, -EINVAL, nullptr},
      {PPM_IOCTL_GET_NS_PID, 999999, -EINVAL, nullptr},
      // Codes without a command, inside and outside the range, and a code
      // with direction and size bits.
      {0x7305, 0, -ENOTTY, nullptr},
      {0x730e, 0, -ENOTTY, nullptr},
      {0x7311, 0, -ENOTTY, nullptr},
      {0x731a, 0, -ENOTTY, nullptr},
      {0x7301, 0, -ENOTTY, nullptr},
      {0x7323, 0, -ENOTTY, nullptr},
      {0x80087318, 0, -ENOTTY, nullptr},
  };
  for (const Row& r : rows) {
    size_t from = Klog::get().mark();
    CHECK_EQ(c.ioctl(r.cmd, r.arg), r.want, "ioctl 0x%lx(%lu)", r.cmd, r.arg);
    if (r.line) CHECK_LOG_PREFIX(from, -1, r.line);
  }

  CHECK_EQ(c.ioctl(PPM_IOCTL_GET_CALLER_TID), gettid(), "caller tid");
  CHECK_EQ(c.ioctl(PPM_IOCTL_GET_CALLER_PID), getpid(), "caller pid");
  // getpid() names the thread group's first thread, whose tid is the same number, so both
  // namespace commands must return it.
  CHECK_EQ(c.ioctl(PPM_IOCTL_GET_NS_TID, unsigned(getpid())), getpid(), "ns tid of the suite");
  CHECK_EQ(c.ioctl(PPM_IOCTL_GET_NS_PID, unsigned(getpid())), getpid(), "ns pid of the suite");
  // Another thread of the same client, on the files this thread opened.
  long tid = 0, got = 0, pid = 0;
  // The tid must follow the thread that makes the call, not the one that opened the files, so it
  // is taken inside the new thread. The pid must stay that of the process.
  in_thread([&] {
    tid = gettid();
    got = c.ioctl(PPM_IOCTL_GET_CALLER_TID);
    pid = c.ioctl(PPM_IOCTL_GET_CALLER_PID);
  });
  CHECK_EQ(got, tid, "caller tid from another thread");
  CHECK_EQ(pid, getpid(), "caller pid from another thread");

  // Commands that write to user memory, with good buffers.
  char version[32];
  // The version has 13 characters and a terminating null, so it fills bytes 0 to 13. Byte 14 must
  // still hold the 0x5a set here, which shows that the module wrote no further.
  memset(version, 0x5a, sizeof version);
  CHECK_EQ(c.ioctl(PPM_IOCTL_GET_VERSION_STRING, uintptr_t(version)), 0, "version string");
  CHECK(strcmp(version, "10.1.0+driver") == 0 && uint8_t(version[14]) == 0x5a,
        "version '%.14s', byte after it %#x", version, uint8_t(version[14]));
  uint64_t v = 0;
  CHECK_EQ(c.ioctl(PPM_IOCTL_GET_API_VERSION, uintptr_t(&v)), 0, "api version");
  CHECK_EQ(v, 0xa00000000000ull, "api version value");
  CHECK_EQ(c.ioctl(PPM_IOCTL_GET_SCHEMA_VERSION, uintptr_t(&v)), 0, "schema version");
  CHECK_EQ(v, 0x400005000000ull, "schema version value");
  // One element more than there are possible CPUs. With four CPUs the module may write hits[0] to
  // hits[3], and hits[4] must keep its pattern. The loop below stops at i + 1 < size to leave that
  // guard out.
  std::vector<uint64_t> hits(possible_cpus() + 1, 0x5a5a5a5a5a5a5a5aull);
  CHECK_EQ(c.ioctl(PPM_IOCTL_GET_TRACEPOINT_HITS, uintptr_t(hits.data())), 0, "hit counters");
  CHECK_EQ(hits.back(), 0x5a5a5a5a5a5a5a5aull, "nothing written past the possible CPUs");
  for (unsigned i = 0; i + 1 < hits.size(); i++)
    CHECK_EQ(hits[i], 0, "hits of CPU %u with nothing attached", i);

  // Thread list: too small, exact, and over the limit.
  std::vector<uint64_t> list(2 + 3 * 4096, 0);
  list[0] = 77;
  list[1] = 0;
  CHECK_EQ(c.ioctl(PPM_IOCTL_GET_PROCLIST, uintptr_t(list.data())), -ENOSPC, "proclist of 0");
  uint64_t n = list[0];
  CHECK(n >= 1 && n < 4096, "threads counted: %llu", (unsigned long long)n);
  CHECK_EQ(list[1], 0, "max_entries written back");
  list[1] = n;
  CHECK_EQ(c.ioctl(PPM_IOCTL_GET_PROCLIST, uintptr_t(list.data())), 0, "proclist of %llu",
           (unsigned long long)n);
  bool found_self = false;
  // Threads can come and go between the two calls, so the walk is bounded both by the new count
  // and by the n entries that were asked for.
  for (uint64_t i = 0; i < list[0] && i < n; i++)
    found_self |= list[2 + 3 * i] == uint64_t(getpid());
  CHECK(found_self, "the suite's thread is listed");
  // 1234 must survive the call: the limit has to be checked before anything is written back.
  list[0] = 1234;
  list[1] = 1000001;
  CHECK_EQ(c.ioctl(PPM_IOCTL_GET_PROCLIST, uintptr_t(list.data())), -EINVAL, "proclist over limit");
  CHECK_EQ(list[0], 1234, "nothing written over the limit");
}

// Commands that copy from or to user memory, at addresses that cannot
// work: none may oops or warn, each fails with EINVAL, and the module goes
// on serving.
void bad_pointers() {
  Client c;
  if (!c.open(kDim)) return;
  uint8_t* two = static_cast<uint8_t*>(
      mmap(nullptr, 2 * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  if (!CHECK(two != MAP_FAILED, "scratch pages")) return;
  munmap(two + kPage, kPage);  // a writable page followed by a hole
  uint8_t* ro = static_cast<uint8_t*>(
      mmap(nullptr, kPage, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  uint8_t* none = static_cast<uint8_t*>(
      mmap(nullptr, kPage, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  uint8_t* gone = static_cast<uint8_t*>(
      mmap(nullptr, kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  // This area is mapped last and unmapped at once, so no other mmap of this case can be given its
  // address before the loop below has used it.
  munmap(gone, kPage);

  struct Addr {
    const char* what;
    uintptr_t addr;
  };
  // "runs into a hole" leaves 4 writable bytes, fewer than the 8 of a version number or the 14 of
  // the version string, so a copy starts well and fails midway. The address 4 bytes below 1 << 48
  // does the same at the upper end of user space.
  const Addr addrs[] = {
      {"null", 0},
      {"unmapped", uintptr_t(gone)},
      {"no access", uintptr_t(none)},
      {"read-only", uintptr_t(ro)},
      {"runs into a hole", uintptr_t(two + kPage - 4)},
      {"end of user space", (uintptr_t(1) << 48) - 4},
      {"kernel", 0xffff800008000000ull},
      {"all ones", ~uintptr_t(0)},
  };
  const unsigned long cmds[] = {PPM_IOCTL_GET_VERSION_STRING, PPM_IOCTL_GET_API_VERSION,
                                PPM_IOCTL_GET_SCHEMA_VERSION, PPM_IOCTL_GET_TRACEPOINT_HITS,
                                PPM_IOCTL_GET_PROCLIST};
  // Five commands at eight addresses make 40 calls, and a handler that passes on EFAULT would fail
  // here. At the read-only page GET_PROCLIST can read its header, which is all zeros and so means
  // max_entries 0. It must still answer EINVAL instead of ENOSPC, as the count cannot be written
  // back.
  for (unsigned long cmd : cmds)
    for (const Addr& a : addrs)
      CHECK_EQ(c.ioctl(cmd, a.addr), -EINVAL, "ioctl 0x%lx at %s address", cmd, a.what);

  // A readable list header whose entries run into the hole.
  uint64_t* hdr = reinterpret_cast<uint64_t*>(two + kPage - 16);
  hdr[0] = 0;
  hdr[1] = 100;
  CHECK_EQ(c.ioctl(PPM_IOCTL_GET_PROCLIST, uintptr_t(hdr)), -EINVAL,
           "proclist entries into a hole");
  // Hit counters: the first fits before the hole, the others do not.
  uint64_t* last = reinterpret_cast<uint64_t*>(two + kPage - 8);
  *last = 0x5a;
  // With a single possible CPU the one counter fits in the 8 bytes before the hole and the call
  // would rightly succeed.
  if (possible_cpus() > 1)
    CHECK_EQ(c.ioctl(PPM_IOCTL_GET_TRACEPOINT_HITS, uintptr_t(last)), -EINVAL, "hits into a hole");

  munmap(two, kPage);
  munmap(ro, kPage);
  munmap(none, kPage);

  // Still serving, this client and a new one.
  char version[16] = {};
  CHECK_EQ(c.ioctl(PPM_IOCTL_GET_VERSION_STRING, uintptr_t(version)), 0, "version after bad input");
  // The next client is opened by this same thread, and a task cannot open a device it already
  // holds, so the first one has to be closed before.
  c.close();
  Client next;
  if (next.open(kDim))
    CHECK_EQ(next.ioctl(PPM_IOCTL_GET_CALLER_TID), gettid(), "next client served");
}

// ---- Mapping --------------------------------------------------------------------

void mapping_table() {
  Client c;
  if (!c.open(kDim)) return;
  int fd = c.ring(0).fd;
  struct Row {
    const char* what;
    uint64_t len;
    int prot;
    int flags;
    off_t off;
    int err;           // 0: the mapping succeeds
    std::string line;  // expected error line (prefix)
  };
  // The length decides what is mapped: up to one page gives the ring info, exactly twice the ring
  // size gives the data area, and anything else is refused. Lengths reach the module rounded up to
  // whole pages. That is why 4096 still maps the info page, and why kPage + 1 is reported as 2 *
  // kPage, 131072.
  const Row rows[] = {
      {"ring info", kPage, PROT_READ | PROT_WRITE, MAP_SHARED, 0, 0, ""},
      {"ring info, short", 4096, PROT_READ, MAP_SHARED, 0, 0, ""},
      {"data area", 2 * kDim, PROT_READ, MAP_SHARED, 0, 0, ""},
      // A private copy would not follow the ring (device_access has more).
      {"data area, private", 2 * kDim, PROT_READ, MAP_PRIVATE, 0, EINVAL,
       "quorl: invalid mmap flags 0x"},
      {"data area, writable", 2 * kDim, PROT_READ | PROT_WRITE, MAP_SHARED, 0, EIO,
       "quorl: invalid mmap flags 0x"},
      {"one copy only", kDim, PROT_READ, MAP_SHARED, 0, EIO,
       fmt("quorl: Invalid mmap size %llu", (unsigned long long)kDim)},
      {"two pages", 2 * kPage, PROT_READ, MAP_SHARED, 0, EIO,
       fmt("quorl: Invalid mmap size %llu", (unsigned long long)(2 * kPage))},
      {"four copies", 4 * kDim, PROT_READ, MAP_SHARED, 0, EIO,
       fmt("quorl: Invalid mmap size %llu", (unsigned long long)(4 * kDim))},
      {"a page short", 2 * kDim - kPage, PROT_READ, MAP_SHARED, 0, EIO,
       fmt("quorl: Invalid mmap size %llu", (unsigned long long)(2 * kDim - kPage))},
      {"a page over", 2 * kDim + kPage, PROT_READ, MAP_SHARED, 0, EIO,
       fmt("quorl: Invalid mmap size %llu", (unsigned long long)(2 * kDim + kPage))},
      {"one byte over a page", kPage + 1, PROT_READ, MAP_SHARED, 0, EIO,
       fmt("quorl: Invalid mmap size %llu", (unsigned long long)(2 * kPage))},
      {"page offset 1", kPage, PROT_READ, MAP_SHARED, off_t(kPage), EIO,
       "quorl: invalid pgoff 1, must be 0"},
      {"data at page offset 1", 2 * kDim, PROT_READ, MAP_SHARED, off_t(kPage), EIO,
       "quorl: invalid pgoff 1, must be 0"},
  };
  for (const Row& r : rows) {
    size_t from = Klog::get().mark();
    void* p = mmap(nullptr, r.len, r.prot, r.flags, fd, r.off);
    int e = p == MAP_FAILED ? errno : 0;
    CHECK_EQ(e, r.err, "mmap %s", r.what);
    if (p != MAP_FAILED) {
      if (r.len == 2 * kDim) {
        // Refusing PROT_WRITE at mmap is not enough, as mprotect could add it later. EACCES shows
        // that the mapping was made without the right to become writable.
        CHECK(mprotect(p, r.len, PROT_READ | PROT_WRITE) != 0 && errno == EACCES,
              "%s made writable", r.what);
        // This client has selected nothing, so no record arrives while the two mappings are
        // compared.
        CHECK(memcmp(p, c.ring(0).data, 2 * kDim) == 0, "%s shows the ring", r.what);
      }
      munmap(p, r.len);
    }
    if (!r.line.empty()) CHECK_LOG_PREFIX(from, 3, r.line);
  }
  // The mapping size is the consumer's own, not the parameter's of now.
  std::string path = std::string(kParams) + "g_buffer_bytes_dim";
  CHECK_EQ(write_file(path, std::to_string(kTinyDim)), 0, "parameter to the tiny size");
  void* p = mmap(nullptr, 2 * kDim, PROT_READ, MAP_SHARED, fd, 0);
  CHECK(p != MAP_FAILED, "old size still maps: %s", strerror(errno));
  if (p != MAP_FAILED) munmap(p, 2 * kDim);
  // 2 * kTinyDim is 524288 bytes, neither within one page nor twice the 1048576 of this consumer.
  // It would be right only for a client opened after the parameter changed.
  p = mmap(nullptr, 2 * kTinyDim, PROT_READ, MAP_SHARED, fd, 0);
  CHECK(p == MAP_FAILED && errno == EIO, "new size does not map for the old consumer");
  if (p != MAP_FAILED) munmap(p, 2 * kTinyDim);
  CHECK_EQ(write_file(path, std::to_string(kDim)), 0, "parameter back");
}

// ---- Capture --------------------------------------------------------------------

struct Capture {
  std::vector<Event> events;
  // Serves as the tid of the workload's main thread too when records are filtered, because the two
  // numbers are equal.
  int pid = -1;
  int status = 0;
  // Taken before the selections and after the workload has ended, so its own records should lie
  // between them. They are compared directly with Event::ts, which needs both to be on the same
  // clock.
  uint64_t t0 = 0, t1 = 0;
  // Marked before the selections, so that filler_missing sees a report made at the very first
  // event of the run and none from before.
  size_t log_from = 0;
};

// One client, the selections, one workload run, everything read.
bool capture(Client& c, const std::vector<unsigned>& syscalls, const std::vector<unsigned>& tps,
             const std::vector<std::string>& workload, Capture* out, int cpu = -1) {
  // Records start with the selection (context switches of anyone).
  out->t0 = realtime_ns();
  out->log_from = Klog::get().mark();
  if (!c.select_syscalls(syscalls) || !c.select_tracepoints(tps)) return false;
  // workload_report would otherwise hand the checks numbers left by an earlier run.
  workload_report_clear();
  out->pid = run_workload(workload, &out->status, cpu);
  out->t1 = realtime_ns();
  if (!CHECK(out->pid > 0, "workload started")) return false;
  // Nothing is read until the workload has ended, so the rings must be able to hold the whole run.
  // What does not fit is dropped, which tiny_ring_drops brings about by its choice of sizes.
  return c.drain(&out->events);
}

void capture_workload() {
  Client c;
  if (!c.open(kDim)) return;
  Capture cap;
  const std::vector<unsigned> syscalls = {NR_OPENAT, NR_CLOSE,  NR_EXIT_GROUP, NR_KILL,
                                          NR_GETPID, NR_GETUID, NR_CLONE,      NR_EXECVE};
  const std::vector<unsigned> tps = {TP_SYS_ENTER,      TP_SYS_EXIT,        TP_SCHED_PROCESS_EXIT,
                                     TP_SCHED_SWITCH,   TP_SIGNAL_DELIVER,  TP_SCHED_PROC_FORK,
                                     TP_SCHED_PROC_EXEC};
  if (!capture(c, syscalls, tps, {"basic"}, &cap)) return;
  const auto& ev = cap.events;
  const int pid = cap.pid;
  const long child = workload_report("child");
  say("    %zu records, workload %d, its child %ld\n", ev.size(), pid, child);
  CHECK(WIFEXITED(cap.status) && WEXITSTATUS(cap.status) == 0, "workload status %#x",
        cap.status);
  CHECK_EQ(workload_report("child_status"), kChildExitCode, "child exit code");
  CHECK_EQ(workload_report("signal"), SIGUSR1, "signal handled");
  CHECK(!ev.empty(), "records were written");

  check_against_table(ev);
  // Order is checked within one CPU's ring only, so each CPU gets its own pass and its own last
  // timestamp, and how drain() arranges the CPUs among themselves does not matter.
  for (unsigned cpu = 0; cpu < c.nrings(); cpu++) {
    uint64_t last = 0;
    for (const Event& e : ev) {
      if (e.cpu != cpu) continue;
      CHECK(e.ts >= last, "timestamps in order on CPU %u", cpu);
      last = e.ts;
      // Others (the suite's own context switches) go on after the run.
      bool workload = e.tid == pid || e.tid == child;
      // An exiting task's last switch away can come after its parent has
      // already reaped it.
      if (e.type == PPME_SWITCH_E) workload = false;
      // The lower bound holds for any task, since recording starts with the selection after t0;
      // the upper one only for the workload and its child. The break limits this to one report for
      // a CPU.
      if (e.ts < cap.t0 || (workload && e.ts > cap.t1)) {
        CHECK(false, "record %u of tid %lld at %llu outside the run [%llu, %llu]", e.type,
              (long long)e.tid, (unsigned long long)e.ts, (unsigned long long)cap.t0,
              (unsigned long long)cap.t1);
        break;
      }
    }
  }

  // The generic event: the calls without events of their own, each with
  // its system-independent code and native number, under the caller's tid.
  CHECK_EQ(generic_calls(ev, pid, NR_GETPID), kBasicGetpids + kExecGetpids, "getpid records");
  CHECK_EQ(generic_calls(ev, child, NR_GETPID), kChildGetpids, "getpid records of the child");
  // The total over all tasks must be no more than the two counts above together, so a record filed
  // under some third tid shows up here. It also means that the suite itself must not call getpid
  // between the selection and the drain.
  CHECK_EQ(generic_calls(ev, -1, NR_GETPID), kBasicGetpids + kExecGetpids + kChildGetpids,
           "getpid records of anyone");

  // Events with fillers of their own: checked where the module has the
  // filler, noted where it does not yet.
  struct Expect {
    uint16_t type;
    const char* what;
    std::function<bool(const Event&)> match;
    // A filler missing from the table shows in the log; the fork and exec
    // fillers are called directly, so they are always expected.
    bool by_log;
  };
  // Each index can be -1 when the table has no such name. The matchers test for that before they
  // use it, so a renamed parameter makes the check fail and is never used to index a record.
  int iname = param_index(PPME_OPENAT_E, "name");
  int iflags = param_index(PPME_OPENAT_E, "flags");
  int ifd = param_index(PPME_OPENAT_X, "fd");
  int isig = param_index(PPME_SIGNALDELIVER_E, "sig");
  const Expect expects[] = {
      {PPME_OPENAT_E, "openat enter with the path",
       [&](const Event& e) {
         return e.tid == pid && iname >= 0 && e.str(size_t(iname)) == kOpenPath &&
                iflags >= 0 && e.u(size_t(iflags)) != 0;
       },
       true},
      {PPME_OPENAT_X, "openat exit with the descriptor",
       [&](const Event& e) {
         return e.tid == pid && ifd >= 0 && e.s(size_t(ifd)) == workload_report("open_fd");
       },
       true},
      {PPME_PROCEXIT_E, "process exit of the child",
       [&](const Event& e) { return e.tid == child; }, true},
      {PPME_SIGNALDELIVER_E, "signal delivery of SIGUSR1",
       [&](const Event& e) { return e.tid == pid && isig >= 0 && e.u(size_t(isig)) == SIGUSR1; },
       true},
      {PPME_SWITCH_E, "context switches", [&](const Event&) { return true; }, true},
      {PPME_CLONE_X, "fork seen by the scheduler, under the child's tid",
       [&](const Event& e) { return e.tid == child; }, false},
      {PPME_EXECVE_X, "program execution", [&](const Event& e) { return e.tid == pid; }, false},
  };
  for (const Expect& x : expects) {
    bool seen = false;
    // Records are fetched for any tid because the matchers differ in whose they want: the child's
    // for fork and exit, the workload's for openat, signal and exec, anyone's for context
    // switches.
    for (const Event* e : of(ev, x.type, -1)) seen |= x.match(*e);
    // An event is put down as pending only if the module logged its filler as missing and no
    // record matched. If a matching record was seen, the check below decides, whatever the log
    // says.
    if (x.by_log && filler_missing(cap.log_from, x.type) && !seen) {
      pending(fmt("%s (event %u): the module has no filler for it yet", x.what, x.type));
      continue;
    }
    CHECK(seen, "%s (event %u)", x.what, x.type);
  }

  // Both copies of the data area show the same bytes.
  bool any = false;
  for (unsigned cpu = 0; cpu < c.nrings(); cpu++) {
    Ring& r = c.ring(cpu);
    CHECK(memcmp(r.data, r.data + r.dim, r.dim) == 0, "double mapping of CPU %u", cpu);
    // Looks at one byte in every 4096, 256 for a ring of 1 MiB. Such a byte may be zero inside a
    // record, so a single non-zero byte over all rings is enough.
    for (uint32_t i = 0; i < r.dim && !any; i += 4096) any |= r.data[i] != 0;
  }
  CHECK(any, "the data areas hold records");

  // The probes counted their hits while attached.
  std::vector<uint64_t> hits(possible_cpus(), 0);
  CHECK_EQ(c.ioctl(PPM_IOCTL_GET_TRACEPOINT_HITS, uintptr_t(hits.data())), 0, "hit counters");
  uint64_t total = 0;
  for (uint64_t h : hits) total += h;
  CHECK(total >= ev.size() / 2, "tracepoint hits %llu for %zu records",
        (unsigned long long)total, ev.size());
}

void table_driven_filler() {
  Client c;
  if (!c.open(kDim)) return;
  Capture cap;
  // The workload reports how many calls it made, so the check does not depend on the machine's
  // speed. All the records have to fit in the ring, as nothing is read before the end.
  if (!capture(c, {NR_GETUID}, {TP_SYS_EXIT}, {"getuid-for", "20"}, &cap)) return;
  long n = workload_report("getuid");
  auto recs = of(cap.events, PPME_GETUID_X, cap.pid);
  CHECK_EQ(long(recs.size()), n, "getuid records");
  // The workload runs under the suite's user, so the suite's own getuid() is the expected value.
  // One mismatch ends the loop, as the others would only repeat it.
  for (const Event* e : recs)
    if (!CHECK_EQ(e->u(0), getuid(), "uid parameter")) break;
  check_against_table(cap.events);
}

void two_consumers() {
  Client a;
  if (!a.open(kDim)) return;
  // Declared outside the thread so that its rings stay mapped after the thread has ended and can
  // be drained from here.
  Client b_client;
  bool b_ok = false;
  // b's task is another thread: a consumer of its own.
  in_thread([&] {
    // The second consumer makes its selections before the first one does, so both are recording
    // when the workload starts. The equal totals at the end also need nobody else to call getpid
    // in the time between.
    b_ok = b_client.open(kDim) && b_client.select_syscalls({NR_GETPID}) &&
           b_client.select_tracepoints({TP_SYS_EXIT});
  });
  if (!CHECK(b_ok, "second consumer")) return;
  Capture cap;
  if (!capture(a, {NR_GETPID}, {TP_SYS_EXIT}, {"getpid", "300"}, &cap)) return;
  std::vector<Event> b_events;
  CHECK(b_client.drain(&b_events), "second consumer's rings");
  CHECK_EQ(generic_calls(cap.events, cap.pid, NR_GETPID), 300, "first consumer's records");
  CHECK_EQ(generic_calls(b_events, cap.pid, NR_GETPID), 300, "second consumer's records");
  // Reading one consumer's rings left the other's alone.
  CHECK_EQ(b_events.size(), cap.events.size(), "both saw the same records");
}

// A ring far too small for the workload, never read while it runs: every
// offered record is either in the ring or counted as dropped.
void tiny_ring_drops() {
  std::string path = std::string(kParams) + "g_buffer_bytes_dim";
  if (!CHECK_EQ(write_file(path, std::to_string(kTinyDim)), 0, "tiny rings")) return;
  {
    Client c;
    // Even when the client cannot be opened the parameter must go back to kDim, because the cases
    // after this one open their rings with that size.
    if (!c.open(kTinyDim)) {
      write_file(path, std::to_string(kDim));
      return;
    }
    // The workload is pinned to one CPU, so the counters of a single ring account for every call
    // it makes.
    const unsigned cpu = possible_cpus() > 1 ? 1 : 0;
    // At the 34 bytes a record that ring_wraps_while_read reckons with, 262144 / 34 = 7710 records
    // fit, so at least 12000 of the calls must be dropped.
    const long kCalls = 20000;  // about three times what fits
    Capture cap;
    if (capture(c, {NR_GETPID}, {TP_SYS_EXIT}, {"getpid", std::to_string(kCalls)}, &cap,
                int(cpu))) {
      long offered = workload_report("getpid");
      CHECK_EQ(offered, kCalls, "workload's own count");
      RingInfo* info = c.ring(cpu).info;
      uint64_t read = generic_calls(cap.events, cap.pid, NR_GETPID);
      say("    offered %ld, read %llu, dropped %llu\n", offered, (unsigned long long)read,
          (unsigned long long)info->n_dr_buf);
      CHECK(read > 0 && info->n_dr_buf > 0, "the ring filled up");
      CHECK_EQ(read + info->n_dr_buf, uint64_t(offered), "read + dropped = offered");
      // n_evt counts what was offered, dropped records included, and so has to match the
      // workload's count and not the number read.
      CHECK_EQ(info->n_evt, uint64_t(offered), "events counted on CPU %u", cpu);
      // Losses of another kind would leave the sum above short, so these zeros confirm that
      // n_dr_buf is the whole loss.
      CHECK_EQ(info->n_dr_pf, 0, "no page-fault drops");
      CHECK_EQ(info->n_pr, 0, "no re-entry drops");
      for (const Event& e : cap.events)
        if (!CHECK_EQ(e.cpu, cpu, "record of the pinned workload on another CPU")) break;
    }
  }
  CHECK_EQ(write_file(path, std::to_string(kDim)), 0, "rings back to normal size");
}

// The same tiny ring read while the workload runs: records cross the end
// of the data area and still read in one piece through the second copy.
void ring_wraps_while_read() {
  std::string path = std::string(kParams) + "g_buffer_bytes_dim";
  if (!CHECK_EQ(write_file(path, std::to_string(kTinyDim)), 0, "tiny rings")) return;
  {
    Client c;
    if (!c.open(kTinyDim)) {
      write_file(path, std::to_string(kDim));
      return;
    }
    const unsigned cpu = possible_cpus() > 1 ? 1 : 0;
    // At 34 bytes a record this makes 2040000 bytes, nearly eight times the 262144 of the ring, so
    // the writer passes the end of the data area several times even if some records are dropped.
    const long kCalls = 60000;
    if (c.select_syscalls({NR_GETPID}) && c.select_tracepoints({TP_SYS_EXIT})) {
      Ring& r = c.ring(cpu);
      std::atomic<bool> done{false};
      // Only the reader thread changes these counters, and they are looked at after the join, so
      // they need not be atomic as done is.
      uint64_t read = 0, crossed = 0, corrupt = 0;
      // The reader runs on another CPU than the workload.
      std::thread reader([&] {
        cpu_set_t set;
        CPU_ZERO(&set);
        // With the workload on CPU 1 the reader goes to CPU 2, or to CPU 0 where there are just
        // two. On a single CPU both share CPU 0.
        CPU_SET(cpu == 0 ? 0 : 2 % possible_cpus(), &set);
        sched_setaffinity(0, sizeof set, &set);
        quorl::RingReader rr(r.info, r.data, r.dim, true);
        quorl::Record rec;
        // done is looked at after a pass over the ring, and one more pass follows once it is set.
        // Records written between the end of a pass and the flag are read that way; leaving at
        // once would lose them and break the sum of read and dropped.
        for (bool last = false;;) {
          quorl::ReadStatus st;
          while ((st = rr.peek(&rec)) == quorl::ReadStatus::Ok) {
            // The record's bytes lie in the mapping: past dim is the copy.
            uint64_t at = uint64_t(rec.bytes().data() - r.data);
            // A record of 34 bytes that starts at offset 262130 ends at 262164, so its last 20
            // bytes lie past dim and are read from the second copy.
            if (at + rec.len() > r.dim) crossed++;
            // Only the pinned workload calls getpid on this CPU.
            if (rec.type() == PPME_SYSCALL_X) read++;
            rr.consume();
          }
          if (st == quorl::ReadStatus::Corrupt) {
            corrupt++;
            break;
          }
          rr.release();
          if (last) break;
          last = done.load();
        }
      });
      workload_report_clear();
      int status = 0;
      int pid = run_workload({"getpid", std::to_string(kCalls)}, &status, int(cpu));
      // Set whether or not the workload ran, because the reader ends only after seeing it and the
      // join would otherwise wait for ever.
      done = true;
      reader.join();
      CHECK(pid > 0 && WIFEXITED(status), "workload ran");
      CHECK_EQ(corrupt, 0, "ring read cleanly");
      say("    offered %ld, read %llu, dropped %llu\n", workload_report("getpid"),
          (unsigned long long)read, (unsigned long long)r.info->n_dr_buf);
      CHECK_EQ(read + r.info->n_dr_buf, uint64_t(workload_report("getpid")),
               "read + dropped = offered");
      // 262144 / 34 = 7710 is about one ringful. Reading more than that shows that space freed by
      // the reader was written again.
      CHECK(read > kTinyDim / 34, "more records read than the ring holds: %llu",
            (unsigned long long)read);
      CHECK(crossed > 0, "records crossed the end of the data area");
    }
  }
  CHECK_EQ(write_file(path, std::to_string(kDim)), 0, "rings back to normal size");
}

void dropping_mode_markers() {
  Client c;
  if (!c.open(kDim)) return;
  // A ratio of 128 keeps 1000000000 / 128 = 7812500 ns of every second, which is the bound the
  // kept records are tested against at the end.
  CHECK_EQ(c.ioctl(PPM_IOCTL_ENABLE_DROPPING_MODE, 128), 0, "dropping mode 1/128");
  Capture cap;
  // Over a second boundary at least once: the window is the first
  // 7812500 ns of every second.
  if (!capture(c, {NR_GETUID}, {TP_SYS_EXIT}, {"getuid-for", "1500"}, &cap)) return;
  long calls = workload_report("getuid");
  auto kept = of(cap.events, PPME_GETUID_X, cap.pid);
  // Markers are looked up for any tid, since nothing here ties them to the workload's thread.
  auto enters = of(cap.events, PPME_DROP_E, -1);
  auto exits = of(cap.events, PPME_DROP_X, -1);
  say("    %ld calls, %zu kept, %zu drop-enter, %zu drop-exit markers\n", calls, kept.size(),
      enters.size(), exits.size());
  CHECK(!enters.empty() && !exits.empty(), "both markers written");
  for (const Event* e : enters) CHECK_EQ(e->u(0), 128, "ratio in drop-enter");
  for (const Event* e : exits) CHECK_EQ(e->u(0), 128, "ratio in drop-exit");
  CHECK(long(kept.size()) < calls, "calls were thinned");
  for (const Event* e : kept)
    if (!CHECK(e->ts % 1000000000ull < 7812500ull, "kept record at %llu ns into its second",
               (unsigned long long)(e->ts % 1000000000ull)))
      break;
}

// ---- Unload -------------------------------------------------------------------

// Virtually contiguous areas the module holds, found by the allocation's
// caller, which lies in the module.
size_t module_vmalloc_areas() {
  // Each line of this file names the caller that allocated the area, followed by its module in
  // brackets. An unreadable file would give 0 as well, so unload_refused_while_open first requires
  // areas to be seen before it takes 0 to mean that they were freed.
  std::string info = read_file("/proc/vmallocinfo");
  size_t n = 0;
  for (size_t at = 0; (at = info.find("[quorl]", at)) != std::string::npos; at++) n++;
  return n;
}

void unload_refused_while_open() {
  {
    Client c;
    if (!c.open(kDim)) return;
    // Every online CPU's ring: a data area and an info page at least.
    CHECK(module_vmalloc_areas() >= 2 * c.nrings(), "ring memory seen: %zu areas",
          module_vmalloc_areas());
    // The open device holds a reference to the module, so a removal that does not wait is refused
    // with EWOULDBLOCK and must leave the module working.
    int e = unload_module();
    CHECK_EQ(e, EWOULDBLOCK, "unload while a device is open");
    CHECK(module_loaded(), "still loaded");
    CHECK_EQ(c.ioctl(PPM_IOCTL_GET_CALLER_TID), gettid(), "still serving");
  }
  // By now every consumer of the run has left.
  CHECK_EQ(module_vmalloc_areas(), 0, "ring memory freed");
  size_t from = Klog::get().mark();
  int e = unload_module();
  if (!CHECK_EQ(e, 0, "unload after close: %s", strerror(e))) return;
  CHECK_LOG(from, 6, "quorl: driver unloading");
  CHECK(!module_loaded(), "module gone");
  CHECK(!stat_of("/dev/quorl0").ok, "device nodes gone");
  CHECK(!stat_of("/sys/class/quorl").ok, "class gone");
}

// Needs the module unloaded, as the case before leaves it. No parameter is passed, so the values
// read back are the module's own defaults. The module is unloaded again at the end.
void reload_with_defaults() {
  int e = load_module("");
  if (!CHECK_EQ(e, 0, "load without parameters: %s", strerror(e))) return;
  CHECK(read_file(std::string(kParams) + "g_buffer_bytes_dim") == std::to_string(kDefaultDim),
        "default ring size");
  CHECK(read_file(std::string(kParams) + "max_consumers") == "5", "default max_consumers");
  CHECK(read_file(std::string(kParams) + "verbose") == "N", "default verbose");
  {
    // The block ends the client before unload_module is called, as an open device would make the
    // unload fail.
    Client c;
    if (c.open(kDefaultDim)) {
      Capture cap;
      if (capture(c, {NR_GETPID}, {TP_SYS_EXIT}, {"getpid", "10"}, &cap))
        CHECK_EQ(generic_calls(cap.events, cap.pid, NR_GETPID), 10, "records with 8 MiB rings");
    }
  }
  CHECK_EQ(unload_module(), 0, "unload");
}

// The whole run's kernel log: the module's lines are there and nothing
// reports a kernel problem.
void kernel_log_clean() {
  const auto& lines = Klog::get().lines();
  // Counts only the lines that match, because kernel_report is evaluated first. The first 20 are
  // reported as failures and the rest passed over, so a long call trace does not bury the result.
  unsigned shown = 0;
  for (const LogLine& l : lines)
    if (kernel_report(l.text) && shown++ < 20) CHECK(false, "kernel reports: %s", l.text.c_str());
  // A log that was never read would hold no bad line either. Finding the load line shows that the
  // search above had the run's messages before it.
  CHECK(Klog::get().count(0, "quorl: driver loading, quorl 10.1.0+driver") >= 1,
        "the module's load lines");
}

}  // namespace

// A plain search for each text anywhere in the line, with case taken into account: "BUG:" matches,
// "debug:" does not. One hit makes kernel_log_clean fail, so a text added here must not occur in
// the module's ordinary messages.
bool kernel_report(const std::string& text) {
  static const char* const bad[] = {"WARNING:",
                                    "BUG:",
                                    "Oops",
                                    "Unable to handle kernel",
                                    "Internal error",
                                    "Call trace:",
                                    "KASAN",
                                    "possible circular locking",
                                    "possible recursive locking",
                                    "inconsistent lock state",
                                    "sleeping function called from invalid context",
                                    "scheduling while atomic",
                                    "refcount_t:",
                                    "list_add corruption",
                                    "list_del corruption",
                                    "rcu: INFO:",
                                    "self-detected stall",
                                    "Kernel panic",
                                    "stack-protector",
                                    "using smp_processor_id() in preemptible"};
  for (const char* b : bad)
    if (text.find(b) != std::string::npos) return true;
  return false;
}

// The position in this list is the order of the run. The cases from device_nodes on need the load
// made by load_with_parameters, which lasts until unload_refused_while_open removes the module,
// and reload_with_defaults needs it gone. kernel_log_clean stands last so that it sees the
// messages of every case.
std::vector<Case> all_cases() {
  return {
      {"refused_buffer_sizes", refused_buffer_sizes},
      {"load_with_parameters", load_with_parameters},
      {"device_nodes", device_nodes},
      {"buffer_size_at_run_time", buffer_size_at_run_time},
      {"open_and_release", open_and_release},
      {"max_consumers", max_consumers},
      {"control_commands", control_commands},
      {"bad_pointers", bad_pointers},
      {"mapping_table", mapping_table},
      {"capture_workload", capture_workload},
      {"table_driven_filler", table_driven_filler},
      {"two_consumers", two_consumers},
      {"tiny_ring_drops", tiny_ring_drops},
      {"ring_wraps_while_read", ring_wraps_while_read},
      {"dropping_mode_markers", dropping_mode_markers},
      {"unload_refused_while_open", unload_refused_while_open},
      {"reload_with_defaults", reload_with_defaults},
      {"unix_identities", unix_identities},
      {"unix_race", unix_race},
      {"device_access", device_access},
      {"hostile_execve", hostile_execve},
      {"paths_before_a_hole", paths_before_a_hole},
      {"storm", storm},
      {"kernel_log_clean", kernel_log_clean},
  };
}

}  // namespace vm
