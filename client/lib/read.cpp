// `quorl read`: filters and the read loop.
//
// The selection is the capture's (selection.h, CaptureConfig) and resolves
// the same way, but against the schema stored in the file: system calls by
// the names of their exit events or by native number, tracepoints by the
// module's names, and the same defaults. A record passes when the selection
// would have recorded it: the enter and exit events of the chosen calls
// (the enter ones only with sys_enter, the exit ones only with sys_exit),
// the generic events of calls without events of their own, and the events
// of the chosen tracepoints.
#include "read.h"

#include <cerrno>
#include <cstring>
#include <deque>
#include <unordered_map>

#include "capfile.h"
#include "uapi/quorl.h"
#include "stored_schema.h"
#include "tables/syscall_table.h"
#include "threads.h"

namespace quorl {
namespace {

template <typename T>
T load(const uint8_t* p) {
  T v;
  memcpy(&v, p, sizeof v);
  return v;
}

// Event names each tracepoint of its own records (the system-call ones
// record the calls' events).
struct TracepointEvents {
  unsigned id;
  const char* names[4];
  int direction;  // 0 enter, 1 exit
};
// clang-format off
constexpr TracepointEvents kTracepointEvents[] = {
    {TP_SCHED_PROCESS_EXIT, {"procexit"}, 0},
    {TP_SCHED_SWITCH,       {"switch"}, 0},
    {TP_PAGE_FAULT_USER,    {"page_fault"}, 0},
    {TP_PAGE_FAULT_KERNEL,  {"page_fault"}, 0},
    {TP_SIGNAL_DELIVER,     {"signaldeliver"}, 0},
    {TP_SCHED_PROC_FORK,    {"clone", "fork", "vfork", "clone3"}, 1},  // the child's
    {TP_SCHED_PROC_EXEC,    {"execve", "execveat"}, 1},
};
// clang-format on

}  // namespace

bool RecordFilter::init(const StoredSchema& schema, const CaptureConfig& config, bool drop_failed,
                        std::string* error) {
  schema_ = &schema;
  drop_failed_ = drop_failed;
  all_ = config.syscalls.empty() && config.tracepoints.empty();
  const EventTable& t = schema.table();
  const auto& calls = schema.syscalls();
  keep_.assign(t.count, all_ ? 1 : 0);
  generic_ids_.assign(65536, all_ ? 1 : 0);
  if (all_) return true;

  std::vector<uint32_t> nrs;
  bool all_calls = false;
  for (const std::string& name : config.syscalls) {
    uint64_t nr;
    if (name == "all") {
      all_calls = true;
    } else if (parse_number(name, &nr)) {
      if (nr >= calls.size()) {
        *error = "system call number " + name + " is out of range (0 to " +
                 std::to_string(calls.size() - 1) + ")";
        return false;
      }
      nrs.push_back(uint32_t(nr));
    } else {
      // A call's own name (getpid), or an event name of the file's schema.
      uint32_t native;
      bool found = syscall_number(name, &native) && native < calls.size();
      if (found) nrs.push_back(native);
      for (uint32_t n = 0; n < calls.size(); n++)
        if ((calls[n].flags & UF_USED) && calls[n].exit_event < t.count &&
            name == t.events[calls[n].exit_event].name) {
          nrs.push_back(n);
          found = true;
        }
      if (!found) {
        *error = "unknown system call '" + name + "' (no such call, nor an event of the file's schema)";
        return false;
      }
    }
  }
  uint32_t tps = 0;
  for (const std::string& name : config.tracepoints) {
    if (name == "all") {
      tps |= abi::kDefaultTracepoints;
      continue;
    }
    unsigned id = 0;
    while (id < abi::kTracepoints && name != abi::kTracepointNames[id]) id++;
    if (id == abi::kTracepoints) {
      *error = "unknown tracepoint '" + name + "'";
      return false;
    }
    tps |= 1u << id;
  }
  const uint32_t sys_tps = (1u << abi::kTpSysEnter) | (1u << abi::kTpSysExit);
  if (config.tracepoints.empty()) {
    tps = sys_tps;
    for (uint32_t nr : nrs) {
      const uint32_t x = calls[nr].exit_event;
      if (x >= t.count) continue;
      for (const TracepointEvents& te : kTracepointEvents)
        if (te.id == TP_SCHED_PROC_FORK || te.id == TP_SCHED_PROC_EXEC)
          for (const char* n : te.names)
            if (n && !strcmp(n, t.events[x].name)) tps |= 1u << te.id;
    }
  } else if (config.syscalls.empty() && (tps & sys_tps)) {
    all_calls = true;
  }
  if (all_calls)
    for (uint32_t n = 0; n < calls.size(); n++) nrs.push_back(n);

  const bool enter = tps & (1u << abi::kTpSysEnter), exit = tps & (1u << abi::kTpSysExit);
  for (uint32_t nr : nrs) {
    const StoredSchema::Syscall& c = calls[nr];
    if (c.flags & UF_USED) {
      if (enter && c.enter_event < t.count) keep_[c.enter_event] = 1;
      if (exit && c.exit_event < t.count) keep_[c.exit_event] = 1;
    } else if (c.syscall_code != 0 || c.flags != 0) {
      generic_ids_[c.syscall_code & 0xffff] |= uint8_t((enter ? 1 : 0) | (exit ? 2 : 0));
    }
  }
  for (const TracepointEvents& te : kTracepointEvents) {
    if (!(tps & (1u << te.id))) continue;
    for (uint32_t code = uint32_t(te.direction); code < t.count; code += 2)
      for (const char* n : te.names)
        if (n && !strcmp(n, t.events[code].name)) keep_[code] = 1;
  }
  // Dropping-mode markers say where records are missing: always kept.
  for (uint32_t code = 0; code < t.count; code++)
    if (!strcmp(t.events[code].name, "drop")) keep_[code] = 1;
  return true;
}

bool RecordFilter::pass(std::span<const uint8_t> r) const {
  EventHeader h;
  if (!parse_header(r.data(), r.size(), &h)) return all_;
  const uint16_t type = h.type;
  const EventTable& t = schema_->table();
  if (type >= t.count) return all_;
  if (!all_ && !keep_[type]) {
    // A generic event: its first parameter is the call's code.
    if (type != generic_enter_ && type != generic_exit_) return false;
    const uint32_t n = h.nparams;
    if (n == 0 || r.size() < sizeof(EventHeader) + 2ull * n + 2) return false;
    const uint16_t id = load<uint16_t>(r.data() + sizeof(EventHeader) + 2ull * n);
    if (!(generic_ids_[id] & (type == generic_enter_ ? 1 : 2))) return false;
  }
  if (drop_failed_ && (type & 1)) {
    // A failed call's exit: a negative result first (res, or the
    // descriptor or id a call returns), as the module reads the return
    // register at sys_exit.
    const EventInfo& e = t.events[type];
    const uint32_t n = h.nparams;
    const uint32_t first = e.nparams > 0 ? e.params[0].type : PTYPE_NONE;
    if ((first == PTYPE_RESULT || first == PTYPE_FD || first == PTYPE_PID) && n == e.nparams &&
        (e.category & EC_SYSCALL) && r.size() >= sizeof(EventHeader) + 2ull * n + 8 &&
        load<uint16_t>(r.data() + sizeof(EventHeader)) == 8 &&
        load<int64_t>(r.data() + sizeof(EventHeader) + 2ull * n) < 0)
      return false;
  }
  return true;
}

int run_read(const ReadOptions& o, FILE* out, FILE* err) {
  FileError ferr;
  std::unique_ptr<FileReader> file = FileReader::open(o.path, &ferr);
  if (!file) {
    fprintf(err, "quorl read: %s\n", ferr.message.c_str());
    return ferr.kind == FileErrorKind::Version ? 5 : 1;
  }
  auto say_warnings = [&] {
    for (const std::string& w : file->take_warnings()) fprintf(err, "quorl read: warning: %s\n", w.c_str());
  };
  say_warnings();
  RecordFilter filter;
  std::string why;
  if (!filter.init(file->schema(), o.config, o.drop_failed, &why)) {
    fprintf(err, "quorl read: %s\n", why.c_str());
    return 2;
  }
  // Who is who: the file's thread table (as at the start of the capture),
  // then its records.
  // A thread the live capture first met in a record it looked up in /proc;
  // here it gets what that found then (a kernel worker's name changes with
  // its work), met when the live table met it. The end block's table
  // stands in for the others, and for all of them in older files.
  ThreadTable threads;
  auto info_of = [](const ThreadEntry& t) {
    ThreadInfo info;
    info.tid = t.tid;
    info.pid = t.pid;
    info.ppid = t.ppid;
    info.comm = t.comm;
    return info;
  };
  auto add = [&](const ThreadEntry& t) {
    if (!threads.find(t.tid)) threads.add(info_of(t));
  };
  for (const ThreadEntry& t : file->threads()) add(t);
  // By tid, in the order the live table looked them up.
  std::unordered_map<int64_t, std::deque<const ThreadEntry*>> met;
  const EndInfo* end = file->end();
  if (end && end->met_known) {
    for (const ThreadEntry& t : end->met_threads) met[t.tid].push_back(&t);
    threads.set_lookup([&met](int64_t tid, ThreadInfo* t) {
      auto it = met.find(tid);
      if (it == met.end() || it->second.empty()) return false;
      const ThreadEntry& e = *it->second.front();
      if (it->second.size() > 1) it->second.pop_front();  // the last one stays
      t->tid = e.tid;
      t->pid = e.pid;
      t->ppid = e.ppid;
      t->comm = e.comm;
      return true;
    });
  }
  if (end)
    for (const ThreadEntry& t : end->threads)
      if (!met.count(t.tid)) add(t);
  // The capture's own activity is left out, as it was when it printed.
  FilterOptions threads_shown = o.filter;
  threads_shown.self_pid = file->info().capture_pid;
  EventFilter shown(threads_shown);
  RecordWriter writer(o.format, out, o.display, &threads, &shown, &file->schema().table());
  RecordRef r;
  uint64_t n = 0, first_ts = 0;
  bool ok = true, seen = false;
  const uint64_t window = o.max_seconds > 0 ? uint64_t(o.max_seconds * 1e9) : 0;
  while (file->next(&r)) {
    if (!seen) first_ts = r.ts;
    seen = true;
    if (window && r.ts >= first_ts && r.ts - first_ts >= window) break;
    if (!filter.pass(r.bytes)) continue;
    writer.add(r);
    if (++n % 4096 == 0 && !(ok = writer.flush())) break;
    if (o.max_events && n >= o.max_events) break;
  }
  if (ok) {
    writer.finish();
    ok = writer.flush();
  }
  say_warnings();
  int status = 0;
  if (!ok && errno != EPIPE) {
    fprintf(err, "quorl read: writing the events failed: %s\n", strerror(errno));
    status = 1;
  }
  if (o.stats) {
    if (const EndInfo* end = file->end())
      fprintf(err, "%s", format_stats(end->rings).c_str());
    else
      fprintf(err, "the rings' counters are unknown: the file has no end block\n");
    const FileReader::Stats& s = file->stats();
    fprintf(err, "file: %llu bytes, %llu records blocks, %llu damaged blocks skipped, %llu records read\n",
            (unsigned long long)s.file_bytes, (unsigned long long)s.record_blocks,
            (unsigned long long)s.damaged_blocks, (unsigned long long)s.records);
    if (writer.error_lines())
      fprintf(err, "records that did not decode: %llu\n", (unsigned long long)writer.error_lines());
  }
  return status;
}

}  // namespace quorl
