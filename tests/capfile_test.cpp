// Capture files: what a capture writes reads back as the lines the live
// capture printed; a file cut short or damaged reads what is intact and
// says what is not, never decoding a damaged block; a newer format is
// refused; the schema in the file, not the built-in one, decodes; and
// reading holds one block per CPU, whatever the file's length.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "capfile.h"
#include "capture.h"
#include "crc32c.h"
#include "decoder_records.h"
#include "demo.h"
#include "devices_support.h"
#include "hosted_device.h"
#include "kernel/hosted/process.h"
#include "read.h"
#include "schema_fillers.h"
#include "stored_schema.h"
#include "tables/syscall_table.h"
#include "threads.h"

using namespace quorl;
using namespace decoder_records;
namespace fs = std::filesystem;

namespace {

constexpr uint64_t kT0 = 1700000000000000000ull;

// A directory of its own for each test, removed afterwards.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/quorl-capfile-XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path_); }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}
void spit(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  return out;
}

// Runs f with a stream, returns what it wrote.
template <typename F>
std::string captured(F&& f) {
  char* buf = nullptr;
  size_t len = 0;
  FILE* out = open_memstream(&buf, &len);
  f(out);
  fclose(out);
  std::string s(buf, len);
  free(buf);
  return s;
}

FileInfo synthetic_info(unsigned cpus, std::string schema = quorl_schema_json_with_fillers()) {
  FileInfo info;
  fill_machine_info(&info);
  info.module = {"10.1.0+driver", quorl::abi::kApiVersion, quorl::abi::kSchemaVersion};
  info.cpus = cpus;
  for (unsigned c = 0; c < cpus; c++) info.rings.push_back(c);
  info.ring_size = 1 << 20;
  info.schema_json = std::move(schema);
  return info;
}

// A mix of records as the rings hold them: calls, a switch, an open with a
// path, a read with data; each one 1 ns after the one before, spread over
// the CPUs in a pattern that is not round robin.
std::vector<Bytes> record_mix() {
  const Bytes data = raw("GET / HTTP/1.1\r\nHost: example\r\n\r\n");
  return {
      RecordBuilder(1).param(u16(16)).param(u16(172)).build(),
      RecordBuilder(152).param(s64(77)).param(u64(1)).param(u64(2)).param(u32(3)).param(u32(4))
          .param(u32(5)).build(),
      RecordBuilder(307).param(s64(3)).param(s64(-100)).param(cstr("/etc/passwd"))
          .param(u32(0x1001)).param(u32(0)).param(u32(0x803)).param(u64(99)).build(),
      RecordBuilder(7).param(s64(int64_t(data.size()))).param(data).param(s64(3)).param(u32(4096))
          .build(),
      RecordBuilder(307).param(s64(-2)).param(s64(-100)).param(cstr("/nope")).param(u32(1))
          .param(u32(0)).param(u32(0)).param(u64(0)).build(),
  };
}

struct Written {
  uint64_t records = 0;
  std::vector<unsigned> cpu_of;  // by record, in time order
};

// Writes n records over cpus CPUs through FileWriter, as a capture would.
Written write_synthetic(const std::string& path, size_t n, unsigned cpus, bool finish = true,
                        int level = FileWriter::kDefaultLevel) {
  std::string why;
  auto w = FileWriter::create(path, synthetic_info(cpus), {{1, 1, 0, "init", 5, 6}}, &why, level);
  EXPECT_TRUE(w) << why;
  Written out;
  if (!w) return out;
  const std::vector<Bytes> mix = record_mix();
  std::vector<uint64_t> pos(cpus, 0);
  Bytes rec;
  for (size_t i = 0; i < n; i++) {
    const unsigned cpu = unsigned((i * 7 + i / 3) % cpus);
    rec = mix[i % mix.size()];
    const uint64_t ts = kT0 + i;
    const int64_t tid = 100 + int64_t(cpu);
    memcpy(rec.data(), &ts, 8);
    memcpy(rec.data() + 8, &tid, 8);
    RecordRef r{rec, ts, cpu, pos[cpu]};
    pos[cpu] += rec.size();
    w->add(r);
    out.cpu_of.push_back(cpu);
  }
  out.records = n;
  if (finish) {
    EndInfo end;
    end.records = w->records();
    for (unsigned c = 0; c < cpus; c++) {
      RingStats s{};
      s.cpu = c;
      s.counters[0] = 1000 + c;
      s.counters[1] = c;
      end.rings.push_back(s);
    }
    EXPECT_TRUE(w->finish(end));
  } else {
    w->flush();
  }
  return out;
}

struct ReadBack {
  std::vector<std::string> lines;
  std::vector<unsigned> cpus;
  std::vector<std::string> warnings;
  FileError error;
  std::unique_ptr<FileReader> reader;
};

ReadBack read_back(const std::string& path, OutputFormat format = OutputFormat::Text) {
  ReadBack out;
  out.reader = FileReader::open(path, &out.error);
  if (!out.reader) return out;
  RecordFormatter f(format, &out.reader->schema().table());
  RecordRef r;
  while (out.reader->next(&r)) {
    std::string line;
    f.append(r.bytes, line, Origin{int32_t(r.cpu), int64_t(r.pos)});
    line.pop_back();
    out.lines.push_back(line);
    out.cpus.push_back(r.cpu);
  }
  out.warnings = out.reader->take_warnings();
  return out;
}

// The blocks of a file: offset and header, in file order.
struct Block {
  uint64_t at;
  capfile::BlockHeader h;
};
std::vector<Block> blocks_of(const std::string& bytes) {
  std::vector<Block> out;
  for (uint64_t at = capfile::kPreambleSize; at + capfile::kBlockHeaderSize <= bytes.size();) {
    Block b{at, {}};
    if (!capfile::decode_block_header(reinterpret_cast<const uint8_t*>(bytes.data() + at), &b.h))
      break;
    out.push_back(b);
    at += capfile::kBlockHeaderSize + b.h.stored_len;
  }
  return out;
}
std::vector<Block> of_kind(const std::vector<Block>& all, capfile::BlockKind kind) {
  std::vector<Block> out;
  for (const Block& b : all)
    if (b.h.kind == uint16_t(kind)) out.push_back(b);
  return out;
}

bool contains(const std::vector<std::string>& v, const std::string& part) {
  for (const std::string& s : v)
    if (s.find(part) != std::string::npos) return true;
  return false;
}

std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& x : v) s += x + "\n";
  return s;
}

}  // namespace

