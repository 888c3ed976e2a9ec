// The built-in demonstration: the module loaded into the hosted kernel with
// four CPUs, a scripted workload of simulated processes, and a capture of
// it through the library on the hosted devices.
//
// The workload runs step by step on one thread that plays each CPU in turn
// (CpuScope), with the wall clock frozen and advanced between steps, so the
// output is the same on every run but for the starting second. The capture
// reads concurrently on its own thread, as a client process would.
//
// What a step does is what the kernel does for a process: a system call
// fires sys_enter and sys_exit with its registers, a fork fires
// sched_process_fork in the parent, an exec replaces the image and fires
// sched_process_exec, an exit fires sched_process_exit, a CPU changing tasks
// fires sched_switch, a signal fires signal_deliver in its receiver. Which
// of these become records, and with which parameters, is the module's
// business: events whose fillers do not exist yet are dropped by it and
// show in the counters and the kernel log.
#include "demo.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "capfile.h"
#include "loop.h"
#include "hosted_device.h"
#include "kernel/hosted/hosted.h"
#include "kernel/hosted/module.h"
#include "kernel/hosted/pidns.h"
#include "kernel/hosted/process.h"
#include "kernel/hosted/socket.h"
#include "kernel/hosted/tracepoint.h"
#include "main/devices.h"
#include "schema_fillers.h"
#include "tables/event_table.h"
#include "threads.h"

namespace quorl {
namespace {

using hosted::TaskBuilder;

constexpr unsigned kCpus = 4;
constexpr char kRingSize[] = "1048576";

// The generic (arm64) numbers of the calls the workload makes.
enum Nr : long {
  NR_getcwd = 17,
  NR_openat = 56,
  NR_close = 57,
  NR_read = 63,
  NR_write = 64,
  NR_exit_group = 94,
  NR_clock_nanosleep = 115,
  NR_kill = 129,
  NR_getpid = 172,
  NR_socket = 198,
  NR_bind = 200,
  NR_listen = 201,
  NR_connect = 203,
  NR_sendto = 206,
  NR_recvfrom = 207,
  NR_clone = 220,
  NR_execve = 221,
  NR_accept4 = 242,
  NR_wait4 = 260,
};

constexpr uint64_t AT_FDCWD_ = uint64_t(-100);
constexpr uint64_t O_WRONLY_ = 01, O_CREAT_ = 0100, O_TRUNC_ = 01000, O_CLOEXEC_ = 02000000;
constexpr uint64_t AF_UNIX_ = 1, AF_INET_ = 2, SOCK_STREAM_ = 1, SOCK_CLOEXEC_ = 02000000;
constexpr uint64_t FORK_FLAGS = 0x1200011;  // CLONE_CHILD_SETTID|CLONE_CHILD_CLEARTID|SIGCHLD
constexpr int SIGTERM_ = 15, SIGCHLD_ = 17;
constexpr int CLD_EXITED_ = 1, CLD_KILLED_ = 2;
constexpr int64_t ENOENT_ = 2, ERESTART_RESTARTBLOCK_ = 516;
constexpr unsigned TASK_INTERRUPTIBLE_ = 0x1, TASK_DEAD_ = 0x80;

// Where each process keeps the buffers and strings its calls point to.
constexpr uint64_t kScratch = 0x10000000;
constexpr uint64_t kScratchSize = 2 * KERN_PAGE_SIZE;

class Process {
 public:
  explicit Process(std::unique_ptr<kern_task> task) : task_(std::move(task)) {
    hosted::task_register(task_.get());
    map_scratch();
  }
  ~Process() {
    if (registered_) hosted::task_unregister(task_.get());
  }
  kern_task* task() const { return task_.get(); }
  int32_t pid() const { return task_->pid; }

