// Capture files: the reader (capfile.h has the layout).
//
// open() walks the block headers once without reading the records: it
// finds the header, the thread table and the end block, and says what is
// damaged or missing. Then each CPU has a cursor that walks the file on its
// own, loading the next records block of its CPU when it runs out, so the
// reader holds one block per CPU whatever the file's length. A block is
// checked whole (checksum, decompressed size, record lengths, gap table)
// before any of its records is handed out: a damaged block is skipped,
// never decoded.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "capfile.h"
#include "crc32c.h"
#include "uapi/quorl.h"
#include "stored_schema.h"

#ifdef QUORL_HAVE_ZSTD
#include <zstd.h>
#endif

namespace quorl {
namespace {

using capfile::BlockHeader;
using capfile::BlockKind;
using capfile::kBlockHeaderSize;
using nlohmann::json;

// Works at any alignment, which the gap table needs: it starts wherever the records before it end.
template <typename T>
T load(const uint8_t* p) {
  T v;
  memcpy(&v, p, sizeof v);
  return v;
}

const char* kind_name(uint16_t kind) {
  switch (BlockKind(kind)) {
    case BlockKind::Header: return "header";
    case BlockKind::Threads: return "thread table";
    case BlockKind::Records: return "records";
    case BlockKind::End: return "end";
  }
  return "unknown";
}

std::string block_name(uint64_t at, const BlockHeader& h) {
  std::string s = std::string("the ") + kind_name(h.kind) + " block at byte " + std::to_string(at);
  if (BlockKind(h.kind) == BlockKind::Records)
    s += " (CPU " + std::to_string(h.cpu) + ", " + std::to_string(h.count) + " records)";
  return s;
}

// Takes the header block's text apart. at() throws for a missing key; value() falls back to a
// default but throws when the key holds another type, so the catch below covers both. On false,
// *info may be half filled, and scan() gives up on the file.
bool parse_header(const std::string& text, FileInfo* info, std::string* schema, std::string* why) {
  const json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) {
    *why = "the header is not a JSON object";
    return false;
  }
  try {
    info->format_version = doc.at("format_version").get<uint32_t>();
    info->client_version = doc.value("client", "");
    const json& m = doc.at("module");
    info->module.driver = m.value("version", "");
    info->module.api = m.value("api_code", uint64_t(0));
    info->module.schema = m.value("schema_code", uint64_t(0));
    info->host = doc.value("host", "");
    info->cpus = doc.value("cpus", 0u);
    info->rings = doc.at("rings").get<std::vector<unsigned>>();
    info->no_ring = doc.value("no_ring", std::vector<unsigned>{});
    info->ring_size = doc.value("ring_size", uint64_t(0));
    info->start_wall_ns = doc.value("start_wall_ns", uint64_t(0));
    info->wall_minus_boot_ns = doc.value("wall_minus_boot_ns", int64_t(0));
    info->wall_minus_mono_ns = doc.value("wall_minus_mono_ns", int64_t(0));
    info->capture_pid = doc.value("capture_pid", int64_t(-1));
    if (doc.contains("selection")) {
      const json& s = doc.at("selection");
      info->selection.syscalls = s.value("syscalls", std::vector<uint32_t>{});
      // Names this build does not know are passed over, and known ones set this build's bit for
      // them.
      for (const json& t : s.value("tracepoints", json::array()))
        for (unsigned id = 0; id < abi::kTracepoints; id++)
          if (t.get<std::string>() == abi::kTracepointNames[id]) info->selection.tracepoints |= 1u << id;
    }
    // Kept as text for StoredSchema::parse, which scan() calls once it has walked the blocks. The
    // null that the writer puts for an absent schema stops here.
    const json& sc = doc.at("schema");
    if (!sc.is_object()) {
      *why = "the header has no event schema";
      return false;
    }
    *schema = sc.dump();
  } catch (const json::exception& e) {
    *why = std::string("the header does not have the expected shape: ") + e.what();
    return false;
  }
  return true;
}

// Throws when the key or a tid is missing, so callers need a try around it. The other defaults
// match what put_threads leaves out.
void threads_of(const json& doc, std::vector<ThreadEntry>* out, const char* key = "threads") {
  for (const json& t : doc.at(key)) {
    ThreadEntry e;
    e.tid = t.at("tid").get<int64_t>();
    e.pid = t.value("pid", int64_t(-1));
    e.ppid = t.value("ppid", int64_t(-1));
    e.comm = t.value("comm", "");
    e.utime = t.value("utime", uint64_t(0));
    e.stime = t.value("stime", uint64_t(0));
    out->push_back(std::move(e));
  }
}

bool parse_threads(const std::string& text, std::vector<ThreadEntry>* out) {
  const json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded()) return false;
  try {
    threads_of(doc, out);
  } catch (const json::exception&) {
    return false;
  }
  return true;
}