// ---- The same lines as the live capture ----------------------------------------------

// The demo's workload (files, sockets, forks, execs, signals on four CPUs)
// captured to text and to a file at once: reading the file prints exactly
// the event lines the capture printed, in text and in JSON.
TEST(CaptureFile, ReadingGivesTheLinesTheLiveCapturePrinted) {
  TempDir dir;
  for (OutputFormat format : {OutputFormat::Text, OutputFormat::Json}) {
    SCOPED_TRACE(format == OutputFormat::Text ? "text" : "json");
    DemoOptions o;
    o.format = format;
    o.summary = false;
    o.write_path = dir / "demo.qrl";
    o.print = true;
    std::string live = captured([&](FILE* out) { ASSERT_EQ(run_demo(o, out, stderr), 0); });
    ReadOptions ro;
    ro.path = o.write_path;
    ro.format = format;
    std::string err;
    std::string read = captured([&](FILE* out) {
      err = captured([&](FILE* e) { EXPECT_EQ(run_read(ro, out, e), 0); });
    });
    EXPECT_EQ(err, "");
    EXPECT_GT(split_lines(live).size(), 60u);
    EXPECT_EQ(read, live);
  }
}

namespace {

constexpr uint32_t kDim = 262144;

// The module on the hosted kernel with one capturing client.
class CaptureFileLoop : public ::testing::Test, protected devices_support::CaptureClient {
 protected:
  void SetUp() override {
    ASSERT_EQ(load(4, "g_buffer_bytes_dim=262144"), 0);
    ASSERT_TRUE(open()) << error_.message;
  }
  void TearDown() override {
    EXPECT_EQ(unload(), 0);
    tasks_.clear();
    hosted::clock_real();
    hosted::process_reset();
  }
  kern_task* task(int32_t pid, const char* comm) {
    tasks_.push_back(hosted::TaskBuilder(pid).comm(comm).build());
    hosted::task_register(tasks_.back().get());
    return tasks_.back().get();
  }

