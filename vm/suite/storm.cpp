// The storm: several processes and threads throw random operations at the
// devices for a bounded number of operations, then a normal capture must
// still work and the module must unload clean.
//
// Every worker is a process forked from the suite, with threads that come
// and go; a thread sometimes forks a child that inherits its descriptors
// and mappings and runs a few operations of its own. Every task draws from
// one seed (printed): a run with the same seed makes the same random
// choices in each task, though what they meet depends on the interleaving.
//
// The storm stays harmless to itself and to the machine:
// - A worker maps nothing but its own mappings once it runs: stacks,
//   buffers and tables exist before the first operation and no operation
//   allocates. munmap, mprotect, mremap, madvise and MAP_FIXED only ever
//   target ranges the storm got from mmap or mremap ("its territory"), so
//   a stale range can only be a hole or another storm mapping.
// - An integer argument that happens to be a user address inside memory
//   the worker runs on (program, heap, stacks, tables) gets its top bit
//   set: the command still sees the same 32 low bits, and a copy to it
//   fails instead of corrupting the worker.
// - Anonymous mappings stay small (at most kMaxAnonPages pages, and never
//   grown past that), so populate, lock and touch cannot exhaust memory;
//   huge lengths only reach the device, which refuses them.
// - The thread list command asks for a million entries only rarely.
// - Every wait is bounded; a child or worker past its limit is reported
//   with its kernel stack and killed. Children leave with _exit.
//
// The kernel log overflows many times during the storm, so a thread of the
// suite reads it as it goes and keeps what is not the module's own chatter;
// any report found there fails the case, as does a gap in the sequence.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <thread>

#include "cases.h"
#include "harness.h"
#include "tables/syscall_table.h"

// Newer than some C libraries' headers.
#ifndef MAP_UNINITIALIZED
#define MAP_UNINITIALIZED 0x4000000
#endif
#ifndef MREMAP_DONTUNMAP
#define MREMAP_DONTUNMAP 4
#endif
#ifndef MADV_COLD
#define MADV_COLD 20
#define MADV_PAGEOUT 21
#endif
#ifndef SYS_close_range
#define SYS_close_range 436
#endif

