// An openat exit through the whole probe path, against LTTng-UST recording
// the same seven values, side by side in one run.
//
// quorl: the module loaded on the hosted kernel with one capturing client
// (syscalls openat, tracepoint sys_exit), and a writer task on CPU 0 whose
// descriptor 3 is a file; each event is the sys_exit tracepoint firing:
// tracepoint -> probe -> consumer list -> filler -> ring. Once with the
// module's own openat filler (its descriptor lookup included), once with a
// filler that pushes the same seven values handed to it in registers, as
// LTTng-UST's tracepoint is handed them as arguments. The path is read
// from the hosted model of user memory either way.
//
// LTTng-UST: a tracepoint with the seven values, enabled in a session of
// its own (one per-user channel in discard mode, 16 sub-buffers of 1 MiB,
// output to a temporary directory), the consumer daemon reading full
// sub-buffers on its own CPU. The benchmark starts a session daemon when
// none runs, and stops it again.
//
// Both sides: one writer thread pinned to one CPU, batches that fit in the
// ring (the client releases quorl's ring between batches, untimed), rounds
// interleaved in alternating order, medians of the per-round figures.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_targets.h"
#include "capture.h"
#include "const_patch.h"
#include "devices_support.h"
#include "fillers/filler_helpers.h"
#include "kernel/hosted/files.h"
#include "kernel/hosted/hosted.h"
#include "kernel/hosted/tracepoint.h"

#ifdef QUORL_HAVE_LTTNG_UST
#define LTTNG_UST_TRACEPOINT_CREATE_PROBES
#define LTTNG_UST_TRACEPOINT_DEFINE
#include "lttng_ust_provider.h"
#endif

namespace {

constexpr int kRounds = 15;
constexpr int kBatch = 50000;       // about 5 MiB of quorl records, 3.5 MiB of LTTng's
constexpr uint32_t kDim = 8u << 20;  // the module's default ring size
constexpr uint64_t kPathAddr = 0x10000000;
constexpr const char kPath[] = "/var/lib/quorl/some/file.data";  // 29 bytes and NUL

// The call: openat(AT_FDCWD, kPath, O_RDONLY | O_CLOEXEC) returned 3, a file
// of device 8:1, inode 1234567. Registers 4 and 5 carry the device and
// inode for the filler that is handed its values.
constexpr int64_t kFd = 3;
constexpr int64_t kAtFdcwd = -100;
constexpr uint64_t kRawFlags = 0x80000;  // O_CLOEXEC (arm64), O_RDONLY
constexpr uint32_t kFlags = 0x1001;      // the record's PPM_O_RDONLY | PPM_O_CLOEXEC
constexpr uint32_t kMode = 0;
constexpr uint32_t kDev = 0x801;
constexpr uint64_t kIno = 1234567;

#ifdef QUORL_HAVE_LTTNG_UST

// openat exit with the seven values from the registers: no descriptor lookup.
int fill_openat_values(EventArgs* a) {
  using namespace filler;
  PUSH(push_u64(a, ret_of(a)));
  PUSH(push_u64(a, i32(a->args[0])));
  PUSH(push_ustr(a, a->args[1]));
  PUSH(push_u64(a, a->args[2]));
  PUSH(push_u64(a, a->args[3]));
  PUSH(push_u64(a, a->args[4]));
  return push_u64(a, a->args[5]);
}

using bench_targets::median;

template <typename Fn>
double ns_per_event(Fn&& batch) {
  auto t0 = std::chrono::steady_clock::now();
  batch();
  auto t1 = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::nano>(t1 - t0).count() / kBatch;
}

// The module with one client capturing openat exits, and the writer task.
struct QuorlSide : devices_support::CaptureClient {
  std::unique_ptr<kern_task> writer;
  RingInfo* ring_info = nullptr;  // CPU 0's, where the writer runs
  kern_regs regs{};
  std::string failure;

  QuorlSide() {
    if (load(2, ring_param(kDim), 1) != 0) {
      failure = "module load failed";
      return;
    }
    quorl::CaptureConfig config;
    config.syscalls = {"openat"};
    config.tracepoints = {"sys_exit"};
    if (!open(config)) {
      failure = error_.message;
      return;
    }
    ring_info = consumer_ring(consumer(), 0)->info;

    writer = hosted::make_task(600, 600, "app");
    hosted::task_register(writer.get());
    writer->mm->map(kPathAddr, hosted::kPageSize);
    writer->mm->poke_string(kPathAddr, kPath);
    hosted::FileSetup file;
    file.path = kPath;
    file.dev = KERN_MKDEV(8, 1);
    file.ino = kIno;
    hosted::fd_install(writer.get(), int(kFd), file);

    regs.syscallno = 56;  // openat
    regs.orig_x0 = uint64_t(kAtFdcwd);
    regs.regs[1] = kPathAddr;
    regs.regs[2] = kRawFlags;
    regs.regs[3] = kMode;
    regs.regs[4] = kDev;
    regs.regs[5] = kIno;
    regs.regs[0] = uint64_t(kFd);
  }
  ~QuorlSide() {
    unload();
    hosted::reset();
  }

