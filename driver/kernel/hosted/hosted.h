// The hosted kernel: a user-space implementation of driver/kernel/kernel.h.
//
// Simulated CPUs are real threads: which CPU and task a thread stands for is
// per-thread state that tests set (CpuScope, CpuThread). Tasks are modelled
// objects with their own address spaces; copies from user memory go through
// those, so a page can be unmapped or not resident exactly where a test says.
// Only tests, tools and the hosted kernel itself include this header.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kernel/kernel.h"

namespace hosted {

constexpr uint64_t kPageSize = KERN_PAGE_SIZE;
// User addresses lie below this (a 48-bit user range, as on arm64).
constexpr uint64_t kUserTop = 1ull << 48;

// ---- Address spaces ------------------------------------------------------

enum class PageState { Resident, NotResident };

// A task's user memory: mapped regions at simulated addresses. Bytes outside
// every region are unmapped. A page that is not resident faults: with page
// faults enabled the fault brings it in, with them disabled the copy fails.
//
// Copies read the page table without a lock, as a kernel walks page tables
// under nothing but the pages' own lifetime: a four-level table over the
// page number whose entries are published with release stores. Map changes
// serialise on a writer lock. An unmapped page (and a table node) is kept
// until the address space goes, so a copy racing with unmap reads the old
// bytes instead of freed memory; mapping the address again gives a fresh
// zeroed page. Each thread keeps its last few translations, as a TLB does,
// tagged with the address space's id and unmap generation: an unmap
// invalidates them all. Page bytes themselves are plain memory, as user
// memory is: writes racing with copies of the same bytes are the test's
// own race.
class AddressSpace {
 public:
  AddressSpace();
  ~AddressSpace();
  AddressSpace(const AddressSpace&) = delete;
  AddressSpace& operator=(const AddressSpace&) = delete;
  // Maps [addr, addr + size) (page-aligned addr; size rounded up to pages),
  // below kUserTop.
  void map(uint64_t addr, uint64_t size, PageState state = PageState::Resident);
  void unmap(uint64_t addr, uint64_t size);
  void set_state(uint64_t addr, uint64_t size, PageState state);
  // Writes bytes into mapped memory whatever its residency (test setup).
  void poke(uint64_t addr, const void* src, size_t n);
  void poke_string(uint64_t addr, const std::string& s) { poke(addr, s.c_str(), s.size() + 1); }
  // Copy as the kernel would: returns bytes not copied.
  size_t copy_from(void* dst, uint64_t src, size_t n, bool faults_enabled);
  size_t copy_to(uint64_t dst, const void* src, size_t n, bool faults_enabled);
  bool is_resident(uint64_t addr) const;
  // Makes [addr, addr + n) of mapped memory fault on every access, as a
  // memory-tag mismatch does at a grain finer than a page.
  void fault_bytes(uint64_t addr, uint64_t n);
  // Copies from this address space so far (copy_from calls), the work a
  // walk over user memory did.
  uint64_t copies_from() const;

 private:
  struct Faulting;  // [from, to) offsets of a page; immutable once published
  struct Page;
  struct Node;
  struct CopyCount;  // one thread's copies
  Page* page_at(uint64_t addr) const;  // the table walk
  Page* translate(uint64_t addr) const;  // through the thread's translations
  std::atomic<void*>* slot_for(uint64_t addr);  // a page's entry; makes the nodes (writers)
  enum class Access { NoFault, Fault, Setup };
  template <typename Fn>
  size_t walk(uint64_t addr, size_t n, Access access, Fn fn);
  std::mutex mu_;  // writers of the table, residency and faulting ranges
  // Read by every copy; written by map changes only.
  const uint64_t id_;  // never reused, so a translation cannot outlive its space
  std::atomic<uint64_t> unmaps_{0};
  std::unique_ptr<Node> root_;
  // Everything the table ever pointed to, freed with the address space.
  std::vector<std::unique_ptr<Node>> nodes_;
  std::vector<std::unique_ptr<Page>> pages_;
  std::vector<std::unique_ptr<Faulting>> faulting_;
  // Copies are counted per thread, each count written by its thread alone
  // (no read-modify-write on a line shared by the threads of a process),
  // and summed when asked.
  CopyCount* count_of_this_thread();  // the thread has no reference to it at hand
  mutable std::mutex counts_mu_;
  std::vector<std::pair<uint64_t, std::unique_ptr<CopyCount>>> counts_;  // by thread number
};

}  // namespace hosted

// Saved user registers of a system call (AArch64 layout).
struct kern_regs {
  uint64_t regs[31];
  uint64_t sp;
  uint64_t pc;
  uint64_t pstate;
  uint64_t orig_x0;
  int32_t syscallno;
};

struct kern_siginfo {
  int32_t signo;
  int32_t code;  // <= 0: sent from user space
  int32_t pid;   // sender
  uint32_t uid;
};

// A pid namespace; the initial one has level 0 and no parent.
struct kern_pid_ns {
  kern_pid_ns* parent = nullptr;
  unsigned level = 0;
};

