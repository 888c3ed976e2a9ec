// A capture as a timeline: who each thread is, and each record as a piece
// of the picture: a call (the enter and exit of one system call on one
// thread, or whichever of them was recorded), a context switch, a process
// starting, running a new program, or exiting, a signal. The model behind
// `quorl convert --to chrome-json` and `quorl report`.
//
// Threads are known from the thread table of the file (the module's list
// when the capture started, with /proc's names) and from the records that
// tell (a clone's child side: its pid, parent and command; an execve: the
// new command; procexit). learn() takes a first pass over the records so
// that the second pass names every thread from its first record on.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "decoder.h"

namespace quorl {

class FileReader;

struct TimelineThread {
  int64_t tid = 0;
  int64_t pid = -1;   // its process (thread group); -1: unknown
  std::string comm;   // the last command name seen
  uint64_t first_ts = 0, last_ts = 0;  // of its records
  uint64_t records = 0;
};

struct TimelineProcess {
  int64_t pid = 0;
  int64_t ppid = -1;
  std::string comm;      // of its leader, last seen
  std::string exe;       // the last program it ran, when a record said
  uint64_t start_ts = 0; // its fork, when recorded; 0: it ran before
  uint64_t exit_ts = 0;  // its leader's exit, when recorded; 0: still ran
  int64_t exit_status = 0;
  std::vector<int64_t> threads;
};

// Event kinds by name in the file's schema.
struct EventRoles {
  std::vector<uint8_t> role;  // by event code
  enum : uint8_t { Other, Call, Switch, ProcExit, Signal, ForkChild, Exec };
  explicit EventRoles(const EventTable& table);
};

class Timeline {
 public:
  explicit Timeline(const FileReader& file);

  // First pass: every record, in order.
  void learn(const Event& ev);
  // After the first pass: processes sorted, parents linked.
  void settle();

  const std::map<int64_t, TimelineThread>& threads() const { return threads_; }
  const std::map<int64_t, TimelineProcess>& processes() const { return processes_; }
  // The thread's process id (the thread id when unknown).
  int64_t pid_of(int64_t tid) const;
  // "comm" of the thread, or "tid N" when unknown.
  std::string thread_name(int64_t tid) const;
  const EventRoles& roles() const { return roles_; }
  uint64_t first_ts() const { return first_ts_; }
  uint64_t last_ts() const { return last_ts_; }

 private:
  TimelineThread& thread(int64_t tid);
  EventRoles roles_;
  std::map<int64_t, TimelineThread> threads_;
  std::map<int64_t, TimelineProcess> processes_;
  uint64_t first_ts_ = 0, last_ts_ = 0;
};

// One piece of the second pass.
struct Piece {
  enum Kind : uint8_t { Call, Switch, ForkChild, Exec, ProcExit, Signal, Other };
  Kind kind = Other;
  int64_t tid = 0;
  unsigned cpu = 0;
  uint64_t ts = 0;   // the enter's when paired, else the record's
  uint64_t dur = 0;  // paired calls: exit ts - enter ts
  bool paired = false;  // a call whose enter and exit were both recorded
  bool has_enter = false, has_exit = false;
  const char* name = "";  // the event's name
  uint16_t code = 0;      // the last record's code
  bool has_res = false;   // the exit's first parameter is its result
  int64_t res = 0;
  int64_t next_tid = -1;  // a switch: the thread that runs next
  std::string enter_args, exit_args;  // JSON objects of the parameters, when wanted
};

// Pairs each thread's enter with its exit and turns the records into
// pieces. One pending enter per thread: a thread makes one call at a time.
class Pieces {
 public:
  Pieces(const EventRoles& roles, bool want_args) : roles_(roles), want_args_(want_args) {}
  // The pieces one record completes (none for an enter that waits for its
  // exit).
  void add(const Event& ev, unsigned cpu, std::vector<Piece>* out);
  // The enters still waiting: as pieces without an exit.
  void finish(std::vector<Piece>* out);

 private:
  const EventRoles& roles_;
  bool want_args_;
  std::unordered_map<int64_t, Piece> pending_;
};

// A JSON object of an event's parameters: {"fd":3,...}.
std::string params_json(const Event& ev);

}  // namespace quorl
