// The threads of the machine as the capture knows them, and which of their
// records are shown.
//
// ThreadTable is seeded at start from the module's thread list and /proc
// (pid, tid, parent, command name, executable, cgroup) and kept current from
// the records themselves: clone and fork exits, execve exits, process exits
// and switches. EventFilter decides from it whether a record is shown.
//
// Both look parameters up by name, once per event code, in the table the
// record was decoded with; after that a record costs them a few hash
// lookups and no allocation unless it brings a thread they did not know.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "abi.h"
#include "decoder.h"
#include "options.h"

namespace quorl {

struct ThreadInfo {
  int64_t tid = -1;
  int64_t pid = -1;   // thread-group id, -1 when unknown
  int64_t ppid = -1;  // parent process, -1 when unknown
  std::string comm;
  std::string exe;
  std::string cgroup;  // the unified hierarchy's path, "" when unknown
  // Changes (to a value never used before in this table) whenever anything
  // above does, so a filter may keep what it decided about the thread.
  uint64_t version = 0;
  // Its process exit was seen; it is dropped a little later (ThreadTable::
  // kExitGraceNs), so that the lines just after still know it.
  bool exited = false;
};

// What one event code's parameters are for the table and the filter:
// their indices, found by name in the event's row once.
struct ThreadEventLayout {
  enum Kind : uint8_t { Other, Clone, Exec, ProcExit, Switch };
  const EventInfo* info = nullptr;  // the row this was worked out from
  Kind kind = Other;
  int8_t res = -1, tid = -1, pid = -1, ptid = -1, comm = -1, exe = -1, trusted_exe = -1,
         filename = -1, cgroups = -1, flags = -1, next = -1;
  uint32_t clone_thread = 0;  // the flags parameter's CLONE_THREAD and CLONE_PARENT
  uint32_t clone_parent = 0;  // bits, 0 when its name table has none
};

class ThreadEventLayouts {
 public:
  const ThreadEventLayout& of(const Event& ev) { return of(ev.type, ev.info); }
  // The same from a record's header: its code and the row it decodes with.
  const ThreadEventLayout& of(uint16_t type, const EventInfo* info);

 private:
  std::vector<ThreadEventLayout> by_type_;
};

class ThreadTable {
 public:
  // How long, in record time, a thread stays after its process exit: long
  // enough for its last switch and for records of other CPUs that the merge
  // hands out late.
  static constexpr uint64_t kExitGraceNs = 1000000000ull;

  // From the module's thread list (GET_PROCLIST) and, for what that list
  // does not carry, proc_dir ("/proc"; "" reads nothing from it): a thread
  // whose proc_dir entry is gone by then is left out. proc_dir is also where
  // observe() looks up a thread first met in a record.
  void seed(const std::vector<abi::ProcListEntry>& threads, const std::string& proc_dir = "/proc");
  // A thread known some other way (a capture file's thread table, a test).
  void add(const ThreadInfo& t);
  // From now on every thread first met in a record and found in proc_dir is
  // also appended to *into, as found then (null: no longer), so that a
  // capture file can name it as the lines did.
  void record_lookups(std::vector<ThreadInfo>* into) { lookups_ = into; }
  // Looks a thread first met in a record up with fn instead of proc_dir
  // (a capture file's record of what the live table found); fn returns
  // false for a thread it does not know.
  void set_lookup(std::function<bool(int64_t tid, ThreadInfo* t)> fn) { lookup_ = std::move(fn); }
  // Brings the table up to date with one decoded record.
  void observe(const Event& ev);
  // For a record known by its header alone (code type, decoded with row
  // info): its thread, when observing the record would leave the table as
  // it is (a record of no thread-changing kind, from a thread already known,
  // with no exited thread due to go); null when it needs observe().
  const ThreadInfo* settled(uint64_t ts, int64_t tid, uint16_t type, const EventInfo* info);
  // Null when the thread is not known.
  const ThreadInfo* find(int64_t tid) const;
  size_t size() const { return threads_.size(); }
  // Every thread known, in no particular order.
  void each(const std::function<void(const ThreadInfo&)>& fn) const;

 private:
  struct Entry {
    ThreadInfo info;
    uint64_t clone_ts = 0;  // when a clone exit made it; 0: it was not met so
    uint64_t exit_ts = 0;   // when its process exit was seen (info.exited)
    bool own = false;       // the child's own clone exit was seen
  };
  struct Exit {
    uint64_t ts;
    int64_t tid;
  };

  Entry& touch(int64_t tid);
  bool read_proc(int64_t tid, ThreadInfo* t) const;
  bool look_up(int64_t tid, ThreadInfo* t);
  void set_pid(Entry& e, int64_t pid);
  void erase(int64_t tid);
  bool describe(Entry& e, const Event& ev, const ThreadEventLayout& l, int64_t tid);
  void changed(Entry& e) { e.info.version = ++versions_; }
  void expire(uint64_t now);
  void on_clone(const Event& ev, const ThreadEventLayout& l);
  void on_exec(const Event& ev, const ThreadEventLayout& l);
  void on_exit(const Event& ev);

  std::unordered_map<int64_t, Entry> threads_;
  std::unordered_map<int64_t, uint32_t> per_process_;  // entries with that pid
  std::vector<Exit> exits_;                            // a FIFO in exit order: exits_[exit_head_..]
  size_t exit_head_ = 0;
  uint64_t versions_ = 0;
  std::string proc_dir_;
  std::vector<ThreadInfo>* lookups_ = nullptr;
  std::function<bool(int64_t, ThreadInfo*)> lookup_;
  std::vector<int64_t> scratch_;
  ThreadEventLayouts layouts_;
};

class EventFilter {
 public:
  explicit EventFilter(FilterOptions options);
  // Whether the record is shown. Call after ThreadTable::observe for it.
  //
  // A thread is shown when its tid is one of --tid, its process one of -p
  // (or, with follow, a descendant of a shown thread, from the clone that
  // made it), or its command name or cgroup matches. A switch record is
  // shown when either side is: the thread leaving (the record's tid) or the
  // one coming in (next). Without self, the capture's own records and every
  // switch to or from one of its threads are left out, whatever else holds.
  bool keep(const Event& ev, const ThreadTable& threads);
  // keep() for a record that ThreadTable::settled gave thread t for
  // (threads.find(tid)): decided by its thread alone.
  bool keep_thread(int64_t tid, const ThreadInfo* t, const ThreadTable& threads);
  // Whether it can leave anything out at all.
  bool active() const;
  const FilterOptions& options() const { return options_; }

 private:
  struct Verdict {
    uint64_t version;
    bool match;
  };
  bool is_self(int64_t tid, const ThreadInfo* t) const;
  // By the options alone; shown() adds the followed descendants.
  bool selected(int64_t tid, const ThreadInfo* t);
  bool shown(int64_t tid, const ThreadInfo* t);
  void prime(const ThreadTable& threads);
  bool matches(const ThreadInfo& t);
  void follow_clone(const Event& ev, const ThreadEventLayout& l, const ThreadTable& threads);

  FilterOptions options_;
  std::vector<bool> comm_glob_, cgroup_glob_;      // whether each pattern needs fnmatch
  std::unordered_set<int64_t> followed_;           // processes shown as descendants
  std::unordered_map<int64_t, Verdict> verdicts_;  // comm and cgroup matches by tid
  bool primed_ = false;
  ThreadEventLayouts layouts_;
};

}  // namespace quorl
