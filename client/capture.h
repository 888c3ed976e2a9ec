// The capture library: one client of the module, with a ring per CPU.
//
// Capture::open opens every "quorl%d" device of the machine, checks that the
// module's API and schema versions are ones this library understands, maps
// each ring's information page (read-write: the client owns tail) and its
// data area (read-only, the same D bytes twice back to back), and then
// configures the capture. Settings go last because every open resets them.
//
// Reading (next) merges the rings into one stream ordered by timestamp and
// hands out records in place. Per ring, with D the ring size:
//
//   tail (published) <= pos (read position) <= head (as last loaded), mod D
//
//   C: head is loaded with acquire (pairs with the recorder's release store
//      of head): every byte before it is the recorder's finished record.
//   D: tail is stored with release once the records before pos are done
//      with (pairs with the recorder's acquire load of tail): only then may
//      the recorder overwrite them.
//
// A record handed out by next() stays valid until the following call of
// next() or release(); only then is it consumed. The merge is exact among
// the records that were in the rings when they were last looked at. When a
// ring runs dry, it is looked at again and then every other dry ring; a
// record is handed out only once every dry ring was looked at after the look
// that showed it, so a record committed before it elsewhere is seen first.
// (Records whose timestamps were taken long before they were committed, by a
// writer that was held up, can still come late.)
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "abi.h"
#include "decoder.h"
#include "device.h"
#include "uapi/quorl.h"

namespace quorl {

enum class CaptureErrorKind : uint8_t {
  None,
  NoDevices,   // no nodes, or none that could be opened for an online CPU
  Permission,  // a node could not be opened: the nodes are 0400
  Version,     // the module's API or schema version is not understood
  BadConfig,   // a selection or setting that the library or module refuses
  Busy,        // the module refused another consumer
  Device,      // any other failure of a device operation
};

struct CaptureError {
  CaptureErrorKind kind = CaptureErrorKind::None;
  std::string message;
};

// What to record. System calls are their names ("getpid", "pread64"), event
// names (as the event table names them: "openat", "pread"), native numbers
// (0 to 511) or "all". Tracepoints are the module's
// names ("sys_exit", "sched_switch", ...) or "all".
//
// Defaults: with neither list given, every system call and every tracepoint
// but the page-fault ones; with only system calls, the sys_enter and
// sys_exit tracepoints, and sched_process_fork or sched_process_exec for the
// calls whose successful returns only these record (the clone family, the
// execs); with only tracepoints, every system call if sys_enter or sys_exit
// is among them.
struct CaptureConfig {
  std::vector<std::string> syscalls;
  std::vector<std::string> tracepoints;
  std::optional<uint32_t> snaplen;
  std::optional<std::pair<uint16_t, uint16_t>> fullcapture_ports;
  std::optional<uint16_t> statsd_port;
  std::optional<bool> lookahead;
  uint32_t dropping_ratio = 0;  // 0: dropping mode off; else 1, 2, 4 ... 128
  bool drop_failed = false;
  uint64_t ring_size = 0;  // 0: the module's g_buffer_bytes_dim
};

// The native system-call numbers and the tracepoint mask a configuration
// selects. False with a message for a name or number that does not exist.
struct Selection {
  std::vector<uint32_t> syscalls;  // ascending, no duplicates
  uint32_t tracepoints = 0;        // bit i: tracepoint id i
};
[[nodiscard]] bool resolve_selection(const CaptureConfig& config, Selection* out,
                                     std::string* error);
// A system-call number as written in a selection: decimal digits only.
[[nodiscard]] bool parse_number(const std::string& s, uint64_t* out);

// The fifteen counters of a ring's shared page, in their order there.
constexpr size_t kRingCounters = 15;
extern const char* const kRingCounterNames[kRingCounters];  // "n_evt", ...

struct RingStats {
  unsigned cpu;
  uint64_t counters[kRingCounters];  // as read just now
  uint64_t records;  // records handed out by this capture
  uint64_t bytes;    // their bytes
  uint64_t skipped;  // bytes skipped because their lengths were corrupt
};

struct Versions {
  std::string driver;  // "10.1.0+driver"
  uint64_t api = 0;
  uint64_t schema = 0;
};

// Whether this library understands a module with these versions: the same
// API major version (minor versions only add commands), the same schema
// major and minor version (the decoder's event table must be the module's).
bool versions_understood(const Versions& v);
// Opens the first device that has a ring just long enough to ask the
// module for its versions (this does not check them).
[[nodiscard]] bool read_module_versions(DeviceSystem& devices, Versions* out, CaptureError* error);

// A record in place. bytes holds exactly the record's len bytes.
struct RecordRef {
  std::span<const uint8_t> bytes;
  uint64_t ts;
  unsigned cpu;
  uint64_t pos;  // byte position in its CPU's stream since the capture opened
};

class Capture {
 public:
  // Null with *error set when the capture cannot start.
  static std::unique_ptr<Capture> open(DeviceSystem& devices, const CaptureConfig& config,
                                       CaptureError* error);
  // Unmaps the rings and closes the devices (the module forgets the client).
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  // The next record in timestamp order; false when every ring is empty
  // now. Consumes the record handed out by the previous call.
  bool next(RecordRef* out);
  // Consumes the record last handed out and hands every consumed byte back
  // to the module.
  void release();

