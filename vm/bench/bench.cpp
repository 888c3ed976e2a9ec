// /init of the benchmark VM: what capturing adds to each system call of a
// busy loop, for quorl and for ftrace, in one boot.
//
// The loop (getpid, openat of a tmpfs file, read of 64 bytes, close: four
// calls an iteration) runs on CPU 1, readers on CPUs 2 and 3. Conditions:
//   plain    the module loaded, no client, no ftrace event
//   capture  `/quorl capture --stats` (the static command) writing its
//            text to /dev/null, everything selected
//   file     the same writing a capture file (-w /dev/null): the records
//            are read but not formatted
//   written  a client of the capture library that never reads, its rings
//            large enough (64 MiB) not to fill within a run: every record
//            written, none read
//   full     a client of the capture library that never reads: its ring
//            on CPU 1 is filled first, so every record is dropped
//   ftrace   raw_syscalls sys_enter and sys_exit enabled, one process
//            reading trace_pipe into /dev/null
// Every condition runs between two plain runs and is compared with their
// mean, as added ns per call and as a fraction of it; the order of the
// three turns each round. A run's figure is the median of its ten slices,
// the table's the median over the rounds, and the quorl/ftrace ratios are
// medians of the rounds' ratios of those fractions.
// Setting up and tearing down a condition is not timed. ftrace's buffers
// are made as large as quorl's rings (8 MiB a CPU) and overwrite, as is
// its default; quorl's drop when full.
//
// Kernel command-line words reach here as environment:
// quorl_bench_rounds (default 9), quorl_bench_iterations (default 20000),
// quorl_bench_profile=1: before the rounds, on a kernel with the function
// profiler, one run each of written and ftrace with the profiler on, its
// table for CPU 1 printed (hits and time per function, children included).
// Outside the VM (as root, module not loaded): `bench-init run` loads
// $QUORL_KO (default /quorl.ko) and runs $QUORL_CMD (default /quorl).
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/reboot.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "capture.h"
#include "device.h"

namespace {

constexpr int kLoopCpu = 1;
constexpr const char kFile[] = "/tmp/bench-file";
constexpr const char kTracing[] = "/sys/kernel/tracing";
constexpr const char kCaptureLog[] = "/tmp/quorl-capture.err";
constexpr int kCallsPerIteration = 4;

void say(const char* fmt, ...) {
  char line[512];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  if (n > 0) (void)!write(1, line, std::min(size_t(n), sizeof line - 1));
}

long env_number(const char* name, long fallback) {
  const char* v = getenv(name);
  if (!v || !*v) return fallback;
  long n = strtol(v, nullptr, 10);
  return n > 0 ? n : fallback;
}

std::string read_file(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  std::string s;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, size_t(n));
  close(fd);
  return s;
}

bool write_file(const std::string& path, const char* text) {
  int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = write(fd, text, strlen(text)) == ssize_t(strlen(text));
  close(fd);
  return ok;
}

// The number after label in text, or -1.
long long number_after(const std::string& text, const char* label) {
  size_t at = text.find(label);
  return at == std::string::npos ? -1 : strtoll(text.c_str() + at + strlen(label), nullptr, 10);
}

void pin(std::initializer_list<int> cpus) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c : cpus) CPU_SET(c, &set);
  sched_setaffinity(0, sizeof set, &set);
}

double now_ns() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) * 1e9 + double(t.tv_nsec);
}