namespace vm {
namespace {

constexpr uint64_t kDim = 262144;  // rings of the storm: the smallest the module takes
constexpr const char* kDimParam = "/sys/module/quorl/parameters/g_buffer_bytes_dim";
// Sizes the suite switches the parameter between while the storm runs.
constexpr uint64_t kDims[] = {262144, 524288, 1048576};
constexpr unsigned kMaxConsumers = 16;  // fewer than the tasks that want one

constexpr unsigned kWorkers = 4;         // processes at a time
constexpr unsigned kThreads = 3;         // threads per process at a time
constexpr unsigned kFds = 24;            // descriptors a process tracks
constexpr unsigned kSlots = 32;          // mappings a process tracks
constexpr unsigned kMaxAnonPages = 8;    // 512 KiB
constexpr unsigned kMaxKids = 2;         // forked children per thread at a time
constexpr uint64_t kStack = 4 * kPage;   // thread stacks
constexpr uint64_t kBuf = 2 * kPage;     // per-thread buffer, then a guard page

// Native system-call numbers.
enum : unsigned {
  NR_DUP = 23, NR_FCNTL = 25, NR_IOCTL = 29, NR_FLOCK = 32, NR_OPENAT = 56, NR_CLOSE = 57,
  NR_LSEEK = 62, NR_READ = 63, NR_WRITE = 64, NR_PPOLL = 73, NR_FSTAT = 80, NR_EXIT = 93,
  NR_EXIT_GROUP = 94, NR_FUTEX = 98, NR_NANOSLEEP = 101, NR_GETPID = 172, NR_GETTID = 178,
  NR_MUNMAP = 215, NR_MREMAP = 216, NR_CLONE = 220, NR_MMAP = 222, NR_MPROTECT = 226,
  NR_MADVISE = 233, NR_WAIT4 = 260,
};

uint64_t mono_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

void sleep_ms(unsigned ms) {
  timespec ts{time_t(ms / 1000), long(ms % 1000) * 1000000L};
  nanosleep(&ts, nullptr);
}

// splitmix64: one word of state, good enough to steer a storm.
struct Rng {
  uint64_t s;
  explicit Rng(uint64_t seed) : s(seed) {}
  uint64_t next() {
    uint64_t z = (s += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  uint64_t below(uint64_t n) { return n ? next() % n : 0; }
  bool one_in(uint64_t n) { return below(n) == 0; }
  template <class T, size_t N>
  T pick(const T (&a)[N]) {
    return a[below(N)];
  }
  void fill(void* p, size_t n) {
    auto* b = static_cast<uint8_t*>(p);
    for (size_t i = 0; i < n; i++) b[i] = uint8_t(next());
  }
};

uint64_t mix(uint64_t a, uint64_t b) { return Rng(a ^ (b * 0xd1b54a32d192ed03ull)).next(); }

// ---- What the storm does --------------------------------------------------------

enum Op : unsigned {
  OP_OPEN, OP_CLOSE, OP_DUP, OP_IOCTL, OP_MMAP_DEV, OP_MMAP_ANON, OP_MUNMAP, OP_MPROTECT,
  OP_MREMAP, OP_MADVISE, OP_TOUCH, OP_CONSUME, OP_PATH, OP_FILE, OP_FORK, OP_COUNT
};
const char* const kOpNames[OP_COUNT] = {
    "open", "close", "dup", "ioctl", "mmap-dev", "mmap-anon", "munmap", "mprotect",
    "mremap", "madvise", "touch", "consume", "path", "file", "fork"};
// Per thousand operations.
const unsigned kWeights[OP_COUNT] = {50, 20, 10, 490, 120, 30, 60, 40,
                                     30, 20, 50, 30, 25, 22, 3};

constexpr unsigned kMaxFailures = 16;

// Shared by the suite and every worker and child (one shared anonymous
// mapping made before the first fork).
struct Shared {
  std::atomic<uint64_t> ops;
  uint64_t target;
  std::atomic<int> stop;
  unsigned ncpus;
  uint64_t kid_limit_ns;
  char version[32];  // what the version command writes
  uint64_t api_version;
  std::atomic<uint64_t> tries[OP_COUNT];
  std::atomic<uint64_t> oks[OP_COUNT];
  std::atomic<uint64_t> ns[OP_COUNT];     // time spent in each kind
  std::atomic<uint64_t> ebadf[OP_COUNT];  // tries that met no open file
  std::atomic<uint64_t> threads;
  std::atomic<uint64_t> faults;  // touches that met a hole or a read-only page
  std::atomic<uint32_t> nfail;
  char fails[kMaxFailures][240];
};

void record_failure(Shared* sh, const char* f, ...) __attribute__((format(printf, 2, 3)));
void record_failure(Shared* sh, const char* f, ...) {
  uint32_t i = sh->nfail.fetch_add(1);
  if (i >= kMaxFailures) return;
  va_list ap;
  va_start(ap, f);
  vsnprintf(sh->fails[i], sizeof sh->fails[i], f, ap);
  va_end(ap);
}

// One line of a task's state in the kernel: state, wait channel, stack.
void describe_task(char* out, size_t n, int pid, int tid) {
  char path[64], stat[256] = "", wchan[64] = "", stack[512] = "";
  auto slurp = [](const char* p, char* b, size_t len) {
    int fd = open(p, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ssize_t r = read(fd, b, len - 1);
    close(fd);
    b[r > 0 ? r : 0] = 0;
    for (char* c = b; *c; c++)
      if (*c == '\n') *c = '|';
  };
  snprintf(path, sizeof path, "/proc/%d/task/%d/stat", pid, tid);
  slurp(path, stat, sizeof stat);
  const char* state = strrchr(stat, ')');
  snprintf(path, sizeof path, "/proc/%d/task/%d/wchan", pid, tid);
  slurp(path, wchan, sizeof wchan);
  snprintf(path, sizeof path, "/proc/%d/task/%d/stack", pid, tid);
  slurp(path, stack, sizeof stack);
  snprintf(out, n, "task %d state%.3s wchan %s stack %s", tid, state ? state + 1 : " ?", wchan,
           stack);
}

// Every task of pid described on the console.
void say_tasks(int pid) {
  char dir[64];
  snprintf(dir, sizeof dir, "/proc/%d/task", pid);
  int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  char buf[4096];
  long n;
  while ((n = syscall(SYS_getdents64, fd, buf, sizeof buf)) > 0) {
    for (long at = 0; at < n;) {
      struct Dirent {
        uint64_t ino;
        int64_t off;
        unsigned short reclen;
        unsigned char type;
        char name[1];
      };
      auto* d = reinterpret_cast<Dirent*>(buf + at);
      at += d->reclen;
      if (d->name[0] < '0' || d->name[0] > '9') continue;
      char line[900];
      describe_task(line, sizeof line, pid, atoi(d->name));
      say("    storm: pid %d %s\n", pid, line);
    }
  }
  close(fd);
}

// ---- A worker process's own state -----------------------------------------------

enum SlotKind : uint64_t { SK_ANON = 1, SK_INFO = 2, SK_DATA = 3, SK_OTHER = 4 };

struct Slot {
  unsigned index;
  uint64_t addr;
  uint64_t kind;
  uint64_t pages;
};

struct ThreadSlot {
  uint8_t* stack;
  uint8_t* buf;  // kBuf bytes, then a PROT_NONE page
  pthread_t thread;
  bool running;
  std::atomic<int> done;
  uint64_t seed;
  uint64_t budget;
};

struct Proc {
  Shared* sh;
  // Descriptors of quorl devices (-1: free). Taken out before closed, so a
  // descriptor listed at a fork is open in the child.
  std::atomic<int> fds[kFds];
  // Mappings: address | kind << 8 | pages, 0 when free. Addresses are page
  // aligned and lengths at most 255 pages, so one word holds a slot whole.
  std::atomic<uint64_t> slots[kSlots];
  uint64_t hole;  // a page-sized range unmapped at the start
  unsigned nguard;
  uint64_t guard_lo[128], guard_hi[128];
  ThreadSlot ts[kThreads];
};

// Memory the worker runs on, from its maps before the first operation.
void read_guards(Proc* p) {
  static char maps[65536];
  int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  size_t len = 0;
  if (fd >= 0) {
    ssize_t r;
    while (len < sizeof maps - 1 && (r = read(fd, maps + len, sizeof maps - 1 - len)) > 0)
      len += size_t(r);
    close(fd);
  }
  maps[len] = 0;
  p->nguard = 0;
  for (char* line = maps; *line && p->nguard < 128;) {
    char* end = strchr(line, '\n');
    if (end) *end = 0;
    char* rest;
    uint64_t lo = strtoull(line, &rest, 16);
    uint64_t hi = *rest == '-' ? strtoull(rest + 1, &rest, 16) : lo;
    // The heap may still grow by brk.
    if (strstr(line, "[heap]")) hi += 64ull << 20;
    // A copy that starts a little below a guarded range would reach into it.
    p->guard_lo[p->nguard] = lo > 65536 ? lo - 65536 : 0;
    p->guard_hi[p->nguard] = hi;
    p->nguard++;
    if (!end) break;
    line = end + 1;
  }
}

uint64_t user_safe(const Proc* p, uint64_t v) {
  if (v >= (1ull << 48)) return v;
  for (unsigned i = 0; i < p->nguard; i++)
    if (v >= p->guard_lo[i] && v < p->guard_hi[i]) return v | (1ull << 63);
  return v;
}

// ---- Tasks: a thread of a worker, or a forked child ----------------------------

thread_local sigjmp_buf* t_jump = nullptr;

void on_fault(int sig, siginfo_t*, void*) {
  if (t_jump) siglongjmp(*t_jump, 1);
  signal(sig, SIG_DFL);
  raise(sig);
}

struct Task {
  Proc* p;
  Shared* sh;
  Rng rng;
  uint8_t* buf;
  bool child;
  pid_t tid;
  pid_t kids[kMaxKids];
  uint64_t kid_start[kMaxKids];
  unsigned nkids;
  Task(Proc* proc, uint64_t seed, uint8_t* b, bool is_child)
      : p(proc), sh(proc->sh), rng(seed), buf(b), child(is_child), tid(gettid()), nkids(0) {}
};

// ---- Descriptors and mappings -------------------------------------------------

void add_fd(Task& t, int fd) {
  unsigned start = unsigned(t.rng.below(kFds));
  for (unsigned i = 0; i < kFds; i++) {
    int expect = -1;
    if (t.p->fds[(start + i) % kFds].compare_exchange_strong(expect, fd)) return;
  }
  close(fd);
}

// A listed descriptor (maybe already closed by another thread), or a bad one.
int pick_fd(Task& t) {
  uint64_t r = t.rng.below(100);
  if (r < 90) {
    unsigned start = unsigned(t.rng.below(kFds));
    for (unsigned i = 0; i < kFds; i++) {
      int fd = t.p->fds[(start + i) % kFds].load(std::memory_order_relaxed);
      if (fd >= 0) return fd;
    }
    return -1;
  }
  if (r < 94) return -1;
  if (r < 98) return 3 + int(t.rng.below(40));  // nothing but the storm's own lies there
  return 100000;
}

int take_fd(Task& t) {
  unsigned start = unsigned(t.rng.below(kFds));
  for (unsigned i = 0; i < kFds; i++) {
    int fd = t.p->fds[(start + i) % kFds].exchange(-1);
    if (fd >= 0) return fd;
  }
  return -1;
}

uint64_t pack(uint64_t addr, uint64_t kind, uint64_t pages) {
  return addr | kind << 8 | std::min<uint64_t>(pages, 255);
}

bool unpack(unsigned i, uint64_t e, Slot* s) {
  if (e == 0) return false;
  *s = {i, e & ~0xffffull, (e >> 8) & 0xff, e & 0xff};
  return s->pages != 0;
}

bool pick_slot(Task& t, Slot* s, uint64_t kind = 0) {
  unsigned start = unsigned(t.rng.below(kSlots));
  unsigned tries = kind ? kSlots : 4;
  for (unsigned i = 0; i < tries; i++) {
    unsigned j = (start + i) % kSlots;
    if (unpack(j, t.p->slots[j].load(std::memory_order_relaxed), s) && (!kind || s->kind == kind))
      return true;
  }
  return false;
}

// Lists a new mapping; when the table is full, a listed one is unmapped to
// make room (its range is the storm's, whatever lies there now).
void add_slot(Task& t, uint64_t addr, uint64_t len, uint64_t kind) {
  uint64_t pages = (len + kPage - 1) / kPage;
  if (pages == 0 || pages > 255) {
    munmap(reinterpret_cast<void*>(addr), len);
    return;
  }
  uint64_t e = pack(addr, kind, pages);
  unsigned start = unsigned(t.rng.below(kSlots));
  for (unsigned i = 0; i < kSlots; i++) {
    uint64_t expect = 0;
    if (t.p->slots[(start + i) % kSlots].compare_exchange_strong(expect, e)) return;
  }
  Slot old;
  if (unpack(start, t.p->slots[start].exchange(e), &old))
    munmap(reinterpret_cast<void*>(old.addr), old.pages * kPage);
}

// A range inside a slot, now and then misaligned or empty.
void sub_range(Task& t, const Slot& s, uint64_t max_pages, uint64_t* addr, uint64_t* len) {
  uint64_t off = t.rng.below(s.pages);
  uint64_t n = 1 + t.rng.below(std::min(s.pages - off, max_pages));
  *addr = s.addr + off * kPage;
  *len = n * kPage;
  uint64_t r = t.rng.below(32);
  if (r == 0) *addr += 1 + t.rng.below(kPage - 1);
  else if (r == 1) *len = 0;
  else if (r == 2) *len -= t.rng.below(kPage);  // rounds up to the same pages
}

// ---- Arguments -------------------------------------------------------------------

enum ArgKind : unsigned {
  A_SMALL, A_INTERESTING, A_SYSCALL, A_U32, A_U64, A_NULL, A_KERNEL, A_NONCANONICAL,
  A_TAGGED, A_UNMAPPED, A_BUF, A_PROCLIST, A_PAGE_END, A_SLOT, A_KINDS
};

uint64_t interesting(Task& t) {
  const uint64_t values[] = {0, 1, 2, 3, 4, 8, 9, 16, 64, 128, 129, 255, 256, 511, 512,
                             4095, 65000, 65001, 65535, 65536, 8126, 999999, 0x7fffffff,
                             0x80000000, 0xffffffff, 0x1f900050, 0x00501f90};
  uint64_t r = t.rng.below(4);
  if (r == 0) return uint64_t(t.tid);
  if (r == 1) return uint64_t(getpid());
  return t.rng.pick(values);
}

// Mostly the calls the storm itself makes, so that captured calls carry
// its arguments into the fillers.
uint64_t syscall_nr(Task& t) {
  const unsigned own[] = {NR_DUP,    NR_FCNTL,     NR_IOCTL,  NR_FLOCK,   NR_OPENAT,
                          NR_CLOSE,  NR_LSEEK,     NR_READ,   NR_WRITE,   NR_PPOLL,
                          NR_FSTAT,  NR_EXIT,      NR_EXIT_GROUP, NR_FUTEX, NR_NANOSLEEP,
                          NR_GETPID, NR_GETTID,    NR_MUNMAP, NR_MREMAP,  NR_CLONE,
                          NR_MMAP,   NR_MPROTECT,  NR_MADVISE, NR_WAIT4};
  return t.rng.one_in(2) ? t.rng.pick(own) : t.rng.below(600);
}

uint64_t make_arg(Task& t, ArgKind kind) {
  uint8_t* guard = t.buf + kBuf;
  switch (kind) {
    case A_SMALL:
      return t.rng.below(1024);
    case A_INTERESTING:
      return user_safe(t.p, interesting(t));
    case A_SYSCALL:
      return t.rng.one_in(4) ? t.rng.below(TP_MAX + 2) : syscall_nr(t);
    case A_U32:
      return user_safe(t.p, uint32_t(t.rng.next()));
    case A_U64: {
      uint64_t v = t.rng.next();
      if ((v >> 48) == 0) v |= (1 + t.rng.below(0xffff)) << 48;
      return v;
    }
    case A_NULL:
      return 0;
    case A_KERNEL: {
      const uint64_t fixed[] = {0xffff800008000000ull, 0xffff000000000000ull, ~0ull,
                                0xfffffffffffff000ull, 0xffffffffffff0000ull - 8};
      return t.rng.one_in(2) ? t.rng.pick(fixed)
                             : 0xffff000000000000ull | (t.rng.next() & 0x0000fffffffffff8ull);
    }
    case A_NONCANONICAL:
      return (1ull << 48) | (t.rng.next() & 0x00ffffffffffffffull);
    case A_TAGGED:
      return uint64_t(uintptr_t(t.buf + t.rng.below(kPage))) | (1 + t.rng.below(255)) << 56;
    case A_UNMAPPED:
      return t.rng.one_in(2) ? t.p->hole + t.rng.below(kPage)
                             : user_safe(t.p, (1ull << 48) - 1 - t.rng.below(64));
    case A_BUF: {
      uint64_t off = t.rng.below(kBuf - 64);
      t.rng.fill(t.buf + off, 64);
      return uint64_t(uintptr_t(t.buf + off));
    }
    case A_PROCLIST: {
      // A header that asks for a plausible number of entries; a million
      // (the most the module takes) only now and then.
      uint64_t* h = reinterpret_cast<uint64_t*>(t.buf + 8 * t.rng.below(kPage / 8));
      const uint64_t sizes[] = {0, 1, 2, 3, 8, 64, 1000, 1000001, ~0ull};
      h[0] = t.rng.next();
      h[1] = t.rng.one_in(64) ? 1000000 : t.rng.pick(sizes);
      return uint64_t(uintptr_t(h));
    }
    case A_PAGE_END: {
      uint64_t k = 1 + t.rng.below(32);
      t.rng.fill(guard - k, k);
      return uint64_t(uintptr_t(guard - k));
    }
    case A_SLOT: {
      Slot s;
      if (!pick_slot(t, &s)) return uint64_t(uintptr_t(t.buf));
      return s.addr + t.rng.below(std::min<uint64_t>(s.pages, kMaxAnonPages) * kPage);
    }
    default:
      return 0;
  }
}

ArgKind pointer_kind(Task& t) {
  const ArgKind k[] = {A_NULL, A_KERNEL, A_NONCANONICAL, A_TAGGED, A_UNMAPPED, A_BUF, A_BUF,
                       A_BUF,  A_PROCLIST, A_PAGE_END, A_PAGE_END, A_SLOT, A_SLOT, A_U32};
  return t.rng.pick(k);
}

ArgKind integer_kind(Task& t) {
  const ArgKind k[] = {A_SMALL, A_INTERESTING, A_INTERESTING, A_SYSCALL, A_SYSCALL,
                       A_SYSCALL, A_U32, A_U64, A_NULL};
  return t.rng.pick(k);
}

// ---- Control commands ---------------------------------------------------------

const unsigned long kCommands[] = {
#define STORM_COMMAND(name, nr) PPM_IOCTL_##name,
    PPM_IOCTLS(STORM_COMMAND)
#undef STORM_COMMAND
};
// Commands the system answers for every file before the driver sees them;
// none changes anything outside the file.
const unsigned long kGeneric[] = {FIOCLEX, FIONCLEX, FIONBIO, FIOASYNC, FIONREAD,
                                  0x5460 /* FIOQSIZE */, 2 /* FIGETBSZ */, TCGETS,
                                  0x80086601 /* FS_IOC_GETFLAGS */,
                                  0x801c581f /* FS_IOC_FSGETXATTR */};

bool writes_user(unsigned long cmd) {
  return cmd == PPM_IOCTL_GET_PROCLIST || cmd == PPM_IOCTL_GET_TRACEPOINT_HITS ||
         cmd == PPM_IOCTL_GET_VERSION_STRING || cmd == PPM_IOCTL_GET_API_VERSION ||
         cmd == PPM_IOCTL_GET_SCHEMA_VERSION;
}

unsigned long pick_command(Task& t) {
  uint64_t r = t.rng.below(100);
  if (r < 45) return t.rng.pick(kCommands);
  if (r < 70) return PPM_IOCTL_CODE(t.rng.below(0x30));
  if (r < 80) {
    const unsigned long sizes[] = {4, 8, 16, 24, 0x3fff};
    return t.rng.pick(kCommands) | (1 + t.rng.below(3)) << 30 | t.rng.pick(sizes) << 16;
  }
  if (r < 90) {
    unsigned long cmd = uint32_t(t.rng.next());
    // Freezing, flags and attributes of the file system that holds the
    // nodes are the system's own business: not these.
    const unsigned long no[] = {0xc0045877, 0xc0045878, 0x40086602, 0x401c5820};
    for (unsigned long n : no)
      if (cmd == n) return PPM_IOCTL_CODE(0);
    return cmd;
  }
  return t.rng.pick(kGeneric);
}

void op_ioctl(Task& t) {
  int fd = pick_fd(t);
  unsigned long cmd = pick_command(t);
  bool ptr = writes_user(cmd & 0xffff) ? !t.rng.one_in(4) : t.rng.one_in(4);
  ArgKind kind = ptr ? pointer_kind(t) : integer_kind(t);
  uint64_t arg = make_arg(t, kind);
  long r = ioctl(fd, cmd, arg);
  int err = r < 0 ? errno : 0;
  if (r >= 0) t.sh->oks[OP_IOCTL]++;
  // Whatever else happened to the file, a listed descriptor is a device
  // whose consumer lives as long as the file is open.
  if (cmd == PPM_IOCTL_GET_CALLER_TID && !(r == t.tid || (r < 0 && err == EBADF)))
    record_failure(t.sh, "caller tid on fd %d gave %ld (errno %d), want %d or EBADF", fd, r,
                   err, t.tid);
  if (kind == A_BUF && r == 0 && cmd == PPM_IOCTL_GET_VERSION_STRING &&
      memcmp(reinterpret_cast<void*>(arg), t.sh->version, strlen(t.sh->version) + 1) != 0)
    record_failure(t.sh, "version command wrote '%.14s'", reinterpret_cast<char*>(arg));
  if (kind == A_BUF && cmd == PPM_IOCTL_GET_VERSION_STRING && r < 0 && err != EBADF)
    record_failure(t.sh, "version command into a good buffer failed: errno %d", err);
  if (kind == A_BUF && r == 0 && cmd == PPM_IOCTL_GET_API_VERSION) {
    uint64_t v;
    memcpy(&v, reinterpret_cast<void*>(arg), sizeof v);
    if (v != t.sh->api_version) record_failure(t.sh, "api version %#llx", (unsigned long long)v);
  }
}

// ---- Mapping ------------------------------------------------------------------

int pick_prot(Task& t) {
  const int base[] = {PROT_READ, PROT_READ, PROT_READ | PROT_WRITE, PROT_WRITE, PROT_NONE,
                      PROT_READ | PROT_EXEC, PROT_READ | PROT_WRITE | PROT_EXEC, PROT_EXEC};
  int prot = t.rng.pick(base);
  if (t.rng.one_in(16)) {
    const int odd[] = {0x8 /* PROT_SEM */, 0x10 /* PROT_BTI */, 0x20 /* PROT_MTE */,
                       PROT_GROWSDOWN, PROT_GROWSUP, 0x40, 0x10000};
    prot |= t.rng.pick(odd);
  }
  return prot;
}

int pick_flags(Task& t, bool anon) {
  const int types[] = {MAP_SHARED, MAP_SHARED, MAP_SHARED, MAP_PRIVATE, MAP_PRIVATE,
                       MAP_SHARED_VALIDATE, 0, MAP_SHARED | MAP_PRIVATE};
  int flags = t.rng.pick(types);
  const int extra[] = {MAP_POPULATE, MAP_NORESERVE, MAP_LOCKED, MAP_NONBLOCK, MAP_GROWSDOWN,
                       MAP_HUGETLB, MAP_SYNC, MAP_STACK, MAP_UNINITIALIZED, MAP_DENYWRITE,
                       MAP_EXECUTABLE, 0x40};
  for (uint64_t n = t.rng.below(3); n > 0; n--) flags |= t.rng.pick(extra);
  if (anon) flags |= MAP_ANONYMOUS;
  return flags;
}

uint64_t kind_of(uint64_t len) {
  if (len <= kPage) return SK_INFO;
  for (uint64_t d : kDims)
    if ((len + kPage - 1) / kPage * kPage == 2 * d) return SK_DATA;
  return SK_OTHER;
}

void op_mmap_dev(Task& t) {
  int fd = pick_fd(t);
  uint64_t len;
  uint64_t r = t.rng.below(100);
  if (r < 35) len = kPage;
  else if (r < 65) len = 2 * t.rng.pick(kDims);
  else if (r < 70) len = 1 + t.rng.below(kPage);
  else if (r < 80) len = (1 + t.rng.below(40)) * kPage;
  else if (r < 85) len = 2 * t.rng.pick(kDims) + (t.rng.one_in(2) ? kPage : -kPage);
  else {
    const uint64_t odd[] = {0, 1ull << 32, 1ull << 40, 1ull << 47, ~0ull, ~0ull - kPage,
                            2 * kDim + 1, 4 * kDim};
    len = t.rng.pick(odd);
  }
  int prot = pick_prot(t);
  int flags = pick_flags(t, false);
  // Now and then an anonymous mapping through the same call: small only.
  if (t.rng.one_in(50)) {
    flags |= MAP_ANONYMOUS;
    len = std::min<uint64_t>(len, kMaxAnonPages * kPage);
  }
  off_t off = 0;
  if (t.rng.one_in(6)) {
    const uint64_t offs[] = {kPage, 2 * kPage, 2 * kDim, 1, 4096, uint64_t(-int64_t(kPage)),
                             1ull << 44, kPage * (1 + t.rng.below(64))};
    off = off_t(t.rng.pick(offs));
  }
  void* hint = nullptr;
  Slot s{};
  bool fixed = false;
  uint64_t hr = t.rng.below(100);
  if (hr < 8 && pick_slot(t, &s)) {
    // Onto a listed range only, and never past its end.
    if (len == 0 || len > s.pages * kPage) len = s.pages * kPage;
    hint = reinterpret_cast<void*>(s.addr);
    flags |= t.rng.one_in(3) ? MAP_FIXED_NOREPLACE : MAP_FIXED;
    fixed = true;
  } else if (hr < 12) {
    hint = reinterpret_cast<void*>(t.p->hole);  // a hint, not a demand
  }
  void* m = mmap(hint, len, prot, flags, fd, off);
  if (m == MAP_FAILED) return;
  t.sh->oks[OP_MMAP_DEV]++;
  uint64_t addr = uint64_t(uintptr_t(m));
  if (!(flags & MAP_ANONYMOUS)) {
    // The device maps its info page (at most a page) and its data area
    // (exactly two copies), at offset 0; the data area never writable.
    uint64_t kind = kind_of(len);
    if (off != 0 || kind == SK_OTHER)
      record_failure(t.sh, "device mapping of %llu bytes at offset %lld accepted",
                     (unsigned long long)len, (long long)off);
    else if (kind == SK_DATA && (prot & PROT_WRITE))
      record_failure(t.sh, "writable data area mapping accepted (prot %#x flags %#x)", prot,
                     flags);
  }
  if (fixed) {
    // The listed range stays the same; what lies at its start changed.
    uint64_t e = pack(s.addr, s.kind, s.pages);
    t.p->slots[s.index].compare_exchange_strong(
        e, pack(s.addr, flags & MAP_ANONYMOUS ? SK_ANON : kind_of(len), s.pages));
    return;
  }
  add_slot(t, addr, len, flags & MAP_ANONYMOUS ? SK_ANON : kind_of(len));
}

void op_mmap_anon(Task& t) {
  uint64_t len = (1 + t.rng.below(kMaxAnonPages)) * kPage;
  if (t.rng.one_in(8)) len -= t.rng.below(kPage);
  int flags = pick_flags(t, true) & ~MAP_HUGETLB;
  void* hint = nullptr;
  Slot s;
  if (t.rng.one_in(10) && pick_slot(t, &s)) {
    len = std::min<uint64_t>(len, s.pages * kPage);
    hint = reinterpret_cast<void*>(s.addr);
    flags |= t.rng.one_in(2) ? MAP_FIXED_NOREPLACE : MAP_FIXED;
    void* m = mmap(hint, len, pick_prot(t), flags, -1, 0);
    if (m != MAP_FAILED) t.sh->oks[OP_MMAP_ANON]++;
    return;
  }
  void* m = mmap(hint, len, pick_prot(t), flags, -1, 0);
  if (m == MAP_FAILED) return;
  t.sh->oks[OP_MMAP_ANON]++;
  add_slot(t, uint64_t(uintptr_t(m)), len, SK_ANON);
}

void op_munmap(Task& t) {
  Slot s;
  if (!pick_slot(t, &s)) return;
  uint64_t addr, len;
  bool whole = t.rng.one_in(2);
  if (whole) {
    addr = s.addr;
    len = s.pages * kPage;
  } else {
    sub_range(t, s, s.pages, &addr, &len);
  }
  if (munmap(reinterpret_cast<void*>(addr), len) == 0) t.sh->oks[OP_MUNMAP]++;
  if (whole) {
    uint64_t e = pack(s.addr, s.kind, s.pages);
    t.p->slots[s.index].compare_exchange_strong(e, 0);
  }
}

void op_mprotect(Task& t) {
  Slot s;
  if (!pick_slot(t, &s)) return;
  uint64_t addr, len;
  sub_range(t, s, s.pages, &addr, &len);
  if (mprotect(reinterpret_cast<void*>(addr), len, pick_prot(t)) == 0) t.sh->oks[OP_MPROTECT]++;
}

void op_mremap(Task& t) {
  Slot s;
  if (!pick_slot(t, &s)) return;
  uint64_t old_addr, old_len;
  sub_range(t, s, s.pages, &old_addr, &old_len);
  if (t.rng.one_in(16)) old_len = 0;  // a second mapping of shared pages
  uint64_t new_len;
  uint64_t r = t.rng.below(8);
  if (r < 4) new_len = (1 + t.rng.below(kMaxAnonPages)) * kPage;
  else if (r < 6) new_len = old_len;
  else if (r < 7) new_len = old_len / 2;
  else new_len = 0;
  new_len = std::min<uint64_t>(new_len, kMaxAnonPages * kPage);
  int flags = 0;
  void* target = nullptr;
  r = t.rng.below(10);
  Slot dst;
  if (r < 5) flags = MREMAP_MAYMOVE;
  else if (r < 7) flags = MREMAP_MAYMOVE | MREMAP_DONTUNMAP;
  else if (r < 9 && pick_slot(t, &dst)) {
    // Onto another listed range, never past its end.
    new_len = std::min<uint64_t>(new_len, dst.pages * kPage);
    flags = MREMAP_MAYMOVE | MREMAP_FIXED | (t.rng.one_in(3) ? MREMAP_DONTUNMAP : 0);
    target = reinterpret_cast<void*>(dst.addr);
  }
  void* m = mremap(reinterpret_cast<void*>(old_addr), old_len, new_len, flags, target);
  if (m == MAP_FAILED) return;
  t.sh->oks[OP_MREMAP]++;
  uint64_t addr = uint64_t(uintptr_t(m));
  if (flags & MREMAP_FIXED) return;  // inside a listed range
  if (addr == old_addr) {
    // Grown in place over free space, which is now the storm's too.
    uint64_t end = addr + new_len;
    if (end > s.addr + s.pages * kPage) {
      uint64_t e = pack(s.addr, s.kind, s.pages);
      t.p->slots[s.index].compare_exchange_strong(
          e, pack(s.addr, s.kind, (end - s.addr + kPage - 1) / kPage));
    }
    return;
  }
  add_slot(t, addr, new_len, s.kind);
}

void op_madvise(Task& t) {
  Slot s;
  if (!pick_slot(t, &s)) return;
  uint64_t addr, len;
  sub_range(t, s, kMaxAnonPages, &addr, &len);
  const int advice[] = {MADV_NORMAL,   MADV_RANDOM,    MADV_SEQUENTIAL, MADV_WILLNEED,
                        MADV_DONTNEED, MADV_FREE,      MADV_REMOVE,     MADV_DONTFORK,
                        MADV_DOFORK,   MADV_WIPEONFORK, MADV_KEEPONFORK, MADV_COLD,
                        MADV_PAGEOUT,  22 /* MADV_POPULATE_READ */, 23 /* ..._WRITE */,
                        MADV_DONTDUMP, MADV_DODUMP,    12345};
  if (madvise(reinterpret_cast<void*>(addr), len, t.rng.pick(advice)) == 0)
    t.sh->oks[OP_MADVISE]++;
}

enum TouchMode { T_READ, T_WRITE, T_CONSUME };

// One access from user space; false when it faulted. Nothing the access
// depends on lives across the jump back.
__attribute__((noinline)) bool touch_word(volatile uint32_t* w, TouchMode mode, uint32_t value) {
  sigjmp_buf jb;
  if (sigsetjmp(jb, 0) != 0) {
    t_jump = nullptr;
    return false;
  }
  t_jump = &jb;
  if (mode == T_READ) {
    (void)*w;
  } else if (mode == T_WRITE) {
    *w = value;
  } else {
    // A reader that read everything: tail catches up with head.
    RingInfo* info = reinterpret_cast<RingInfo*>(const_cast<uint32_t*>(w));
    __atomic_store_n(&info->tail, __atomic_load_n(&info->head, __ATOMIC_ACQUIRE),
                     __ATOMIC_RELEASE);
  }
  t_jump = nullptr;
  return true;
}

// Reads or writes a listed range from user space; a hole, a read-only
// page or a range that lost its pages only raises a signal, caught there.
// consume: a reader that read everything, on an info page.
void op_touch(Task& t, bool consume) {
  Slot s;
  if (!(consume ? pick_slot(t, &s, SK_INFO) : pick_slot(t, &s))) return;
  uint64_t r = t.rng.next();
  uint64_t off = t.rng.below(std::min<uint64_t>(s.pages, kMaxAnonPages) * kPage) & ~3ull;
  // On an info page, mostly the positions: head at 0, tail at 4, set to
  // what a misbehaving reader might write: past the ring or just inside.
  const bool position = s.kind == SK_INFO && (r & 2);
  if (consume) off = 0;
  else if (position) off = r & 4;
  const uint32_t positions[] = {0, 1, uint32_t(kDim - 1), uint32_t(kDim), uint32_t(kDim + 1),
                                ~0u, uint32_t(r >> 32)};
  TouchMode mode = consume ? T_CONSUME : (r & 1) ? T_READ : T_WRITE;
  uint32_t value = position ? positions[(r >> 8) % 7] : uint32_t(r >> 32);
  if (touch_word(reinterpret_cast<volatile uint32_t*>(s.addr + off), mode, value))
    t.sh->oks[consume ? OP_CONSUME : OP_TOUCH]++;
  else
    t.sh->faults++;
}

// ---- Paths and plain file calls -------------------------------------------------

void op_path(Task& t) {
  uint8_t* guard = t.buf + kBuf;
  const char* names[] = {"/init", "/dev/quorl0", "/dev/null", "/", "/tmp/abc", "/tmp/abcde", ""};
  uint64_t arg;
  uint64_t r = t.rng.below(10);
  if (r < 4) {
    // A real name whose terminator is the last byte before the guard page,
    // or whose bytes run into the guard page unterminated.
    const char* n = t.rng.pick(names);
    size_t len = strlen(n) + 1;
    uint64_t cut = t.rng.one_in(3) ? 1 + t.rng.below(len) : 0;
    memcpy(guard - len + cut, n, len - cut);
    arg = uint64_t(uintptr_t(guard - len + cut));
  } else {
    arg = make_arg(t, pointer_kind(t));
  }
  // O_PATH: nothing behind the name is opened for real, nothing blocks.
  int fd = int(syscall(SYS_openat, AT_FDCWD, arg, O_PATH | O_CLOEXEC | O_NOFOLLOW));
  if (fd >= 0) {
    t.sh->oks[OP_PATH]++;
    close(fd);
  }
}

void op_file(Task& t) {
  int fd = pick_fd(t);
  uint64_t buf = make_arg(t, pointer_kind(t));
  size_t n = size_t(t.rng.below(2 * kPage));
  long r = -1;
  switch (t.rng.below(10)) {
    case 0: r = syscall(SYS_read, fd, buf, n); break;
    case 1: r = syscall(SYS_write, fd, buf, n); break;
    case 2: r = lseek(fd, off_t(t.rng.below(1 << 20)), int(t.rng.below(5))); break;
    case 3: {
      pollfd pf{fd, short(POLLIN | POLLOUT | POLLPRI), 0};
      r = poll(&pf, 1, 0);
      break;
    }
    case 4: {
      struct stat st;
      r = fstat(fd, &st);
      break;
    }
    case 5: r = fcntl(fd, F_GETFL); break;
    case 6: {
      const int fl[] = {O_NONBLOCK, O_APPEND, O_ASYNC, O_DIRECT, O_NOATIME, 0};
      r = fcntl(fd, F_SETFL, t.rng.pick(fl) | t.rng.pick(fl));
      break;
    }
    case 7: {
      struct flock lk{};
      lk.l_type = short(t.rng.one_in(2) ? F_RDLCK : F_WRLCK);
      lk.l_len = off_t(t.rng.below(100));
      r = fcntl(fd, F_SETLK, &lk);  // never the waiting form
      break;
    }
    case 8: r = flock(fd, t.rng.one_in(2) ? LOCK_EX | LOCK_NB : LOCK_UN); break;
    case 9: r = fsync(fd); break;
  }
  if (r >= 0) t.sh->oks[OP_FILE]++;
}

// ---- Children ------------------------------------------------------------------

void run_ops(Task& t, uint64_t budget);

// Waits for the children that are done; kills and reports one past its
// limit. With wait_all, until none is left.
void reap_kids(Task& t, bool wait_all) {
  for (;;) {
    for (unsigned i = 0; i < t.nkids;) {
      int st = 0;
      pid_t r = waitpid(t.kids[i], &st, WNOHANG);
      bool gone = r == t.kids[i] || (r < 0 && errno == ECHILD);
      if (!gone && mono_ns() - t.kid_start[i] > t.sh->kid_limit_ns) {
        char line[600];
        describe_task(line, sizeof line, t.kids[i], t.kids[i]);
        record_failure(t.sh, "forked child %d still running after %llu s: %s", t.kids[i],
                       (unsigned long long)(t.sh->kid_limit_ns / 1000000000ull), line);
        kill(t.kids[i], SIGKILL);
        for (int w = 0; w < 500 && waitpid(t.kids[i], &st, WNOHANG) == 0; w++) sleep_ms(10);
        gone = true;
        st = 0;
      }
      if (!gone) {
        i++;
        continue;
      }
      if (r == t.kids[i] && !(WIFEXITED(st) && WEXITSTATUS(st) == 0))
        record_failure(t.sh, "forked child %d ended with status %#x", t.kids[i], st);
      t.kids[i] = t.kids[--t.nkids];
      t.kid_start[i] = t.kid_start[t.nkids];
    }
    if (!wait_all || t.nkids == 0) return;
    sleep_ms(5);
  }
}

void op_fork(Task& t) {
  if (t.child || t.nkids >= kMaxKids) return;
  uint64_t seed = t.rng.next();
  uint64_t budget = 10 + t.rng.below(90);
  pid_t pid = fork();
  if (pid == 0) {
    // One thread of the worker's, with its descriptors and mappings; the
    // tables are this process's own copy from now on.
    Task kid(t.p, seed, t.buf, true);
    run_ops(kid, budget);
    _exit(0);
  }
  if (pid < 0) return;
  t.sh->oks[OP_FORK]++;
  t.kids[t.nkids] = pid;
  t.kid_start[t.nkids] = mono_ns();
  t.nkids++;
}

// ---- The loop ----------------------------------------------------------------

void op_open(Task& t) {
  char path[32];
  // Now and then one past the last node, which does not exist.
  snprintf(path, sizeof path, "/dev/quorl%u", unsigned(t.rng.below(t.sh->ncpus + 1)));
  const int flags[] = {O_RDWR, O_RDWR, O_RDONLY, O_WRONLY, O_RDWR | O_NONBLOCK,
                       O_RDWR | O_CLOEXEC, O_RDONLY | O_CLOEXEC};
  int fd = open(path, t.rng.pick(flags));
  if (fd < 0) return;
  t.sh->oks[OP_OPEN]++;
  add_fd(t, fd);
}

void op_close(Task& t) {
  int fd = take_fd(t);
  if (fd >= 0 && close(fd) == 0) t.sh->oks[OP_CLOSE]++;
}

void op_dup(Task& t) {
  int fd = pick_fd(t);
  int d = t.rng.one_in(2) ? dup(fd) : fcntl(fd, F_DUPFD_CLOEXEC, 3 + int(t.rng.below(40)));
  if (d < 0) return;
  t.sh->oks[OP_DUP]++;
  add_fd(t, d);
}

Op pick_op(Task& t) {
  uint64_t r = t.rng.below(1000);
  for (unsigned i = 0; i < OP_COUNT; i++) {
    if (r < kWeights[i]) return Op(i);
    r -= kWeights[i];
  }
  return OP_IOCTL;
}

void run_ops(Task& t, uint64_t budget) {
  for (uint64_t i = 0; i < budget; i++) {
    if (t.sh->stop.load(std::memory_order_relaxed) ||
        t.sh->ops.load(std::memory_order_relaxed) >= t.sh->target)
      break;
    Op op = pick_op(t);
    if (op == OP_FORK && (t.child || t.nkids >= kMaxKids)) op = OP_IOCTL;
    t.sh->tries[op]++;
    const uint64_t t0 = mono_ns();
    errno = 0;
    switch (op) {
      case OP_OPEN: op_open(t); break;
      case OP_CLOSE: op_close(t); break;
      case OP_DUP: op_dup(t); break;
      case OP_IOCTL: op_ioctl(t); break;
      case OP_MMAP_DEV: op_mmap_dev(t); break;
      case OP_MMAP_ANON: op_mmap_anon(t); break;
      case OP_MUNMAP: op_munmap(t); break;
      case OP_MPROTECT: op_mprotect(t); break;
      case OP_MREMAP: op_mremap(t); break;
      case OP_MADVISE: op_madvise(t); break;
      case OP_TOUCH: op_touch(t, false); break;
      case OP_CONSUME: op_touch(t, true); break;
      case OP_PATH: op_path(t); break;
      case OP_FILE: op_file(t); break;
      case OP_FORK: op_fork(t); break;
      case OP_COUNT: break;
    }
    if (errno == EBADF) t.sh->ebadf[op]++;
    t.sh->ns[op] += mono_ns() - t0;
    t.sh->ops.fetch_add(1, std::memory_order_relaxed);
    if (t.nkids) reap_kids(t, false);
  }
  reap_kids(t, true);
}

// ---- Worker processes -------------------------------------------------------------

struct ThreadArg {
  Proc* p;
  ThreadSlot* ts;
};

void* storm_thread(void* arg) {
  auto* a = static_cast<ThreadArg*>(arg);
  Task t(a->p, a->ts->seed, a->ts->buf, false);
  run_ops(t, a->ts->budget);
  a->ts->done.store(1);
  return nullptr;
}

void* map_or_die(uint64_t len, int prot) {
  void* m = mmap(nullptr, len, prot, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) _exit(90);
  return m;
}

[[noreturn]] void worker_main(Shared* sh, uint64_t seed, uint64_t budget) {
  // Nothing of the suite's: only the console stays.
  syscall(SYS_close_range, 3u, ~0u, 0u);
  struct sigaction sa{};
  sa.sa_sigaction = on_fault;
  sa.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigaction(SIGSEGV, &sa, nullptr);
  sigaction(SIGBUS, &sa, nullptr);

  // Everything the worker runs on exists before its maps are read.
  Proc* p = static_cast<Proc*>(map_or_die((sizeof(Proc) + kPage - 1) & ~(kPage - 1),
                                          PROT_READ | PROT_WRITE));
  p->sh = sh;
  for (auto& fd : p->fds) fd = -1;
  for (auto& s : p->slots) s = 0;
  ThreadArg args[kThreads];
  for (unsigned i = 0; i < kThreads; i++) {
    uint8_t* st = static_cast<uint8_t*>(map_or_die(kStack + kPage, PROT_READ | PROT_WRITE));
    mprotect(st, kPage, PROT_NONE);
    p->ts[i].stack = st + kPage;
    p->ts[i].running = false;
    args[i] = {p, &p->ts[i]};
  }
  read_guards(p);
  for (unsigned i = 0; i < kThreads; i++) {
    uint8_t* b = static_cast<uint8_t*>(map_or_die(kBuf + kPage, PROT_READ | PROT_WRITE));
    mprotect(b + kBuf, kPage, PROT_NONE);
    p->ts[i].buf = b;
  }
  p->hole = uint64_t(uintptr_t(map_or_die(kPage, PROT_READ)));
  munmap(reinterpret_cast<void*>(p->hole), kPage);

  Rng rng(seed);
  uint64_t seq = 0, drain_start = 0;
  for (;;) {
    unsigned running = 0;
    for (unsigned i = 0; i < kThreads; i++) {
      ThreadSlot& ts = p->ts[i];
      if (ts.running && ts.done.load()) {
        pthread_join(ts.thread, nullptr);
        ts.running = false;
      }
      running += ts.running;
    }
    bool more = !sh->stop.load() && budget > 0 && sh->ops.load() < sh->target;
    if (more) {
      for (unsigned i = 0; i < kThreads; i++) {
        ThreadSlot& ts = p->ts[i];
        if (ts.running) continue;
        ts.seed = mix(seed, ++seq);
        ts.budget = std::min<uint64_t>(budget, 300 + rng.below(2700));
        budget -= ts.budget;
        ts.done.store(0);
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstack(&attr, ts.stack, kStack);
        if (pthread_create(&ts.thread, &attr, storm_thread, &args[i]) == 0) {
          ts.running = true;
          running++;
          sh->threads++;
        }
        pthread_attr_destroy(&attr);
      }
    } else if (running == 0) {
      break;
    } else {
      if (drain_start == 0) drain_start = mono_ns();
      if (mono_ns() - drain_start > sh->kid_limit_ns + 30000000000ull) {
        // The suite describes them.
        record_failure(sh, "worker %d: %u threads still running after the storm", getpid(),
                       running);
        _exit(1);
      }
    }
    sleep_ms(2);
  }
  _exit(0);
}

// ---- The kernel log while the storm runs -------------------------------------

class LogScan {
 public:
  void start() {
    fd_ = open("/dev/kmsg", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ >= 0) lseek(fd_, 0, SEEK_END);  // what came before is the suite's Klog's
    thread_ = std::thread([this] { run(); });
  }
  void stop() {
    quit_ = true;
    thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  bool opened() const { return fd_ >= 0; }
  uint64_t lines = 0, module_lines = 0, lost = 0;
  std::map<std::string, uint64_t> kinds;  // module lines by their text before any number
  std::vector<std::string> reports, others;
  uint64_t nothers = 0;

 private:
  void run() {
    char buf[8192];
    for (;;) {
      bool last = quit_.load();
      pollfd pf{fd_, POLLIN, 0};
      if (fd_ >= 0) poll(&pf, 1, 100);
      for (;;) {
        ssize_t n = fd_ >= 0 ? read(fd_, buf, sizeof buf - 1) : -1;
        if (n < 0) {
          if (errno == EPIPE) continue;  // counted from the sequence numbers
          break;
        }
        buf[n] = 0;
        line(buf);
      }
      if (last) return;
    }
  }
  void line(char* rec) {
    // "level,seq,ts,flags;text\n KEY=value..."
    char* semi = strchr(rec, ';');
    if (!semi) return;
    uint64_t seq = strtoull(strchr(rec, ',') ? strchr(rec, ',') + 1 : rec, nullptr, 10);
    if (have_seq_ && seq > next_seq_) lost += seq - next_seq_;
    have_seq_ = true;
    next_seq_ = seq + 1;
    char* text = semi + 1;
    if (char* nl = strchr(text, '\n')) *nl = 0;
    lines++;
    std::string s(text);
    if (kernel_report(s)) {
      if (reports.size() < 40) reports.push_back(s);
    }
    if (s.compare(0, 7, "quorl: ") == 0) {
      module_lines++;
      size_t cut = s.find_first_of("0123456789(");
      std::string key = s.substr(0, cut);
      if (kinds.size() < 200 || kinds.count(key)) kinds[key]++;
      return;
    }
    if (nothers++ < 8) others.push_back(s);
  }
  int fd_ = -1;
  std::thread thread_;
  std::atomic<bool> quit_{false};
  bool have_seq_ = false;
  uint64_t next_seq_ = 0;
};

// ---- The case ------------------------------------------------------------------

bool debug_kernel(std::string* why) {
  struct stat st;
  if (stat("/proc/lockdep", &st) == 0) {
    *why = "lock checking";
    return true;
  }
  // The address sanitizer leaves its report function among the symbols.
  int fd = open("/proc/kallsyms", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  static char buf[1 << 16];
  std::string tail;
  bool found = false;
  ssize_t n;
  while (!found && (n = read(fd, buf, sizeof buf)) > 0) {
    std::string chunk = tail + std::string(buf, size_t(n));
    found = chunk.find(" kasan_report\n") != std::string::npos;
    tail = chunk.substr(chunk.size() > 64 ? chunk.size() - 64 : 0);
  }
  close(fd);
  if (found) *why = "address sanitizer";
  return found;
}

uint64_t env_number(const char* a, const char* b, uint64_t fallback) {
  const char* v = getenv(a);
  if (!v) v = getenv(b);
  return v && *v ? strtoull(v, nullptr, 0) : fallback;
}

// The probes' hits so far, summed over the CPUs; they restart from 0
// whenever the last probe is detached.
uint64_t tracepoint_hits(int fd) {
  uint64_t hits[64] = {};
  if (ioctl(fd, PPM_IOCTL_GET_TRACEPOINT_HITS, hits) != 0) return 0;
  uint64_t total = 0;
  for (unsigned i = 0; i < std::min(possible_cpus(), 64u); i++) total += hits[i];
  return total;
}

size_t module_vmalloc_areas() {
  std::string info = read_file("/proc/vmallocinfo");
  size_t n = 0;
  for (size_t at = 0; (at = info.find("[quorl]", at)) != std::string::npos; at++) n++;
  return n;
}

// A capture as a client does it, after the storm.
void capture_after(unsigned calls) {
  Client c;
  if (!c.open(kDim)) return;
  if (!c.select_syscalls({NR_GETPID}) || !c.select_tracepoints({TP_SYS_EXIT})) return;
  int status = 0;
  int pid = run_workload({"getpid", std::to_string(calls)}, &status);
  if (!CHECK(pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0, "workload status %#x",
             status))
    return;
  std::vector<Event> ev;
  CHECK(c.drain(&ev), "rings read cleanly after the storm");
  unsigned n = 0;
  for (const Event& e : ev)
    n += e.type == PPME_SYSCALL_X && e.tid == pid && e.u(1) == NR_GETPID &&
         e.u(0) == g_syscall_table[NR_GETPID].syscall_code;
  CHECK_EQ(n, calls, "getpid records of the capture after the storm");
}

}  // namespace

void storm() {
  std::string why;
  const bool debug = debug_kernel(&why);
  uint64_t seed = env_number("quorl_storm_seed", "QUORL_STORM_SEED", 0);
  if (seed == 0) {
    if (syscall(SYS_getrandom, &seed, sizeof seed, 1 /* GRND_NONBLOCK */) != long(sizeof seed))
      seed = realtime_ns();
    seed |= 1;
  }
  // About 5,000 operations a second on the normal kernel and 1,500 on the
  // debug one with two host cores for the emulator (a third of that on a
  // busy host): the storm should take up to budget_s. Past limit_s it
  // stops short of its target and fails; so it does when no operation
  // finishes for stall_s (tasks stuck in the kernel).
  const uint64_t target =
      env_number("quorl_storm_ops", "QUORL_STORM_OPS", debug ? 100000 : 1000000);
  const uint64_t budget_s = debug ? 180 : 240;
  const uint64_t limit_s =
      env_number("quorl_storm_seconds", "QUORL_STORM_SECONDS", debug ? 300 : 400);
  const uint64_t stall_s = debug ? 60 : 30;
  say("    storm: %s kernel%s%s%s, %llu operations, seed 0x%016llx\n", debug ? "debug" : "normal",
      debug ? " (" : "", why.c_str(), debug ? ")" : "", (unsigned long long)target,
      (unsigned long long)seed);
  say("    storm: replay with quorl_storm_seed=0x%016llx on the kernel command line\n",
      (unsigned long long)seed);

  if (module_loaded() && !CHECK_EQ(unload_module(), 0, "unload before the storm")) return;
  int e = load_module(fmt("g_buffer_bytes_dim=%llu max_consumers=%u", (unsigned long long)kDim,
                          kMaxConsumers));
  if (!CHECK_EQ(e, 0, "load: %s", strerror(e))) return;

  auto* sh = static_cast<Shared*>(mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE,
                                       MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  if (!CHECK(sh != MAP_FAILED, "shared page")) return;
  new (sh) Shared();
  sh->target = target;
  sh->ncpus = possible_cpus();
  sh->kid_limit_ns = (debug ? 90ull : 30ull) * 1000000000ull;
  {
    Client c;
    if (!c.open(kDim)) return;
    if (!CHECK_EQ(c.ioctl(PPM_IOCTL_GET_VERSION_STRING, uintptr_t(sh->version)), 0,
                  "version string") ||
        !CHECK_EQ(c.ioctl(PPM_IOCTL_GET_API_VERSION, uintptr_t(&sh->api_version)), 0,
                  "api version"))
      return;
  }

  // The suite's own descriptor, to watch the probes hit while the storm
  // runs (the workers close it).
  int watch = open("/dev/quorl0", O_RDWR | O_CLOEXEC);
  CHECK(watch >= 0, "open a device to watch: %s", strerror(errno));
  uint64_t hits = 0, last_hits = 0;

  LogScan scan;
  scan.start();
  CHECK(scan.opened(), "kernel log opened");

  Rng rng(seed);
  pid_t workers[kWorkers] = {};
  unsigned started = 0;
  const uint64_t t0 = mono_ns();
  uint64_t stop_at = 0, next_progress = t0 + 20000000000ull, next_dim = t0 + 1000000000ull;
  uint64_t last_done = 0, last_change = t0;
  bool hung = false;  // then nothing may touch the module again: it may block for good
  for (;;) {
    const uint64_t now = mono_ns();
    unsigned alive = 0;
    for (pid_t& w : workers) {
      if (w <= 0) continue;
      int st = 0;
      pid_t r = waitpid(w, &st, WNOHANG);
      if (r == w) {
        if (!(WIFEXITED(st) && WEXITSTATUS(st) == 0))
          CHECK(false, "worker %d ended with status %#x (seed 0x%016llx)", w, st,
                (unsigned long long)seed);
        w = 0;
      } else {
        alive++;
      }
    }
    const uint64_t done = sh->ops.load();
    if (done != last_done) {
      last_done = done;
      last_change = now;
    } else if (!sh->stop && now - last_change > stall_s * 1000000000ull) {
      CHECK(false, "no operation finished for %llu s (seed 0x%016llx)",
            (unsigned long long)stall_s, (unsigned long long)seed);
      hung = true;
      for (pid_t w : workers)
        if (w > 0) say_tasks(w);
      sh->stop = 1;
      stop_at = now;
    }
    if (!sh->stop && (done >= target || now - t0 > limit_s * 1000000000ull)) {
      sh->stop = 1;
      stop_at = now;
    }
    if (sh->stop && alive == 0) break;
    if (!sh->stop) {
      for (pid_t& w : workers) {
        if (w > 0) continue;
        uint64_t wseed = mix(seed, ++started);
        uint64_t budget = 15000 + rng.below(30000);
        pid_t pid = fork();
        if (pid == 0) worker_main(sh, wseed, budget);
        if (!CHECK(pid > 0, "fork a worker: %s", strerror(errno))) break;
        w = pid;
      }
      // Consumers opened from now on get rings of another size, or none
      // when the value is refused.
      if (now > next_dim) {
        const char* dims[] = {"262144", "524288", "1048576", "262144", "12345", "131072"};
        write_file(kDimParam, rng.pick(dims));
        next_dim = now + 500000000ull + rng.below(2000000000ull);
      }
    }
    if (watch >= 0) {
      uint64_t h = tracepoint_hits(watch);
      hits += h >= last_hits ? h - last_hits : h;
      last_hits = h;
    }
    if (now > next_progress) {
      say("    storm: %llu operations after %llu s\n", (unsigned long long)done,
          (unsigned long long)((now - t0) / 1000000000ull));
      next_progress = now + 20000000000ull;
    }
    // Workers and their children finish within their own limits; past
    // ours they are stuck in the kernel.
    if (sh->stop && now - stop_at > sh->kid_limit_ns + 60000000000ull) {
      hung = true;
      for (pid_t w : workers)
        if (w > 0) {
          CHECK(false, "worker %d still running %llu s after the storm (seed 0x%016llx)", w,
                (unsigned long long)((now - stop_at) / 1000000000ull), (unsigned long long)seed);
          say_tasks(w);
          kill(w, SIGKILL);
        }
      break;
    }
    sleep_ms(10);
  }
  const uint64_t t1 = mono_ns();
  // Children of workers that died were handed to this process.
  for (int i = 0; i < 200; i++) {
    int st;
    pid_t r = waitpid(-1, &st, WNOHANG);
    if (r <= 0 && !(r == 0 && hung)) break;
    if (r == 0) sleep_ms(10);
  }
  scan.stop();
  if (watch >= 0 && !hung) close(watch);

  const uint64_t ops = sh->ops.load();
  const double secs = double(t1 - t0) / 1e9;
  say("    storm: %llu operations in %.1f s (%.0f per second), %u processes, %llu threads, "
      "%llu forks, %llu faults caught, %llu tracepoint hits\n",
      (unsigned long long)ops, secs, double(ops) / secs, started,
      (unsigned long long)sh->threads.load(), (unsigned long long)sh->oks[OP_FORK].load(),
      (unsigned long long)sh->faults.load(), (unsigned long long)hits);
  std::string line;
  for (unsigned i = 0; i < OP_COUNT; i++) {
    const uint64_t tries = sh->tries[i].load();
    line += fmt(" %s %llu/%llu/%llu %lluus", kOpNames[i], (unsigned long long)sh->oks[i].load(),
                (unsigned long long)sh->ebadf[i].load(), (unsigned long long)tries,
                (unsigned long long)(tries ? sh->ns[i].load() / tries / 1000 : 0));
    if (i % 5 == 4 || i + 1 == OP_COUNT) {
      say("    storm: ok/bad fd/tried, mean time:%s\n", line.c_str());
      line.clear();
    }
  }
  std::vector<std::pair<uint64_t, std::string>> top;
  for (const auto& k : scan.kinds) top.push_back({k.second, k.first});
  std::sort(top.rbegin(), top.rend());
  say("    storm: %llu kernel log lines, %llu of the module's; most frequent:\n",
      (unsigned long long)scan.lines, (unsigned long long)scan.module_lines);
  for (size_t i = 0; i < top.size() && i < 6; i++)
    say("      %8llu  %s\n", (unsigned long long)top[i].first, top[i].second.c_str());
  if (scan.nothers) {
    say("    storm: %llu other kernel lines, the first:\n", (unsigned long long)scan.nothers);
    for (const auto& o : scan.others) say("      %s\n", o.c_str());
  }

  CHECK(ops >= target, "only %llu of %llu operations in %.0f s", (unsigned long long)ops,
        (unsigned long long)target, secs);
  if (secs > double(budget_s))
    say("    storm: slower than its budget of %llu s: a busy host?\n",
        (unsigned long long)budget_s);
  for (uint32_t i = 0; i < std::min<uint32_t>(sh->nfail.load(), kMaxFailures); i++)
    CHECK(false, "%s (seed 0x%016llx)", sh->fails[i], (unsigned long long)seed);
  CHECK_EQ(sh->nfail.load(), 0, "failures seen by the storm's tasks");
  for (const auto& r : scan.reports) CHECK(false, "kernel reports: %s", r.c_str());
  CHECK_EQ(scan.lost, 0, "kernel log lines overwritten before they were read");
  munmap(sh, sizeof(Shared));
  if (hung) return;

  // Every consumer left with its last file.
  CHECK_EQ(module_vmalloc_areas(), 0, "ring memory left after the storm");
  CHECK_EQ(write_file(kDimParam, std::to_string(kDim)), 0, "ring size back");
  capture_after(300);
  e = unload_module();
  CHECK_EQ(e, 0, "unload after the storm: %s", strerror(e));
  CHECK(!module_loaded(), "module gone");
  struct stat st;
  CHECK(stat("/dev/quorl0", &st) != 0, "device nodes gone");
}

}  // namespace vm
