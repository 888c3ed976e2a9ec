// A capture file as the Trace Event Format (the JSON that Perfetto's UI and
// chrome://tracing open):
//
//   {"displayTimeUnit":"ns","otherData":{...},"traceEvents":[ ... ]}
//
// One track per thread (pid: its process, tid: the thread; named through
// "M" process_name and thread_name events by the process's and thread's
// commands). A call whose enter and exit were both recorded is a complete
// slice ("X", ts and dur) with both parameter sets as args; a record
// without its other half is a thread-scoped instant ("i"). Process starts,
// programs run and exits are instants too, and each process's lifetime is
// an async span ("b"/"e", id = the pid). Scheduler switches make one track
// per CPU under a pseudo-process "CPUs": a slice for each stretch a thread
// ran there.
//
// Times are microseconds from the capture's first record, with three
// decimals (nanoseconds); the first record's wall-clock time is
// otherData.origin_ns. Two passes over the file: the first learns who each
// thread is, the second writes the events as it goes.
#include <cstring>

#include "capfile.h"
#include "convert.h"
#include "stored_schema.h"
#include "timeline.h"

namespace quorl {
namespace {

constexpr int64_t kCpusPid = 1000000000;  // above any pid Linux hands out

class Out {
 public:
  explicit Out(FILE* f) : f_(f) {}
  // One element of traceEvents.
  void event(const std::string& e) {
    buf_ += first_ ? "\n" : ",\n";
    first_ = false;
    buf_ += e;
    if (buf_.size() > (1 << 20)) flush();
  }
  void raw(std::string_view s) { buf_ += s; }
  bool flush() {
    ok_ = ok_ && fwrite(buf_.data(), 1, buf_.size(), f_) == buf_.size();
    buf_.clear();
    return ok_;
  }

 private:
  FILE* f_;
  std::string buf_;
  bool first_ = true;
  bool ok_ = true;
};

class Writer {
 public:
  Writer(const Timeline& tl, Out& out) : tl_(tl), out_(out), origin_(tl.first_ts()) {}

  std::string ts(uint64_t ns) const {
    const uint64_t d = ns >= origin_ ? ns - origin_ : 0;
    char b[40];
    snprintf(b, sizeof b, "%llu.%03llu", (unsigned long long)(d / 1000), (unsigned long long)(d % 1000));
    return b;
  }
  std::string dur(uint64_t ns) const {
    char b[40];
    snprintf(b, sizeof b, "%llu.%03llu", (unsigned long long)(ns / 1000), (unsigned long long)(ns % 1000));
    return b;
  }
  // "ph":..,"name":..,"cat":..,"pid":..,"tid":..,"ts":..
  std::string head(const char* ph, std::string_view name, const char* cat, int64_t pid, int64_t tid,
                   uint64_t at) const {
    std::string e = "{\"ph\":\"";
    e += ph;
    e += "\",\"name\":";
    json_string(e, name);
    e += ",\"cat\":\"";
    e += cat;
    e += "\",\"pid\":" + std::to_string(pid) + ",\"tid\":" + std::to_string(tid) + ",\"ts\":" + ts(at);
    return e;
  }

  void piece(const Piece& p) {
    const int64_t pid = tl_.pid_of(p.tid);
    std::string args = "{";
    if (!p.enter_args.empty()) args += "\"enter\":" + p.enter_args;
    if (!p.exit_args.empty()) args += std::string(args.size() > 1 ? "," : "") + "\"exit\":" + p.exit_args;
    args += "}";
    const char* cat = "syscall";
    switch (p.kind) {
      case Piece::Call: cat = p.has_res && p.res < 0 ? "syscall,failed" : "syscall"; break;
      case Piece::ForkChild: case Piece::Exec: case Piece::ProcExit: cat = "process"; break;
      case Piece::Signal: cat = "signal"; break;
      case Piece::Switch: cat = "sched"; break;
      case Piece::Other: cat = "other"; break;
    }
    if (p.kind == Piece::Switch) {
      run(p);
      return;
    }
    std::string e;
    if (p.paired) {
      e = head("X", p.name, cat, pid, p.tid, p.ts) + ",\"dur\":" + dur(p.dur);
    } else {
      e = head("i", p.name, cat, pid, p.tid, p.ts) + ",\"s\":\"t\"";
    }
    out_.event(e + ",\"args\":" + args + "}");
  }

  // A switch on a CPU ends the stretch of the thread that ran there.
  void run(const Piece& p) {
    Cpu& c = cpus_[p.cpu];
    if (c.known) stretch(p.cpu, c, p.ts);
    c.known = true;
    c.tid = p.next_tid >= 0 ? p.next_tid : 0;
    c.since = p.ts;
  }

