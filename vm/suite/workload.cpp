// Workloads: real processes whose system calls the suite knows in advance.
// Each runs as "/init workload MODE ..." in a child of the suite and writes
// what it did to the report file, one "key value" per line.
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "workload.h"

namespace vm {
namespace {

void report(const char* key, long value) {
  FILE* f = fopen(kWorkloadReport, "a");
  if (!f) return;
  fprintf(f, "%s %ld\n", key, value);
  fclose(f);
}

long raw_getpid() { return syscall(SYS_getpid); }

volatile sig_atomic_t g_got_signal = 0;
void on_signal(int) { g_got_signal = 1; }

uint64_t mono_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

// Opens with known paths and flags, a fork whose child exits with a known
// status, a signal to itself, and finally an exec.
int basic() {
  int fd = openat(AT_FDCWD, kOpenPath, kOpenFlags, kOpenMode);
  report("open_fd", fd);
  if (fd >= 0) {
    (void)!write(fd, "quorl\n", 6);
    close(fd);
  }
  int bad = openat(AT_FDCWD, kMissingPath, O_RDONLY);
  report("missing_errno", bad < 0 ? errno : 0);

  // The last of these calls names the target of the signal below.
  long self = 0;
  for (int i = 0; i < kBasicGetpids; i++) self = raw_getpid();

  pid_t child = fork();
  if (child == 0) {
    for (int i = 0; i < kChildGetpids; i++) raw_getpid();
    _exit(kChildExitCode);
  }
  report("child", child);
  int st = 0;
  waitpid(child, &st, 0);
  report("child_status", WIFEXITED(st) ? WEXITSTATUS(st) : -1);

  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigaction(SIGUSR1, &sa, nullptr);
  kill(pid_t(self), SIGUSR1);
  report("signal", g_got_signal ? SIGUSR1 : 0);

  report("exec", 1);
  const char* argv[] = {"/init", "workload", "exec-target", nullptr};
  execv("/init", const_cast<char* const*>(argv));
  return 126;
}

int exec_target() {
  for (int i = 0; i < kExecGetpids; i++) raw_getpid();
  return 0;
}

int getpids(long n) {
  for (long i = 0; i < n; i++) raw_getpid();
  report("getpid", n);
  return 0;
}

// Calls getuid for the given time; reports how many calls it made.
int getuid_for(long ms) {
  uint64_t end = mono_ms() + uint64_t(ms);
  long n = 0;
  while (mono_ms() < end) {
    for (int i = 0; i < 64; i++) syscall(SYS_getuid);
    n += 64;
  }
  report("getuid", n);
  return 0;
}

// Reports its own task flags (field 9 of /proc/self/stat, after the
// parenthesised command name).
int stat_flags() {
  FILE* f = fopen("/proc/self/stat", "re");
  if (!f) return 1;
  char buf[1024] = {};
  size_t n = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  buf[n] = '\0';
  const char* p = strrchr(buf, ')');
  if (!p) return 1;
  char state;
  long ppid, pgrp, session, tty, tpgid;
  unsigned long flags;
  if (sscanf(p + 1, " %c %ld %ld %ld %ld %ld %lu", &state, &ppid, &pgrp, &session, &tty, &tpgid,
             &flags) != 7)
    return 1;
  report("flags", long(flags));
  return 0;
}

}  // namespace

int workload_main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::string mode = argv[2];
  if (mode == "basic") return basic();
  if (mode == "exec-target") return exec_target();
  if (mode == "getpid" && argc > 3) return getpids(atol(argv[3]));
  if (mode == "getuid-for" && argc > 3) return getuid_for(atol(argv[3]));
  if (mode == "stat-flags") return stat_flags();
  return 2;
}

long workload_report(const char* key) {
  FILE* f = fopen(kWorkloadReport, "r");
  if (!f) return -1;
  char k[64];
  long v, found = -1;
  while (fscanf(f, "%63s %ld", k, &v) == 2)
    if (strcmp(k, key) == 0) found = v;
  fclose(f);
  return found;
}

void workload_report_clear() { unlink(kWorkloadReport); }

}  // namespace vm