namespace hosted {
// A task's ids in one pid namespace below the initial one.
struct NsId {
  kern_pid_ns* ns;
  int32_t tid;
  int32_t tgid;
};
struct FdTable;
struct TaskModel;
}  // namespace hosted

struct kern_task {
  int32_t pid = 0;   // thread id in the initial pid namespace
  int32_t tgid = 0;  // thread-group id
  std::string comm;
  std::shared_ptr<hosted::AddressSpace> mm;  // null for kernel threads
  bool compat = false;   // runs in 32-bit mode
  bool kthread = false;  // kernel thread
  // User addresses are this process's own: copies go to real memory (a
  // client in the test process passing its own pointers).
  bool identity_mm = false;
  int usage = 1;  // task references; atomic accesses only
  uint64_t utime_ns = 0;
  uint64_t stime_ns = 0;
  // Ids in the pid namespaces below the initial one, outermost first; the
  // last one's namespace is the task's own. Set before task_register.
  std::vector<hosted::NsId> ns_ids;
  std::shared_ptr<hosted::FdTable> files;  // descriptor table (hosted/socket.h)
  // Family, credentials, limits, address-space figures, cgroups, terminal
  // and executable (hosted/process.h); made with the task (defaults unless
  // a TaskBuilder gives them), read without a lock.
  std::shared_ptr<hosted::TaskModel> model;
};

namespace hosted {

// ---- Tasks -------------------------------------------------------------

// Builds a task with its own empty address space.
std::unique_ptr<kern_task> make_task(int32_t pid, int32_t tgid = 0, const char* comm = "task");

// ---- CPUs ----------------------------------------------------------------

// Sets the possible CPUs (0 .. n-1, all online). Only between tests.
void set_nr_cpus(unsigned n);
void set_cpu_online(unsigned cpu, bool online);

// Makes the calling thread act as `cpu` running `task` while in scope.
class CpuScope {
 public:
  CpuScope(unsigned cpu, kern_task* task);
  ~CpuScope();
  CpuScope(const CpuScope&) = delete;
  CpuScope& operator=(const CpuScope&) = delete;

 private:
  unsigned saved_cpu_;
  kern_task* saved_task_;
};

// A thread that acts as `cpu` running `task` and runs fn.
class CpuThread {
 public:
  CpuThread(unsigned cpu, kern_task* task, std::function<void()> fn);
  ~CpuThread();
  void join();

 private:
  std::thread thread_;
};

unsigned current_cpu();
kern_task* current_task();
// Preemption-disable depth of the calling thread.
int preempt_count();
int pagefault_disabled();

// ---- Clock -------------------------------------------------------------------

// Freezes the wall clock at ns (until clock_real()).
void clock_set(uint64_t ns);
void clock_advance(uint64_t ns);
void clock_real();

// ---- Randomness ----------------------------------------------------------------

// From now on kern_get_random_bytes yields a fixed stream made from seed
// (the same seed, the same bytes); reset() returns to real randomness.
void random_seed(uint64_t seed);
void random_real();

// ---- Kernel log --------------------------------------------------------------

struct LogLine {
  int level;
  std::string text;
  bool deferred = false;  // through kern_printk_deferred
  // Logged from probe context: inside a fired tracepoint or with
  // preemption disabled, where only the deferred form is safe.
  bool from_probe = false;
};
std::vector<LogLine> log_take();  // returns and clears the log
void log_clear();
// Every rate-limited site starts afresh, as after a module load.
void log_ratelimits_reset();
// Formats like kern_printk (kernel %p and %*ph included).
std::string format_kernel(const char* fmt, ...);

// ---- Allocators and fault injection ---------------------------------------

enum class Alloc { Vmalloc, Kmalloc, Pages, Percpu, Any };
// Makes the nth next allocation of that kind fail (n = 1: the next one).
void fail_alloc(Alloc kind, int nth = 1);
void clear_faults();
// Allocations of each kind currently live (for leak checks).
long live_allocations(Alloc kind);

// Forgets modules, devices, mappings and pid namespaces, and resets CPUs,
// clock, log, faults and tracepoints to defaults (4 CPUs online).
void reset();

// ---- Identity address spaces ------------------------------------------------

// Copies between kernel memory and this process's own memory as a user copy
// of an identity_mm task does: returns the bytes not copied; an unmapped or
// protected page ends the copy instead of crashing.
size_t identity_copy_from(void* dst, uint64_t src, size_t n);
size_t identity_copy_to(uint64_t dst, const void* src, size_t n);
// Every capability of the kernel (0 to 40), as root holds them.
constexpr uint64_t kRootCaps = (1ull << 41) - 1;
// A task whose user memory is this process's memory: a client, with root's
// credentials and capabilities in the initial user namespace.
std::unique_ptr<kern_task> make_identity_task(int32_t pid, int32_t tgid = 0,
                                              const char* comm = "client");
// References held on a task (kern_get_task_struct / kern_put_task_struct).
int task_usage(const kern_task* task);

}  // namespace hosted
