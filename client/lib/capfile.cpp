// Capture files: block headers and the writer (capfile.h has the layout).
//
// The writer is on the capture's hot path: add() is a copy into the CPU's
// open block, and a full block is compressed at a fast zstd level and
// written with its header in one go. Nothing else is done per record.
#include "capfile.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>

#include "crc32c.h"
#include "threads.h"

#ifdef QUORL_HAVE_ZSTD
#include <zstd.h>
#endif

namespace quorl {

const char kClientVersion[] = "quorl 1.0.0";

namespace capfile {
namespace {

// memcpy since p may have any alignment. The caller names T because it sets how many bytes are
// written, whatever the argument's own type.
template <typename T>
void store(uint8_t* p, T v) {
  memcpy(p, &v, sizeof v);  // the file is little-endian, as the records
}
template <typename T>
T load(const uint8_t* p) {
  T v;
  memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

void encode_block_header(const BlockHeader& h, uint8_t out[kBlockHeaderSize]) {
  store<uint32_t>(out + 0, kBlockMagic);
  store<uint16_t>(out + 4, h.kind);
  out[6] = h.codec;
  out[7] = 0;
  store<uint32_t>(out + 8, h.cpu);
  store<uint32_t>(out + 12, h.stored_len);
  store<uint32_t>(out + 16, h.raw_len);
  store<uint32_t>(out + 20, h.count);
  store<uint64_t>(out + 24, h.first_ts);
  store<uint64_t>(out + 32, h.first_pos);
  store<uint32_t>(out + 40, h.payload_crc);
  // Must come last: it covers bytes 0 to 43, the payload's checksum included, and a field stored
  // after it would make decode_block_header refuse the block.
  store<uint32_t>(out + 44, crc32c(out, 44));
}

bool decode_block_header(const uint8_t in[kBlockHeaderSize], BlockHeader* h) {
  // *h is left as it was on a mismatch.
  if (load<uint32_t>(in) != kBlockMagic || load<uint32_t>(in + 44) != crc32c(in, 44)) return false;
  h->kind = load<uint16_t>(in + 4);
  h->codec = in[6];
  h->cpu = load<uint32_t>(in + 8);
  h->stored_len = load<uint32_t>(in + 12);
  h->raw_len = load<uint32_t>(in + 16);
  h->count = load<uint32_t>(in + 20);
  h->first_ts = load<uint64_t>(in + 24);
  h->first_pos = load<uint64_t>(in + 32);
  h->payload_crc = load<uint32_t>(in + 40);
  return true;
}

bool have_zstd() {
#ifdef QUORL_HAVE_ZSTD
  return true;
#else
  return false;
#endif
}

}  // namespace capfile

namespace {

using capfile::BlockKind;

// A JSON document written by hand: the writer needs no JSON library, so
// the static capture command stays small.
class Json {
 public:
  std::string& out() { return s_; }
  Json& raw(std::string_view t) {
    s_ += t;
    return *this;
  }
  Json& key(const char* k) {
    // The last character tells whether a comma is due: none right after an opening brace or
    // bracket. A string value ends in its quote, so text that ends in a bracket does not confuse
    // this.
    if (!s_.empty() && s_.back() != '{' && s_.back() != '[') s_ += ',';
    str(k);
    s_ += ':';
    return *this;
  }
  Json& item() {
    if (!s_.empty() && s_.back() != '{' && s_.back() != '[') s_ += ',';
    return *this;
  }
  Json& num(int64_t v) {
    s_ += std::to_string(v);
    return *this;
  }
  Json& unum(uint64_t v) {
    s_ += std::to_string(v);
    return *this;
  }
  Json& str(std::string_view t) {
    s_ += '"';
    for (unsigned char c : t) {
      if (c == '"' || c == '\\') {
        s_ += '\\';
        s_ += char(c);
      } else if (c < 0x20 || c >= 0x7f) {
        // Names from /proc may hold any byte: keep them as code points
        // 0-255 so the document stays valid JSON.
        char buf[8];
        snprintf(buf, sizeof buf, "\\u%04x", c);
        s_ += buf;
      } else {
        s_ += char(c);
      }
    }
    s_ += '"';
    return *this;
  }