bool parse_end(const std::string& text, EndInfo* out) {
  const json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded()) return false;
  try {
    out->end_wall_ns = doc.at("end_wall_ns").get<uint64_t>();
    out->records = doc.at("records").get<uint64_t>();
    // Counters go by name, so that a writer with more of them still reads.
    std::vector<std::string> names = doc.at("counter_names").get<std::vector<std::string>>();
    for (const json& r : doc.at("rings")) {
      RingStats s{};
      s.cpu = r.at("cpu").get<unsigned>();
      s.records = r.value("records", uint64_t(0));
      s.bytes = r.value("bytes", uint64_t(0));
      s.skipped = r.value("skipped", uint64_t(0));
      const std::vector<uint64_t> c = r.at("counters").get<std::vector<uint64_t>>();
      // Entry i of the file's lists is matched to slot k by name. A name this build lacks is
      // dropped, and a counter the file lacks stays 0.
      for (size_t i = 0; i < c.size() && i < names.size(); i++)
        for (size_t k = 0; k < kRingCounters; k++)
          if (names[i] == kRingCounterNames[k]) s.counters[k] = c[i];
      out->rings.push_back(s);
    }
    out->tracepoint_hits = doc.value("tracepoint_hits", std::vector<uint64_t>{});
    if (doc.contains("threads")) threads_of(doc, &out->threads);
    out->met_known = doc.contains("met_threads");
    if (out->met_known) threads_of(doc, &out->met_threads, "met_threads");
  } catch (const json::exception&) {
    return false;
  }
  return true;
}

}  // namespace

// One CPU's place in the file and its block in memory.
struct FileReader::Cursor {
  unsigned cpu = 0;
  // Just past the last block looked at, so a block is considered once per pass, and another CPU's
  // block costs a header read.
  uint64_t scan = capfile::kPreambleSize;  // where its next block is looked for
  std::vector<uint8_t> stored;
  // at, end and gaps point into raw, so it must not change while a record in it is handed out.
  std::vector<uint8_t> raw;
  const uint8_t* at = nullptr;  // the next record
  const uint8_t* end = nullptr;  // of the records
  uint32_t index = 0;            // of the next record in its block
  uint32_t count = 0;
  uint64_t pos = 0;  // the next record's stream position
  const uint8_t* gaps = nullptr;
  uint32_t ngaps = 0;
  uint32_t gap = 0;
  // next_ts, next_len and pos describe a record only while this is set.
  bool has_next = false;
  // No more blocks to find; keeps later calls from searching the file's tail again.
  bool done = false;
  uint64_t next_ts = 0;
  uint32_t next_len = 0;
};

// Defined here, where Cursor is complete, as the unique_ptrs to it need. dctx_ is null until the
// first zstd block, which ZSTD_freeDCtx accepts.
FileReader::~FileReader() {
#ifdef QUORL_HAVE_ZSTD
  ZSTD_freeDCtx(static_cast<ZSTD_DCtx*>(dctx_));
#endif
  if (fd_ >= 0) ::close(fd_);
}

void FileReader::warn(std::string text) {
  if (!replay_) warnings_.push_back(std::move(text));
}