  RingInfo* info() { return ring_info; }

  void batch() {
    hosted::CpuScope scope(0, writer.get());
    for (int i = 0; i < kBatch; i++) hosted::fire_sys_exit(&regs, long(kFd));
  }
  // The lazy client: everything published so far is read at once.
  void release() {
    const uint32_t head = __atomic_load_n(&info()->head, __ATOMIC_ACQUIRE);
    __atomic_store_n(&info()->tail, head, __ATOMIC_RELEASE);
  }
};

// Runs a command; its standard output (and error) into *out when given.
int run(const std::vector<std::string>& argv, std::string* out = nullptr) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    close(fds[0]);
    close(fds[1]);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(fds[1]);
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) text.append(buf, size_t(n));
  close(fds[0]);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  if (out) *out = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool have(const char* program) {
  return run({"sh", "-c", std::string("command -v ") + program}) == 0;
}

// The number after "label" in text, or -1.
long long number_after(const std::string& text, const std::string& label) {
  size_t at = text.find(label);
  if (at == std::string::npos) return -1;
  return strtoll(text.c_str() + at + label.size(), nullptr, 10);
}

// A recording session for the peer tracepoint, and the session daemon it
// needs when none was running.
class LttngSession {
 public:
  LttngSession() : name_("quorl-bench-" + std::to_string(getpid())) {}
  ~LttngSession() { finish(); }

  bool start(std::string* why) {
    if (!have("lttng") || !have("lttng-sessiond")) {
      *why = "lttng-tools (lttng, lttng-sessiond) not installed";
      return false;
    }
    if (run({"lttng", "list"}) != 0 && !start_daemon(why)) return false;
    const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    char dir[64];
    snprintf(dir, sizeof dir, "%s/quorl-lttng-XXXXXX", base);
    if (!mkdtemp(dir)) {
      *why = std::string("mkdtemp: ") + strerror(errno);
      return false;
    }
    dir_ = dir;
    std::string out;
    const std::vector<std::vector<std::string>> steps = {
        {"lttng", "create", name_, "--output=" + dir_},
        {"lttng", "enable-channel", "-u", "-s", name_, "--discard", "--subbuf-size=1M",
         "--num-subbuf=16", "peer"},
        {"lttng", "enable-event", "-u", "-s", name_, "-c", "peer", "quorl_peer:openat_exit"},
        {"lttng", "start", name_},
    };
    for (const auto& step : steps) {
      if (run(step, &out) != 0) {
        *why = step[1] + ": " + out.substr(0, out.find('\n'));
        return false;
      }
      created_ = true;
    }
    // The application registers with the daemon on its own threads.
    for (int i = 0; i < 1000 && !lttng_ust_tracepoint_enabled(quorl_peer, openat_exit); i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!lttng_ust_tracepoint_enabled(quorl_peer, openat_exit)) {
      *why = "the tracepoint was not enabled within 10 s (did the application register?)";
      return false;
    }
    return true;
  }

  // Stops the session and counts what it recorded and discarded.
  void stop(long long* recorded, long long* discarded) {
    std::string out;
    run({"lttng", "stop", name_});
    run({"lttng", "list", name_}, &out);
    *discarded = number_after(out, "Discarded events:");
    *recorded = -1;
    if (have("babeltrace2") &&
        run({"babeltrace2", dir_, "-c", "sink.utils.counter", "-p", "step=+0"}, &out) == 0) {
      // "N Event messages" on a line of its own.
      size_t at = out.rfind(" Event messages");
      if (at != std::string::npos) {
        size_t line = out.rfind('\n', at);
        *recorded = strtoll(out.c_str() + (line == std::string::npos ? 0 : line + 1), nullptr, 10);
      }
    }
  }

 private:
  bool start_daemon(std::string* why) {
    pid_t pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      execlp("lttng-sessiond", "lttng-sessiond", "--no-kernel", "--quiet", (char*)nullptr);
      _exit(127);
    }
    if (pid < 0) {
      *why = std::string("fork: ") + strerror(errno);
      return false;
    }
    daemon_ = pid;
    for (int i = 0; i < 200; i++) {
      if (run({"lttng", "list"}) == 0) return true;
      int status;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        daemon_ = 0;
        *why = "lttng-sessiond exited at start";
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    *why = "lttng-sessiond did not answer within 10 s";
    return false;
  }

  void finish() {
    if (created_) run({"lttng", "destroy", name_});
    created_ = false;
    if (!dir_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
      dir_.clear();
    }
    if (daemon_ > 0) {
      kill(daemon_, SIGTERM);
      int status;
      waitpid(daemon_, &status, 0);
      daemon_ = 0;
    }
  }