// The measured loop; returns ns per call.
double syscall_loop(long iterations) {
  char buf[64];
  const double t0 = now_ns();
  for (long i = 0; i < iterations; i++) {
    syscall(SYS_getpid);
    int fd = openat(AT_FDCWD, kFile, O_RDONLY);
    if (read(fd, buf, sizeof buf) != ssize_t(sizeof buf)) abort();
    close(fd);
  }
  return (now_ns() - t0) / double(iterations * kCallsPerIteration);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// A timed run: the median of ten slices of the loop, so that a slice in
// which the emulator's thread lost its host CPU does not count.
constexpr int kSlices = 10;
double measure(long iterations) {
  std::vector<double> v;
  for (int i = 0; i < kSlices; i++) v.push_back(syscall_loop(iterations / kSlices));
  return median(v);
}

pid_t spawn(const std::vector<std::string>& argv, const char* out, const char* err) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  pin({2, 3});
  int o = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int e = open(err, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(o, 1);
  dup2(e, 2);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execv(args[0], args.data());
  _exit(127);
}

void stop(pid_t pid, int sig) {
  kill(pid, sig);
  int status;
  waitpid(pid, &status, 0);
}

// One measured condition: set up, run, tear down; a note on what was
// recorded or lost. Ns per call, or a negative value when it failed.
struct Condition {
  const char* name;
  const char* label;
  double (*run)(long iterations, std::string* note);
};

std::string g_quorl = "/quorl";

// quorl capture with the given output arguments.
double run_quorl_capture(const std::vector<std::string>& output, long iterations,
                         std::string* note) {
  // Emptied here: a line left from the last run would pass for the new one.
  write_file(kCaptureLog, "");
  std::vector<std::string> argv = {g_quorl, "capture", "--stats"};
  argv.insert(argv.end(), output.begin(), output.end());
  pid_t pid = spawn(argv, "/dev/null", kCaptureLog);
  // Its first live line says the capture loop runs (about a second in).
  bool started = false;
  for (int i = 0; i < 1000 && !started; i++) {
    started = read_file(kCaptureLog).find("quorl: ") != std::string::npos;
    if (!started) usleep(20000);
    int status;
    if (!started && waitpid(pid, &status, WNOHANG) == pid) {
      *note = "quorl capture exited: " + read_file(kCaptureLog);
      return -1;
    }
  }
  if (!started) {
    stop(pid, SIGKILL);
    *note = "quorl capture did not start within 20 s";
    return -1;
  }
  syscall_loop(iterations / 10);
  double t = measure(iterations);
  stop(pid, SIGINT);
  // "all  read n_evt n_dr_buf n_dr_pf n_pr n_cs"
  std::string log = read_file(kCaptureLog);
  size_t at = log.find("\nall ");
  unsigned long long rd = 0, evt = 0, dbuf = 0, dpf = 0;
  if (at == std::string::npos ||
      sscanf(log.c_str() + at, "\nall %llu %llu %llu %llu", &rd, &evt, &dbuf, &dpf) != 4) {
    *note = "no counters from quorl capture";
    return t;
  }
  char text[160];
  snprintf(text, sizeof text, "read %llu of %llu records, %llu dropped", rd, evt, dbuf + dpf);
  *note = text;
  return t;
}

// Text to /dev/null.
double run_capture(long iterations, std::string* note) {
  return run_quorl_capture({}, iterations, note);
}

// A capture file to /dev/null: the reader's share without the formatting.
double run_file(long iterations, std::string* note) {
  return run_quorl_capture({"-w", "/dev/null"}, iterations, note);
}

// CPU 1's records and drops as the module counts them.
void ring_counters(const quorl::Capture& cap, uint64_t* evt, uint64_t* dropped) {
  for (const quorl::RingStats& s : cap.stats())
    if (s.cpu == unsigned(kLoopCpu)) {
      *evt = s.counters[0];
      *dropped = s.counters[1] + s.counters[12];
    }
}

constexpr const char kRingSizeParam[] = "/sys/module/quorl/parameters/g_buffer_bytes_dim";
constexpr const char kLargeRing[] = "67108864";

// A client that never reads, with rings that do not fill within a run:
// the recorder's full cost with no reader beside it.
double run_written(long iterations, std::string* note) {
  const std::string old_size = read_file(kRingSizeParam);
  if (old_size.empty() || !write_file(kRingSizeParam, kLargeRing)) {
    *note = std::string("cannot set ") + kRingSizeParam;
    return -1;
  }
  auto devices = quorl::posix_device_system("/dev");
  quorl::CaptureError err;
  auto cap = quorl::Capture::open(*devices, quorl::CaptureConfig{}, &err);
  // The rings are made at open: the next client gets the usual size.
  write_file(kRingSizeParam, old_size.c_str());
  if (!cap) {
    *note = "capture library: " + err.message;
    return -1;
  }
  syscall_loop(iterations / 10);
  uint64_t evt0 = 0, drop0 = 0, evt1 = 0, drop1 = 0;
  ring_counters(*cap, &evt0, &drop0);
  double t = measure(iterations);
  ring_counters(*cap, &evt1, &drop1);
  char text[160];
  snprintf(text, sizeof text, "%llu records, %llu dropped", (unsigned long long)(evt1 - evt0),
           (unsigned long long)(drop1 - drop0));
  *note = text;
  return t;
}

// A client that never reads: every record on CPU 1 dropped.
double run_full(long iterations, std::string* note) {
  auto devices = quorl::posix_device_system("/dev");
  quorl::CaptureError err;
  auto cap = quorl::Capture::open(*devices, quorl::CaptureConfig{}, &err);
  if (!cap) {
    *note = "capture library: " + err.message;
    return -1;
  }
  auto counters = [&](uint64_t* evt, uint64_t* dropped) { ring_counters(*cap, evt, dropped); };
  uint64_t evt0 = 0, drop0 = 0, evt1 = 0, drop1 = 0;
  // Fill the ring: run until records are being dropped.
  for (int i = 0; i < 1000 && drop0 == 0; i++) {
    syscall_loop(1000);
    counters(&evt0, &drop0);
  }
  syscall_loop(iterations / 10);
  counters(&evt0, &drop0);
  double t = measure(iterations);
  counters(&evt1, &drop1);
  char text[160];
  snprintf(text, sizeof text, "%llu of %llu records dropped",
           (unsigned long long)(drop1 - drop0), (unsigned long long)(evt1 - evt0));
  *note = text;
  return t;
}

// ftrace's raw system-call events with a trace_pipe reader.
double run_ftrace(long iterations, std::string* note) {
  const std::string t = kTracing;
  const std::string stats = t + "/per_cpu/cpu" + std::to_string(kLoopCpu) + "/stats";
  if (!write_file(t + "/trace", "") || !write_file(t + "/events/raw_syscalls/enable", "1")) {
    *note = "cannot enable raw_syscalls in " + t + ": " + strerror(errno);
    return -1;
  }
  pid_t reader = fork();
  if (reader == 0) {
    pin({2, 3});
    int in = open((t + "/trace_pipe").c_str(), O_RDONLY);
    int out = open("/dev/null", O_WRONLY);
    static char buf[1 << 16];
    ssize_t n;
    while ((n = read(in, buf, sizeof buf)) > 0) (void)!write(out, buf, size_t(n));
    _exit(0);
  }
  usleep(100000);
  syscall_loop(iterations / 10);
  const std::string before = read_file(stats);
  double ns = measure(iterations);
  const std::string after = read_file(stats);
  write_file(t + "/events/raw_syscalls/enable", "0");
  stop(reader, SIGKILL);
  auto delta = [&](const char* label) {
    return number_after(after, label) - number_after(before, label);
  };
  char text[160];
  snprintf(text, sizeof text, "%lld events, %lld overwritten",
           delta("read events:") + delta("entries:") + delta("overrun:"), delta("overrun:"));
  *note = text;
  return ns;
}

// The function profiler's table for the loop's CPU over one run of a
// condition: hits and time (children included) of the functions the
// condition's path calls. Only on a kernel built with the profiler; the
// module's C++ shows only where its functions have patch sites (see
// driver/kernel/linux/Kbuild), and ftrace's own event code never does: its
// share is in syscall_trace_enter, which calls both tracers' probes.
bool profile(const Condition& cond, long iterations) {
  const std::string t = kTracing;
  // Functions of the module and the kernel's it calls per record.
  static const char* const kFilter[] = {
      "*:mod:quorl",       "ktime_get_with_offset", "__rcu_read_lock", "__rcu_read_unlock",
      "_raw_spin_lock",    "_raw_spin_unlock",      "syscall_trace_enter", "__wake_up",
      "__arm64_sys_getpid"};
  const std::string filter_file = t + "/set_ftrace_filter";
  int fd = open(filter_file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) {
    say("vm-bench: no function profiler (%s: %s)\n", filter_file.c_str(), strerror(errno));
    return false;
  }
  // One pattern a write: a pattern that matches nothing fails only itself.
  for (const char* f : kFilter) {
    const std::string line = std::string(f) + "\n";
    (void)!write(fd, line.data(), line.size());
  }
  close(fd);
  if (!write_file(t + "/function_profile_enabled", "0") ||
      !write_file(t + "/function_profile_enabled", "1")) {
    say("vm-bench: cannot enable the function profiler: %s\n", strerror(errno));
    return false;
  }
  std::string note;
  const double ns = cond.run(iterations / 4, &note);
  write_file(t + "/function_profile_enabled", "0");
  say("vm-bench: profile of %s (%s), %.0f ns/call with the profiler on\n", cond.name,
      note.c_str(), ns);
  // Hits and time of CPU 1 as the kernel prints them, the busiest first.
  const std::string table = read_file(t + "/trace_stat/function" + std::to_string(kLoopCpu));
  size_t at = 0;
  for (int line = 0; at < table.size() && line < 60; line++) {
    size_t end = table.find('\n', at);
    if (end == std::string::npos) end = table.size();
    say("vm-bench: | %s\n", table.substr(at, end - at).c_str());
    at = end + 1;
  }
  write_file(filter_file, "");
  return ns >= 0;
}

int bench() {
  const long rounds = env_number("quorl_bench_rounds", 9);
  const long iterations = env_number("quorl_bench_iterations", 20000);
  {
    int fd = open(kFile, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string data(4096, 'q');
    if (fd < 0 || write(fd, data.data(), data.size()) != ssize_t(data.size())) {
      say("vm-bench: cannot write %s: %s\n", kFile, strerror(errno));
      return 1;
    }
    close(fd);
  }
  pin({kLoopCpu});
  say("vm-bench: loop of getpid, openat+read(64)+close on tmpfs, %ld iterations (%ld calls) a run, "
      "%ld rounds, on CPU %d\n",
      iterations, iterations * kCallsPerIteration, rounds, kLoopCpu);

  const Condition conds[] = {
      {"capture", "quorl capture to /dev/null", run_capture},
      {"file", "quorl capture -w /dev/null", run_file},
      {"written", "quorl, written, never read", run_written},
      {"full", "quorl, ring full (all dropped)", run_full},
      {"ftrace", "ftrace raw_syscalls + trace_pipe", run_ftrace},
  };
  constexpr int kConds = sizeof conds / sizeof conds[0];
  constexpr int kFtrace = kConds - 1;
  // The emulator's speed drifts with the host's load and scales plain and
  // added time alike, so each run is also taken as a fraction of the plain
  // runs around it; the ratios between conditions come from those.
  std::vector<double> added[kConds], rel[kConds], ratio[kConds], plain_all;
  std::string notes[kConds];

  // ftrace's ring as large as quorl's (8 MiB a CPU).
  if (!write_file(std::string(kTracing) + "/buffer_size_kb", "8192"))
    say("vm-bench: cannot resize ftrace's buffers: %s\n", strerror(errno));
  syscall_loop(iterations);  // warm-up
  if (env_number("quorl_bench_profile", 0) == 1) {
    if (!profile(conds[2], iterations) || !profile(conds[kFtrace], iterations)) return 1;
  }
  double plain = measure(iterations);
  plain_all.push_back(plain);
  for (long r = 0; r < rounds; r++) {
    double round_added[kConds], round_rel[kConds];
    const double first_plain = plain;
    for (int k = 0; k < kConds; k++) {
      const int c = int((k + r) % kConds);
      std::string note;
      double t = conds[c].run(iterations, &note);
      if (t < 0) {
        say("vm-bench: %s failed: %s\n", conds[c].name, note.c_str());
        return 1;
      }
      double after = measure(iterations);
      plain_all.push_back(after);
      const double base = (plain + after) / 2;
      round_added[c] = t - base;
      round_rel[c] = t / base - 1;
      added[c].push_back(round_added[c]);
      rel[c].push_back(round_rel[c]);
      notes[c] = note;
      plain = after;
    }
    std::string line = "vm-bench: round " + std::to_string(r + 1) + ": plain " +
                       std::to_string(long(first_plain)) + " ns/call; added:";
    for (int c = 0; c < kConds; c++) {
      ratio[c].push_back(round_rel[c] / round_rel[kFtrace]);
      char part[256];
      snprintf(part, sizeof part, "%s %s %+.0f (%s)", c ? "," : "", conds[c].name, round_added[c],
               notes[c].c_str());
      line += part;
    }
    say("%s\n", line.c_str());
  }

  auto lo = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
  auto hi = [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); };
  const std::string head = "medians of " + std::to_string(rounds) + " rounds";
  say("vm-bench: %-34s %7s   %-16s%14s\n", head.c_str(), "ns/call", "(rounds' range)", "of plain");
  say("vm-bench: %-34s %7.0f   (%6.0f - %6.0f)\n", "plain", median(plain_all), lo(plain_all),
      hi(plain_all));
  for (int c = 0; c < kConds; c++)
    say("vm-bench: %-34s %+7.0f   (%+6.0f - %+6.0f)        %+5.0f%%\n", conds[c].label,
        median(added[c]), lo(added[c]), hi(added[c]), 100 * median(rel[c]));
  const double m = median(ratio[0]);
  say("vm-bench: quorl capture / ftrace, added per call: ratio %.2f (target <= 1.0) %s, median of "
      "%ld rounds (%.2f - %.2f)\n",
      m, m <= 1.0 ? "met" : "MISSED", rounds, lo(ratio[0]), hi(ratio[0]));
  for (int c = 1; c < kFtrace; c++)
    say("vm-bench: %s / ftrace, added per call: ratio %.2f (no target: for comparison), median of "
        "%ld rounds (%.2f - %.2f)\n",
        conds[c].label, median(ratio[c]), rounds, lo(ratio[c]), hi(ratio[c]));
  return 0;
}

void mount_or_say(const char* src, const char* dir, const char* type) {
  mkdir(dir, 0755);
  if (mount(src, dir, type, 0, nullptr) != 0 && errno != EBUSY)
    say("vm-bench: mount %s on %s: %s\n", type, dir, strerror(errno));
}

int load_module(const char* path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  long r = syscall(SYS_finit_module, fd, "", 0);
  int e = r != 0 ? errno : 0;
  close(fd);
  return e;
}

}  // namespace

int main(int argc, char** argv) {
  const bool init = getpid() == 1;
  if (!init && (argc < 2 || strcmp(argv[1], "run") != 0)) {
    say("usage: %s run   (as root, the module not loaded; QUORL_KO, QUORL_CMD)\n", argv[0]);
    return 2;
  }
  if (init) {
    mount_or_say("devtmpfs", "/dev", "devtmpfs");
    mount_or_say("proc", "/proc", "proc");
    mount_or_say("sysfs", "/sys", "sysfs");
    mount_or_say("tmpfs", "/tmp", "tmpfs");
    mount_or_say("tracefs", kTracing, "tracefs");
  }
  if (const char* cmd = getenv("QUORL_CMD")) g_quorl = cmd;
  const char* ko = getenv("QUORL_KO");
  int rc = 1;
  if (int e = load_module(ko ? ko : "/quorl.ko")) {
    say("vm-bench: loading the module failed: %s\n", strerror(e));
  } else {
    rc = bench();
    syscall(SYS_delete_module, "quorl", O_NONBLOCK);
  }
  say("vm-bench: %s\n", rc == 0 ? "done" : "failed");
  if (!init) return rc;
  sync();
  reboot(RB_POWER_OFF);
  for (;;) pause();
}