  // Memory for one call's arguments; the region is reused round robin.
  uint64_t put(const void* bytes, size_t n) {
    if (next_ + n > kScratch + kScratchSize) next_ = kScratch;
    uint64_t at = next_;
    task_->mm->poke(at, bytes, n);
    next_ += (n + 15) & ~size_t(15);
    return at;
  }
  uint64_t str(const std::string& s) { return put(s.c_str(), s.size() + 1); }
  uint64_t buffer(size_t n) {
    std::vector<uint8_t> zero(n);
    return put(zero.data(), n);
  }
  // A NULL-terminated pointer array of strings, as argv and envp are.
  uint64_t strings(const std::vector<std::string>& list) {
    std::vector<uint64_t> ptrs;
    for (const std::string& s : list) ptrs.push_back(str(s));
    ptrs.push_back(0);
    return put(ptrs.data(), ptrs.size() * 8);
  }
  uint64_t sockaddr_in(uint32_t ip, uint16_t port) {
    uint8_t sa[16] = {uint8_t(AF_INET_), 0, uint8_t(port >> 8), uint8_t(port),
                      uint8_t(ip >> 24), uint8_t(ip >> 16), uint8_t(ip >> 8), uint8_t(ip)};
    return put(sa, sizeof sa);
  }
  uint64_t sockaddr_un(const std::string& path) {
    uint8_t sa[110] = {uint8_t(AF_UNIX_), 0};
    memcpy(sa + 2, path.c_str(), std::min<size_t>(path.size(), 107));
    return put(sa, sizeof sa);
  }

  // The kernel's side of a successful exec: a new address space with the
  // new program's arguments, environment and executable.
  void replace_image(const std::string& path, const std::vector<std::string>& args,
                     const std::vector<std::string>& env, uint64_t ino) {
    auto join = [](const std::vector<std::string>& v) {
      std::string out;
      for (const std::string& s : v) out += s + '\0';
      return out;
    };
    task_->comm = path.substr(path.rfind('/') + 1).substr(0, 15);
    task_->mm = std::make_shared<hosted::AddressSpace>();
    auto mm = std::make_shared<kern_mm>();
    std::string a = join(args), e = join(env);
    task_->mm->map(hosted::kArgBase, a.size());
    task_->mm->poke(hosted::kArgBase, a.data(), a.size());
    task_->mm->map(hosted::kEnvBase, e.size());
    task_->mm->poke(hosted::kEnvBase, e.data(), e.size());
    mm->arg_start = hosted::kArgBase;
    mm->arg_end = hosted::kArgBase + a.size();
    mm->env_start = hosted::kEnvBase;
    mm->env_end = hosted::kEnvBase + e.size();
    mm->total_vm = 90;
    mm->counters[KERN_MM_FILEPAGES] = 12;
    mm->counters[KERN_MM_ANONPAGES] = 5;
    hosted::ExeSetup exe;
    exe.path = path;
    exe.ino = ino;
    mm->exe = std::make_shared<hosted::ExeFile>(exe);
    hosted::model(task_.get()).mm = mm;
    map_scratch();
  }

  // The process is reaped: its pid is gone from the system.
  void reap() {
    if (registered_) hosted::task_unregister(task_.get());
    registered_ = false;
  }

 private:
  void map_scratch() {
    task_->mm->map(kScratch, kScratchSize);
    next_ = kScratch;
  }
  std::unique_ptr<kern_task> task_;
  uint64_t next_ = kScratch;
  bool registered_ = true;
};

// The CPUs: which task each one runs, and the steps of the script.
class Machine {
 public:
  Machine() {
    for (unsigned cpu = 0; cpu < kCpus; cpu++) {
      idle_.push_back(TaskBuilder(0).kernel_thread().comm("swapper/" + std::to_string(cpu)).build());
      current_[cpu] = idle_.back().get();
    }
  }

  // Makes p the task of cpu (what ran there was runnable and is switched out).
  void run(unsigned cpu, Process& p) { switch_to(cpu, p.task(), 0); }
  void block(unsigned cpu) { switch_to(cpu, idle_[cpu].get(), TASK_INTERRUPTIBLE_); }

  // A system call of cpu's task that returns ret.
  void sys(unsigned cpu, long nr, std::initializer_list<uint64_t> args, int64_t ret) {
    tick();
    hosted::CpuScope as(cpu, current_[cpu]);
    hosted::syscall(nr, args, ret);
  }

  // parent, on cpu, forks child (built as its child).
  void fork(unsigned cpu, Process& parent, Process& child) {
    tick();
    {
      hosted::CpuScope as(cpu, parent.task());
      hosted::fire_sched_process_fork(parent.task(), child.task());
    }
    sys(cpu, NR_clone, {FORK_FLAGS, 0, 0, 0, 0}, child.pid());
  }

