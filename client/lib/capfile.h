// Capture files: the raw records of a capture, byte for byte as the rings
// held them, with everything a reader on another machine needs to decode
// them (docs/capture-file.md).
//
//   preamble   "QUORLCAP", u32 format version, u32 0            16 bytes
//   block      header: versions, machine, selection, the schema (JSON)
//   block      threads: the thread table when the capture started (JSON)
//   block ...  records: one CPU's records in ring order, many per block
//   block      end: each ring's counters when the capture ended (JSON)
//
// Every block is a 48-byte header and a payload compressed on its own
// (zstd) or stored, so a reader can start at any block, and a block that
// was damaged or cut off costs only its own records:
//
//    0 u32 magic "QBLK"    4 u16 kind        6 u8 codec   7 u8 0
//    8 u32 cpu            12 u32 stored_len  16 u32 raw_len
//   20 u32 count (records of a records block)
//   24 u64 first_ts       32 u64 first_pos (the first record's position in
//                                           its CPU's stream)
//   40 u32 crc32c of the stored payload
//   44 u32 crc32c of bytes 0 to 43
//
// A records payload: u32 ngaps, u32 0, ngaps entries {u32 index, u32 0,
// u64 pos}, then count records back to back. Record i sits at stream
// position first_pos plus the lengths before it, unless an entry for i
// says where (the capture left records out in between: its own thread's).
//
// Writing (FileWriter::add) copies the record into its CPU's open block and
// compresses the block when it is full, on the capturing thread. Reading
// (FileReader) keeps one block per CPU in memory and merges the CPUs by
// timestamp as the live capture does, so its memory does not grow with the
// file.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "loop.h"

