// Records per second through the decoder, for a mix of events weighted the
// way a busy machine produces them (context switches, reads and writes with
// an 80-byte snapshot, futexes, opens, sockets, mmaps), laid out back to back
// as a ring holds them. Three costs: decoding alone, decoding to text lines
// and decoding to JSON lines, each appended to a string that is emptied per
// pass (as a writer flushing its buffer).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench_targets.h"
#include "decoder.h"
#include "decoder_records.h"

namespace {

using namespace decoder_records;

Bytes payload() {
  std::string s = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 1024\r\n\r\n";
  s += std::string("\x00\x01\xff\x7f binary tail", 14);
  s.resize(80, 'x');
  return raw(s);
}

struct Mix {
  int weight;
  Bytes record;
};

std::vector<Mix> event_mix() {
  const Bytes data = payload();
  const Bytes tuple = tuple_in(ipv4(10, 0, 0, 2), 40000, ipv4(10, 0, 0, 1), 80);
  // clang-format off
  return {
      {30, RecordBuilder(152).param(s64(4242)).param(u64(3)).param(u64(12345)).param(u32(204800))
               .param(u32(16384)).param(u32(0)).build()},                                  // switch
      {12, RecordBuilder(7).param(s64(80)).param(data).param(s64(5)).param(u32(4096)).build()},  // read
      {12, RecordBuilder(9).param(s64(80)).param(data).param(s64(1)).param(u32(80)).build()},    // write
      {10, RecordBuilder(65).param(s64(0)).param(u64(0x7f00dead0000)).param(u16(0x81))
               .param(u64(1)).build()},                                                      // futex
      {6, RecordBuilder(307).param(s64(3)).param(s64(-100))
              .param(cstr("/usr/lib/x86_64-linux-gnu/libc.so.6")).param(u32(0x1001))
              .param(u32(0)).param(u32(0x803)).param(u64(1234567)).build()},                 // openat
      {6, RecordBuilder(5).param(s64(0)).param(s64(3)).build()},                              // close
      {5, RecordBuilder(81).param(s64(1)).param(poll_list({{3, 1}, {4, 0}, {7, 0x30}}))
              .param(s64(1000)).build()},                                                     // poll
      {6, RecordBuilder(29).param(s64(80)).param(data).param(s64(6)).param(u32(80))
              .param(tuple).build()},                                                         // send
      {6, RecordBuilder(33).param(s64(-11)).empty().param(s64(6)).param(u32(4096))
              .param(tuple).build()},                                                         // recv
      {2, RecordBuilder(23).param(s64(-115)).param(tuple).param(s64(6))
              .param(sockaddr_in(ipv4(10, 0, 0, 1), 80)).build()},                            // connect
      {5, RecordBuilder(161).param(s64(0x7f00aa000000)).param(u32(204800)).param(u32(16384))
              .param(u32(0)).param(u64(0)).param(u64(1 << 20)).param(u32(3)).param(u32(0xa))
              .param(s64(-1)).param(u64(0)).build()},                                         // mmap
  };
  // clang-format on
}

// 1000 records of the mix, interleaved, back to back.
struct Stream {
  Bytes bytes;
  size_t records = 0;
  Stream() {
    const std::vector<Mix> mix = event_mix();
    for (int round = 0; round < 10; ++round) {
      for (const Mix& m : mix) {
        for (int k = 0; k < m.weight; ++k) {
          bytes.insert(bytes.end(), m.record.begin(), m.record.end());
          ++records;
        }
      }
    }
  }
};

const Stream& stream() {
  static const Stream s;
  return s;
}

void BM_DecoderDecodeOnly(benchmark::State& state) {
  const Stream& s = stream();
  quorl::Event ev;
  quorl::DecodeError err;
  for (auto _ : state) {
    size_t pos = 0;
    while (pos < s.bytes.size()) {
      if (!quorl::decode_record(std::span(s.bytes).subspan(pos), &ev, &err)) {
        state.SkipWithError(err.message.c_str());
        return;
      }
      benchmark::DoNotOptimize(ev.params[0].value.u64);
      pos += ev.len;
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations() * s.records));
  state.SetBytesProcessed(int64_t(state.iterations() * s.bytes.size()));
}
BENCHMARK(BM_DecoderDecodeOnly);

// Into the buffer the capture loop's writer formats into.
void decode_to(benchmark::State& state, quorl::OutputFormat format, double target_m) {
  const Stream& s = stream();
  quorl::RecordFormatter f(format);
  quorl::OutBuf out;
  out.reserve(1 << 20);
  size_t written = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    out.clear();
    size_t pos = 0;
    while (pos < s.bytes.size()) {
      if (!f.append(std::span(s.bytes).subspan(pos), out, quorl::Origin{3, int64_t(pos)})) {
        state.SkipWithError(f.last_error().message.c_str());
        return;
      }
      pos += f.last_record_len();
    }
    written += out.size();
    benchmark::DoNotOptimize(out.data());
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  state.SetItemsProcessed(int64_t(state.iterations() * s.records));
  state.counters["out_bytes_per_record"] =
      double(written) / double(state.iterations() * s.records);
  // Formatting alone must leave room for taking the records: at least the
  // whole loop's target.
  bench_targets::table().set(std::string("decode and format alone, ") +
                                 (format == quorl::OutputFormat::Text ? "text" : "JSON"),
                             double(state.iterations() * s.records) / seconds, target_m);
}

void BM_DecoderToText(benchmark::State& state) { decode_to(state, quorl::OutputFormat::Text, 5); }
BENCHMARK(BM_DecoderToText);

void BM_DecoderToJson(benchmark::State& state) { decode_to(state, quorl::OutputFormat::Json, 4); }
BENCHMARK(BM_DecoderToJson);

}  // namespace