  std::vector<std::unique_ptr<kern_task>> tasks_;
};

// Bytes put into a CPU's ring as the recorder would publish them.
void publish(Consumer* k, unsigned cpu, const Bytes& bytes) {
  PerCpuRing* ring = consumer_ring(k, cpu);
  uint32_t head = ring->info->head;
  for (size_t i = 0; i < bytes.size(); i++) ring->buffer[(head + i) % kDim] = bytes[i];
  __atomic_store_n(&ring->info->head, uint32_t((head + bytes.size()) % kDim), __ATOMIC_RELEASE);
}

}  // namespace

// The loop of quorl capture with -w and --print. The capture leaves out its
// own thread's records, so the stream positions in the file have gaps; a
// record that does not decode shows its position in its error line, and
// the file must give the same one.
TEST_F(CaptureFileLoop, LeftOutRecordsAndBadRecordsReadAsTheyPrinted) {
  TempDir dir;
  kern_task* t = task(700, "t");
  Consumer* kc = devices_support::consumer_of(client_.get());
  hosted::clock_set(kT0);
  uint64_t now = kT0;
  auto call = [&](unsigned cpu, kern_task* who, long nr) {
    hosted::clock_advance(1000);
    now += 1000;
    hosted::CpuScope as(cpu, who);
    hosted::syscall(nr, {}, 0);
  };
  for (int round = 0; round < 3; round++) {
    call(0, t, 172);
    call(0, client_.get(), 173);  // the capture's own: left out
    call(1, t, 260);
    hosted::clock_advance(1000);
    now += 1000;
    publish(kc, 0, RecordBuilder(999, now, 700).param(u32(1)).build());
    call(2, client_.get(), 172);
    call(0, t, 173);
  }
  const std::string path = dir / "loop.qrl";
  std::string why;
  auto file = FileWriter::create(path, capture_file_info(*cap_, quorl_schema_json_with_fillers()),
                                 capture_thread_table(*cap_, ""), &why);
  ASSERT_TRUE(file) << why;
  LoopOptions o;
  o.max_seconds = 0.05;
  o.skip_tid = cap_->caller_tid();
  o.sink = file.get();
  o.lines = true;
  std::string live = captured([&](FILE* out) {
    LoopResult r = run_capture_loop(*cap_, o, out, stderr);
    EXPECT_EQ(r.events, 12u);
    EXPECT_EQ(r.error_lines, 3u);
  });
  ASSERT_TRUE(file->finish(capture_end_info(*cap_, *file)));
  ASSERT_NE(live.find("! error at byte 20 of the record at "), std::string::npos) << live;

  ReadBack back = read_back(path);
  ASSERT_TRUE(back.reader) << back.error.message;
  EXPECT_EQ(joined(back.lines), live);
  EXPECT_TRUE(back.warnings.empty()) << joined(back.warnings);
  // The end block has the rings' counters as the capture left them.
  ASSERT_TRUE(back.reader->end());
  EXPECT_EQ(format_stats(back.reader->end()->rings), format_stats(cap_->stats()));
  EXPECT_EQ(back.reader->end()->records, 12u);
  EXPECT_EQ(back.reader->info().rings, (std::vector<unsigned>{0, 1, 2, 3}));
  EXPECT_EQ(back.reader->info().module.driver, cap_->versions().driver);
  EXPECT_EQ(back.reader->info().selection.syscalls, cap_->selection().syscalls);
  bool found = false;
  for (const ThreadEntry& te : back.reader->threads()) found |= te.tid == 700;
  EXPECT_TRUE(found);
}