std::vector<std::string> FileReader::take_warnings() { return std::exchange(warnings_, {}); }

// pread leaves the file position alone, so the cursors can share one descriptor. Short reads are
// continued; reaching the end of the file before n bytes counts as failure.
bool FileReader::read_at(uint64_t off, void* p, size_t n) {
  auto* c = static_cast<uint8_t*>(p);
  while (n > 0) {
    ssize_t r = ::pread(fd_, c, n, off_t(off));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    c += r;
    n -= size_t(r);
    off += uint64_t(r);
  }
  return true;
}

// A header whose fields are possible: a checksum can pass by chance only
// rarely, but lengths are what the reader trusts next.
static bool plausible(const BlockHeader& h) {
  // The limits bound what is allocated from a header: at most 64 MiB for a buffer, and fewer than
  // 65536 CPUs for scan()'s seen_cpu. A stored block must have equal lengths, since load_payload
  // does not look at raw_len for it.
  return h.kind >= 1 && h.kind <= 4 && h.codec <= 1 && h.cpu < (1u << 16) &&
         h.stored_len <= capfile::kBlockMax &&
         h.raw_len <= capfile::kBlockMax && (h.codec != 0 || h.stored_len == h.raw_len);
}

// scan() sets report, so trouble is told and counted once; the cursors pass false as they go over
// the same ground. *at and *h mean something only on true: a rejected candidate may have
// overwritten *h.
bool FileReader::find_block(uint64_t off, bool report, uint64_t* at, BlockHeader* h) {
  uint8_t head[kBlockHeaderSize];
  if (off + kBlockHeaderSize <= size_ && read_at(off, head, sizeof head) &&
      capfile::decode_block_header(head, h) && plausible(*h)) {
    *at = off;
    return true;
  }
  if (off >= size_) return false;
  // Too few bytes for a header: with 20 left, 28 of the 48 are counted as missing.
  if (off + kBlockHeaderSize > size_) {
    if (report) {
      warn("the file ends " + std::to_string(size_ - off) + " bytes into a block header at byte " +
           std::to_string(off) + ": the rest of the capture is missing");
      stats_.missing_bytes += kBlockHeaderSize - (size_ - off);
    }
    return false;
  }
  // Damaged: look for the next intact header.
  std::vector<uint8_t> buf(1 << 16);
  const uint8_t magic[4] = {'Q', 'B', 'L', 'K'};
  for (uint64_t from = off + 1; from + kBlockHeaderSize <= size_;) {
    const size_t n = size_t(std::min<uint64_t>(buf.size(), size_ - from));
    if (!read_at(from, buf.data(), n)) break;
    for (size_t i = 0; i + 4 <= n; i++) {
      if (memcmp(buf.data() + i, magic, 4) != 0) continue;
      // The four bytes may also occur by chance inside a payload, so a candidate must pass the
      // checksum and plausible() too.
      const uint64_t cand = from + i;
      if (cand + kBlockHeaderSize > size_ || !read_at(cand, head, sizeof head)) continue;
      if (!capfile::decode_block_header(head, h) || !plausible(*h)) continue;
      if (report) {
        warn("bytes " + std::to_string(off) + " to " + std::to_string(cand) +
             " are not an intact block (damaged header): skipped, with whatever records they held");
        stats_.damaged_blocks++;
      }
      *at = cand;
      return true;
    }
    if (n < 4) break;
    // Steps back three bytes so that a magic lying across two reads is found: of 65536 bytes,
    // starts 0 to 65532 were tried, and the next read begins at 65533.
    from += n - 3;
  }
  if (report) {
    warn("bytes " + std::to_string(off) + " to the end (" + std::to_string(size_) +
         ") are not an intact block (damaged header): skipped");
    stats_.damaged_blocks++;
  }
  return false;
}

