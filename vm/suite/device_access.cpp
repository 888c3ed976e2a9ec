// Who may capture and what a mapping may be, on the real kernel: a client
// without CAP_PERFMON and CAP_SYS_ADMIN is refused at open even with node
// access, and its line is rate-limited however often it tries; the rings
// map only shared, never executable, and not into a
// forked child; a traced exec's permission checks leave no PF_SUPERPRIV on
// the traced task. Last, the module unloads and the case waits out the
// kobject releases a debug kernel delays (1 to 4 s each) before it reads
// the log.
#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "cases.h"
#include "harness.h"
#include "tables/event_table.h"
#include "workload.h"

namespace vm {
namespace {

constexpr uint64_t kRingDim = 1048576;
constexpr const char* kLoadParams = "g_buffer_bytes_dim=1048576";
constexpr unsigned long kPfSuperpriv = 0x100;  // PF_SUPERPRIV
constexpr uint32_t kExeWritable = 0x1;          // PPM_EXE_WRITABLE
constexpr const char* kOtherExe = "/tmp/quorl-exe-of-another";
constexpr uid_t kOtherUid = 4321;

// Runs fn in a forked child; its exit code, or 128 + the signal that ended
// it. *child gets its pid.
int in_child(const std::function<int()>& fn, pid_t* child = nullptr) {
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) _exit(fn());
  if (child) *child = pid;
  int st = 0;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// Clears capabilities from the calling thread's effective and permitted sets.
bool drop_caps(std::initializer_list<int> caps) {
  __user_cap_header_struct hdr{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &hdr, data) != 0) return false;
  for (int cap : caps) {
    data[cap / 32].effective &= ~(1u << (cap % 32));
    data[cap / 32].permitted &= ~(1u << (cap % 32));
    data[cap / 32].inheritable &= ~(1u << (cap % 32));
  }
  return syscall(SYS_capset, &hdr, data) == 0;
}

int open_errno() {
  int fd = open("/dev/quorl0", O_RDWR | O_CLOEXEC);
  if (fd < 0) return errno;
  close(fd);
  return 0;
}

std::string refusal(pid_t pid) {
  return fmt("quorl: open refused for pid %d: CAP_PERFMON or CAP_SYS_ADMIN in the initial user "
             "namespace is needed",
             int(pid));
}

void who_may_open() {
  struct Row {
    const char* what;
    std::initializer_list<int> drop;
    int err;
  };
  const Row rows[] = {
      {"root", {}, 0},
      {"without CAP_SYS_ADMIN", {CAP_SYS_ADMIN}, 0},
      {"without CAP_PERFMON", {CAP_PERFMON}, 0},
      // CAP_DAC_OVERRIDE stays: the node's mode lets it through.
      {"without both", {CAP_PERFMON, CAP_SYS_ADMIN}, EPERM},
  };
  for (const Row& r : rows) {
    size_t from = Klog::get().mark();
    pid_t pid = 0;
    int got = in_child([&] { return drop_caps(r.drop) ? open_errno() : 200; }, &pid);
    CHECK_EQ(got, r.err, "open %s", r.what);
    if (r.err == EPERM) CHECK_LOG(from, 3, refusal(pid));
  }
  // A node handed into a container: root there, nobody in the initial
  // namespace.
  size_t from = Klog::get().mark();
  pid_t pid = 0;
  int got = in_child([] {
    if (unshare(CLONE_NEWUSER) != 0) return errno == EINVAL ? 201 : 200;
    if (write_file("/proc/self/uid_map", "0 0 1\n") != 0 ||
        write_file("/proc/self/setgroups", "deny") != 0 ||
        write_file("/proc/self/gid_map", "0 0 1\n") != 0)
      return 202;
    return open_errno();
  }, &pid);
  if (got == 201) {
    pending("a user namespace's root opening a device: this kernel has no user namespaces");
  } else {
    CHECK_EQ(got, EPERM, "open as root of a user namespace");
    CHECK_LOG(from, 3, refusal(pid));
  }
}

// A process the node lets in but the module refuses can try as often as it
// likes: its line is printed 10 times in 5 s, and the next one after that
// says how many were held back (the kernel's printk_ratelimited).
void refusals_are_rate_limited() {
  // A fresh interval: the refusals above used the same call site.
  sleep(6);
  size_t from = Klog::get().mark();
  pid_t pid = 0;
  int got = in_child([] {
    if (!drop_caps({CAP_PERFMON, CAP_SYS_ADMIN})) return 200;
    for (int i = 0; i < 100; i++)
      if (open_errno() != EPERM) return 201;
    return 0;
  }, &pid);
  CHECK_EQ(got, 0, "100 refused opens");
  CHECK_EQ(Klog::get().count(from, refusal(pid)), size_t(10), "refusal lines of 100 opens");
  sleep(6);
  from = Klog::get().mark();
  got = in_child([] { return drop_caps({CAP_PERFMON, CAP_SYS_ADMIN}) ? open_errno() : 200; }, &pid);
  CHECK_EQ(got, EPERM, "a refused open after the interval");
  CHECK_LOG(from, 4, "ppm_open: 90 callbacks suppressed");
  CHECK_LOG(from, 3, refusal(pid));
}

// "VmFlags:" of the smaps entry that starts at addr, in this process.
std::string vm_flags(const void* addr) {
  std::string smaps = read_file("/proc/self/smaps");
  char start[32];
  snprintf(start, sizeof start, "%lx-", (unsigned long)uintptr_t(addr));
  size_t at = 0;
  while (at < smaps.size()) {
    size_t eol = smaps.find('\n', at);
    if (eol == std::string::npos) eol = smaps.size();
    if (smaps.compare(at, strlen(start), start) == 0) {
      size_t f = smaps.find("VmFlags:", eol);
      if (f == std::string::npos) return "";
      size_t end = smaps.find('\n', f);
      return smaps.substr(f + 8, end == std::string::npos ? std::string::npos : end - f - 8) + " ";
    }
    at = eol + 1;
  }
  return "";
}

void mappings() {
  Client c;
  if (!c.open(kRingDim)) return;
  const int fd = c.ring(0).fd;
  struct Row {
    const char* what;
    uint64_t len;
    int prot, flags;
    const char* line;
  };
  const Row rows[] = {
      {"info, executable", kPage, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_SHARED,
       "must not be executable"},
      {"data, executable", 2 * kRingDim, PROT_READ | PROT_EXEC, MAP_SHARED,
       "must not be executable"},
      {"info, private", kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE, "must be shared"},
      {"data, private", 2 * kRingDim, PROT_READ, MAP_PRIVATE, "must be shared"},
  };
  for (const Row& r : rows) {
    size_t from = Klog::get().mark();
    void* p = mmap(nullptr, r.len, r.prot, r.flags, fd, 0);
    int e = p == MAP_FAILED ? errno : 0;
    CHECK_EQ(e, EINVAL, "mmap %s", r.what);
    if (p != MAP_FAILED) munmap(p, r.len);
    bool said = false;
    for (size_t i = from; i < Klog::get().lines().size(); i++)
      said |= Klog::get().lines()[i].text.find(r.line) != std::string::npos;
    CHECK(said, "mmap %s: no line saying it %s", r.what, r.line);
  }
  // The mappings the client made: never executable later either, not
  // copied into a child, not dumped.
  const Ring& ring = c.ring(0);
  for (const void* p : {static_cast<const void*>(ring.info), static_cast<const void*>(ring.data)}) {
    const uint64_t len = p == ring.info ? kPage : 2 * kRingDim;
    CHECK(mprotect(const_cast<void*>(p), len, PROT_READ | PROT_EXEC) != 0 && errno == EACCES,
          "mprotect to execute a ring mapping at %p", p);
    std::string flags = vm_flags(p);
    CHECK(flags.find(" dc ") != std::string::npos, "not copied on fork: VmFlags%s", flags.c_str());
    CHECK(flags.find(" dd ") != std::string::npos, "not dumped: VmFlags%s", flags.c_str());
    CHECK(flags.find(" me ") == std::string::npos, "may not execute: VmFlags%s", flags.c_str());
  }
  const volatile uint32_t* head = &ring.info->head;
  int got = in_child([head] { return int(*head & 0) + 1; });
  CHECK_EQ(got, 128 + SIGSEGV, "a forked child reading the ring info");
  CHECK_EQ(in_child([] { return 1; }), 1, "a forked child otherwise");
}

int param_of(uint16_t type, const char* name) {
  const EventInfo& info = g_event_info[type];
  for (uint32_t i = 0; i < info.nparams; i++)
    if (strcmp(info.params[i].name, name) == 0) return int(i);
  return -1;
}

bool copy_exe(const char* to, uid_t owner) {
  std::string bytes = read_file("/init");
  if (bytes.empty()) return false;
  unlink(to);
  int fd = open(to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
  if (fd < 0) return false;
  bool ok = write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
  close(fd);
  return ok && chown(to, owner, owner) == 0 && chmod(to, 0555) == 0;
}

// The traced task runs a program another user owns, mode 0555: writing it
// takes CAP_DAC_OVERRIDE, owning it CAP_FOWNER. The exec record still says
// whether the task could write it, and the questions asked to find out
// leave the task as it was.
void quiet_exec_checks() {
  if (!CHECK(copy_exe(kOtherExe, kOtherUid), "copy of /init owned by %u", kOtherUid)) return;
  struct Row {
    const char* what;
    std::initializer_list<int> bounding_drop;  // gone from the exec'd program
    bool writable;
  };
  const Row rows[] = {
      {"root", {}, true},
      {"without CAP_DAC_OVERRIDE", {CAP_DAC_OVERRIDE}, true},
      {"without CAP_DAC_OVERRIDE and CAP_FOWNER", {CAP_DAC_OVERRIDE, CAP_FOWNER}, false},
  };
  const int flags_param = param_of(PPME_EXECVE_X, "flags");
  if (!CHECK(flags_param >= 0, "execve record has flags")) return;
  for (const Row& r : rows) {
    Client c;
    if (!c.open(kRingDim) || !c.select_tracepoints({TP_SCHED_PROC_EXEC})) return;
    workload_report_clear();
    int link[2];
    if (!CHECK(pipe(link) == 0, "pipe")) return;
    pid_t parent = fork();
    if (parent == 0) {
      // Root's exec grants the bounding set: take them out of that. The
      // drop itself is a privileged act (PF_SUPERPRIV), which a fork clears.
      for (int cap : r.bounding_drop)
        if (prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0) _exit(120);
      pid_t pid = fork();
      if (pid == 0) {
        const char* argv[] = {kOtherExe, "workload", "stat-flags", nullptr};
        execv(kOtherExe, const_cast<char* const*>(argv));
        _exit(127);
      }
      (void)!write(link[1], &pid, sizeof pid);
      int st = 0;
      while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
      }
      _exit(WIFEXITED(st) ? WEXITSTATUS(st) : 121);
    }
    close(link[1]);
    pid_t pid = -1;
    if (read(link[0], &pid, sizeof pid) != ssize_t(sizeof pid)) pid = -1;
    close(link[0]);
    int st = 0;
    while (waitpid(parent, &st, 0) < 0 && errno == EINTR) {
    }
    CHECK(WIFEXITED(st) && WEXITSTATUS(st) == 0, "%s: workload status %d", r.what, st);
    long flags = workload_report("flags");
    if (CHECK(flags >= 0, "%s: flags reported", r.what))
      CHECK((flags & kPfSuperpriv) == 0, "%s: PF_SUPERPRIV set on the traced task (flags 0x%lx)",
            r.what, (unsigned long)flags);
    std::vector<Event> events;
    if (!CHECK(c.drain(&events), "rings readable")) return;
    int seen = 0;
    for (const Event& e : events)
      if (e.type == PPME_EXECVE_X && e.tid == pid) {
        seen++;
        CHECK_EQ((e.u(size_t(flags_param)) & kExeWritable) != 0, r.writable,
                 "%s: exe writable flag", r.what);
      }
    CHECK_EQ(seen, 1, "%s: exec records of the task", r.what);
  }
  unlink(kOtherExe);
}

}  // namespace

void device_access() {
  int e = load_module(kLoadParams);
  if (!CHECK_EQ(e, 0, "load: %s", strerror(e))) return;
  who_may_open();
  refusals_are_rate_limited();
  mappings();
  quiet_exec_checks();
  size_t from = Klog::get().mark();
  e = unload_module();
  CHECK_EQ(e, 0, "unload: %s", strerror(e));
  // Released kobjects of the devices and their class may be released late.
  sleep(5);
  for (size_t i = from; i < Klog::get().lines().size(); i++) {
    const std::string& t = Klog::get().lines()[i].text;
    if (kernel_report(t) || t.find("ODEBUG") != std::string::npos)
      CHECK(false, "after the unload: %s", t.c_str());
  }
}

}  // namespace vm
