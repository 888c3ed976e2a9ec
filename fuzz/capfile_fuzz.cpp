// Fuzz target of the capture-file reader. The input is a whole file: the
// reader opens it, reads every record it accepts and formats each as a text
// line, as quorl read does. Whatever the bytes, it must not crash nor read
// outside what it was given (the sanitizers' part), and a record it hands
// out must lie whole inside its block: its length field is checked here.
//
// Built with -DQUORL_FUZZ_WRITE_SEEDS instead, the file is a program that
// writes seed files: small captures of a few records on two CPUs, stored
// and compressed, whole and cut short.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "capfile.h"
#include "decoder.h"
#include "stored_schema.h"

#ifndef QUORL_FUZZ_WRITE_SEEDS

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The reader takes a path: a memory file keeps the disk out of it.
  static const int fd = memfd_create("capfile-fuzz", 0);
  static const std::string path = "/proc/self/fd/" + std::to_string(fd);
  if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != ssize_t(size)) abort();
  quorl::FileError error;
  auto file = quorl::FileReader::open(path, &error);
  if (!file) return 0;
  quorl::RecordFormatter text(quorl::OutputFormat::Text, &file->schema().table());
  quorl::RecordRef r;
  std::string line;
  while (file->next(&r)) {
    uint32_t len;
    if (r.bytes.size() < 26) abort();
    memcpy(&len, r.bytes.data() + 16, 4);
    if (len != r.bytes.size()) abort();
    line.clear();
    text.append(r.bytes, line, {int32_t(r.cpu), int64_t(r.pos)});
  }
  file->take_warnings();
  return 0;
}

#else

#include <vector>

#include "schema_json.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  // One generic exit and one switch, as the recorder writes them.
  const uint8_t generic[34] = {0x10, 0, 0, 0, 0, 0, 0, 0x18, 42, 0, 0, 0, 0, 0, 0, 0, 34, 0, 0, 0,
                               1, 0, 2, 0, 0, 0, 2, 0, 2, 0, 16, 0, 172, 0};
  for (int level : {-1, 1}) {
    quorl::FileInfo info;
    quorl::fill_machine_info(&info);
    info.cpus = 2;
    info.rings = {0, 1};
    info.schema_json = quorl_schema_json();
    const std::string path = dir + "/seed" + std::to_string(level + 1) + ".qrl";
    std::string error;
    auto w = quorl::FileWriter::create(path, info, {{1, 1, 0, "init", 0, 0}}, &error, level);
    if (!w) {
      fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    uint64_t pos[2] = {0, 0};
    for (int i = 0; i < 40; i++) {
      std::vector<uint8_t> rec(generic, generic + sizeof generic);
      const uint64_t ts = 0x1800000000000000ull + uint64_t(i);
      memcpy(rec.data(), &ts, 8);
      const unsigned cpu = unsigned(i % 2);
      w->add({rec, ts, cpu, pos[cpu] + (i == 20 ? 1000 : 0)});
      pos[cpu] += rec.size();
      if (i % 16 == 15) w->flush();
    }
    if (!w->finish({})) return 1;
    // And the same cut short, in the last block.
    FILE* f = fopen(path.c_str(), "rb");
    std::vector<char> all(1 << 20);
    const size_t n = fread(all.data(), 1, all.size(), f);
    fclose(f);
    FILE* cut = fopen((path + ".cut").c_str(), "wb");
    fwrite(all.data(), 1, n - 40, cut);
    fclose(cut);
  }
  return 0;
}

#endif