  void exec(unsigned cpu, Process& p, const std::string& path, const std::vector<std::string>& args,
            const std::vector<std::string>& env, uint64_t ino) {
    uint64_t file = p.str(path), argv = p.strings(args), envp = p.strings(env);
    tick();
    p.replace_image(path, args, env, ino);
    kern_bprm bprm{path};
    {
      hosted::CpuScope as(cpu, p.task());
      hosted::fire_sched_process_exec(p.task(), p.pid(), &bprm);
    }
    // Its exit, returning 0 into the new program, is left to the tracepoint.
    sys(cpu, NR_execve, {file, argv, envp}, 0);
  }

  // The process on cpu ends with a wait status and leaves the CPU.
  void exit(unsigned cpu, Process& p, int32_t status) {
    tick();
    hosted::task_exit(p.task(), status);
    {
      hosted::CpuScope as(cpu, p.task());
      hosted::fire_sched_process_exit(p.task());
    }
    switch_to(cpu, idle_[cpu].get(), TASK_DEAD_);
  }

  void signal(unsigned cpu, Process& to, int sig, int code, int32_t sender) {
    tick();
    kern_siginfo info{sig, code, sender, 0};
    hosted::CpuScope as(cpu, to.task());
    hosted::fire_signal_deliver(sig, &info, nullptr);
  }

 private:
  void switch_to(unsigned cpu, kern_task* next, unsigned prev_state) {
    if (current_[cpu] == next) return;
    tick();
    kern_task* prev = current_[cpu];
    {
      hosted::CpuScope as(cpu, prev);
      hosted::fire_sched_switch(false, prev, next, prev_state);
    }
    current_[cpu] = next;
  }
  // A few microseconds pass between any two steps.
  void tick() {
    seed_ = seed_ * 6364136223846793005ull + 1442695040888963407ull;
    hosted::clock_advance(2000 + (seed_ >> 33) % 18000);
  }