namespace quorl {

class StoredSchema;
struct ThreadInfo;

namespace capfile {

constexpr char kMagic[8] = {'Q', 'U', 'O', 'R', 'L', 'C', 'A', 'P'};
constexpr uint32_t kFormatVersion = 1;
constexpr uint32_t kPreambleSize = 16;
constexpr uint32_t kBlockMagic = 0x4b4c4251;  // "QBLK"
constexpr uint32_t kBlockHeaderSize = 48;
// Records go into a block until it holds this many bytes.
constexpr uint32_t kBlockRecordBytes = 256 * 1024;
// A reader refuses larger blocks as damaged.
constexpr uint32_t kBlockMax = 64u << 20;

enum class BlockKind : uint16_t { Header = 1, Threads = 2, Records = 3, End = 4 };
enum class Codec : uint8_t { Stored = 0, Zstd = 1 };

struct BlockHeader {
  uint16_t kind = 0;
  uint8_t codec = 0;
  uint32_t cpu = 0;
  uint32_t stored_len = 0;
  uint32_t raw_len = 0;
  uint32_t count = 0;
  uint64_t first_ts = 0;
  uint64_t first_pos = 0;
  uint32_t payload_crc = 0;
};
void encode_block_header(const BlockHeader& h, uint8_t out[kBlockHeaderSize]);
// False when the magic or the header's own checksum is wrong.
bool decode_block_header(const uint8_t in[kBlockHeaderSize], BlockHeader* h);

// Whether this build can write and read zstd blocks.
bool have_zstd();

}  // namespace capfile

// What the header says about the capture.
struct FileInfo {
  uint32_t format_version = capfile::kFormatVersion;
  std::string client_version;  // the quorl that wrote the file
  Versions module;
  std::string host;
  unsigned cpus = 0;                 // the machine's possible CPUs
  std::vector<unsigned> rings;       // CPUs with a ring, ascending
  std::vector<unsigned> no_ring;     // CPUs that were offline
  uint64_t ring_size = 0;
  uint64_t start_wall_ns = 0;        // when the capture started
  int64_t wall_minus_boot_ns = 0;    // CLOCK_REALTIME - CLOCK_BOOTTIME then
  int64_t wall_minus_mono_ns = 0;    // CLOCK_REALTIME - CLOCK_MONOTONIC then
  int64_t capture_pid = -1;          // the capturing process, -1 when not known
  Selection selection;
  std::string schema_json;           // the event schema (schema_json.h)
};

// One thread as known when the capture started: its id from the module's
// thread list, the rest where the machine could tell (-1, "": unknown).
struct ThreadEntry {
  int64_t tid = 0;
  int64_t pid = -1;
  int64_t ppid = -1;
  std::string comm;
  uint64_t utime = 0;  // clock ticks, 100 per second
  uint64_t stime = 0;
};

// What the end block says.
struct EndInfo {
  uint64_t end_wall_ns = 0;
  uint64_t records = 0;  // records the writer took
  std::vector<RingStats> rings;
  std::vector<uint64_t> tracepoint_hits;  // by CPU; empty when unknown
  std::vector<ThreadEntry> threads;       // the thread table at the end
  // The threads the live capture's table first met in a record and looked
  // up in /proc, with what it found then, in the order it did: a reader
  // names them as the live lines did. met_known: the writer kept them
  // (files from before it did have only the table at the end).
  bool met_known = false;
  std::vector<ThreadEntry> met_threads;
};

class FileWriter;

// The version text this quorl writes as the client's.
extern const char kClientVersion[];

// The machine's side of a header: host name, this client and the clocks.
void fill_machine_info(FileInfo* info);
// The whole header of a capture by cap: the machine, the module's versions,
// the rings, the selection, and schema_json (quorl_schema_json()).
FileInfo capture_file_info(const Capture& cap, std::string schema_json);
// The thread table now: the module's thread list, each thread's process,
// parent and command name from proc_dir (/proc) where it tells them (an
// empty proc_dir: the list alone).
std::vector<ThreadEntry> capture_thread_table(Capture& cap, const std::string& proc_dir = "/proc");
// What the end block of a capture by cap says now (the thread table as
// capture_thread_table reads it from proc_dir). met: the threads the live
// table looked up (ThreadTable::record_lookups), null when it kept none.
EndInfo capture_end_info(Capture& cap, const FileWriter& file, const std::string& proc_dir = "/proc",
                         const std::vector<ThreadInfo>* met = nullptr);

class FileWriter final : public RecordSink {
 public:
  // Creates path (truncating it) and writes the preamble, the header and
  // the thread table. Null with *error set when that fails. level: the
  // zstd level (negative: faster); stored blocks when the build has no
  // zstd.
  static std::unique_ptr<FileWriter> create(const std::string& path, const FileInfo& info,
                                            const std::vector<ThreadEntry>& threads,
                                            std::string* error, int level = kDefaultLevel);
  ~FileWriter() override;
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  static constexpr int kDefaultLevel = -1;

  // One record as next() handed it out.
  void add(const RecordRef& r) override {
    Open& b = open_[r.cpu < open_.size() ? r.cpu : grow(r.cpu)];
    add_to(b, r);
  }
  // Writes the blocks that have been open for more than a second, so that
  // a quiet CPU's records reach the file too. now_ns: any monotonic clock.
  void poll(uint64_t now_ns) override;
  // Writes every open block.
  void flush() override;
  // Flushes, writes the end block and closes the file. False when any
  // write failed since the file was created (error() says why).
  [[nodiscard]] bool finish(const EndInfo& end);
  // Non-zero: the errno of the first failed write; later records are
  // counted but not written.
  int error() const override { return errno_; }
  uint64_t records() const { return records_; }
  uint64_t blocks() const { return blocks_; }
  uint64_t bytes_in() const { return bytes_in_; }     // record bytes taken
  uint64_t bytes_out() const { return bytes_out_; }   // file bytes written

