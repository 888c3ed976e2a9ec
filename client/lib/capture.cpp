// The capture library: devices, versions, mappings, configuration, and the
// merge of every CPU's ring into one stream (capture.h has the protocol).
#include "capture.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <thread>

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

constexpr uint32_t kHeader = sizeof(EventHeader);
// Consumed bytes are handed back at least this often, so that a client
// working through a long run of records frees space as it goes.
constexpr uint32_t kReleaseEvery = 64 * 1024;

std::string errno_text(long neg) {
  int e = int(-neg);
  const char* name = errno_name(e);
  const char* desc = errno_description(e);
  std::string s = desc ? desc : strerror(e);
  if (name) s += std::string(" (") + name + ")";
  return s;
}

}  // namespace

// ---- Rings ----------------------------------------------------------------------

struct Capture::Ring {
  unsigned cpu = 0;
  std::unique_ptr<DeviceFile> file;
  RingInfo* info = nullptr;
  const uint8_t* data = nullptr;  // 2 × dim bytes
  uint32_t pos = 0;       // read position
  uint32_t head = 0;      // as last loaded
  uint32_t released = 0;  // tail as last stored
  bool has_next = false;  // a validated record starts at pos
  uint64_t next_ts = 0;
  uint32_t next_len = 0;
  uint64_t loaded_at = 0;  // when head was last loaded (Capture::loads_)
  bool mirrored = true;  // the second copy of the data area shows the first
  bool head_bad = false;
  std::vector<uint8_t> copy;  // a wrapped record, when not mirrored
  uint64_t stream_pos = 0;
  uint64_t records = 0;
  uint64_t bytes = 0;
  uint64_t skipped = 0;
};

unsigned Capture::ring_cpu(size_t i) const { return rings_[i]->cpu; }
const uint8_t* Capture::ring_data(size_t i) const { return rings_[i]->data; }

void Capture::warn(std::string text) { warnings_.push_back(std::move(text)); }

std::vector<std::string> Capture::take_warnings() { return std::exchange(warnings_, {}); }

// Validates the record at r.pos (head already loaded) and caches its header.
void Capture::load_next(Ring& r) {
  r.has_next = false;
  if (r.pos == r.head) return;
  const uint32_t avail = (r.head - r.pos) & (dim_ - 1);
  // Whether [pos, pos + n) reads whole in place: the part past the end must
  // be the ring's start seen again through the second mapping.
  auto in_place = [&](uint32_t n) {
    if (r.pos + n <= dim_ || !r.mirrored) return r.pos + n <= dim_;
    if (memcmp(r.data + dim_, r.data, r.pos + n - dim_) != 0) {
      r.mirrored = false;
      char buf[160];
      snprintf(buf, sizeof buf,
               "CPU %u: the data area is not mapped twice back to back; records that wrap are "
               "copied",
               r.cpu);
      warn(buf);
    }
    return r.mirrored;
  };
  uint8_t hdr[kHeader];
  uint32_t len = 0;
  if (avail >= kHeader) {
    const uint8_t* p = r.data + r.pos;
    if (!in_place(kHeader)) {
      const uint32_t first = std::min(kHeader, dim_ - r.pos);
      memcpy(hdr, p, first);
      memcpy(hdr + first, r.data, kHeader - first);
      p = hdr;
    }
    EventHeader h;
    parse_header(p, kHeader, &h);
    len = h.len;
    r.next_ts = h.ts;
  }
  if (len < kHeader || len > avail) {
    char buf[200];
    snprintf(buf, sizeof buf,
             "CPU %u: the record at stream position %llu claims %u bytes with %u unread: the "
             "ring's unread bytes are skipped",
             r.cpu, (unsigned long long)r.stream_pos, len, avail);
    warn(buf);
    r.skipped += avail;
    r.stream_pos += avail;
    r.pos = r.head;
    return;
  }
  in_place(len);  // next() copies the record when it is not
  r.next_len = len;
  r.has_next = true;
}