// A thread the capture first meets in a record is looked up in /proc then;
// a kernel worker's name changes with its work, so by the end /proc names
// it otherwise. The file keeps what the live table found: quorl read prints
// the names the live capture printed.
TEST_F(CaptureFileLoop, AThreadRenamedDuringTheCaptureReadsWithTheNameTheLinesShowed) {
  TempDir dir;
  const std::string proc = dir / "proc";
  auto status = [&](int pid, const std::string& name) {
    fs::create_directories(proc + "/" + std::to_string(pid));
    spit(proc + "/" + std::to_string(pid) + "/status",
         "Name:\t" + name + "\nTgid:\t" + std::to_string(pid) + "\nPPid:\t2\n");
  };
  kern_task* known = task(700, "t");
  status(700, "t");
  // As quorl capture -w FILE --print: the table from the module's list and
  // /proc, the file's table the same.
  ThreadTable threads;
  std::vector<quorl::abi::ProcListEntry> list;
  ASSERT_EQ(cap_->thread_list(&list), 0);
  threads.seed(list, proc);
  const std::vector<ThreadEntry> entries = capture_thread_table(*cap_, proc);
  const std::string path = dir / "renamed.qrl";
  std::string why;
  auto file = FileWriter::create(path, capture_file_info(*cap_, quorl_schema_json_with_fillers()),
                                 entries, &why);
  ASSERT_TRUE(file) << why;
  FilterOptions shown_options;
  shown_options.self_pid = kern_task_tgid(client_.get());
  EventFilter shown(shown_options);

  // Started after the capture did: first met in its records.
  kern_task* worker = task(701, "kworker/u8:1");
  status(701, "kworker/u8:1-events_unbound");
  hosted::clock_set(kT0);
  for (int round = 0; round < 3; round++)
    for (kern_task* who : {known, worker}) {
      hosted::clock_advance(1000);
      hosted::CpuScope as(unsigned(round), who);
      hosted::syscall(172, {}, 0);
    }
  std::vector<ThreadInfo> met;
  threads.record_lookups(&met);
  LoopOptions o;
  o.max_seconds = 0.05;
  o.skip_tid = cap_->caller_tid();
  o.sink = file.get();
  o.lines = true;
  o.threads = &threads;
  o.filter = &shown;
  std::string live = captured([&](FILE* out) { EXPECT_EQ(run_capture_loop(*cap_, o, out, stderr).events, 6u); });
  ASSERT_NE(live.find("kworker/u8:1-events_unbound"), std::string::npos) << live;
  // Its work item done by the end.
  status(701, "kworker/u8:1");
  ASSERT_TRUE(file->finish(capture_end_info(*cap_, *file, proc, &met)));

  ReadOptions ro;
  ro.path = path;
  std::string err;
  std::string read = captured([&](FILE* out) {
    err = captured([&](FILE* e) { EXPECT_EQ(run_read(ro, out, e), 0); });
  });
  EXPECT_EQ(err, "");
  EXPECT_EQ(read, live);
  // The end block still has the thread as it was at the end.
  FileError ferr;
  auto reader = FileReader::open(path, &ferr);
  ASSERT_TRUE(reader && reader->end()) << ferr.message;
  bool at_end = false;
  for (const ThreadEntry& t : reader->end()->threads)
    at_end |= t.tid == 701 && t.comm == "kworker/u8:1";
  EXPECT_TRUE(at_end);
}

// ---- Cut short -----------------------------------------------------------------------

