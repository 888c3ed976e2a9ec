// Process-description records read back by parameter name, and the user
// memory a test lays out for a process (strings, pointer arrays).
#pragma once

#include <array>
#include <map>
#include <string>
#include <utility>
#include <vector>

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

// One system-call exit of the current task (nr with args, result ret) as
// the exit probe hands it to the recorder for event code.
inline int sys_exit(Consumer* c, uint32_t code, int32_t nr, std::vector<uint64_t> args,
                    int64_t ret) {
  kern_regs regs{};
  for (size_t i = 0; i < args.size() && i < 6; i++) regs.regs[i] = args[i];
  regs.orig_x0 = regs.regs[0];
  regs.regs[0] = uint64_t(ret);
  regs.syscallno = nr;
  ProbeData pd{};
  pd.kind = PROBE_SYSCALL;
  pd.syscall.regs = &regs;
  pd.syscall.id = nr;
  return record_event_consumer(c, code, UF_USED, 1700000000000000000ull, &pd, TP_SYS_EXIT);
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

// The control-group list of a task in the root of every controller.
inline const std::string kRootCgroups =
    "cpuset=/\0cpu=/\0cpuacct=/\0io=/\0memory=/\0devices=/\0freezer=/\0net_cls=/\0"
    "perf_event=/\0net_prio=/\0hugetlb=/\0pids=/\0rdma=/\0misc=/\0dmem=/\0"s;

}  // namespace proc_records