bool FileReader::load_payload(uint64_t at, const BlockHeader& h, std::vector<uint8_t>* raw,
                              std::vector<uint8_t>* stored, std::string* why) {
  stored->resize(h.stored_len);
  if (!read_at(at + kBlockHeaderSize, stored->data(), h.stored_len)) {
    *why = "cannot be read: " + std::string(strerror(errno ? errno : EIO));
    return false;
  }
  if (crc32c(stored->data(), stored->size()) != h.payload_crc) {
    *why = "is damaged (its checksum does not match)";
    return false;
  }
  if (h.codec == uint8_t(capfile::Codec::Stored)) {
    raw->swap(*stored);
    return true;
  }
#ifdef QUORL_HAVE_ZSTD
  if (!dctx_) dctx_ = ZSTD_createDCtx();
  // Sized to what the header claims: more data makes the decompressor fail, and less is caught by
  // comparing n.
  raw->resize(h.raw_len);
  const size_t n = ZSTD_decompressDCtx(static_cast<ZSTD_DCtx*>(dctx_), raw->data(), raw->size(),
                                       stored->data(), stored->size());
  if (ZSTD_isError(n) || n != h.raw_len) {
    *why = ZSTD_isError(n) ? std::string("does not decompress: ") + ZSTD_getErrorName(n)
                           : "decompresses to another size than its header says";
    return false;
  }
  return true;
#else
  *why = "is zstd-compressed, and this quorl was built without zstd";
  return false;
#endif
}

std::unique_ptr<FileReader> FileReader::open(const std::string& path, FileError* error) {
  std::unique_ptr<FileReader> r(new FileReader());
  r->path_ = path;
  r->fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (r->fd_ < 0 || fstat(r->fd_, &st) != 0) {
    *error = {FileErrorKind::Io, "cannot open " + path + ": " + strerror(errno)};
    return nullptr;
  }
  r->size_ = uint64_t(st.st_size);
  r->stats_.file_bytes = r->size_;
  // On failure r goes out of scope, and its destructor closes the file.
  if (!r->scan(error)) return nullptr;
  return r;
}

