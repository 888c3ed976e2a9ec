// User memory laid out against the probes: an execve whose argument array
// holds millions of pointers to nothing (the exit probe walks it with
// preemption off), and paths whose NUL is the last byte before an
// unmapped page (a copy that reads past the NUL would lose them).
#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "cases.h"
#include "harness.h"
#include "tables/event_table.h"

namespace vm {
namespace {

constexpr uint64_t kRingDim = 1048576;
constexpr unsigned NR_OPENAT = 56;
constexpr unsigned NR_EXECVE = 221;

long gettid_() { return syscall(SYS_gettid); }

uint64_t mono_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

int param_of(uint16_t type, const char* name) {
  const EventInfo& info = g_event_info[type];
  for (uint32_t i = 0; i < info.nparams; i++)
    if (strcmp(info.params[i].name, name) == 0) return int(i);
  return -1;
}

// Pointers into page 0, which nothing maps (it is below the lowest
// address mmap hands out).
constexpr uint64_t kNothing = 0x100;

// Two pages mapped back to back and a third, PROT_NONE, after them: the
// second is unmapped (when a test says) into a hole no later mapping
// larger than a page can take. Returns the first page.
char* pages_with_hole() {
  void* p = mmap(nullptr, 3 * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  mprotect(static_cast<char*>(p) + 2 * kPage, kPage, PROT_NONE);
  return static_cast<char*>(p);
}

// count pages of pointers, each of them value: one page of a memory file
// mapped count times back to back, followed by an unmapped page (the array
// has no NULL). Each mapping is populated: the probe reads without
// faulting pages in. Returns the address, null on failure; *len its length.
char** pointer_pages(uint64_t value, size_t count, size_t* len) {
  int fd = memfd_create("quorl-argv", MFD_CLOEXEC);
  void* page = MAP_FAILED;
  if (fd >= 0 && ftruncate(fd, off_t(kPage)) == 0)
    page = mmap(nullptr, kPage, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (page == MAP_FAILED) {
    if (fd >= 0) close(fd);
    return nullptr;
  }
  for (size_t i = 0; i < kPage / 8; i++) static_cast<uint64_t*>(page)[i] = value;
  munmap(page, kPage);
  *len = (count + 1) * kPage;
  void* base = mmap(nullptr, *len, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  bool ok = base != MAP_FAILED;
  for (size_t i = 0; ok && i < count; i++)
    ok = mmap(static_cast<char*>(base) + i * kPage, kPage, PROT_READ,
              MAP_SHARED | MAP_FIXED | MAP_POPULATE, fd, 0) != MAP_FAILED;
  close(fd);
  if (ok) munmap(static_cast<char*>(base) + count * kPage, kPage);
  if (!ok && base != MAP_FAILED) munmap(base, *len);
  return ok ? static_cast<char**>(base) : nullptr;
}

// The module freshly loaded, with rings of kRingDim bytes.
bool load() {
  if (module_loaded() && !CHECK_EQ(unload_module(), 0, "unload what an earlier case left"))
    return false;
  int e = load_module(fmt("g_buffer_bytes_dim=%llu", (unsigned long long)kRingDim));
  return CHECK_EQ(e, 0, "load: %s", strerror(e));
}

struct Exec {
  int err = 0;        // errno of the failed call
  uint64_t ns = 0;    // its duration, the exit probe's walks included
  bool recorded = false;
  std::string exe;    // the record's exe and the size of its args
  size_t args_size = 0;
};

// execve("/nonexistent", argv, envp) under the capture; its exit record.
Exec failed_execve(Client& c, char** argv, char** envp) {
  Exec x;
  std::vector<Event> ev;
  c.drain(&ev);
  ev.clear();
  const long tid = gettid_();
  const uint64_t t0 = mono_ns();
  long r = syscall(SYS_execve, "/nonexistent", argv, envp);
  x.err = r < 0 ? errno : 0;
  x.ns = mono_ns() - t0;
  c.drain(&ev);
  const int exe = param_of(PPME_EXECVE_X, "exe"), args = param_of(PPME_EXECVE_X, "args");
  for (const Event& e : ev) {
    if (e.type != PPME_EXECVE_X || e.tid != tid || exe < 0 || args < 0) continue;
    if (e.params.size() <= size_t(args) || e.params.size() <= size_t(exe)) continue;
    x.recorded = true;
    x.exe = e.str(size_t(exe));
    x.args_size = e.params[size_t(args)].size();
  }
  return x;
}

}  // namespace

// A failed execve whose argv is four million pointers to an unmapped page
// (and one whose strings are all the empty string on a page's last byte)
// must come back about as fast as one with a normal 64 KiB argv: the exit
// probe's walk is bounded. Before, it took tens of seconds with preemption
// off and the kernel reported an RCU stall, which the log scan catches.
void hostile_execve() {
  if (!load()) return;
  {
    Client c;
    if (!c.open(kRingDim) || !c.select_syscalls({NR_EXECVE}) ||
        !c.select_tracepoints({TP_SYS_EXIT})) {
      CHECK_EQ(unload_module(), 0, "unload");
      return;
    }
    char* envp[] = {const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};

    // Normal: 64 KiB of paths.
    std::vector<std::string> paths;
    for (int i = 0; paths.size() * 44 < 65536; i++)
      paths.push_back("/usr/share/doc/pkg-" + std::to_string(10000 + i) + "/changelog.gz");
    std::vector<char*> normal;
    for (auto& p : paths) normal.push_back(p.data());
    normal.push_back(nullptr);
    Exec n = failed_execve(c, normal.data(), envp);
    CHECK_EQ(n.err, ENOENT, "normal execve");
    CHECK(n.recorded && n.exe == paths[0], "normal execve recorded: exe \"%s\"", n.exe.c_str());

    // Four million pointers to nothing, as argv and as envp.
    size_t len1 = 0;
    char** unmapped = pointer_pages(kNothing, 512, &len1);
    Exec h1;
    if (CHECK(unmapped != nullptr, "pointer pages: %s", strerror(errno))) {
      h1 = failed_execve(c, unmapped, unmapped);
      CHECK_EQ(h1.err, ENOENT, "execve with 4M unmapped pointers");
      CHECK(h1.recorded && h1.exe.empty() && h1.args_size == 0,
            "recorded with no arguments: exe \"%s\", %zu bytes of args", h1.exe.c_str(),
            h1.args_size);
      munmap(unmapped, len1);
    }

    // 131072 pointers to an empty string on a page's last byte, an
    // unmapped page behind it: each string is read, none faults.
    char* area = pages_with_hole();
    Exec h2;
    size_t len2 = 0;
    char** empties = nullptr;
    if (CHECK(area != nullptr, "pages: %s", strerror(errno))) {
      char* last = area + kPage - 1;
      *last = '\0';
      empties = pointer_pages(uint64_t(uintptr_t(last)), 16, &len2);
      munmap(area + kPage, kPage);
    }
    if (CHECK(empties != nullptr, "pointer pages: %s", strerror(errno))) {
      h2 = failed_execve(c, empties, envp);
      CHECK_EQ(h2.err, ENOENT, "execve with empty strings");
      // exe is the first empty string; the rest fill what one parameter holds.
      CHECK(h2.recorded && h2.exe.empty() && h2.args_size == 64999,
            "recorded with the empty strings: exe \"%s\", %zu bytes of args", h2.exe.c_str(),
            h2.args_size);
      munmap(empties, len2);
    }
    if (area != nullptr) munmap(area, 3 * kPage);

    say("    failed execve: normal 64 KiB argv %.2f ms, 4M unmapped pointers (argv and envp) "
        "%.2f ms (%.1fx), empty strings at a page end %.2f ms (%.1fx)\n",
        double(n.ns) / 1e6, double(h1.ns) / 1e6, double(h1.ns) / double(n.ns),
        double(h2.ns) / 1e6, double(h2.ns) / double(n.ns));
    // Well below the kernel's stall report (21 s); the walk used to take 23 s and more.
    CHECK(h1.ns < 5000000000ull && h2.ns < 5000000000ull, "hostile execve took %.1f s, %.1f s",
          double(h1.ns) / 1e9, double(h2.ns) / 1e9);
  }
  CHECK_EQ(unload_module(), 0, "unload");
}

// Paths whose NUL is the last byte before an unmapped page are recorded
// whole, in the enter and the exit record of openat; so is an empty one.
void paths_before_a_hole() {
  if (!load()) return;
  {
    Client c;
    if (!c.open(kRingDim) || !c.select_syscalls({NR_OPENAT}) ||
        !c.select_tracepoints({TP_SYS_ENTER, TP_SYS_EXIT})) {
      CHECK_EQ(unload_module(), 0, "unload");
      return;
    }
    char* area = pages_with_hole();
    const int name_e = param_of(PPME_OPENAT_E, "name"), name_x = param_of(PPME_OPENAT_X, "name");
    if (!CHECK(area != nullptr, "pages: %s", strerror(errno)) ||
        !CHECK(name_e >= 0 && name_x >= 0, "openat records have a name")) {
      CHECK_EQ(unload_module(), 0, "unload");
      return;
    }
    munmap(area + kPage, kPage);
    char* end = area + kPage;
    // The NUL at each of the four places of a 4-byte step, and none at all.
    const char* const names[] = {"/tmp/abc", "/init", "/tmp/abcde", "/tmp/ab", ""};
    for (const char* name : names) {
      if (*name != '\0' && strcmp(name, "/init") != 0) close(open(name, O_CREAT | O_WRONLY, 0600));
      const size_t n = strlen(name) + 1;
      char* at = end - n;
      memcpy(at, name, n);
      std::vector<Event> ev;
      c.drain(&ev);
      ev.clear();
      const long tid = gettid_();
      int fd = int(syscall(SYS_openat, AT_FDCWD, at, O_RDONLY | O_CLOEXEC));
      const int err = errno;
      c.drain(&ev);
      if (*name != '\0')
        CHECK(fd >= 0, "open \"%s\": %s", name, strerror(err));
      else
        CHECK(fd < 0 && err == ENOENT, "open of the empty path fails");
      if (fd >= 0) close(fd);
      int seen = 0;
      for (const Event& x : ev) {
        if (x.tid != tid || (x.type != PPME_OPENAT_E && x.type != PPME_OPENAT_X)) continue;
        const size_t i = size_t(x.type == PPME_OPENAT_E ? name_e : name_x);
        const std::string want(name, n);  // with its NUL
        const std::string got(x.params[i].begin(), x.params[i].end());
        CHECK(got == want, "%s name of \"%s\": \"%s\" (%zu bytes)",
              x.type == PPME_OPENAT_E ? "enter" : "exit", name, x.str(i).c_str(), got.size());
        seen++;
      }
      CHECK_EQ(seen, 2, "enter and exit records of \"%s\"", name);
    }
    munmap(area, 3 * kPage);
  }
  CHECK_EQ(unload_module(), 0, "unload");
}

}  // namespace vm
