// Process-description records read back by parameter name, the user
// memory a test lays out for a process (strings, pointer arrays), and the
// filler tests' fixture: a task recording into one consumer.
#pragma once

#include <array>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "kernel/hosted/pidns.h"
#include "kernel/hosted/process.h"
#include "support.h"

namespace proc_records {

using namespace std::string_literals;

// Little-endian values as they sit in a record.
inline std::string le(uint64_t v, int width) {
  std::string s;
  for (int i = 0; i < width; i++) s.push_back(char(uint8_t(v >> (8 * i))));
  return s;
}
inline std::string u8(uint64_t v) { return le(v, 1); }
inline std::string u16(uint64_t v) { return le(v, 2); }
inline std::string u32(uint64_t v) { return le(v, 4); }
inline std::string u64(uint64_t v) { return le(v, 8); }
inline std::string s64(int64_t v) { return le(uint64_t(v), 8); }

// A record's parameters by their names in the event table.
struct Rec {
  uint16_t type = 0;
  int64_t tid = 0;
  std::vector<std::string> names;
  std::map<std::string, std::string> p;

  const std::string& operator[](const std::string& name) const { return p.at(name); }
  // The value read little-endian over its own length.
  uint64_t u(const std::string& name) const {
    uint64_t v = 0;
    const std::string& b = p.at(name);
    for (size_t i = 0; i < b.size() && i < 8; i++) v |= uint64_t(uint8_t(b[i])) << (8 * i);
    return v;
  }
};

inline Rec parse(const std::vector<uint8_t>& bytes) {
  quorl::Record r;
  Rec out;
  if (!r.parse(bytes)) {
    ADD_FAILURE() << "malformed record";
    return out;
  }
  out.type = r.type();
  out.tid = r.tid();
  const EventInfo& info = g_event_info[out.type];
  EXPECT_EQ(r.nparams(), info.nparams);
  for (uint32_t i = 0; i < r.nparams() && i < info.nparams; i++) {
    auto v = r.param(i);
    out.names.push_back(info.params[i].name);
    out.p[info.params[i].name] = std::string(v.begin(), v.end());
  }
  return out;
}

inline std::vector<Rec> drain(testing_support::TestConsumer& c, unsigned cpu = 0) {
  std::vector<Rec> out;
  for (auto& bytes : c.drain(cpu)) out.push_back(parse(bytes));
  return out;
}

// Every parameter of a record, in order, with its exact bytes.
using Expected = std::vector<std::pair<std::string, std::string>>;

// bash (300), a child of sh, with a command line, ids and figures.
inline hosted::TaskBuilder bash_of(kern_task* sh) {
  hosted::TaskBuilder b(300);
  b.child_of(sh)
      .comm("bash")
      .args({"bash", "-c", "true"})
      .ids(1000, 1001)
      .faults(7, 90)
      .pages(100, 10, 20, 3, 4)
      .nofile(4096);
  return b;
}
inline void expect_params(const Rec& r, const Expected& want) {
  std::vector<std::string> names;
  for (const auto& w : want) names.push_back(w.first);
  EXPECT_EQ(r.names, names);
  for (const auto& [name, bytes] : want) {
    auto it = r.p.find(name);
    if (it == r.p.end()) continue;
    EXPECT_EQ(it->second, bytes) << name;
  }
}

// One system call of the current task (nr with args) as a probe hands it
// to the recorder for event code: on its way in (tp TP_SYS_ENTER) or out
// with result ret.
inline int sys_call(Consumer* c, uint32_t code, int32_t nr, const std::vector<uint64_t>& args,
                    int64_t ret, uint32_t tp) {
  kern_regs regs{};
  for (size_t i = 0; i < args.size() && i < 6; i++) regs.regs[i] = args[i];
  regs.orig_x0 = regs.regs[0];
  if (tp == TP_SYS_EXIT) regs.regs[0] = uint64_t(ret);
  regs.syscallno = nr;
  ProbeData pd{};
  pd.kind = PROBE_SYSCALL;
  pd.syscall.regs = &regs;
  pd.syscall.id = nr;
  return record_event_consumer(c, code, UF_USED, 1700000000000000000ull, &pd, tp);
}
inline int sys_exit(Consumer* c, uint32_t code, int32_t nr, const std::vector<uint64_t>& args,
                    int64_t ret) {
  return sys_call(c, code, nr, args, ret, TP_SYS_EXIT);
}
inline int sys_enter(Consumer* c, uint32_t code, int32_t nr, const std::vector<uint64_t>& args) {
  return sys_call(c, code, nr, args, 0, TP_SYS_ENTER);
}

// ---- User memory of a process ------------------------------------------------

// Maps room for the strings at base and writes them one after the other,
// each with its NUL; returns their addresses.
inline std::vector<uint64_t> put_strings(kern_task* t, uint64_t base,
                                         const std::vector<std::string>& strs) {
  size_t total = 0;
  for (const auto& s : strs) total += s.size() + 1;
  t->mm->map(base, total ? total : 1);
  std::vector<uint64_t> at;
  uint64_t p = base;
  for (const auto& s : strs) {
    t->mm->poke_string(p, s);
    at.push_back(p);
    p += s.size() + 1;
  }
  return at;
}

// Maps and writes a pointer array exactly as given (add the 0 yourself).
inline uint64_t put_array(kern_task* t, uint64_t at, const std::vector<uint64_t>& ptrs) {
  t->mm->map(at, ptrs.size() * 8);
  t->mm->poke(at, ptrs.data(), ptrs.size() * 8);
  return at;
}

// A NULL-terminated argv-style array of strings: strings at base, the array
// one page above them.
inline uint64_t put_argv(kern_task* t, uint64_t base, const std::vector<std::string>& strs) {
  std::vector<uint64_t> ptrs = put_strings(t, base, strs);
  ptrs.push_back(0);
  size_t total = 0;
  for (const auto& s : strs) total += s.size() + 1;
  uint64_t array = (base + total + 2 * KERN_PAGE_SIZE) & ~(KERN_PAGE_SIZE - 1);
  return put_array(t, array, ptrs);
}

// n bytes of the alphabet over and over, from first ('a' or 'A').
inline std::string pattern(size_t n, char first) {
  std::string s(n, 0);
  for (size_t i = 0; i < n; i++) s[i] = char(first + i % 26);
  return s;
}

// ---- The fixture -------------------------------------------------------------

// One system-call exit and every parameter of the record it gives.
struct Exit {
  const char* what;
  uint32_t code;
  std::vector<uint64_t> args;
  int64_t ret;
  Expected want;
};
// The same with the call's number.
struct CallExit {
  const char* what;
  uint32_t code;
  int32_t nr;
  std::vector<uint64_t> args;
  int64_t ret;
  Expected want;
};

// A task on CPU 0 recording into one consumer. start() builds the task a
// test runs as, on() moves to another; user memory is the test's to map.
class RecordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hosted::reset();
    hosted::pidns_reset();
    hosted::process_reset();
    g_verbose = false;
    c_ = std::make_unique<testing_support::TestConsumer>();
  }
  void TearDown() override {
    scope_.reset();
    hosted::process_reset();  // no reaper outlives its task
  }

  kern_task* start(hosted::TaskBuilder& b) {
    task_ = b.build();
    on(task_.get());
    return task_.get();
  }
  kern_task* start(hosted::TaskBuilder&& b) { return start(b); }
  void on(kern_task* t) {
    scope_.reset();
    scope_ = std::make_unique<hosted::CpuScope>(0, t);
  }

  // Bytes as they are, or a string with its NUL, into mapped memory of the
  // task; their address.
  uint64_t poke(uint64_t at, const std::string& bytes) {
    task_->mm->poke(at, bytes.data(), bytes.size());
    return at;
  }
  uint64_t put(uint64_t at, const std::string& s) { return put_strings(task_.get(), at, {s})[0]; }

  // The records of one exit of system call nr, for event code.
  std::vector<Rec> run(uint32_t code, int32_t nr, const std::vector<uint64_t>& args, int64_t ret) {
    sys_exit(c_->get(), code, nr, args, ret);
    return drain(*c_);
  }
  std::vector<Rec> run(uint32_t code, const std::vector<uint64_t>& args, int64_t ret) {
    return run(code, 0, args, ret);
  }
  // Its only record.
  Rec one(uint32_t code, int32_t nr, const std::vector<uint64_t>& args, int64_t ret) {
    EXPECT_EQ(sys_exit(c_->get(), code, nr, args, ret), 1);
    auto recs = drain(*c_);
    EXPECT_EQ(recs.size(), 1u);
    return recs.empty() ? Rec{} : recs[0];
  }
  Rec one(uint32_t code, const std::vector<uint64_t>& args, int64_t ret) {
    return one(code, 0, args, ret);
  }
  // Each exit gives one record with exactly the wanted parameters.
  void check(const std::vector<Exit>& exits) {
    for (const Exit& e : exits) {
      SCOPED_TRACE(e.what);
      expect_params(one(e.code, e.args, e.ret), e.want);
    }
  }
  void check(const std::vector<CallExit>& exits) {
    for (const CallExit& e : exits) {
      SCOPED_TRACE(e.what);
      expect_params(one(e.code, e.nr, e.args, e.ret), e.want);
    }
  }

  std::unique_ptr<testing_support::TestConsumer> c_;
  std::unique_ptr<kern_task> task_;
  std::unique_ptr<hosted::CpuScope> scope_;
};

// The control-group list of a task in the root of every controller.
inline const std::string kRootCgroups =
    "cpuset=/\0cpu=/\0cpuacct=/\0io=/\0memory=/\0devices=/\0freezer=/\0net_cls=/\0"
    "perf_event=/\0net_prio=/\0hugetlb=/\0pids=/\0rdma=/\0misc=/\0dmem=/\0"s;

}  // namespace proc_records