bool FileReader::scan(FileError* error) {
  uint8_t pre[capfile::kPreambleSize];
  if (size_ < sizeof pre || !read_at(0, pre, sizeof pre) || memcmp(pre, capfile::kMagic, 8) != 0) {
    *error = {FileErrorKind::NotCapture, path_ + " is not a quorl capture file"};
    return false;
  }
  const uint32_t version = load<uint32_t>(pre + 8);
  // Refused before a block is read, since a newer version may lay blocks out differently.
  if (version > capfile::kFormatVersion || version == 0) {
    *error = {FileErrorKind::Version,
              path_ + " is a capture file of format version " + std::to_string(version) +
                  "; this quorl reads format version " + std::to_string(capfile::kFormatVersion) +
                  " and older: read it with a newer quorl"};
    return false;
  }

  std::string schema_text;
  bool have_header = false, have_threads = false;
  uint64_t off = capfile::kPreambleSize;
  uint64_t at;
  BlockHeader h;
  std::vector<uint8_t> raw, stored;
  std::vector<bool> seen_cpu;
  while (find_block(off, true, &at, &h)) {
    // Needs only the header, so records are passed over unread, and damage inside them shows when
    // a cursor gets there. If a block at 1000 stores 500 bytes, next is 1548; in a file of 1300
    // bytes, 300 are there and 248 missing.
    const uint64_t next = at + kBlockHeaderSize + uint64_t(h.stored_len);
    if (next > size_) {
      const uint64_t have = size_ - at;
      stats_.missing_bytes += next - size_;
      warn("the file ends inside " + block_name(at, h) + ": " + std::to_string(have) + " of its " +
           std::to_string(next - at) + " bytes are there, " + std::to_string(next - size_) +
           " missing" +
           (BlockKind(h.kind) == BlockKind::Records ? "; its records are lost" : ""));
      break;
    }
    const BlockKind kind = BlockKind(h.kind);
    if (kind == BlockKind::Records) {
      stats_.record_blocks++;
      if (h.cpu >= seen_cpu.size()) seen_cpu.resize(h.cpu + 1);
      seen_cpu[h.cpu] = true;
    } else {
      // The small blocks are read now; records blocks by their cursors.
      std::string why;
      if (!load_payload(at, h, &raw, &stored, &why)) {
        warn(block_name(at, h) + " " + why + ": skipped");
        stats_.damaged_blocks++;
      } else {
        const std::string text(raw.begin(), raw.end());
        // The first header and thread table that read are kept and later ones ignored, while a
        // later end block replaces an earlier one.
        if (kind == BlockKind::Header && !have_header) {
          if (!parse_header(text, &info_, &schema_text, &why)) {
            *error = {FileErrorKind::NotCapture, path_ + ": " + why};
            return false;
          }
          have_header = true;
        } else if (kind == BlockKind::Threads && !have_threads) {
          have_threads = parse_threads(text, &threads_);
          if (!have_threads) warn("the thread table does not read: left out");
        } else if (kind == BlockKind::End) {
          EndInfo e;
          if (parse_end(text, &e))
            end_ = std::move(e);
          else
            warn("the end block does not read: the rings' counters are left out");
        }
      }
    }
    off = next;
  }
  if (!have_header) {
    *error = {FileErrorKind::NotCapture,
              path_ + " has no intact header block: nothing in it can be decoded"};
    return false;
  }
  if (info_.format_version > capfile::kFormatVersion) {
    *error = {FileErrorKind::Version, path_ + " says it has format version " +
                                          std::to_string(info_.format_version) +
                                          " in its header: read it with a newer quorl"};
    return false;
  }
  std::string why;
  schema_ = StoredSchema::parse(schema_text, &why);
  if (!schema_) {
    *error = {FileErrorKind::NotCapture, path_ + ": its event schema does not read: " + why};
    return false;
  }
  if (!end_)
    warn("the file has no end block: the capture did not finish writing it (stopped, or the disk "
         "filled); the rings' counters are unknown and records after the last complete block are "
         "lost");

  // A cursor for each ring the header names and each CPU that has blocks.
  std::vector<unsigned> cpus = info_.rings;
  for (unsigned c = 0; c < seen_cpu.size(); c++)
    if (seen_cpu[c]) cpus.push_back(c);
  std::sort(cpus.begin(), cpus.end());
  cpus.erase(std::unique(cpus.begin(), cpus.end()), cpus.end());
  for (unsigned c : cpus) {
    auto cur = std::make_unique<Cursor>();
    cur->cpu = c;
    cursors_.push_back(std::move(cur));
  }
  // next() compares cached timestamps, so the cursors must hold their first records before it is
  // called. This loads a block for each CPU that has one.
  for (auto& c : cursors_) advance(*c);
  return true;
}

