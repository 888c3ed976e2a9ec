// The synthetic capture (capfile_synth.h), and as a program:
//   quorl_capfile_synth FILE RECORDS [CPUS]
#include "capfile_synth.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "capfile.h"
#include "decoder_records.h"
#include "schema_json.h"

namespace capfile_synth {
namespace {

using namespace decoder_records;

// A fixed start, with steps computed from the record count, gives each run the same timestamps.
constexpr uint64_t kT0 = 1700000000000000000ull;

}  // namespace

// Describes the machine and threads to FileWriter first, then generates records step by step, one
// thread per step, and returns what finish() reports. cpus must be at least 1, since it divides
// below.
bool write(const std::string& path, size_t n, unsigned cpus, std::string* error) {
  quorl::FileInfo info;
  quorl::fill_machine_info(&info);
  info.module = {"10.1.0+driver", quorl::abi::kApiVersion, quorl::abi::kSchemaVersion};
  info.cpus = cpus;
  for (unsigned c = 0; c < cpus; c++) info.rings.push_back(c);
  info.ring_size = 8 << 20;
  info.schema_json = quorl_schema_json();
  constexpr int kThreads = 48;  // in 12 processes of 4 threads
  std::vector<quorl::ThreadEntry> threads;
  // Thread 6, for instance, gets id 1006 under process 1004, named "worker1".
  for (int t = 0; t < kThreads; t++)
    threads.push_back({1000 + t, 1000 + t / 4 * 4, 1, "worker" + std::to_string(t / 4), 0, 0});
  auto w = quorl::FileWriter::create(path, info, threads, error);
  if (!w) return false;

  std::string text = "GET /index.html HTTP/1.1\r\nHost: example.org\r\nAccept: */*\r\n\r\n";
  // The snapshot must be exactly 80 bytes, because the read and write records below give 80 as
  // their result.
  text.resize(80, '.');
  const Bytes data = raw(text);
  std::vector<uint64_t> pos(cpus, 0);
  uint64_t ts = kT0;
  size_t written = 0;
  // Takes rec by value and stamps timestamp and thread id over its first 16 bytes. pos[cpu] is
  // passed before it advances, so it is the record's starting offset among its CPU's bytes. Time
  // then moves on by 150 to 1049, so timestamps strictly increase across all CPUs.
  auto put = [&](unsigned cpu, int64_t tid, Bytes rec) {
    memcpy(rec.data(), &ts, 8);
    memcpy(rec.data() + 8, &tid, 8);
    w->add({rec, ts, cpu, pos[cpu]});
    pos[cpu] += rec.size();
    ts += 150 + (written * 7919) % 900;
    written++;
  };
  // written is tested only between steps, and an open adds two records, so n = 1 yields 2.
  for (uint64_t step = 0; written < n; step++) {
    const int t = int(step % kThreads);
    const int64_t tid = 1000 + t;
    // With 4 CPUs a thread stays on one, as a round of 48 steps adds 16; with 3 it moves each
    // round.
    const unsigned cpu = unsigned((step / 3 + t) % cpus);
    const int64_t fd = 3 + t % 5;
    // All 48 threads do the same operation for a round, and eight rounds (384 steps, 432 records)
    // make a cycle.
    switch (step / kThreads % 8) {
      case 0:
        put(cpu, tid, RecordBuilder(306).param(s64(-100)).param(cstr("/srv/data/file.txt"))
                          .param(u32(0x1001)).param(u32(0)).build());
        // Steps divisible by 11 carry -2 instead of a descriptor.
        put(cpu, tid, RecordBuilder(307).param(s64(step % 11 ? fd : -2)).param(s64(-100))
                          .param(cstr("/srv/data/file.txt")).param(u32(0x1001)).param(u32(0))
                          .param(u32(0x803)).param(u64(step)).build());
        break;
      case 1: case 2:
        put(cpu, tid, RecordBuilder(7).param(s64(80)).param(data).param(s64(fd)).param(u32(4096)).build());
        break;
      case 3:
        put(cpu, tid, RecordBuilder(9).param(s64(80)).param(data).param(s64(fd)).param(u32(80)).build());
        break;
      case 4:
        put(cpu, tid, RecordBuilder(65).param(s64(step % 5 ? 0 : -11)).param(u64(0x7f00dead0000))
                          .param(u16(0x81)).param(u64(1)).build());
        break;
      case 5:
        // Names the thread of the next step; thread 47 wraps to id 1000.
        put(cpu, tid, RecordBuilder(152).param(s64(1000 + (t + 1) % kThreads)).param(u64(1))
                          .param(u64(2)).param(u32(20480)).param(u32(4096)).param(u32(0)).build());
        break;
      case 6:
        put(cpu, tid, RecordBuilder(5).param(s64(0)).param(s64(fd)).build());
        break;
      default:
        put(cpu, tid, RecordBuilder(1).param(u16(16)).param(u16(172)).build());
        break;
    }
  }
  return w->finish({});
}

}  // namespace capfile_synth

#ifdef QUORL_SYNTH_MAIN
int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s FILE RECORDS [CPUS]\n", argv[0]);
    return 2;
  }
  std::string error;
  // A RECORDS argument that is not a number parses as 0, which gives a capture without records.
  if (!capfile_synth::write(argv[1], strtoull(argv[2], nullptr, 10),
                            argc > 3 ? unsigned(atoi(argv[3])) : 4, &error)) {
    fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  return 0;
}
#endif
