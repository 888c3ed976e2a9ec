// The capture library: one client of the module, with a ring per CPU.
//
// Capture::open opens every "quorl%d" device of the machine, checks that the
// module's API and schema versions are ones this library understands, maps
// each ring's information page (read-write: the client owns tail) and its
// data area (read-only, the same D bytes twice back to back), and then
// configures the capture. Settings go last because every open resets them.
//
// Reading (next) merges the rings, each read by a RingReader (the ring
// protocol is the table in driver/main/ring.h), into one stream ordered by
// timestamp, and hands out records in place. A record handed out by next()
// stays valid until the following call of next() or release(); only then is
// it consumed.
//
// A record's timestamp is taken before it is committed, so a record may
// become visible after a later one of another CPU. The merge holds each
// record back until no ring can still show an earlier one: every other
// ring either shows a later (or equal) timestamp, or is empty after a head
// load that came after the look that showed the record and at least the
// reorder window after the record (its timestamp against the real-time
// clock, or its first sight against the monotonic clock, whichever comes
// first). A writer held up for less than the window is then seen first;
// one held up longer comes late.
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
#include "selection.h"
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

  // The next record in timestamp order; false when none can be handed out
  // now: every ring is empty, or holding() says records wait for the
  // reorder window. Consumes the record handed out by the previous call.
  bool next(RecordRef* out);
  // Consumes the record last handed out and hands every consumed byte back
  // to the module.
  void release();
  // Whether the last next() that found nothing left records in view,
  // waiting for the reorder window; hold_ns() is about how long until the
  // first of them may go.
  bool holding() const { return holding_; }
  uint64_t hold_ns() const;
  uint64_t reorder_window_ns() const { return window_ns_; }
  void set_reorder_window(uint64_t ns) { window_ns_ = ns; }
  // Records of this thread (the capture's own, -1: none) are consumed as
  // they are met, never handed out nor held for.
  void skip_thread(int64_t tid) { skip_tid_ = tid; }
  // Stops recording: disables every tracepoint this capture enabled (its
  // selection and any enabled through command()). Records already being
  // written still arrive. 0 or the first negated errno value.
  long stop_recording();

  const Versions& versions() const { return versions_; }
  uint64_t ring_size() const { return dim_; }
  size_t ring_count() const { return rings_.size(); }
  unsigned ring_cpu(size_t i) const;
  // Ring i's data area in this process: 2 × ring_size() bytes.
  const uint8_t* ring_data(size_t i) const;
  // Ring i's information page (head, tail, counters), for a caller that
  // reads the ring with a RingReader of its own instead of next().
  RingInfo* ring_info(size_t i) const;
  // Ring i's device, for operations the library does not offer.
  DeviceFile& ring_device(size_t i) const;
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
  // The same on ring i's device (commands that answer for its CPU).
  [[nodiscard]] long command(unsigned long cmd, unsigned long arg, size_t ring);

  // Problems met while reading (a corrupt length, a data area that is not
  // mapped twice), each said once; clears them.
  std::vector<std::string> take_warnings();

 private:
  struct Ring;
  struct Clocks;
  Capture() = default;
  void look(Ring& r);
  void refill();
  Ring* pick() const;
  bool clear_for(const Ring& x, const Ring& best) const;
  void consume();
  void collect_warnings() const;

  std::vector<std::unique_ptr<Ring>> rings_;
  std::vector<unsigned> no_ring_;
  Versions versions_;
  Selection selection_;
  uint32_t dim_ = 0;
  size_t page_ = 0;
  unsigned possible_cpus_ = 0;
  Ring* handed_ = nullptr;  // ring of the record last handed out
  uint64_t looks_ = 0;      // head loads so far, to order them
  uint64_t calls_ = 0;      // calls of next()
  uint64_t window_ns_ = 0;
  int64_t skip_tid_ = -1;
  uint32_t enabled_tps_ = 0;  // tracepoints enabled on the module
  bool holding_ = false;
  uint64_t hold_until_real_ = 0, hold_until_mono_ = 0;
  mutable std::vector<std::string> warnings_;
};

}  // namespace quorl