// A file cut at any point reads every block that is whole before the cut,
// and says how many bytes of the cut block are missing. Cuts inside the
// preamble or the header block leave nothing to decode.
TEST(CaptureFile, ACutFileReadsUpToItsLastCompleteBlock) {
  TempDir dir;
  const std::string path = dir / "full.qrl";
  const Written w = write_synthetic(path, 60000, 4);
  const std::string bytes = slurp(path);
  const std::vector<Block> all = blocks_of(bytes);
  const std::vector<Block> recs = of_kind(all, capfile::BlockKind::Records);
  ASSERT_GE(recs.size(), 12u);
  const ReadBack full = read_back(path);
  ASSERT_EQ(full.lines.size(), w.records);
  ASSERT_TRUE(full.warnings.empty()) << joined(full.warnings);
  const Block& end_block = all.back();
  ASSERT_EQ(end_block.h.kind, uint16_t(capfile::BlockKind::End));

  struct Case {
    const char* what;
    uint64_t cut;
    const char* error;    // the open fails with this, or nullptr
    const char* warning;  // a warning that says so
    uint64_t missing;     // bytes the warning says are missing
  };
  const Block& mid = recs[recs.size() / 2];
  const uint64_t mid_len = capfile::kBlockHeaderSize + mid.h.stored_len;
  // clang-format off
  const Case cases[] = {
      {"inside the preamble", 10, "is not a quorl capture file", nullptr, 0},
      {"inside the header block", all[0].at + 100, "has no intact header block", nullptr, 0},
      {"inside a records block's header", mid.at + 20, nullptr, "bytes into a block header", 28},
      {"inside a records block's payload", mid.at + 200, nullptr, "the file ends inside the records block", mid_len - 200},
      {"between two blocks", mid.at, nullptr, "the file has no end block", 0},
      {"inside the end block", end_block.at + 50, nullptr, "the file ends inside the end block", capfile::kBlockHeaderSize + end_block.h.stored_len - 50},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string cut = dir / "cut.qrl";
    spit(cut, bytes.substr(0, c.cut));
    ReadBack got = read_back(cut);
    if (c.error) {
      EXPECT_FALSE(got.reader);
      EXPECT_NE(got.error.message.find(c.error), std::string::npos) << got.error.message;
      EXPECT_EQ(got.error.kind, FileErrorKind::NotCapture);
      continue;
    }
    ASSERT_TRUE(got.reader) << got.error.message;
    EXPECT_TRUE(contains(got.warnings, c.warning)) << joined(got.warnings);
    EXPECT_EQ(got.reader->stats().missing_bytes, c.missing);
    if (c.cut < end_block.at) {
      EXPECT_TRUE(contains(got.warnings, "the file has no end block")) << joined(got.warnings);
    }
    // Exactly the records of the blocks before the cut, in the same order
    // as in the whole file: each CPU's first records, as many as its
    // complete blocks hold.
    std::vector<uint64_t> keep(4, 0);
    for (const Block& b : recs)
      if (b.at + capfile::kBlockHeaderSize + b.h.stored_len <= c.cut) keep[b.h.cpu] += b.h.count;
    std::vector<std::string> want;
    std::vector<uint64_t> seen(4, 0);
    for (size_t i = 0; i < full.lines.size(); i++)
      if (seen[full.cpus[i]]++ < keep[full.cpus[i]]) want.push_back(full.lines[i]);
    EXPECT_EQ(got.lines.size(), want.size());
    EXPECT_TRUE(got.lines == want);
    if (c.cut > end_block.at) {
      EXPECT_EQ(got.lines.size(), w.records);
    }
  }
}

// ---- Damaged -------------------------------------------------------------------------

namespace {

// Rewrites block b of a file as a stored block with payload raw, its
// checksums made good again.
std::string with_stored_block(const std::string& bytes, const Block& b, const std::string& raw) {
  capfile::BlockHeader h = b.h;
  h.codec = uint8_t(capfile::Codec::Stored);
  h.stored_len = h.raw_len = uint32_t(raw.size());
  h.payload_crc = crc32c(raw.data(), raw.size());
  uint8_t head[capfile::kBlockHeaderSize];
  capfile::encode_block_header(h, head);
  return bytes.substr(0, b.at) + std::string(reinterpret_cast<char*>(head), sizeof head) + raw +
         bytes.substr(b.at + capfile::kBlockHeaderSize + b.h.stored_len);
}

std::string payload_of(const std::string& bytes, const Block& b) {
  std::string stored = bytes.substr(b.at + capfile::kBlockHeaderSize, b.h.stored_len);
  if (b.h.codec == uint8_t(capfile::Codec::Stored)) return stored;
  std::string raw(b.h.raw_len, '\0');
  EXPECT_EQ(ZSTD_decompress(raw.data(), raw.size(), stored.data(), stored.size()), raw.size());
  return raw;
}

}  // namespace

