// The capture library: devices, versions, mappings, configuration, and the
// merge of every CPU's ring into one stream (capture.h has the protocol).
#include "capture.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <thread>
#include <time.h>

#include "ring_reader.h"
#include "tables/event_table.h"
#include "tables/syscall_table.h"

namespace quorl {

const char* const kRingCounterNames[kRingCounters] = {
    /*  0 */ "n_evt",
    /*  1 */ "n_dr_buf",
    /*  2 */ "n_dr_buf_clone_fork_x",
    /*  3 */ "n_dr_buf_execve_x",
    /*  4 */ "n_dr_buf_connect_e",
    /*  5 */ "n_dr_buf_connect_x",
    /*  6 */ "n_dr_buf_open_e",
    /*  7 */ "n_dr_buf_open_x",
    /*  8 */ "n_dr_buf_dir_file_x",
    /*  9 */ "n_dr_buf_other_x",
    /* 10 */ "n_dr_buf_close_exit",
    /* 11 */ "n_dr_buf_proc_exit",
    /* 12 */ "n_dr_pf",
    /* 13 */ "n_pr",
    /* 14 */ "n_cs",
};
static_assert(offsetof(RingInfo, n_evt) + 8 * kRingCounters == sizeof(RingInfo));

namespace {

std::string errno_text(long neg) {
  int e = int(-neg);
  const char* name = errno_name(e);
  const char* desc = errno_description(e);
  std::string s = desc ? desc : strerror(e);
  if (name) s += std::string(" (") + name + ")";
  return s;
}

uint64_t clock_ns(clockid_t id) {
  timespec ts;
  clock_gettime(id, &ts);
  return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

}  // namespace

// ---- Rings ----------------------------------------------------------------------

struct Capture::Ring {
  unsigned cpu = 0;
  std::unique_ptr<DeviceFile> file;
  RingInfo* info = nullptr;
  const uint8_t* data = nullptr;  // 2 × dim bytes
  std::optional<RingReader> reader;
  bool has_next = false;  // next holds a record in view
  Frame next;
  // The last head load: its order among all loads, and the clocks read
  // just before it (a lower bound of when it happened).
  uint64_t look = 0;
  uint64_t look_real = 0, look_mono = 0;
  // The load that first showed next, and the monotonic clock read just
  // after it (an upper bound of when next was committed).
  uint64_t seen = 0;
  uint64_t seen_mono = 0;
  uint64_t looked_in = 0;  // the next() call that last looked at it for a blocked record
};

unsigned Capture::ring_cpu(size_t i) const { return rings_[i]->cpu; }
const uint8_t* Capture::ring_data(size_t i) const { return rings_[i]->data; }
RingInfo* Capture::ring_info(size_t i) const { return rings_[i]->info; }
DeviceFile& Capture::ring_device(size_t i) const { return *rings_[i]->file; }

void Capture::collect_warnings() const {
  for (const auto& rp : rings_)
    for (std::string& w : rp->reader->take_warnings()) warnings_.push_back(std::move(w));
}

std::vector<std::string> Capture::take_warnings() {
  collect_warnings();
  return std::exchange(warnings_, {});
}

// Puts the ring's next record in view, loading head (after handing back
// what was consumed) when its read position has caught up. A corrupt
// stretch is skipped; records of the skipped thread are consumed here.
void Capture::look(Ring& r) {
  RingReader& rr = *r.reader;
  r.has_next = false;
  for (int skips = 0;;) {
    const bool loads = rr.at_head();
    if (loads) {
      rr.release();
      r.look_real = clock_ns(CLOCK_REALTIME);
      r.look_mono = clock_ns(CLOCK_MONOTONIC);
      r.look = ++looks_;
    }
    ReadStatus st = rr.peek_frame(&r.next);
    if (st == ReadStatus::Corrupt) {
      rr.skip();
      // Load again once: records may follow. Head out of range leaves
      // nothing to read until it is back in range.
      if (rr.head_bad() || ++skips > 1) return;
      continue;
    }
    if (st == ReadStatus::Empty) return;
    if (loads || r.seen == 0) {
      r.seen = r.look;
      r.seen_mono = clock_ns(CLOCK_MONOTONIC);
    }
    if (skip_tid_ >= 0 && r.next.tid == skip_tid_) {
      rr.consume();
      continue;
    }
    r.has_next = true;
    return;
  }
}

void Capture::refill() {
  for (auto& rp : rings_)
    if (!rp->has_next) look(*rp);
}

void Capture::consume() {
  Ring* r = std::exchange(handed_, nullptr);
  if (!r) return;
  r->reader->consume();
  look(*r);
}

// The ring whose next record is the earliest.
Capture::Ring* Capture::pick() const {
  Ring* best = nullptr;
  for (const auto& rp : rings_)
    if (rp->has_next && (!best || rp->next.ts < best->next.ts)) best = rp.get();
  return best;
}

// Whether ring x can no longer show a record earlier than best's.
bool Capture::clear_for(const Ring& x, const Ring& best) const {
  if (&x == &best) return true;
  if (x.has_next) return x.next.ts >= best.next.ts;
  if (x.look <= best.seen) return false;
  return x.look_real >= best.next.ts + window_ns_ || x.look_mono >= best.seen_mono + window_ns_;
}

uint64_t Capture::hold_ns() const {
  if (!holding_) return 0;
  const uint64_t real = clock_ns(CLOCK_REALTIME), mono = clock_ns(CLOCK_MONOTONIC);
  const uint64_t a = hold_until_real_ > real ? hold_until_real_ - real : 0;
  const uint64_t b = hold_until_mono_ > mono ? hold_until_mono_ - mono : 0;
  return std::min(a, b);
}

bool Capture::next(RecordRef* out) {
  consume();
  holding_ = false;
  Ring* best = pick();
  if (!best) {
    refill();
    best = pick();
    if (!best) return false;
  }
  // An empty ring that blocks the earliest record is looked at again, once
  // per call: that shows an earlier record (which then goes first), clears
  // it, or leaves it waiting for the window.
  const uint64_t call = ++calls_;
  for (;;) {
    Ring* blocker = nullptr;
    for (auto& rp : rings_)
      if (!clear_for(*rp, *best)) {
        blocker = rp.get();
        break;
      }
    if (!blocker) break;
    if (blocker->looked_in == call) {
      holding_ = true;
      hold_until_real_ = best->next.ts + window_ns_;
      hold_until_mono_ = best->seen_mono + window_ns_;
      return false;
    }
    blocker->looked_in = call;
    look(*blocker);
    best = pick();
  }
  Ring& r = *best;
  out->ts = r.next.ts;
  out->cpu = r.cpu;
  out->pos = r.next.pos;
  out->bytes = r.next.bytes;
  handed_ = &r;
  return true;
}

void Capture::release() {
  consume();
  for (auto& rp : rings_) rp->reader->release();
}

std::vector<RingStats> Capture::stats() const {
  std::vector<RingStats> out;
  for (const auto& rp : rings_) {
    const Ring& r = *rp;
    RingStats s{};
    s.cpu = r.cpu;
    const uint64_t* c = &r.info->n_evt;
    // The recorder increments the counters with plain stores; no two of
    // them are consistent with each other.
    for (size_t i = 0; i < kRingCounters; i++) s.counters[i] = __atomic_load_n(c + i, __ATOMIC_RELAXED);
    s.records = r.reader->records();
    s.bytes = r.reader->bytes();
    s.skipped = r.reader->skipped();
    out.push_back(s);
  }
  return out;
}

// ---- Queries and control ----------------------------------------------------------

long Capture::command(unsigned long cmd, unsigned long arg) { return command(cmd, arg, 0); }

long Capture::command(unsigned long cmd, unsigned long arg, size_t ring) {
  if (ring >= rings_.size()) return -EBADF;
  long r = rings_[ring]->file->ioctl(cmd, arg);
  // Tracepoints belong to the client, whichever device enabled them.
  if (r >= 0 && arg < 32 && cmd == abi::ENABLE_TP) enabled_tps_ |= 1u << arg;
  if (r >= 0 && arg < 32 && cmd == abi::DISABLE_TP) enabled_tps_ &= ~(1u << arg);
  return r;
}

long Capture::stop_recording() {
  long first = 0;
  for (unsigned id = 0; id < 32; id++)
    if (enabled_tps_ & (1u << id)) {
      long r = command(abi::DISABLE_TP, id);
      if (r < 0 && first == 0) first = r;
    }
  return first;
}

long Capture::thread_list(std::vector<abi::ProcListEntry>* out) {
  uint64_t room = 256;
  for (int attempt = 0; attempt < 8; attempt++) {
    std::vector<uint64_t> buf(2 + 3 * room);
    buf[1] = room;
    long r = command(abi::GET_PROCLIST, reinterpret_cast<unsigned long>(buf.data()));
    uint64_t n = buf[0];
    if (r == 0) {
      if (n > room) return -EIO;
      const auto* e = reinterpret_cast<const abi::ProcListEntry*>(buf.data() + 2);
      out->assign(e, e + n);
      return 0;
    }
    if (r != -ENOSPC) return r;
    // Threads may appear between two calls: leave some slack.
    room = std::min<uint64_t>(n + n / 8 + 64, abi::kProcListMax);
  }
  return -ENOSPC;
}

long Capture::tracepoint_hits(std::vector<uint64_t>* out) {
  // The module writes one counter per possible CPU; never less room than it
  // may use.
  std::vector<uint64_t> buf(std::max<size_t>(possible_cpus_, 4096));
  long r = command(abi::GET_TRACEPOINT_HITS, reinterpret_cast<unsigned long>(buf.data()));
  if (r != 0) return r;
  buf.resize(possible_cpus_);
  *out = std::move(buf);
  return 0;
}

// ---- Opening ---------------------------------------------------------------------

namespace {

CaptureError fail(CaptureErrorKind kind, std::string message) { return {kind, std::move(message)}; }

std::string node_path(const DeviceSystem& devices, unsigned n) {
  return devices.where() + "/quorl" + std::to_string(n);
}

CaptureError open_error(const DeviceSystem& devices, unsigned n, int r) {
  // EACCES: the node's mode refused; EPERM: the module did (privilege or
  // lockdown). Either way the client needs both.
  if (r == -EACCES || r == -EPERM)
    return fail(CaptureErrorKind::Permission,
                "cannot open " + node_path(devices, n) +
                    (r == -EACCES ? ": permission denied" : ": operation not permitted") +
                    " (a client needs read and write access to the capture devices, mode 0400 "
                    "for their owner, and CAP_PERFMON or CAP_SYS_ADMIN in the initial user "
                    "namespace: run as root; a kernel locked down for confidentiality refuses "
                    "every client)");
  if (r == -EBUSY)
    return fail(CaptureErrorKind::Busy,
                "cannot open " + node_path(devices, n) +
                    ": device busy (the module's max_consumers clients are capturing already, or "
                    "this process has the device open)");
  return fail(CaptureErrorKind::Device, "cannot open " + node_path(devices, n) + ": " + errno_text(r));
}

bool query_versions(DeviceFile& file, const std::string& path, Versions* v, CaptureError* error) {
  char text[abi::kVersionStringSize + 2] = {};
  uint64_t api = 0, schema = 0;
  long a = file.ioctl(abi::GET_API_VERSION, reinterpret_cast<unsigned long>(&api));
  long s = a < 0 ? a : file.ioctl(abi::GET_SCHEMA_VERSION, reinterpret_cast<unsigned long>(&schema));
  long t = s < 0 ? s : file.ioctl(abi::GET_VERSION_STRING, reinterpret_cast<unsigned long>(text));
  if (t < 0) {
    *error = fail(CaptureErrorKind::Version,
                  "the module behind " + path + " does not report its versions (" + errno_text(t) +
                      "): it is not a module this quorl understands");
    return false;
  }
  v->api = api;
  v->schema = schema;
  v->driver = std::string(text, strnlen(text, abi::kVersionStringSize));
  return true;
}

CaptureError version_mismatch(const Versions& v) {
  return fail(CaptureErrorKind::Version,
              "version mismatch: the module (" + v.driver + ") has API version " +
                  abi::version_text(v.api) + " and schema version " + abi::version_text(v.schema) +
                  "; this quorl understands API " +
                  std::to_string(abi::version_major(abi::kApiVersion)) + ".x from " +
                  abi::version_text(abi::kApiVersion) + " on and schema " +
                  std::to_string(abi::version_major(abi::kSchemaVersion)) + "." +
                  std::to_string(abi::version_minor(abi::kSchemaVersion)) +
                  ".x: use a quorl built with this module");
}

std::string no_devices_message(DeviceSystem& devices) {
  return devices.module_loaded()
             ? "no capture devices (quorl0, quorl1, ...) in " + devices.where() +
                   ", although the module is loaded: are device nodes being created (devtmpfs, "
                   "udev)?"
             : "no capture devices (quorl0, quorl1, ...) in " + devices.where() +
                   ": is the module loaded?";
}

}  // namespace

bool versions_understood(const Versions& v) {
  return abi::version_major(v.api) == abi::version_major(abi::kApiVersion) &&
         abi::version_minor(v.api) >= abi::version_minor(abi::kApiVersion) &&
         abi::version_major(v.schema) == abi::version_major(abi::kSchemaVersion) &&
         abi::version_minor(v.schema) == abi::version_minor(abi::kSchemaVersion);
}

bool read_module_versions(DeviceSystem& devices, Versions* out, CaptureError* error) {
  const std::vector<unsigned> nodes = devices.nodes();
  if (nodes.empty()) {
    *error = fail(CaptureErrorKind::NoDevices, no_devices_message(devices));
    return false;
  }
  for (unsigned n : nodes) {
    std::unique_ptr<DeviceFile> file;
    int r = devices.open(n, &file);
    if (r == -ENODEV) continue;
    if (r != 0) {
      *error = open_error(devices, n, r);
      return false;
    }
    return query_versions(*file, node_path(devices, n), out, error);
  }
  *error = fail(CaptureErrorKind::NoDevices,
                "none of the capture devices in " + devices.where() + " has a ring (no CPU online?)");
  return false;
}

std::unique_ptr<Capture> Capture::open(DeviceSystem& devices, const CaptureConfig& config,
                                       CaptureError* error) {
  std::unique_ptr<Capture> cap(new Capture());
  std::string why;
  if (!resolve_selection(config, &cap->selection_, &why)) {
    *error = fail(CaptureErrorKind::BadConfig, why);
    return nullptr;
  }
  if (config.dropping_ratio != 0 &&
      (config.dropping_ratio > abi::kSamplingRatioMax ||
       (config.dropping_ratio & (config.dropping_ratio - 1)) != 0)) {
    *error = fail(CaptureErrorKind::BadConfig, "dropping ratio " +
                                                   std::to_string(config.dropping_ratio) +
                                                   " is not a power of two from 1 to 128");
    return nullptr;
  }
  if (config.snaplen && *config.snaplen > abi::kSnaplenMax) {
    *error = fail(CaptureErrorKind::BadConfig,
                  "snapshot length " + std::to_string(*config.snaplen) + " is above 65000");
    return nullptr;
  }

  const std::vector<unsigned> nodes = devices.nodes();
  if (nodes.empty()) {
    *error = fail(CaptureErrorKind::NoDevices, no_devices_message(devices));
    return nullptr;
  }
  cap->possible_cpus_ = nodes.back() + 1;
  cap->page_ = devices.page_size();

  // Open every device first: each open resets the client's settings.
  for (unsigned n : nodes) {
    std::unique_ptr<DeviceFile> file;
    int r = devices.open(n, &file);
    if (r == -ENODEV) {
      cap->no_ring_.push_back(n);  // an offline CPU
      continue;
    }
    if (r != 0) {
      *error = open_error(devices, n, r);
      return nullptr;
    }
    auto ring = std::make_unique<Ring>();
    ring->cpu = n;
    ring->file = std::move(file);
    cap->rings_.push_back(std::move(ring));
    // Check the versions before anything else is asked of the module.
    if (cap->rings_.size() == 1) {
      if (!query_versions(*cap->rings_[0]->file, node_path(devices, n), &cap->versions_, error))
        return nullptr;
      if (!versions_understood(cap->versions_)) {
        *error = version_mismatch(cap->versions_);
        return nullptr;
      }
    }
  }
  if (cap->rings_.empty()) {
    *error = fail(CaptureErrorKind::NoDevices,
                  "none of the capture devices in " + devices.where() + " has a ring (no CPU online?)");
    return nullptr;
  }

  // The ring size is the module's parameter as it was when this client's
  // rings were made, which is now, unless it changes in between.
  uint64_t dim = config.ring_size;
  if (dim == 0) {
    auto size = devices.ring_size();
    if (!size) {
      *error = fail(CaptureErrorKind::Device,
                    "cannot read the module's ring size (its g_buffer_bytes_dim parameter); give "
                    "it with --buffer-size");
      return nullptr;
    }
    dim = *size;
  }
  const uint64_t page = cap->page_;
  if (dim <= 2 * page || (dim & (dim - 1)) != 0 || dim % page != 0 || dim >= (1ull << 31)) {
    *error = fail(CaptureErrorKind::BadConfig,
                  "ring size " + std::to_string(dim) +
                      " is not a power of two above two pages and below 2 GiB");
    return nullptr;
  }
  cap->dim_ = uint32_t(dim);

  for (auto& rp : cap->rings_) {
    Ring& r = *rp;
    void* info = nullptr;
    void* data = nullptr;
    int mi = r.file->map(page, true, &info);
    if (mi != 0) {
      *error = fail(CaptureErrorKind::Device, "cannot map the ring information of CPU " +
                                                  std::to_string(r.cpu) + ": " + errno_text(mi));
      return nullptr;
    }
    r.info = static_cast<RingInfo*>(info);
    int md = r.file->map(2 * dim, false, &data);
    if (md != 0) {
      *error = fail(CaptureErrorKind::Device,
                    "cannot map the data area of CPU " + std::to_string(r.cpu) + " (2 x " +
                        std::to_string(dim) + " bytes): " + errno_text(md) +
                        (md == -EIO ? "; is the ring size the module's g_buffer_bytes_dim?" : ""));
      return nullptr;
    }
    r.data = static_cast<const uint8_t*>(data);
    // Spot checks of the double mapping; the end of every wrapped record is
    // checked again as it is read.
    for (uint64_t off = 0; off < dim; off += std::max<uint64_t>(page, dim / 16)) {
      if (memcmp(r.data + off, r.data + dim + off, std::min<uint64_t>(page, 4096)) != 0) {
        *error = fail(CaptureErrorKind::Device, "the data area of CPU " + std::to_string(r.cpu) +
                                                    " is not mapped twice back to back");
        return nullptr;
      }
    }
    r.reader.emplace(r.info, r.data, uint32_t(dim), true, r.cpu);
  }
  cap->window_ns_ = config.reorder_window_ns;

  // Settings, then the system calls, then the tracepoints that start the
  // flow.
  auto set = [&](unsigned long cmd, unsigned long arg, const std::string& what) {
    long r = cap->command(cmd, arg);
    if (r >= 0) return true;
    *error = fail(r == -EINVAL ? CaptureErrorKind::BadConfig : CaptureErrorKind::Device,
                  "the module refused " + what + ": " + errno_text(r));
    return false;
  };
  bool ok = true;
  if (config.dropping_ratio != 0)
    ok = set(abi::ENABLE_DROPPING_MODE, config.dropping_ratio,
             "dropping ratio " + std::to_string(config.dropping_ratio));
  if (ok && config.snaplen)
    ok = set(abi::SET_SNAPLEN, *config.snaplen, "snapshot length " + std::to_string(*config.snaplen));
  if (ok && config.lookahead)
    ok = set(*config.lookahead ? abi::ENABLE_LOOKAHEAD_SNAPLEN : abi::DISABLE_LOOKAHEAD_SNAPLEN, 0,
             "the lookahead setting");
  if (ok && config.fullcapture_ports)
    ok = set(abi::SET_FULLCAPTURE_PORT_RANGE,
             uint32_t(config.fullcapture_ports->first) |
                 (uint32_t(config.fullcapture_ports->second) << 16),
             "the full-capture port range");
  if (ok && config.statsd_port) ok = set(abi::SET_STATSD_PORT, *config.statsd_port, "the statsd port");
  if (ok && config.drop_failed) ok = set(abi::ENABLE_DROP_FAILED, 0, "dropping failed calls");
  if (config.select_nothing) cap->selection_ = {};
  for (size_t i = 0; ok && i < cap->selection_.syscalls.size(); i++)
    ok = set(abi::ENABLE_SYSCALL, cap->selection_.syscalls[i],
             "system call " + std::to_string(cap->selection_.syscalls[i]));
  for (unsigned id = 0; ok && id < abi::kTracepoints; id++)
    if (cap->selection_.tracepoints & (1u << id))
      ok = set(abi::ENABLE_TP, id, std::string("tracepoint ") + abi::kTracepointNames[id]);
  if (!ok) return nullptr;
  return cap;
}

Capture::~Capture() {
  for (auto& rp : rings_) {
    Ring& r = *rp;
    if (r.data) r.file->unmap(const_cast<uint8_t*>(r.data), 2 * size_t(dim_));
    if (r.info) r.file->unmap(r.info, page_);
  }
  rings_.clear();  // closes the devices
}

}  // namespace quorl