  void finish() {
    for (auto& [cpu, c] : cpus_)
      if (c.known) stretch(cpu, c, std::max(c.since, tl_.last_ts()));
    // Names: the CPU tracks, every process and thread.
    out_.event("{\"ph\":\"M\",\"name\":\"process_name\",\"pid\":" + std::to_string(kCpusPid) +
               ",\"tid\":0,\"args\":{\"name\":\"CPUs\"}}");
    out_.event("{\"ph\":\"M\",\"name\":\"process_sort_index\",\"pid\":" + std::to_string(kCpusPid) +
               ",\"tid\":0,\"args\":{\"sort_index\":-1}}");
    for (auto& [cpu, c] : cpus_)
      out_.event("{\"ph\":\"M\",\"name\":\"thread_name\",\"pid\":" + std::to_string(kCpusPid) +
                 ",\"tid\":" + std::to_string(cpu) + ",\"args\":{\"name\":\"CPU " +
                 std::to_string(cpu) + "\"}}");
    for (const auto& [pid, p] : tl_.processes()) {
      std::string name;
      json_string(name, p.comm.empty() ? "pid " + std::to_string(pid) : p.comm);
      out_.event("{\"ph\":\"M\",\"name\":\"process_name\",\"pid\":" + std::to_string(pid) +
                 ",\"tid\":" + std::to_string(pid) + ",\"args\":{\"name\":" + name + "}}");
      // The lifetime, from its fork (or the first record) to its exit (or the last).
      const uint64_t from = p.start_ts ? p.start_ts : tl_.first_ts();
      const uint64_t to = p.exit_ts ? p.exit_ts : tl_.last_ts();
      std::string args = "{\"pid\":" + std::to_string(pid) + ",\"ppid\":" + std::to_string(p.ppid);
      if (!p.exe.empty()) {
        args += ",\"exe\":";
        json_string(args, p.exe);
      }
      args += ",\"started\":" + std::string(p.start_ts ? "true" : "false") +
              ",\"exited\":" + std::string(p.exit_ts ? "true" : "false") + "}";
      out_.event(head("b", "process " + (p.comm.empty() ? std::to_string(pid) : p.comm), "process",
                      pid, pid, from) +
                 ",\"id\":" + std::to_string(pid) + ",\"args\":" + args + "}");
      out_.event(head("e", "process " + (p.comm.empty() ? std::to_string(pid) : p.comm), "process",
                      pid, pid, std::max(from, to)) +
                 ",\"id\":" + std::to_string(pid) + "}");
    }
    for (const auto& [tid, t] : tl_.threads()) {
      std::string name;
      json_string(name, tl_.thread_name(tid));
      out_.event("{\"ph\":\"M\",\"name\":\"thread_name\",\"pid\":" + std::to_string(tl_.pid_of(tid)) +
                 ",\"tid\":" + std::to_string(tid) + ",\"args\":{\"name\":" + name + "}}");
    }
  }

 private:
  struct Cpu {
    bool known = false;
    int64_t tid = 0;
    uint64_t since = 0;
  };
  void stretch(unsigned cpu, const Cpu& c, uint64_t until) {
    const std::string name = c.tid == 0 ? "idle" : tl_.thread_name(c.tid) + " " + std::to_string(c.tid);
    out_.event(head("X", name, "sched", kCpusPid, cpu, c.since) + ",\"dur\":" + dur(until - c.since) +
               ",\"args\":{\"tid\":" + std::to_string(c.tid) + ",\"pid\":" +
               std::to_string(tl_.pid_of(c.tid)) + "}}");
  }

  const Timeline& tl_;
  Out& out_;
  uint64_t origin_;
  std::map<unsigned, Cpu> cpus_;
};

}  // namespace

bool convert_to_chrome_json(FileReader& file, const std::string& path, std::string* error) {
  const EventTable* table = &file.schema().table();
  Event ev;
  DecodeError err;
  RecordRef r;
  Timeline tl(file);
  while (file.next(&r))
    if (decode_record(r.bytes, &ev, &err, {}, table)) tl.learn(ev);
  tl.settle();
  file.rewind();

  FILE* f = fopen(path.c_str(), "we");
  if (!f) {
    *error = "cannot write " + path + ": " + strerror(errno);
    return false;
  }
  Out out(f);
  const FileInfo& info = file.info();
  std::string other = "{\"displayTimeUnit\":\"ns\",\"otherData\":{\"tracer\":\"quorl\",\"host\":";
  json_string(other, info.host);
  other += ",\"module\":";
  json_string(other, info.module.driver);
  other += ",\"origin_ns\":" + std::to_string(tl.first_ts()) + "},\"traceEvents\":[";
  out.raw(other);
  Writer w(tl, out);
  Pieces pieces(tl.roles(), true);
  std::vector<Piece> done;
  while (file.next(&r)) {
    if (!decode_record(r.bytes, &ev, &err, {}, table)) continue;
    pieces.add(ev, r.cpu, &done);
    for (const Piece& p : done) w.piece(p);
    done.clear();
  }
  pieces.finish(&done);
  for (const Piece& p : done) w.piece(p);
  w.finish();
  out.raw("\n]}\n");
  const bool ok = out.flush();
  if (fclose(f) != 0 || !ok) {
    *error = "writing " + path + " failed: " + strerror(errno);
    return false;
  }
  return true;
}

}  // namespace quorl