// Hands back what was consumed and looks at head again.
void Capture::reload(Ring& r) {
  if (r.pos != r.released) {
    // D: the records before pos are done with; pairs with the recorder's
    // acquire load of tail (A).
    __atomic_store_n(&r.info->tail, r.pos, __ATOMIC_RELEASE);
    r.released = r.pos;
  }
  // C: pairs with the recorder's release store of head (B).
  uint32_t head = __atomic_load_n(&r.info->head, __ATOMIC_ACQUIRE);
  if (head >= dim_) {
    r.loaded_at = ++loads_;
    if (!r.head_bad) {
      char buf[120];
      snprintf(buf, sizeof buf, "CPU %u: head %u lies outside the ring of %u bytes", r.cpu, head,
               dim_);
      warn(buf);
    }
    r.head_bad = true;
    return;
  }
  r.head_bad = false;
  r.head = head;
  r.loaded_at = ++loads_;
  load_next(r);
}

bool Capture::refill() {
  bool any = false;
  for (auto& rp : rings_) {
    if (!rp->has_next) reload(*rp);
    any |= rp->has_next;
  }
  return any;
}

void Capture::consume() {
  Ring* r = std::exchange(handed_, nullptr);
  if (!r) return;
  r->pos = (r->pos + r->next_len) & (dim_ - 1);
  r->stream_pos += r->next_len;
  r->records++;
  r->bytes += r->next_len;
  if (((r->pos - r->released) & (dim_ - 1)) >= kReleaseEvery) {
    // D, as in reload.
    __atomic_store_n(&r->info->tail, r->pos, __ATOMIC_RELEASE);
    r->released = r->pos;
  }
  load_next(*r);
  if (!r->has_next) {
    // Its records ran out: look at it again first, then at every other dry
    // ring. Loading their heads after this one's means that any record
    // committed before what this ring now shows is seen as well.
    reload(*r);
    refill();
  }
}

// The ring whose next record is the earliest.
Capture::Ring* Capture::pick() const {
  Ring* best = nullptr;
  for (const auto& rp : rings_)
    if (rp->has_next && (!best || rp->next_ts < best->next_ts)) best = rp.get();
  return best;
}

bool Capture::next(RecordRef* out) {
  consume();
  Ring* best = nullptr;
  // The earliest record may be handed out once every dry ring was looked at
  // after the look that showed it: a record committed before it elsewhere
  // is then in view. Looking again can show earlier records; a few rounds
  // settle it (each further round needs a new record in a few nanoseconds).
  for (int round = 0; round < 4; round++) {
    best = pick();
    if (!best) {
      if (!refill()) return false;
      continue;
    }
    bool more = false;
    for (auto& rp : rings_)
      if (!rp->has_next && rp->loaded_at < best->loaded_at) {
        reload(*rp);
        more |= rp->has_next;
      }
    if (!more) break;
    best = nullptr;
  }
  if (!best) best = pick();
  Ring& r = *best;
  out->ts = r.next_ts;
  out->cpu = r.cpu;
  out->pos = r.stream_pos;
  if (r.pos + r.next_len > dim_ && !r.mirrored) {
    const uint32_t first = dim_ - r.pos;
    r.copy.resize(r.next_len);
    memcpy(r.copy.data(), r.data + r.pos, first);
    memcpy(r.copy.data() + first, r.data, r.next_len - first);
    out->bytes = {r.copy.data(), r.next_len};
  } else {
    out->bytes = {r.data + r.pos, r.next_len};
  }
  handed_ = &r;
  return true;
}

void Capture::release() {
  consume();
  for (auto& rp : rings_) {
    Ring& r = *rp;
    if (r.pos == r.released) continue;
    // D, as in reload.
    __atomic_store_n(&r.info->tail, r.pos, __ATOMIC_RELEASE);
    r.released = r.pos;
  }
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
    s.records = r.records;
    s.bytes = r.bytes;
    s.skipped = r.skipped;
    out.push_back(s);
  }
  return out;
}

// ---- Queries and control ----------------------------------------------------------

long Capture::command(unsigned long cmd, unsigned long arg) {
  return rings_.front()->file->ioctl(cmd, arg);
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
    r.pos = r.released = r.head = __atomic_load_n(&r.info->tail, __ATOMIC_RELAXED);
  }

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