// A damaged block is said and skipped, whole: none of its records is
// decoded, and the records of every other block read as before.
TEST(CaptureFile, ADamagedBlockIsReportedAndSkippedNeverDecoded) {
  TempDir dir;
  const std::string path = dir / "full.qrl";
  const Written w = write_synthetic(path, 30000, 4);
  const std::string bytes = slurp(path);
  const std::vector<Block> all = blocks_of(bytes);
  const std::vector<Block> recs = of_kind(all, capfile::BlockKind::Records);
  ASSERT_GE(recs.size(), 6u);
  const ReadBack full = read_back(path);
  ASSERT_EQ(full.lines.size(), w.records);
  const Block& victim = recs[3];
  // A record length inside the block made one byte longer: the block is
  // intact to its checksum but its records no longer fill it.
  std::string raw = payload_of(bytes, victim);
  raw[16] = char(raw[16] + 1);

  auto flipped = [&](uint64_t at) {
    std::string b = bytes;
    b[at] = char(b[at] ^ 0x40);
    return b;
  };
  struct Case {
    const char* what;
    std::string bytes;
    const char* warning;
    bool loses_victim;
    bool has_end;
    size_t threads;
  };
  const std::string victim_name = "the records block at byte " + std::to_string(victim.at);
  const Case cases[] = {
      {"a byte of a records block's payload", flipped(victim.at + capfile::kBlockHeaderSize + 9),
       " is damaged (its checksum does not match): skipped", true, true, 1},
      {"a byte of a records block's header", flipped(victim.at + 13),
       "are not an intact block (damaged header): skipped", true, true, 1},
      {"a record length in a block whose checksum is good", with_stored_block(bytes, victim, raw),
       "is damaged (its checksum matches, but its records do not fill it", true, true, 1},
      {"the thread table", flipped(all[1].at + capfile::kBlockHeaderSize + 3),
       "the thread table block at byte", false, true, 0},
      {"the end block", flipped(all.back().at + capfile::kBlockHeaderSize + 3),
       "the end block at byte", false, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string p = dir / "damaged.qrl";
    spit(p, c.bytes);
    ReadBack got = read_back(p);
    ASSERT_TRUE(got.reader) << got.error.message;
    EXPECT_TRUE(contains(got.warnings, c.warning)) << joined(got.warnings);
    if (c.loses_victim && std::string(c.warning).find("header") == std::string::npos) {
      EXPECT_TRUE(contains(got.warnings, victim_name)) << joined(got.warnings);
    }
    EXPECT_EQ(got.reader->stats().damaged_blocks, 1u);
    EXPECT_EQ(got.reader->end() != nullptr, c.has_end);
    EXPECT_EQ(got.reader->threads().size(), c.threads);
    // The victim's records, and only those, are gone; nothing else changed.
    std::vector<std::string> want;
    uint64_t before = 0;
    for (const Block& b : recs)
      if (b.h.cpu == victim.h.cpu && b.at < victim.at) before += b.h.count;
    uint64_t seen = 0;
    for (size_t i = 0; i < full.lines.size(); i++) {
      if (c.loses_victim && full.cpus[i] == victim.h.cpu) {
        const uint64_t k = seen++;
        if (k >= before && k < before + victim.h.count) continue;
      }
      want.push_back(full.lines[i]);
    }
    EXPECT_EQ(got.lines.size(), want.size());
    EXPECT_TRUE(got.lines == want);
  }

  // The header block carries the schema: without it nothing decodes.
  spit(dir / "no-header.qrl", flipped(all[0].at + capfile::kBlockHeaderSize + 5));
  ReadBack none = read_back(dir / "no-header.qrl");
  EXPECT_FALSE(none.reader);
  EXPECT_NE(none.error.message.find("has no intact header block"), std::string::npos)
      << none.error.message;
}

// ---- Versions ------------------------------------------------------------------------

TEST(CaptureFile, ANewerFormatVersionIsRefusedWithAClearMessage) {
  TempDir dir;
  const std::string path = dir / "v.qrl";
  write_synthetic(path, 100, 2);
  std::string bytes = slurp(path);
  const uint32_t newer = capfile::kFormatVersion + 1;
  memcpy(bytes.data() + 8, &newer, 4);
  spit(path, bytes);
  FileError error;
  EXPECT_FALSE(FileReader::open(path, &error));
  EXPECT_EQ(error.kind, FileErrorKind::Version);
  EXPECT_EQ(error.message, path + " is a capture file of format version " + std::to_string(newer) +
                               "; this quorl reads format version " +
                               std::to_string(capfile::kFormatVersion) +
                               " and older: read it with a newer quorl");
  ReadOptions o;
  o.path = path;
  std::string err = captured([&](FILE* e) { EXPECT_EQ(run_read(o, stdout, e), 5); });
  EXPECT_EQ(err, "quorl read: " + error.message + "\n");

  spit(path, "PK\x03\x04 a zip, say, not a capture at all");
  EXPECT_FALSE(FileReader::open(path, &error));
  EXPECT_EQ(error.kind, FileErrorKind::NotCapture);
  EXPECT_EQ(error.message, path + " is not a quorl capture file");
}

// ---- The stored schema decodes -------------------------------------------------------

// A file from a build whose tables differ from this one's: an event and a
// parameter renamed, a flag renamed, and an event code this build does not
// have. The file's schema decodes all of them.
TEST(CaptureFile, TheSchemaInTheFileDecodesItsRecords) {
  TempDir dir;
  nlohmann::json schema = nlohmann::json::parse(quorl_schema_json_with_fillers());
  schema["events"][307]["name"] = "openat2x";
  schema["events"][307]["params"][0]["name"] = "handle";
  for (auto& t : schema["name_tables"])
    if (t["name"] == "file_flags")
      for (auto& r : t["rows"])
        if (r["name"] == "O_CLOEXEC") r["name"] = "O_CLOSE_ON_EXEC";
  nlohmann::json extra = schema["events"][1];
  extra["code"] = 454;
  extra["name"] = "newcall";
  extra["nparams"] = 1;
  extra["params"] = nlohmann::json::array(
      {{{"name", "cookie"}, {"type", 8}, {"type_name", "PTYPE_U64"}, {"format", 2},
        {"format_name", "FMT_HEX"}, {"info", nullptr}}});
  schema["events"].push_back(extra);

  const std::string path = dir / "other.qrl";
  std::string why;
  auto w = FileWriter::create(path, synthetic_info(1, schema.dump()), {}, &why);
  ASSERT_TRUE(w) << why;
  const Bytes open = RecordBuilder(307, kT0, 42).param(s64(3)).param(s64(-100))
                         .param(cstr("/etc/passwd")).param(u32(0x1001)).param(u32(0))
                         .param(u32(0x803)).param(u64(99)).build();
  const Bytes fresh = RecordBuilder(454, kT0 + 1, 42).param(u64(0xbeef)).build();
  w->add({open, kT0, 0, 0});
  w->add({fresh, kT0 + 1, 0, open.size()});
  ASSERT_TRUE(w->finish({}));

  ReadBack got = read_back(path);
  ASSERT_TRUE(got.reader) << got.error.message;
  EXPECT_FALSE(got.reader->schema().same_as_builtin());
  EXPECT_EQ(got.lines, (std::vector<std::string>{
                           "1700000000.000000000 0 42 < openat2x handle=3 dirfd=-100(AT_FDCWD) "
                           "name=\"/etc/passwd\" flags=O_RDONLY|O_CLOSE_ON_EXEC mode=0 dev=0x803 ino=99",
                           "1700000000.000000001 0 42 > newcall cookie=0xbeef",
                       }));
  // The built-in tables alone read them otherwise.
  std::string line;
  RecordFormatter builtin(OutputFormat::Text);
  builtin.append(fresh, line);
  EXPECT_EQ(line, "1700000000.000000001 - 42 ! error at byte 20: unknown event code 454\n");

  // A schema that is not one: refused with what is wrong.
  nlohmann::json broken = nlohmann::json::parse(quorl_schema_json_with_fillers());
  broken["events"][5]["params"][0]["info"] = {{"kind", "names"}, {"table", "no_such_table"}};
  std::string err;
  EXPECT_FALSE(StoredSchema::parse(broken.dump(), &err));
  EXPECT_NE(err.find("name table 'no_such_table' is not in the schema"), std::string::npos) << err;
  // This build's own schema, read back, is the built-in one.
  auto same = StoredSchema::parse(quorl_schema_json_with_fillers(), &err);
  ASSERT_TRUE(same) << err;
  EXPECT_TRUE(same->same_as_builtin());
}

// ---- Selection -----------------------------------------------------------------------

// quorl read keeps the records quorl capture would have recorded with the
// same options: every record of a system call the capture's selection
// enables, and none of the others.
TEST(CaptureFile, TheReadFilterKeepsWhatTheCaptureSelectionRecords) {
  const StoredSchema& schema = StoredSchema::builtin();
  struct Case {
    std::vector<std::string> syscalls, tracepoints;
  };
  const Case cases[] = {
      {{"openat"}, {}},          {{"openat", "read", "56"}, {}}, {{"clone", "execve"}, {}},
      {{}, {"sched_switch"}},    {{}, {"sys_exit"}},            {{"172"}, {}},
      {{"all"}, {"sys_enter"}},  {{}, {"all"}},
      {{"getpid", "pread64", "pread", "clock_nanosleep"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.syscalls) + ::testing::PrintToString(c.tracepoints));
    CaptureConfig config;
    config.syscalls = c.syscalls;
    config.tracepoints = c.tracepoints;
    Selection sel;
    std::string why;
    ASSERT_TRUE(resolve_selection(config, &sel, &why)) << why;
    RecordFilter filter;
    ASSERT_TRUE(filter.init(schema, config, false, &why)) << why;
    const bool enter = sel.tracepoints & 1, exit = sel.tracepoints & 2;
    for (uint32_t nr = 0; nr < SYSCALL_TABLE_SIZE; nr++) {
      const SyscallEntry& e = g_syscall_table[nr];
      const bool selected = std::binary_search(sel.syscalls.begin(), sel.syscalls.end(), nr);
      if (!(e.flags & UF_USED)) {
        if (e.syscall_code == 0) continue;
        const Bytes gx = RecordBuilder(1).param(u16(uint16_t(e.syscall_code))).param(u16(nr)).build();
        EXPECT_EQ(filter.pass(gx), selected && exit) << "generic exit of " << nr;
        continue;
      }
      const Bytes x = RecordBuilder(uint16_t(e.exit_event)).build();
      const Bytes n = RecordBuilder(uint16_t(e.enter_event)).build();
      const bool by_tp = ((sel.tracepoints >> 7) & 1 && (e.exit_event == 223 || e.exit_event == 225 ||
                                                          e.exit_event == 227 || e.exit_event == 335)) ||
                         ((sel.tracepoints >> 8) & 1 && (e.exit_event == 293 || e.exit_event == 331));
      EXPECT_EQ(filter.pass(x), (selected && exit) || by_tp) << "exit of " << nr;
      EXPECT_EQ(filter.pass(n), selected && enter) << "enter of " << nr;
    }
    EXPECT_EQ(filter.pass(RecordBuilder(152).build()), bool(sel.tracepoints & (1u << 3)));
    EXPECT_EQ(filter.pass(RecordBuilder(186).build()), bool(sel.tracepoints & (1u << 2)));
  }
  // Failed calls: a negative result or descriptor leaves them out.
  RecordFilter failed;
  std::string why;
  ASSERT_TRUE(failed.init(schema, {}, true, &why));
  const Bytes ok = RecordBuilder(307).param(s64(3)).param(s64(-100)).param(cstr("/a")).param(u32(0))
                       .param(u32(0)).param(u32(0)).param(u64(0)).build();
  const Bytes bad = RecordBuilder(307).param(s64(-2)).param(s64(-100)).param(cstr("/a"))
                        .param(u32(0)).param(u32(0)).param(u32(0)).param(u64(0)).build();
  EXPECT_TRUE(failed.pass(ok));
  EXPECT_FALSE(failed.pass(bad));
  EXPECT_TRUE(failed.pass(RecordBuilder(306).param(s64(-100)).param(cstr("/a")).param(u32(0))
                              .param(u32(0)).build()));
  CaptureConfig unknown;
  unknown.syscalls = {"nosuchcall"};
  EXPECT_FALSE(failed.init(schema, unknown, false, &why));
}

// ---- Memory --------------------------------------------------------------------------

namespace {

// The peak resident size of `quorl read path` in KiB.
long read_rss_kib(const std::string& path) {
  const std::string bin = fs::read_symlink("/proc/self/exe").parent_path() / "quorl";
  pid_t pid = fork();
  if (pid == 0) {
    execl(bin.c_str(), "quorl", "read", path.c_str(), "-o", "/dev/null", static_cast<char*>(nullptr));
    _exit(98);
  }
  int st = 0;
  rusage ru{};
  wait4(pid, &st, 0, &ru);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  return ru.ru_maxrss;
}

}  // namespace

// Reading holds one block per CPU: a file ten times longer takes no more
// memory to read.
TEST(CaptureFile, ReadingMemoryDoesNotGrowWithTheFile) {
  TempDir dir;
  write_synthetic(dir / "small.qrl", 200000, 4);
  write_synthetic(dir / "large.qrl", 2000000, 4);
  ASSERT_GT(fs::file_size(dir / "large.qrl"), 5 * fs::file_size(dir / "small.qrl"));
  const long small = read_rss_kib(dir / "small.qrl");
  const long large = read_rss_kib(dir / "large.qrl");
  // The records of the large file are 190 MB; its blocks 256 KiB each.
  EXPECT_LT(large, small + 8 * 1024) << "small " << small << " KiB, large " << large << " KiB";
}