  std::vector<std::unique_ptr<kern_task>> idle_;
  kern_task* current_[kCpus];
  uint64_t seed_ = 42;
};

constexpr uint32_t kLocalhost = 0x7f000001;
constexpr uint16_t kPort = 8080;
const std::string kSocketPath = "/run/demo.sock";

// The processes running when the capture starts: a shell, a server and its
// client, children of init (procs[0], [1], [2]).
void first_processes(Process& init, std::vector<std::unique_ptr<Process>>& procs) {
  auto program = [&](int32_t pid, const std::string& path, const std::vector<std::string>& args) {
    hosted::ExeSetup exe;
    exe.path = path;
    exe.ino = 3000 + uint64_t(pid);
    TaskBuilder b(pid);
    b.child_of(init.task())
        .comm(path.substr(path.rfind('/') + 1))
        .args(args)
        .env({"PATH=/usr/bin:/bin", "HOME=/home/demo"})
        .ids(1000, 1000)
        .exe(exe);
    return b;
  };
  procs.push_back(std::make_unique<Process>(program(100, "/usr/bin/sh", {"sh"}).build()));
  procs.push_back(std::make_unique<Process>(program(110, "/usr/local/bin/srv", {"srv", "--port", "8080"}).build()));
  procs.push_back(std::make_unique<Process>(program(111, "/usr/local/bin/cli", {"cli", "127.0.0.1:8080"}).build()));
}

// The script. CPU 0 runs the shell, CPU 1 its children, CPU 2 a server,
// CPU 3 its client.
void workload(Machine& m, std::vector<std::unique_ptr<Process>>& procs) {
  auto spawn = [&](TaskBuilder b) -> Process& {
    procs.push_back(std::make_unique<Process>(b.build()));
    return *procs.back();
  };
  Process& sh = *procs[0];
  Process& srv = *procs[1];
  Process& cli = *procs[2];
  const std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=/home/demo"};

  // The server starts listening on a TCP port and a Unix socket, then waits.
  m.run(2, srv);
  hosted::fd_install_socket(srv.task(), 3, {KERN_AF_INET, 1, 0, 0});
  m.sys(2, NR_socket, {AF_INET_, SOCK_STREAM_, 0}, 3);
  hosted::fd_install_socket(srv.task(), 3, {KERN_AF_INET, 1, kPort, 0});
  m.sys(2, NR_bind, {3, srv.sockaddr_in(kLocalhost, kPort), 16}, 0);
  m.sys(2, NR_listen, {3, 16}, 0);
  hosted::fd_install_socket(srv.task(), 4, {KERN_AF_UNIX, 1, 0, 0});
  m.sys(2, NR_socket, {AF_UNIX_, SOCK_STREAM_, 0}, 4);
  m.sys(2, NR_bind, {4, srv.sockaddr_un(kSocketPath), 110}, 0);
  m.sys(2, NR_listen, {4, 16}, 0);
  m.block(2);  // in accept4

  // The shell reads a command line, forks, and the child runs cp.
  m.run(0, sh);
  m.sys(0, NR_getpid, {}, sh.pid());
  std::string line = "cp /etc/hosts /tmp/hosts.bak\n";
  m.sys(0, NR_read, {0, sh.put(line.data(), line.size()), 128}, int64_t(line.size()));
  Process& cp = spawn([&] {
    TaskBuilder b(101);
    b.child_of(sh.task());
    return b;
  }());
  m.fork(0, sh, cp);
  m.block(0);  // in wait4
  m.run(1, cp);
  m.exec(1, cp, "/usr/bin/cp", {"cp", "/etc/hosts", "/tmp/hosts.bak"}, env, 3401);
  m.sys(1, NR_getcwd, {cp.str("/home/demo"), 64}, 11);  // the length with the NUL
  std::string hosts = "127.0.0.1 localhost\n::1 localhost ip6-localhost\n";
  hosted::fd_install_file(cp.task(), 3);
  m.sys(1, NR_openat, {AT_FDCWD_, cp.str("/etc/hosts"), O_CLOEXEC_, 0}, 3);
  m.sys(1, NR_read, {3, cp.put(hosts.data(), hosts.size()), 65536}, int64_t(hosts.size()));
  m.sys(1, NR_openat,
        {AT_FDCWD_, cp.str("/tmp/hosts.bak"), O_WRONLY_ | O_CREAT_ | O_TRUNC_ | O_CLOEXEC_, 0644},
        4);
  hosted::fd_install_file(cp.task(), 4);
  m.sys(1, NR_write, {4, cp.put(hosts.data(), hosts.size()), hosts.size()}, int64_t(hosts.size()));
  m.sys(1, NR_read, {3, cp.buffer(16), 65536}, 0);
  m.sys(1, NR_openat, {AT_FDCWD_, cp.str("/etc/hosts.d/extra"), O_CLOEXEC_, 0}, -ENOENT_);
  m.sys(1, NR_close, {3}, 0);
  hosted::fd_close(cp.task(), 3);
  m.sys(1, NR_close, {4}, 0);
  hosted::fd_close(cp.task(), 4);
  m.exit(1, cp, 0);  // exit_group(0) does not return
  m.run(0, sh);
  m.signal(0, sh, SIGCHLD_, CLD_EXITED_, cp.pid());
  m.sys(0, NR_wait4, {uint64_t(-1), sh.buffer(4), 0, 0}, cp.pid());
  cp.reap();

  // The client connects over TCP; the server accepts; a ping, a pong. (What
  // a call changes in the descriptor table is in place when it returns, and
  // what it receives is in its buffer.)
  m.run(3, cli);
  hosted::fd_install_socket(cli.task(), 3, {KERN_AF_INET, 1, 0, 0});
  m.sys(3, NR_socket, {AF_INET_, SOCK_STREAM_, 0}, 3);
  hosted::fd_install_socket(cli.task(), 3, {KERN_AF_INET, 1, 40312, kPort});
  m.sys(3, NR_connect, {3, cli.sockaddr_in(kLocalhost, kPort), 16}, 0);
  m.run(2, srv);
  hosted::fd_install_socket(srv.task(), 5, {KERN_AF_INET, 1, kPort, 40312});
  m.sys(2, NR_accept4, {3, srv.buffer(16), srv.buffer(4), SOCK_CLOEXEC_}, 5);
  m.sys(3, NR_sendto, {3, cli.str("ping"), 4, 0, 0, 0}, 4);
  m.sys(2, NR_recvfrom, {5, srv.put("ping", 4), 64, 0, 0, 0}, 4);
  m.sys(2, NR_sendto, {5, srv.str("pong"), 4, 0, 0, 0}, 4);
  m.sys(3, NR_recvfrom, {3, cli.put("pong", 4), 64, 0, 0, 0}, 4);

  // The same over the Unix socket.
  hosted::fd_install_socket(cli.task(), 4, {KERN_AF_UNIX, 1, 0, 0});
  m.sys(3, NR_socket, {AF_UNIX_, SOCK_STREAM_, 0}, 4);
  m.sys(3, NR_connect, {4, cli.sockaddr_un(kSocketPath), 110}, 0);
  hosted::fd_install_socket(srv.task(), 6, {KERN_AF_UNIX, 1, 0, 0});
  m.sys(2, NR_accept4, {4, 0, 0, SOCK_CLOEXEC_}, 6);
  m.sys(3, NR_sendto, {4, cli.str("hello"), 5, 0, 0, 0}, 5);
  m.sys(2, NR_recvfrom, {6, srv.put("hello", 5), 64, 0, 0, 0}, 5);
  m.sys(2, NR_sendto, {6, srv.str("world"), 5, 0, 0, 0}, 5);
  m.sys(3, NR_recvfrom, {4, cli.put("world", 5), 64, 0, 0, 0}, 5);
  for (int fd : {3, 4}) {
    m.sys(3, NR_close, {uint64_t(fd)}, 0);
    hosted::fd_close(cli.task(), fd);
  }
  m.exit(3, cli, 0);
  for (int fd : {5, 6}) {
    m.sys(2, NR_close, {uint64_t(fd)}, 0);
    hosted::fd_close(srv.task(), fd);
  }
  m.block(2);  // in accept4 again

  // The shell starts a sleeper and kills it with SIGTERM.
  Process& sleeper = spawn([&] {
    TaskBuilder b(102);
    b.child_of(sh.task());
    return b;
  }());
  m.fork(0, sh, sleeper);
  m.run(1, sleeper);
  m.exec(1, sleeper, "/usr/bin/sleep", {"sleep", "60"}, env, 3502);
  uint64_t ts60[2] = {60, 0};
  uint64_t req = sleeper.put(ts60, sizeof ts60);
  m.block(1);  // in clock_nanosleep
  m.sys(0, NR_kill, {uint64_t(sleeper.pid()), uint64_t(SIGTERM_)}, 0);
  m.block(0);  // in wait4
  m.run(1, sleeper);
  // Interrupted: the call returns to deliver the signal, which kills.
  m.sys(1, NR_clock_nanosleep, {0, 0, req, sleeper.buffer(16)}, -ERESTART_RESTARTBLOCK_);
  m.signal(1, sleeper, SIGTERM_, 0 /* SI_USER */, sh.pid());
  m.exit(1, sleeper, SIGTERM_);
  m.run(0, sh);
  m.signal(0, sh, SIGCHLD_, CLD_KILLED_, sleeper.pid());
  m.sys(0, NR_wait4, {uint64_t(-1), sh.buffer(4), 0, 0}, sleeper.pid());
  sleeper.reap();
  m.block(0);  // the shell waits for its next line
}

// "N x line" for each distinct kernel log line; the two lines the module
// logs for an event that has no filler yet are summed up in one.
std::string log_summary(const std::vector<hosted::LogLine>& lines) {
  std::map<std::string, int> count;
  std::vector<std::string> order;
  std::map<int, int> no_filler;
  for (const hosted::LogLine& l : lines) {
    std::string text = l.text;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    int code, added, wanted;
    char c;
    if (sscanf(text.c_str(), "quorl: corrupted filler for event type %d: NULL callbac%c", &code, &c) == 2 &&
        code >= 0 && uint32_t(code) < PPM_EVENT_MAX) {
      no_filler[code]++;
      continue;
    }
    if (sscanf(text.c_str(), "quorl: corrupted filler for event type %d (added %d args, should have added %d%c",
               &code, &added, &wanted, &c) == 4 &&
        added == 0 && no_filler.count(code))
      continue;
    if (count[text]++ == 0) order.push_back(text);
  }
  std::string out;
  char buf[512];
  for (const std::string& text : order) {
    snprintf(buf, sizeof buf, "  %4d x %s\n", count[text], text.c_str());
    out += buf;
  }
  if (!no_filler.empty()) {
    out += "  events with no filler in the module yet (dropped and counted in n_dr_buf; logged as "
           "\"corrupted filler ... NULL callback\"):\n   ";
    for (auto [code, n] : no_filler) {
      snprintf(buf, sizeof buf, " %s %s (%d) x%d,", g_event_info[code].name,
               code % 2 ? "exit" : "enter", code, n);
      out += buf;
    }
    out.back() = '\n';
  }
  if (out.empty()) out = "  (nothing)\n";
  return out;
}

// What /proc would say about a task of the hosted kernel.
ThreadInfo thread_info(const kern_task* k) {
  ThreadInfo t;
  t.tid = k->pid;
  t.pid = k->tgid ? k->tgid : k->pid;
  const kern_task* parent = hosted::model(k).real_parent;
  if (parent) t.ppid = parent->tgid ? parent->tgid : parent->pid;
  t.comm = k->comm;
  return t;
}

// The hosted kernel has no /proc: the demo names the threads it knows.
void name_threads(std::vector<ThreadEntry>& table, const std::vector<kern_task*>& known) {
  for (ThreadEntry& t : table)
    for (const kern_task* k : known)
      if (t.tid == k->pid) {
        t.pid = k->tgid ? k->tgid : k->pid;
        t.comm = k->comm;
      }
}

}  // namespace

int run_demo(const DemoOptions& options, FILE* out, FILE* err) {
  // The banner and the summary go with the events in text; beside JSON
  // lines they go to err.
  FILE* info = options.format == OutputFormat::Text ? out : err;

  hosted::reset();
  hosted::process_reset();
  hosted::set_nr_cpus(kCpus);
  const uint64_t start =
      uint64_t(std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count()) *
      1000000000ull;
  hosted::clock_set(start);
  int r = hosted::module_load(&g_ppm_module, std::string("g_buffer_bytes_dim=") + kRingSize);
  if (r != 0) {
    fprintf(err, "quorl demo: the module did not load into the hosted kernel: %s\n", strerror(-r));
    hosted::reset();
    return 1;
  }

  int status = 0;
  {
    // The capturing client is a process of the machine like the others.
    std::unique_ptr<kern_task> client = hosted::make_identity_task(50, 50, "quorl");
    hosted::task_register(client.get());
    auto init = std::make_unique<Process>(TaskBuilder(1).comm("init").args({"/sbin/init"}).build());
    hosted::model(init->task()).real_parent = hosted::init_task();
    hosted::pidns_set_child_reaper(nullptr, init->task());
    std::vector<std::unique_ptr<Process>> procs;
    first_processes(*init, procs);
    Machine machine;

    auto devices = hosted_device_system(client.get());
    CaptureError error;
    std::unique_ptr<Capture> cap = Capture::open(*devices, options.config, &error);
    if (!cap) {
      fprintf(err, "quorl demo: %s\n", error.message.c_str());
      // A selection or setting refused is the caller's mistake, as for capture.
      status = error.kind == CaptureErrorKind::BadConfig ? 2 : 1;
    } else {
      const Versions& v = cap->versions();
      if (options.summary) {
        fprintf(info,
                "quorl demo: the module in the hosted kernel (%u CPUs), captured through the "
                "capture library the way a client captures a real machine\n"
                "module %s, API %s, schema %s; one ring of %llu bytes per CPU; %s\n"
                "workload: sh forks cp (opens, reads, writes files), a server and a client talk "
                "over TCP and a Unix socket, sh kills a sleeping child with SIGTERM\n"
                "columns: time, cpu, thread, its process and command name (- when not known), "
                "> enter or < exit, event, parameters (docs/decoding.md)\n\n",
                kCpus, v.driver.c_str(), abi::version_text(v.api).c_str(),
                abi::version_text(v.schema).c_str(), (unsigned long long)cap->ring_size(),
                options.config.syscalls.empty() && options.config.tracepoints.empty()
                    ? "every system call and tracepoint selected"
                    : "the system calls and tracepoints asked for selected");
        fflush(info);
      }
      hosted::log_clear();

      // Who is who: the module's thread list, named as the hosted kernel
      // knows its tasks (it has no /proc), then the records themselves.
      ThreadTable table;
      std::vector<abi::ProcListEntry> running;
      if (cap->thread_list(&running) != 0) running.clear();
      table.seed(running, "");
      std::vector<kern_task*> first = {client.get(), init->task()};
      for (auto& p : procs) first.push_back(p->task());
      for (const kern_task* k : first) table.add(thread_info(k));
      FilterOptions filter = options.filter;
      filter.self_pid = cap->command(abi::GET_CALLER_PID, 0);
      EventFilter events(filter);

      std::unique_ptr<FileWriter> file;
      if (!options.write_path.empty()) {
        std::vector<ThreadEntry> threads = capture_thread_table(*cap, "");
        name_threads(threads, first);
        std::string why;
        FileInfo info = capture_file_info(*cap, quorl_schema_json_with_fillers());
        info.capture_pid = filter.self_pid;
        file = FileWriter::create(options.write_path, info, threads, &why);
        if (!file) {
          fprintf(err, "quorl demo: %s\n", why.c_str());
          status = 1;
        }
      }

      std::atomic<bool> done{false};
      uint64_t lines = 0, errors = 0;
      std::thread reader([&] {
        RecordWriter writer(options.format, out, options.display, &table, &events);
        for (;;) {
          // Seen before the rings are read: nothing committed before the
          // workload ended can be missed.
          bool finished = done.load(std::memory_order_acquire);
          if (pump(*cap, writer, 4096, -1, file.get(), options.print || options.display.summary) != 0) continue;
          if (finished) {
            writer.finish();
            writer.flush();
            break;
          }
          writer.flush();
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        cap->release();
        lines = writer.lines();
        errors = writer.error_lines();
      });
      if (status == 0) workload(machine, procs);
      done.store(true, std::memory_order_release);
      reader.join();
      if (file) {
        if (!options.print) lines = file->records();
        EndInfo end = capture_end_info(*cap, *file, "");
        std::vector<kern_task*> known = {client.get(), init->task()};
        for (auto& p : procs) known.push_back(p->task());
        name_threads(end.threads, known);
        if (!file->finish(end)) {
          fprintf(err, "quorl demo: writing %s failed: %s\n", options.write_path.c_str(),
                  strerror(file->error()));
          status = 1;
        } else if (options.summary) {
          fprintf(info, "wrote %llu records to %s (%llu bytes of records in %llu blocks)\n",
                  (unsigned long long)file->records(), options.write_path.c_str(),
                  (unsigned long long)file->bytes_out(), (unsigned long long)file->blocks());
        }
      }

      if (options.summary) {
        fprintf(info, "\n%llu events", (unsigned long long)lines);
        if (errors) fprintf(info, ", %llu records that did not decode", (unsigned long long)errors);
        fprintf(info, "\n\ncounters of the client's rings:\n%s", format_stats(cap->stats()).c_str());
        std::vector<uint64_t> hits;
        if (cap->tracepoint_hits(&hits) == 0) {
          fprintf(info, "tracepoint hits by CPU:");
          for (size_t c = 0; c < hits.size(); c++)
            fprintf(info, " %zu: %llu", c, (unsigned long long)hits[c]);
          fprintf(info, "\n");
        }
        std::vector<abi::ProcListEntry> threads;
        if (cap->thread_list(&threads) == 0) {
          fprintf(info, "threads of the machine now:");
          for (const auto& t : threads) fprintf(info, " %llu", (unsigned long long)t.pid);
          fprintf(info, "\n");
        }
        for (const std::string& w : cap->take_warnings()) fprintf(info, "warning: %s\n", w.c_str());
        fprintf(info, "\nkernel log during the capture:\n%s", log_summary(hosted::log_take()).c_str());
      }
    }
    cap.reset();  // closes the devices: the module forgets the client
    procs.clear();
    init.reset();
    hosted::task_unregister(client.get());
  }
  r = hosted::module_unload();
  if (r != 0 && status == 0) {
    fprintf(err, "quorl demo: the module did not unload: %s\n", strerror(-r));
    status = 1;
  }
  hosted::process_reset();
  hosted::reset();
  fflush(out);
  return status;
}

}  // namespace quorl