// Loads the cursor's next intact records block; false when there is none.
bool FileReader::load_next_block(Cursor& c) {
  uint64_t at;
  BlockHeader h;
  while (!c.done && find_block(c.scan, false, &at, &h)) {
    const uint64_t next = at + kBlockHeaderSize + uint64_t(h.stored_len);
    // The cut-off last block, which scan() has already warned of.
    if (next > size_) break;
    // Moved on before the checks, so a block that is skipped is not met again.
    c.scan = next;
    if (BlockKind(h.kind) != BlockKind::Records || h.cpu != c.cpu) continue;
    std::string why;
    if (!load_payload(at, h, &c.raw, &c.stored, &why)) {
      warn(block_name(at, h) + " " + why + ": skipped");
      if (!replay_) stats_.damaged_blocks++;
      continue;
    }
    // The shape: records that fill the area before the gap table exactly,
    // and gap entries in order.
    const uint8_t* p = c.raw.data();
    const size_t n = c.raw.size();
    // The last eight bytes give the number of gap entries, and the records are what lies before
    // those: with 1000 bytes and two entries, 1000 - 8 - 32 = 960.
    bool ok = n >= 8;
    uint32_t ngaps = ok ? load<uint32_t>(p + n - 8) : 0;
    // In 64 bits, because ngaps times 16 can exceed 32 bits.
    ok = ok && uint64_t(ngaps) * 16 + 8 <= n;
    const size_t rec_bytes = ok ? n - 8 - size_t(ngaps) * 16 : 0;
    const uint8_t* gaps = p + rec_bytes;
    for (uint32_t g = 0; ok && g < ngaps; g++) {
      const uint32_t idx = load<uint32_t>(gaps + 16 * g);
      // Strictly rising and inside the block, as advance() goes through the entries once, in step
      // with the record index.
      ok = idx < h.count && (g == 0 || idx > load<uint32_t>(gaps + 16 * (g - 1)));
    }
    uint32_t count = 0;
    for (size_t o = 0; ok && o < rec_bytes; count++) {
      EventHeader rh;
      const uint32_t len = parse_header(p + o, rec_bytes - o, &rh) ? rh.len : 0;
      // The lower bound also keeps the loop moving: a header that does not parse gives len 0 and
      // ends it.
      ok = len >= sizeof(EventHeader) && len <= rec_bytes - o;
      o += len;
    }
    if (!ok || count != h.count) {
      warn(block_name(at, h) +
           " is damaged (its checksum matches, but its records do not fill it as its header "
           "says): skipped");
      if (!replay_) stats_.damaged_blocks++;
      continue;
    }
    c.at = p;
    c.end = p + rec_bytes;
    c.index = 0;
    c.count = h.count;
    c.pos = h.first_pos;
    c.gaps = gaps;
    c.ngaps = ngaps;
    c.gap = 0;
    return true;
  }
  c.done = true;
  return false;
}

// Caches the header of the cursor's next record, loading blocks as needed.
void FileReader::advance(Cursor& c) {
  c.has_next = false;
  // A loop, since a block may hold no records at all and still pass the checks.
  while (c.at == c.end) {
    if (!load_next_block(c)) return;
  }
  // An entry for this record overrides the position that next() summed up: with first_pos 100, a
  // first record of 40 bytes and an entry {1, 200}, record 1 is at 200, not 140.
  if (c.gap < c.ngaps && load<uint32_t>(c.gaps + 16 * c.gap) == c.index) {
    c.pos = load<uint64_t>(c.gaps + 16 * c.gap + 8);
    c.gap++;
  }
  EventHeader rh{};
  parse_header(c.at, size_t(c.end - c.at), &rh);  // a whole record: the block was checked
  c.next_ts = rh.ts;
  c.next_len = rh.len;
  c.has_next = true;
}

void FileReader::rewind() {
  // Forgotten first, or the following next() would step over the record loaded below.
  handed_ = nullptr;
  for (auto& c : cursors_) {
    c->scan = capfile::kPreambleSize;
    c->at = c->end = nullptr;
    // Without this, load_next_block would return false at once for a cursor that had reached the
    // end.
    c->done = false;
    advance(*c);
  }
  replay_ = true;  // the first pass has said what is damaged
}

bool FileReader::next(RecordRef* out) {
  // The step past the last record waits until now because it may load a new block into the buffer
  // that holds that record's bytes.
  if (handed_) {
    Cursor& c = *handed_;
    c.at += c.next_len;
    // Before advance(), which overwrites next_len and may replace pos from a gap entry or a new
    // block.
    c.pos += c.next_len;
    c.index++;
    advance(c);
    handed_ = nullptr;
  }
  Cursor* best = nullptr;
  // Looks at one record per CPU, so the merge relies on each CPU's records being in timestamp
  // order in the file. Strictly less keeps the earlier cursor on a tie.
  for (auto& c : cursors_)
    if (c->has_next && (!best || c->next_ts < best->next_ts)) best = c.get();
  if (!best) return false;
  out->bytes = {best->at, best->next_len};
  out->ts = best->next_ts;
  out->cpu = best->cpu;
  out->pos = best->pos;
  handed_ = best;
  if (!replay_) stats_.records++;
  return true;
}

}  // namespace quorl