 private:
  struct Open {
    unsigned cpu = 0;
    std::vector<uint8_t> data;  // the gap table's room, then records
    uint32_t count = 0;
    uint64_t first_ts = 0;
    uint64_t first_pos = 0;
    uint64_t next_pos = 0;
    uint64_t opened_ns = 0;  // poll's clock when the first record came
    std::vector<std::pair<uint32_t, uint64_t>> gaps;
  };
  FileWriter() = default;
  size_t grow(unsigned cpu);
  void add_to(Open& b, const RecordRef& r);
  void write_records(Open& b);
  void write_block(capfile::BlockKind kind, unsigned cpu, const uint8_t* raw, size_t n,
                   uint32_t count, uint64_t first_ts, uint64_t first_pos);
  void put(const void* p, size_t n);

  int fd_ = -1;
  int level_ = kDefaultLevel;
  int errno_ = 0;
  void* cctx_ = nullptr;
  std::vector<Open> open_;
  std::vector<uint8_t> packed_;
  std::vector<uint8_t> scratch_;
  uint64_t last_poll_ns_ = 0;
  uint64_t records_ = 0;
  uint64_t blocks_ = 0;
  uint64_t bytes_in_ = 0;
  uint64_t bytes_out_ = 0;
};

enum class FileErrorKind : uint8_t {
  None,
  Io,          // cannot open or read the file
  NotCapture,  // no capture file (another magic), or no usable header
  Version,     // a newer format version than this reader knows
};

struct FileError {
  FileErrorKind kind = FileErrorKind::None;
  std::string message;
};

class FileReader {
 public:
  // Reads the preamble, checks the format version, walks the block
  // headers once (for damage, truncation and the end block) and reads the
  // header, thread table and end block. Null with *error set when the file
  // cannot be read at all; problems that only cost records are warnings.
  static std::unique_ptr<FileReader> open(const std::string& path, FileError* error);
  ~FileReader();
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  const std::string& path() const { return path_; }
  const FileInfo& info() const { return info_; }
  const StoredSchema& schema() const { return *schema_; }
  const std::vector<ThreadEntry>& threads() const { return threads_; }
  // Null when the file has no (intact) end block.
  const EndInfo* end() const { return end_ ? &*end_ : nullptr; }

  // The next record in timestamp order across the CPUs (ties: the lower
  // CPU first, as the live merge does); false at the end. The record's
  // bytes stay valid until the next call.
  bool next(RecordRef* out);
  // Back to the first record, for another pass (which warns of nothing
  // the first did not).
  void rewind();

  // Damage, truncation and what could not be read, each said once; clears
  // them.
  std::vector<std::string> take_warnings();

  struct Stats {
    uint64_t file_bytes = 0;
    uint64_t record_blocks = 0;  // intact records blocks seen by the first walk
    uint64_t damaged_blocks = 0; // skipped: checksum, shape or decompression
    uint64_t missing_bytes = 0;  // of a block that the end of the file cut off
    uint64_t records = 0;        // handed out by next()
  };
  const Stats& stats() const { return stats_; }

 private:
  struct Cursor;
  FileReader() = default;
  bool scan(FileError* error);
  bool read_at(uint64_t off, void* p, size_t n);
  // The first intact block header at or after off; false when none.
  bool find_block(uint64_t off, bool report, uint64_t* at, capfile::BlockHeader* h);
  bool load_payload(uint64_t at, const capfile::BlockHeader& h, std::vector<uint8_t>* raw,
                    std::vector<uint8_t>* stored, std::string* why);
  bool load_next_block(Cursor& c);
  void advance(Cursor& c);
  void warn(std::string text);

  int fd_ = -1;
  std::string path_;
  uint64_t size_ = 0;
  void* dctx_ = nullptr;
  FileInfo info_;
  std::unique_ptr<StoredSchema> schema_;
  std::vector<ThreadEntry> threads_;
  std::optional<EndInfo> end_;
  std::vector<std::unique_ptr<Cursor>> cursors_;
  Cursor* handed_ = nullptr;
  bool replay_ = false;  // rewound: warnings and counts were had already
  std::vector<std::string> warnings_;
  Stats stats_;
};

}  // namespace quorl