  std::string name_;
  std::string dir_;
  bool created_ = false;
  pid_t daemon_ = 0;
};

void lttng_batch(const char* path) {
  for (int i = 0; i < kBatch; i++)
    lttng_ust_tracepoint(quorl_peer, openat_exit, kFd, kAtFdcwd, path, kFlags, kMode, kDev, kIno);
}

// The calling thread on the CPU it runs on, until the end of the scope.
class Pinned {
 public:
  Pinned() {
    sched_getaffinity(0, sizeof saved_, &saved_);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    sched_setaffinity(0, sizeof one, &one);
  }
  ~Pinned() { sched_setaffinity(0, sizeof saved_, &saved_); }

 private:
  cpu_set_t saved_;
};

#endif  // QUORL_HAVE_LTTNG_UST

void BM_OpenatExitVsLttngUst(benchmark::State& state) {
#ifndef QUORL_HAVE_LTTNG_UST
  for (auto _ : state) {
  }
  state.SkipWithError("skipped: built without liblttng-ust (Debian's liblttng-ust-dev)");
#else
  LttngSession session;
  std::string why;
  if (!session.start(&why)) {
    for (auto _ : state) {
    }
    state.SkipWithError(("skipped: no LTTng-UST session: " + why).c_str());
    return;
  }
  QuorlSide q;
  if (!q.failure.empty()) {
    for (auto _ : state) {
    }
    state.SkipWithError(("quorl setup: " + q.failure).c_str());
    return;
  }
  Pinned pinned;
  // The path in this process's memory, as an instrumented openat has it.
  static char path[sizeof kPath];
  memcpy(path, kPath, sizeof kPath);

  enum Side { Filler, Values, Lttng };
  std::vector<double> ns[3], ratio_filler, ratio_values;
  auto measure = [&](Side s) {
    if (s == Lttng) return ns_per_event([&] { lttng_batch(path); });
    // The module's filler, or the one that is handed the values.
    std::unique_ptr<testing_support::FillerOverride> o;
    if (s == Values) o = std::make_unique<testing_support::FillerOverride>(307, fill_openat_values);
    double t = ns_per_event([&] { q.batch(); });
    q.release();
    return t;
  };
  uint64_t evt0 = q.info()->n_evt, drops0 = q.info()->n_dr_buf;
  for (auto _ : state) {
    for (Side s : {Filler, Values, Lttng}) measure(s);  // warm-up
    for (int r = 0; r < kRounds; r++) {
      double t[3];
      const Side order[2][3] = {{Filler, Values, Lttng}, {Lttng, Values, Filler}};
      for (Side s : order[r % 2]) t[s] = measure(s);
      for (int s = 0; s < 3; s++) ns[s].push_back(t[s]);
      ratio_filler.push_back(t[Filler] / t[Lttng]);
      ratio_values.push_back(t[Values] / t[Lttng]);
    }
  }
  const long long quorl_events = (kRounds + 1) * 2LL * kBatch;
  const uint64_t published = q.info()->n_evt - evt0, dropped = q.info()->n_dr_buf - drops0;
  long long recorded = 0, discarded = 0;
  session.stop(&recorded, &discarded);
  const long long lttng_events = (kRounds + 1) * 1LL * kBatch;
  if (published != uint64_t(quorl_events) || dropped != 0) {
    state.SkipWithError(("quorl recorded " + std::to_string(published) + " of " +
                         std::to_string(quorl_events) + ", dropped " + std::to_string(dropped))
                            .c_str());
    return;
  }

  const double rf = median(ratio_filler), rv = median(ratio_values);
  state.counters["quorl_filler_ns"] = median(ns[Filler]);
  state.counters["quorl_values_ns"] = median(ns[Values]);
  state.counters["lttng_ust_ns"] = median(ns[Lttng]);
  state.counters["ratio_filler"] = rf;
  state.counters["ratio_values"] = rv;
  printf("openat exit through the whole probe path, per event: medians of %d interleaved rounds "
         "of %d events\n",
         kRounds, kBatch);
  const char* row = "  %-40s %8.1f ns  quorl/LTTng-UST ratio %.2f (target <= 1.0) %s\n";
  printf(row, "quorl, openat filler (descriptor lookup)", median(ns[Filler]), rf,
         rf <= 1.0 ? "met" : "MISSED");
  printf(row, "quorl, the seven values handed over", median(ns[Values]), rv,
         rv <= 1.0 ? "met" : "MISSED");
  printf("  %-40s %8.1f ns  (recorded %lld of %lld, %lld discarded)\n",
         "LTTng-UST, discard mode, lazy consumer", median(ns[Lttng]), recorded, lttng_events,
         discarded);
  fflush(stdout);
#endif
}
BENCHMARK(BM_OpenatExitVsLttngUst)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