  const Versions& versions() const { return versions_; }
  uint64_t ring_size() const { return dim_; }
  size_t ring_count() const { return rings_.size(); }
  unsigned ring_cpu(size_t i) const;
  // Ring i's data area in this process: 2 × ring_size() bytes.
  const uint8_t* ring_data(size_t i) const;
  // CPUs whose device could not be opened because the CPU has no ring
  // (it was offline when the module created this client's rings).
  const std::vector<unsigned>& cpus_without_ring() const { return no_ring_; }
  const Selection& selection() const { return selection_; }
  std::vector<RingStats> stats() const;

  // Control and queries on the first device. Each returns 0 (a query's
  // result is stored) or a negated errno value.
  [[nodiscard]] long thread_list(std::vector<abi::ProcListEntry>* out);
  // The calling thread's id as the module sees it.
  [[nodiscard]] long caller_tid() { return command(abi::GET_CALLER_TID, 0); }
  [[nodiscard]] long tracepoint_hits(std::vector<uint64_t>* out);  // by CPU
  [[nodiscard]] long command(unsigned long cmd, unsigned long arg);

  // Problems met while reading (a corrupt length, a data area that is not
  // mapped twice), each said once; clears them.
  std::vector<std::string> take_warnings();

 private:
  struct Ring;
  Capture() = default;
  void reload(Ring& r);
  bool refill();
  Ring* pick() const;
  void load_next(Ring& r);
  void consume();
  void warn(std::string text);

  std::vector<std::unique_ptr<Ring>> rings_;
  std::vector<unsigned> no_ring_;
  Versions versions_;
  Selection selection_;
  uint32_t dim_ = 0;
  size_t page_ = 0;
  unsigned possible_cpus_ = 0;
  Ring* handed_ = nullptr;  // ring of the record last handed out
  uint64_t loads_ = 0;      // head loads so far, to order them
  std::vector<std::string> warnings_;
};

// Decodes records into text or JSON lines and writes them to a stream in
// large pieces.
class RecordWriter {
 public:
  // table: the event table to decode with (decode_record); null: the built-in one.
  RecordWriter(OutputFormat format, FILE* out, const EventTable* table = nullptr)
      : formatter_(format, table), out_(out) {}
  // One line: the event's, or its decoding error's.
  void add(const RecordRef& r);
  // Writes what is buffered. False when the stream failed (errno then says
  // why; EPIPE: the reader went away).
  bool flush();
  uint64_t lines() const { return lines_; }
  uint64_t error_lines() const { return errors_; }

 private:
  RecordFormatter formatter_;
  FILE* out_;
  std::string buf_;
  uint64_t lines_ = 0;
  uint64_t errors_ = 0;
};

// Somewhere else records go as they are read: a capture file (capfile.h).
class RecordSink {
 public:
  virtual ~RecordSink() = default;
  virtual void add(const RecordRef& r) = 0;
  // now_ns: a monotonic clock, about as often as batches are read.
  virtual void poll(uint64_t now_ns) = 0;
  virtual void flush() = 0;
  // Non-zero: the errno of a failure that stopped it.
  virtual int error() const = 0;
};

// Moves up to max records from the capture to the writer (flushing when
// its buffer is large), leaving out those of thread skip_tid (-1: none);
// returns how many it wrote. With sink set, each record goes to the sink as
// well, and to the writer only when lines is set.
size_t pump(Capture& capture, RecordWriter& writer, size_t max, int64_t skip_tid = -1,
            RecordSink* sink = nullptr, bool lines = true);

// The loop of `quorl capture`: records to lines on out until a limit, a
// stop request or a failed write. While it waits for records it sleeps a
// little (up to 8 ms); with live set it shows a count on status once a
// second and at the end ("\r" and clearing the line when live_tty, else one
// line each).
struct LoopOptions {
  OutputFormat format = OutputFormat::Text;
  uint64_t max_events = 0;  // 0: no limit
  double max_seconds = 0;   // 0: no limit
  bool live = false;
  bool live_tty = false;
  const volatile int* stop = nullptr;  // set (by a signal handler) to end it
  int64_t skip_tid = -1;  // a thread whose records are left out (the capture's own)
  RecordSink* sink = nullptr;  // the records go here too (a capture file)
  bool lines = true;           // with a sink: whether lines are written as well
};
struct LoopResult {
  uint64_t events = 0;       // records written (error lines included)
  uint64_t error_lines = 0;  // records that did not decode
  int write_errno = 0;       // non-zero: writing failed (EPIPE: the reader left)
};
LoopResult run_capture_loop(Capture& capture, const LoopOptions& options, FILE* out,
                            FILE* status);

// The counters as a table: one row per ring, totals, and what they add up
// to. For --stats and the demo.
std::string format_stats(const std::vector<RingStats>& stats);

}  // namespace quorl
