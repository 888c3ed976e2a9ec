// Reading capture files: records per second through the file reader (the
// merge of the CPUs' blocks, each block checked and decompressed), alone
// and printing text lines to /dev/null as quorl read does, against
// decoding and printing the same records from memory.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "capfile.h"
#include "capfile_synth.h"
#include "stored_schema.h"

namespace {

constexpr size_t kRecords = 2000000;

char g_path[64];

void remove_file() { unlink(g_path); }

const char* synthetic_file() {
  static const bool made = [] {
    snprintf(g_path, sizeof g_path, "/tmp/quorl-bench-read-%d.qrl", int(getpid()));
    std::string error;
    if (!capfile_synth::write(g_path, kRecords, 4, &error)) {
      fprintf(stderr, "%s\n", error.c_str());
      abort();
    }
    atexit(remove_file);
    return true;
  }();
  (void)made;
  return g_path;
}

void read_file(benchmark::State& state, bool text) {
  synthetic_file();  // made before the clock runs
  FILE* devnull = fopen("/dev/null", "w");
  size_t n = 0;
  for (auto _ : state) {
    quorl::FileError e;
    auto file = quorl::FileReader::open(synthetic_file(), &e);
    if (!file) {
      state.SkipWithError(e.message.c_str());
      break;
    }
    quorl::RecordWriter writer(quorl::OutputFormat::Text, devnull, &file->schema().table());
    quorl::RecordRef r;
    while (file->next(&r)) {
      if (text) {
        writer.add(r);
        if (++n % 4096 == 0) writer.flush();
      } else {
        benchmark::DoNotOptimize(r.bytes.data());
        n++;
      }
    }
    writer.flush();
  }
  fclose(devnull);
  state.SetItemsProcessed(int64_t(n));
}

void BM_ReadFileRecords(benchmark::State& state) { read_file(state, false); }
BENCHMARK(BM_ReadFileRecords)->Unit(benchmark::kMillisecond);

void BM_ReadFileText(benchmark::State& state) { read_file(state, true); }
BENCHMARK(BM_ReadFileText)->Unit(benchmark::kMillisecond);

// The same records held in memory, decoded and printed: what reading adds
// to this is the file's cost.
void BM_TextFromMemory(benchmark::State& state) {
  std::vector<std::vector<uint8_t>> records;
  {
    quorl::FileError e;
    auto file = quorl::FileReader::open(synthetic_file(), &e);
    quorl::RecordRef r;
    while (file && file->next(&r) && records.size() < 200000) records.emplace_back(r.bytes.begin(), r.bytes.end());
  }
  FILE* devnull = fopen("/dev/null", "w");
  quorl::RecordWriter writer(quorl::OutputFormat::Text, devnull);
  size_t n = 0;
  for (auto _ : state) {
    for (const auto& rec : records) {
      writer.add({rec, 0, 0, 0});
      if (++n % 4096 == 0) writer.flush();
    }
  }
  writer.flush();
  fclose(devnull);
  state.SetItemsProcessed(int64_t(n));
}
BENCHMARK(BM_TextFromMemory)->Unit(benchmark::kMillisecond);

}  // namespace
