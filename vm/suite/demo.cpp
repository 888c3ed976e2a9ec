// The demonstration run: load the module, capture a small workload of real
// processes and show what was recorded, one line per record.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "demo.h"
#include "harness.h"
#include "tables/event_table.h"
#include "workload.h"

namespace vm {
namespace {

std::string show_param(const ParamInfo& p, const std::vector<uint8_t>& v) {
  if (v.empty()) return "<empty>";
  switch (p.type) {
    case PTYPE_STRING: case PTYPE_PATH: case PTYPE_DIRFD_PATH: {
      std::string s;
      for (uint8_t c : v) {
        if (c == 0) break;
        s += isprint(c) ? char(c) : '.';
      }
      return s;
    }
    case PTYPE_S8: case PTYPE_S16: case PTYPE_S32: case PTYPE_S64: case PTYPE_RESULT:
    case PTYPE_FD: case PTYPE_PID: {
      int64_t x = 0;
      memcpy(&x, v.data(), std::min(v.size(), sizeof x));
      if (v.size() < 8 && (x >> (8 * v.size() - 1)) & 1) x |= int64_t(~0ull << (8 * v.size()));
      return std::to_string(x);
    }
    default:
      if (v.size() <= 8) {
        uint64_t x = 0;
        memcpy(&x, v.data(), v.size());
        return p.fmt == FMT_HEX ? fmt("0x%llx", (unsigned long long)x) : std::to_string(x);
      }
      return fmt("<%zu bytes>", v.size());
  }
}

}  // namespace

int demo() {
  say("quorl-vm demo: loading the module\n");
  int e = load_module("");
  if (e != 0) {
    say("quorl-vm demo: load failed: %s\n", strerror(e));
    return 1;
  }
  {
    Client c;
    if (!c.open(8388608)) return 1;
    // Every system call and every tracepoint with a probe.
    for (unsigned nr = 0; nr < 512; nr++) c.ioctl(IOC_ENABLE_SYSCALL, nr);
    for (unsigned tp : {TP_SYS_ENTER, TP_SYS_EXIT, TP_PROC_EXIT, TP_SIGNAL, TP_FORK, TP_EXEC})
      c.ioctl(IOC_ENABLE_TP, tp);
    workload_report_clear();
    int status = 0;
    int pid = run_workload({"basic"}, &status);
    std::vector<Event> events;
    c.drain(&events);
    std::stable_sort(events.begin(), events.end(),
                     [](const Event& a, const Event& b) { return a.ts < b.ts; });
    say("quorl-vm demo: workload %d exited with %d; %zu records\n", pid,
        WIFEXITED(status) ? WEXITSTATUS(status) : -1, events.size());
    uint64_t t0 = events.empty() ? 0 : events.front().ts;
    for (const Event& ev : events) {
      const EventInfo& info = g_event_info[ev.type < PPM_EVENT_MAX ? ev.type : 0];
      std::string line = fmt("%9.6f cpu%u tid %lld %s(%u)", double(ev.ts - t0) / 1e9, ev.cpu,
                             (long long)ev.tid, info.name, ev.type);
      for (size_t i = 0; i < ev.params.size() && i < info.nparams; i++)
        line += fmt(" %s=%s", info.params[i].name, show_param(info.params[i], ev.params[i]).c_str());
      say("%s\n", line.c_str());
    }
  }
  unload_module();
  return 0;
}

}  // namespace vm