 private:
  std::string s_;
};

// The reader's parse_header looks these keys up by name. It insists on format_version, module,
// rings and schema and has defaults for the others, so those four must not be renamed.
std::string header_json(const FileInfo& in) {
  Json j;
  j.raw("{").key("format_version").unum(in.format_version);
  j.key("client").str(in.client_version);
  j.key("module").raw("{").key("version").str(in.module.driver);
  j.key("api").str(abi::version_text(in.module.api)).key("api_code").unum(in.module.api);
  j.key("schema").str(abi::version_text(in.module.schema)).key("schema_code").unum(in.module.schema);
  j.raw("}");
  j.key("host").str(in.host).key("cpus").unum(in.cpus);
  j.key("rings").raw("[");
  for (unsigned c : in.rings) j.item().unum(c);
  j.raw("]").key("no_ring").raw("[");
  for (unsigned c : in.no_ring) j.item().unum(c);
  j.raw("]").key("ring_size").unum(in.ring_size);
  j.key("start_wall_ns").unum(in.start_wall_ns);
  j.key("wall_minus_boot_ns").num(in.wall_minus_boot_ns);
  j.key("wall_minus_mono_ns").num(in.wall_minus_mono_ns);
  j.key("capture_pid").num(in.capture_pid);
  j.key("selection").raw("{").key("syscalls").raw("[");
  for (uint32_t nr : in.selection.syscalls) j.item().unum(nr);
  j.raw("]").key("tracepoints").raw("[");
  // Written as names, not as the mask, so bit numbers may differ between writer and reader: mask 5
  // gives the names of ids 0 and 2.
  for (unsigned id = 0; id < abi::kTracepoints; id++)
    if (in.selection.tracepoints & (1u << id)) j.item().str(abi::kTracepointNames[id]);
  j.raw("]}");
  // Goes in unquoted, so it must itself be JSON. Null keeps the document valid when there is none,
  // but the reader then refuses the file.
  j.key("schema").raw(in.schema_json.empty() ? "null" : in.schema_json);
  j.raw("}\n");
  return std::move(j.out());
}

// Adds one array to the object the caller has open. Unknown values are left out, and threads_of
// fills them in again as -1 or an empty name.
void put_threads(Json& j, const std::vector<ThreadEntry>& threads, const char* key = "threads") {
  j.key(key).raw("[");
  for (const ThreadEntry& t : threads) {
    j.item().raw("{").key("tid").num(t.tid);
    if (t.pid >= 0) j.key("pid").num(t.pid);
    if (t.ppid >= 0) j.key("ppid").num(t.ppid);
    if (!t.comm.empty()) j.key("comm").str(t.comm);
    j.key("utime").unum(t.utime).key("stime").unum(t.stime).raw("}");
  }
  j.raw("]");
}

std::string threads_json(const std::vector<ThreadEntry>& threads) {
  Json j;
  j.raw("{");
  put_threads(j, threads);
  j.raw("}\n");
  return std::move(j.out());
}

std::string end_json(const EndInfo& e) {
  Json j;
  j.raw("{").key("end_wall_ns").unum(e.end_wall_ns).key("records").unum(e.records);
  j.key("counter_names").raw("[");
  for (const char* n : kRingCounterNames) j.item().str(n);
  j.raw("]").key("rings").raw("[");
  for (const RingStats& s : e.rings) {
    j.item().raw("{").key("cpu").unum(s.cpu).key("records").unum(s.records);
    j.key("bytes").unum(s.bytes).key("skipped").unum(s.skipped).key("counters").raw("[");
    for (uint64_t c : s.counters) j.item().unum(c);
    j.raw("]}");
  }
  j.raw("]").key("tracepoint_hits").raw("[");
  for (uint64_t h : e.tracepoint_hits) j.item().unum(h);
  j.raw("]");
  put_threads(j, e.threads);
  // The key's presence is what carries met_known: an empty array means no thread was met, no key
  // that the list was not kept.
  if (e.met_known) put_threads(j, e.met_threads, "met_threads");
  j.raw("}\n");
  return std::move(j.out());
}

int64_t clock_ns(clockid_t id) {
  timespec t;
  clock_gettime(id, &t);
  return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// other's offset from the wall clock: the closest of a few readings.
int64_t wall_minus(clockid_t other) {
  int64_t best = 0, spread = INT64_MAX;
  for (int i = 0; i < 5; i++) {
    // The other clock is read between two wall readings and set against their midpoint, so the
    // closer those two are, the smaller the error. With a = 1000, o = 400 and b = 1010 the offset
    // is 1005 - 400 = 605. A try that was interrupted has a wide spread and loses.
    const int64_t a = clock_ns(CLOCK_REALTIME), o = clock_ns(other), b = clock_ns(CLOCK_REALTIME);
    if (b - a < spread) {
      spread = b - a;
      best = a + (b - a) / 2 - o;
    }
  }
  return best;
}

}  // namespace

void fill_machine_info(FileInfo* info) {
  char host[HOST_NAME_MAX + 1] = {};
  if (gethostname(host, sizeof host - 1) == 0) info->host = host;
  info->client_version = kClientVersion;
  info->start_wall_ns = uint64_t(clock_ns(CLOCK_REALTIME));
  info->wall_minus_boot_ns = wall_minus(CLOCK_BOOTTIME);
  info->wall_minus_mono_ns = wall_minus(CLOCK_MONOTONIC);
}

FileInfo capture_file_info(const Capture& cap, std::string schema_json) {
  FileInfo info;
  fill_machine_info(&info);
  info.module = cap.versions();
  for (size_t i = 0; i < cap.ring_count(); i++) info.rings.push_back(cap.ring_cpu(i));
  info.no_ring = cap.cpus_without_ring();
  // The count is the highest CPU number in either list plus one: rings 0, 1, 3 and no_ring 2 give
  // 4.
  for (unsigned c : info.rings) info.cpus = std::max(info.cpus, c + 1);
  for (unsigned c : info.no_ring) info.cpus = std::max(info.cpus, c + 1);
  info.ring_size = cap.ring_size();
  info.selection = cap.selection();
  info.schema_json = std::move(schema_json);
  return info;
}

// Empty when the module's list cannot be had. A thread whose status file does not open, say
// because it has exited, stays in the table with pid, ppid and comm unknown.
std::vector<ThreadEntry> capture_thread_table(Capture& cap, const std::string& proc_dir) {
  std::vector<abi::ProcListEntry> list;
  std::vector<ThreadEntry> out;
  if (cap.thread_list(&list) != 0) return out;
  for (const abi::ProcListEntry& e : list) {
    ThreadEntry t;
    t.tid = int64_t(e.pid);
    t.utime = e.utime;
    t.stime = e.stime;
    // /proc/TID works for every thread, listed or not.
    const std::string path = proc_dir + "/" + std::to_string(e.pid) + "/status";
    if (FILE* f = proc_dir.empty() ? nullptr : fopen(path.c_str(), "re")) {
      char line[512];
      while (fgets(line, sizeof line, f)) {
        long long v;
        // Taken to the end of the line, since a command name may contain spaces. In the sscanf
        // formats below, the space matches the tab after the colon.
        if (strncmp(line, "Name:\t", 6) == 0) {
          t.comm = line + 6;
          if (!t.comm.empty() && t.comm.back() == '\n') t.comm.pop_back();
        } else if (sscanf(line, "Tgid: %lld", &v) == 1) {
          t.pid = v;
        } else if (sscanf(line, "PPid: %lld", &v) == 1) {
          t.ppid = v;
        }
      }
      fclose(f);
    }
    out.push_back(std::move(t));
  }
  return out;
}

// Call it after the last add(). records() counts a record as soon as it is added, so those in
// blocks still open are included before finish() writes them.
EndInfo capture_end_info(Capture& cap, const FileWriter& file, const std::string& proc_dir,
                         const std::vector<ThreadInfo>* met) {
  EndInfo e;
  e.threads = capture_thread_table(cap, proc_dir);
  e.met_known = met != nullptr;
  if (met)
    for (const ThreadInfo& t : *met) e.met_threads.push_back({t.tid, t.pid, t.ppid, t.comm, 0, 0});
  e.end_wall_ns = uint64_t(clock_ns(CLOCK_REALTIME));
  e.records = file.records();
  e.rings = cap.stats();
  if (cap.tracepoint_hits(&e.tracepoint_hits) != 0) e.tracepoint_hits.clear();
  return e;
}

// ---- Writer ---------------------------------------------------------------------

std::unique_ptr<FileWriter> FileWriter::create(const std::string& path, const FileInfo& info,
                                               const std::vector<ThreadEntry>& threads,
                                               std::string* error, int level) {
  std::unique_ptr<FileWriter> w(new FileWriter());
  w->fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (w->fd_ < 0) {
    *error = "cannot create " + path + ": " + strerror(errno);
    return nullptr;
  }
  w->level_ = level;
#ifdef QUORL_HAVE_ZSTD
  w->cctx_ = ZSTD_createCCtx();
#endif
  uint8_t pre[capfile::kPreambleSize] = {};
  memcpy(pre, capfile::kMagic, 8);
  capfile::store<uint32_t>(pre + 8, info.format_version);
  // The preamble and the two blocks are not checked one by one: the first failure stays in errno_,
  // which stops the later writes, and is looked at once below.
  w->put(pre, sizeof pre);
  const std::string h = header_json(info);
  w->write_block(BlockKind::Header, 0, reinterpret_cast<const uint8_t*>(h.data()), h.size(), 0, 0, 0);
  const std::string t = threads_json(threads);
  w->write_block(BlockKind::Threads, 0, reinterpret_cast<const uint8_t*>(t.data()), t.size(),
                 uint32_t(threads.size()), 0, 0);
  if (w->errno_) {
    *error = "cannot write " + path + ": " + strerror(w->errno_);
    return nullptr;
  }
  w->bytes_out_ = 0;  // counts record blocks only
  // Makes the open blocks of the known rings now, so that add() need not allocate them during the
  // capture.
  for (unsigned c : info.rings) w->grow(c);
  return w;
}

// Does not write open blocks: their records are lost unless flush() or finish() ran before.
// ZSTD_freeCCtx accepts null, and fd_ is -1 once finish() has closed it.
FileWriter::~FileWriter() {
#ifdef QUORL_HAVE_ZSTD
  ZSTD_freeCCtx(static_cast<ZSTD_CCtx*>(cctx_));
#endif
  if (fd_ >= 0) ::close(fd_);
}

// Fills in the lower numbers too, so that the index is the CPU number: grow(3) on an empty list
// makes 0 to 3. This may move the elements, so references into open_ taken earlier go stale.
size_t FileWriter::grow(unsigned cpu) {
  while (open_.size() <= cpu) {
    open_.emplace_back();
    open_.back().cpu = unsigned(open_.size() - 1);
    open_.back().data.reserve(capfile::kBlockRecordBytes + 64 * 1024);
  }
  return cpu;
}

void FileWriter::add_to(Open& b, const RecordRef& r) {
  if (b.count == 0) {
    b.first_ts = r.ts;
    b.first_pos = r.pos;
    // The last poll's time stands in for the present, which saves a clock reading; the block looks
    // older than it is by the time since that poll.
    b.opened_ns = last_poll_ns_;
  } else if (r.pos != b.next_pos) {
    // The position jumped. After a record of 40 bytes at 100, next_pos is 140; if the second
    // record comes at 200, the entry is {1, 200}.
    b.gaps.emplace_back(b.count, r.pos);
  }
  b.data.insert(b.data.end(), r.bytes.begin(), r.bytes.end());
  b.count++;
  b.next_pos = r.pos + r.bytes.size();
  records_++;
  bytes_in_ += r.bytes.size();
  // Checked after the append, so a record is never split over two blocks, and a block may pass the
  // limit by part of its last record.
  if (b.data.size() >= capfile::kBlockRecordBytes) write_records(b);
}

void FileWriter::write_records(Open& b) {
  if (b.count == 0) return;
  // The gap table and its count go behind the records, so the records
  // need not move.
  for (auto [index, pos] : b.gaps) {
    uint8_t e[16] = {};
    capfile::store<uint32_t>(e, index);
    capfile::store<uint64_t>(e + 8, pos);
    b.data.insert(b.data.end(), e, e + 16);
  }
  // A trailer of fixed size, written even without gaps: load_next_block reads it first, from the
  // block's end, to work out where the gap table and the records lie.
  uint8_t n[8] = {};
  capfile::store<uint32_t>(n, uint32_t(b.gaps.size()));
  b.data.insert(b.data.end(), n, n + 8);
  write_block(BlockKind::Records, b.cpu, b.data.data(), b.data.size(), b.count, b.first_ts,
              b.first_pos);
  b.data.clear();
  b.gaps.clear();
  b.count = 0;
}

void FileWriter::write_block(BlockKind kind, unsigned cpu, const uint8_t* raw, size_t n,
                             uint32_t count, uint64_t first_ts, uint64_t first_pos) {
  capfile::BlockHeader h;
  h.kind = uint16_t(kind);
  h.codec = uint8_t(capfile::Codec::Stored);
  h.cpu = cpu;
  h.raw_len = uint32_t(n);
  h.count = count;
  h.first_ts = first_ts;
  h.first_pos = first_pos;
  const uint8_t* payload = raw;
  size_t stored = n;
#ifdef QUORL_HAVE_ZSTD
  scratch_.resize(ZSTD_compressBound(n));
  const size_t z = ZSTD_compressCCtx(static_cast<ZSTD_CCtx*>(cctx_), scratch_.data(),
                                     scratch_.size(), raw, n, level_);
  // Data that does not shrink is stored as it is.
  if (!ZSTD_isError(z) && z < n) {
    h.codec = uint8_t(capfile::Codec::Zstd);
    payload = scratch_.data();
    stored = z;
  }
#endif
  h.stored_len = uint32_t(stored);
  // Over the bytes as stored, so the reader can check them before it decompresses.
  h.payload_crc = crc32c(payload, stored);
  uint8_t head[capfile::kBlockHeaderSize];
  capfile::encode_block_header(h, head);
  if (errno_) return;
  iovec iov[2] = {{head, sizeof head}, {const_cast<uint8_t*>(payload), stored}};
  size_t want = sizeof head + stored;
  int i = 0;
  while (want > 0) {
    ssize_t w = ::writev(fd_, iov + i, 2 - i);
    if (w < 0) {
      if (errno == EINTR) continue;
      errno_ = errno;
      return;
    }
    want -= size_t(w);
    bytes_out_ += size_t(w);
    // After a short write, skip what went out. With a 48-byte header and 1000 payload bytes, a
    // return of 100 finishes the header (i becomes 1), moves the payload on by 52 and leaves want
    // at 948.
    for (size_t done = size_t(w); done > 0 && i < 2;) {
      const size_t step = std::min(done, iov[i].iov_len);
      iov[i].iov_base = static_cast<uint8_t*>(iov[i].iov_base) + step;
      iov[i].iov_len -= step;
      done -= step;
      if (iov[i].iov_len == 0) i++;
    }
  }
  blocks_++;
}

void FileWriter::put(const void* p, size_t n) {
  const auto* c = static_cast<const uint8_t*>(p);
  while (n > 0 && !errno_) {
    ssize_t w = ::write(fd_, c, n);
    if (w < 0) {
      if (errno != EINTR) errno_ = errno;
      continue;
    }
    c += w;
    n -= size_t(w);
  }
}

void FileWriter::poll(uint64_t now_ns) {
  last_poll_ns_ = now_ns;
  // A block opened at 5.0 s is left alone at 6.0 s and written at 6.1 s.
  for (Open& b : open_)
    if (b.count && now_ns - b.opened_ns > 1000000000ull) write_records(b);
}

void FileWriter::flush() {
  for (Open& b : open_) write_records(b);
}

bool FileWriter::finish(const EndInfo& end) {
  flush();
  const std::string e = end_json(end);
  write_block(BlockKind::End, 0, reinterpret_cast<const uint8_t*>(e.data()), e.size(), 0, 0, 0);
  // fsync gives EINVAL or EROFS for files that cannot be synced, such as a pipe, so these do not
  // count as failures. An error already in errno_ is kept, so error() names the first one.
  if (::fsync(fd_) != 0 && errno != EINVAL && errno != EROFS && !errno_) errno_ = errno;
  if (::close(fd_) != 0 && !errno_) errno_ = errno;
  // Keeps the destructor from closing the same number again, which another file may have by then.
  fd_ = -1;
  return errno_ == 0;
}

}  // namespace quorl
