// Data transfer records read back through the ring: which bytes of the
// caller's buffers are kept (snapshot length, record room, failed calls,
// unreadable memory) and the scalar parameters of the copy calls.
#include "kernel/hosted/process.h"
#include "proc_records.h"

using namespace proc_records;
using namespace std::string_literals;

namespace {

constexpr uint64_t kBuf = 0x10000000;  // the caller's data buffer
constexpr uint64_t kVec = 0x20000000;  // element arrays
constexpr uint64_t kOff = 0x28000000;  // sendfile's offset variable
// No test maps this address, so copies from it fail. The data buffer ends at kBuf + 200000, far
// below it.
constexpr uint64_t kUnmapped = 0x50000000;

class IoFillers : public RecordsTest {
 protected:
  // The task must be started before its memory is mapped and filled. 200000 bytes is more than the
  // largest transfer in the cases (100000), so a short parameter comes from a recording limit and
  // not from the end of the buffer.
  void SetUp() override {
    RecordsTest::SetUp();
    start(hosted::TaskBuilder(800).comm("cat"));
    data_ = pattern(200000, 'A');
    task_->mm->map(kBuf, data_.size());
    task_->mm->poke(kBuf, data_.data(), data_.size());
  }
  // An element array at kVec over consecutive slices of the buffer.
  uint64_t vector(const std::vector<uint64_t>& lens) {
    // Each element is two 64-bit words, address then length. Lengths {10, 10, 10} give kBuf, kBuf
    // + 10 and kBuf + 20, so the gathered bytes are simply a prefix of data_ and expectations can
    // use substr from 0.
    std::vector<uint64_t> words;
    uint64_t at = kBuf;
    for (uint64_t n : lens) {
      words.push_back(at);
      words.push_back(n);
      at += n;
    }
    // The extra byte keeps the mapped length above zero even when lens is empty.
    task_->mm->map(kVec, words.size() * 8 + 1);
    task_->mm->poke(kVec, words.data(), words.size() * 8);
    return kVec;
  }
  // The same bytes as the task's buffer; expected parameters are cut from this copy.
  std::string data_;
};

// A successful call keeps the smaller of the result and snaplen: a read of 1000 at snaplen 80
// keeps 80 bytes, a read of 10 keeps 10. A failed read keeps nothing, while a failed write falls
// back to the offered size, so 200 offered keeps 80 and 12 offered keeps 12. Unreadable memory
// empties the data but leaves the other parameters intact.
TEST_F(IoFillers, ReadAndWriteKeepTheSnapshot) {
  struct Case {
    const char* what;
    uint32_t code;
    uint32_t snaplen;
    std::vector<uint64_t> args;
    int64_t ret;
    // Name and raw bytes of each parameter, in record order. Descriptors come from the low 32 bits
    // of the argument, so 0xffffffff00000003 is recorded as 3.
    Expected want;
  };
  const std::string d = data_;
  // clang-format off
  const Case cases[] = {
      {"read at end of file", 7, 80, {3, kBuf, 4096}, 0,
       {{"res", s64(0)}, {"data", ""}, {"fd", s64(3)}, {"size", u32(4096)}}},
      {"read failed", 7, 80, {3, kBuf, 4096}, -11,
       {{"res", s64(-11)}, {"data", ""}, {"fd", s64(3)}, {"size", u32(4096)}}},
      {"read of 10: whole", 7, 80, {0xffffffff00000003ull, kBuf, 4096}, 10,
       {{"res", s64(10)}, {"data", d.substr(0, 10)}, {"fd", s64(3)}, {"size", u32(4096)}}},
      {"read of 1000: snapshot", 7, 80, {3, kBuf, 4096}, 1000,
       {{"res", s64(1000)}, {"data", d.substr(0, 80)}, {"fd", s64(3)}, {"size", u32(4096)}}},
      {"read from unreadable memory", 7, 80, {3, kUnmapped, 100}, 100,
       {{"res", s64(100)}, {"data", ""}, {"fd", s64(3)}, {"size", u32(100)}}},
      {"write failed: what was offered", 9, 80, {4, kBuf, 200}, -32,
       {{"res", s64(-32)}, {"data", d.substr(0, 80)}, {"fd", s64(4)}, {"size", u32(200)}}},
      {"write of 10 of 64: what was written", 9, 80, {4, kBuf, 64}, 10,
       {{"res", s64(10)}, {"data", d.substr(0, 10)}, {"fd", s64(4)}, {"size", u32(64)}}},
      {"write failed, short offer", 9, 80, {4, kBuf, 12}, -32,
       {{"res", s64(-32)}, {"data", d.substr(0, 12)}, {"fd", s64(4)}, {"size", u32(12)}}},
      {"write of 100000, snaplen 80", 9, 80, {4, kBuf, 100000}, 100000,
       {{"res", s64(100000)}, {"data", d.substr(0, 80)}, {"fd", s64(4)}, {"size", u32(100000)}}},
      {"write of 100000, snaplen 65000", 9, 65000, {4, kBuf, 100000}, 100000,
       {{"res", s64(100000)}, {"data", d.substr(0, 65000)}, {"fd", s64(4)},
        {"size", u32(100000)}}},
      {"write: size is the low 32 bits", 9, 80, {4, kBuf, 0x100000005ull}, 5,
       {{"res", s64(5)}, {"data", d.substr(0, 5)}, {"fd", s64(4)}, {"size", u32(5)}}},
      {"pread", 113, 80, {3, kBuf, 64, 0x123456789ull}, 20,
       {{"res", s64(20)}, {"data", d.substr(0, 20)}, {"fd", s64(3)}, {"size", u32(64)},
        {"pos", u64(0x123456789ull)}}},
      {"pwrite", 115, 80, {3, kBuf, 64, 7}, -5,
       {{"res", s64(-5)}, {"data", d.substr(0, 64)}, {"fd", s64(3)}, {"size", u32(64)},
        {"pos", u64(7)}}},
  };
  // clang-format on
  for (const Case& k : cases) {
    // The snapshot length is set again for every case, so a case with 65000 does not carry over
    // into the next.
    SCOPED_TRACE(k.what);
    (*c_)->settings.snaplen = k.snaplen;
    expect_params(one(k.code, k.args, k.ret), k.want);
  }
}

// The two directions differ. Reads are bounded by the result: 15 bytes over elements of 10 keep
// the first element and half of the second, and size is 15. Writes keep what was offered whatever
// the result: 15 written of 30 still records 30 bytes and size 30, unlike a plain write, which
// keeps only the bytes written.
TEST_F(IoFillers, VectorCalls) {
  const std::string d = data_;
  struct Case {
    const char* what;
    uint32_t code;
    std::vector<uint64_t> lens;  // empty: the array is unreadable
    int64_t ret;
    // False only for readv with an unreadable vector, which yields no record at all. The same
    // vector given to writev still yields a record, with empty data and size 0.
    bool recorded;
    Expected want;
  };
  // clang-format off
  const Case cases[] = {
      {"readv: 15 of 30", 117, {10, 10, 10}, 15, true,
       {{"res", s64(15)}, {"size", u32(15)}, {"data", d.substr(0, 15)}, {"fd", s64(5)}}},
      {"readv: nothing read", 117, {10, 10, 10}, 0, true,
       {{"res", s64(0)}, {"size", u32(0)}, {"data", ""}, {"fd", s64(5)}}},
      {"readv: snapshot of 300", 117, {100, 100, 100}, 300, true,
       {{"res", s64(300)}, {"size", u32(300)}, {"data", d.substr(0, 80)}, {"fd", s64(5)}}},
      {"readv: unreadable vector drops the event", 117, {}, 15, false, {}},
      {"preadv", 121, {10, 10, 10}, 25, true,
       {{"res", s64(25)}, {"size", u32(25)}, {"data", d.substr(0, 25)}, {"fd", s64(5)},
        {"pos", u64(4096)}}},
      {"writev: all offered", 119, {10, 10, 10}, 15, true,
       {{"res", s64(15)}, {"data", d.substr(0, 30)}, {"fd", s64(5)}, {"size", u32(30)}}},
      {"writev failed: all offered", 119, {10, 10, 10}, -32, true,
       {{"res", s64(-32)}, {"data", d.substr(0, 30)}, {"fd", s64(5)}, {"size", u32(30)}}},
      {"writev: snapshot of 300", 119, {100, 100, 100}, 300, true,
       {{"res", s64(300)}, {"data", d.substr(0, 80)}, {"fd", s64(5)}, {"size", u32(300)}}},
      {"writev: unreadable vector", 119, {}, 15, true,
       {{"res", s64(15)}, {"data", ""}, {"fd", s64(5)}, {"size", u32(0)}}},
      {"pwritev", 123, {10, 10, 10}, 30, true,
       {{"res", s64(30)}, {"data", d.substr(0, 30)}, {"fd", s64(5)}, {"size", u32(30)},
        {"pos", u64(4096)}}},
  };
  // clang-format on
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // An empty lens selects the unmapped address, and the count stays at 3 so that the call still
    // claims elements to read.
    const uint64_t vec = k.lens.empty() ? kUnmapped : vector(k.lens);
    const uint64_t count = k.lens.empty() ? 3 : k.lens.size();
    // Every call gets 4096 as fourth argument, but only preadv and pwritev are expected to record
    // it, as pos.
    auto recs = run(k.code, {5, vec, count, 4096}, k.ret);
    // This must stop the test on a mismatch, since recs[0] is read next.
    ASSERT_EQ(recs.size(), k.recorded ? 1u : 0u);
    if (k.recorded) expect_params(recs[0], k.want);
  }
  // The counter adds up over the whole loop, so exactly one case may drop its event: the readv
  // with the unreadable vector.
  EXPECT_EQ(c_->info()->n_dr_pf, 1u);
}

// sendfile's offset is read through its pointer, and a null or unreadable pointer gives 0 without
// losing the record. copy_file_range records the pointer values themselves, and its output
// descriptor comes first in the record though it is the third argument. splice keeps the low four
// flag bits: 0x17 is 10111 in binary, so bit 4 is lost and 0x7 remains; its descriptor 0xffffffff
// is recorded as -1.
TEST_F(IoFillers, CopyCalls) {
  task_->mm->map(kOff, 8);
  // The variable already holds its value after the call, since only the exit is recorded: 65536
  // bytes sent from offset 0 leave 0x10000.
  task_->mm->poke(kOff, u64(0x10000).data(), 8);
  // clang-format off
  check({
      {"sendfile: offset after the transfer", 189, {7, 0xffffffff00000008ull, kOff, 65536}, 65536,
       {{"res", s64(65536)}, {"offset", u64(0x10000)}, {"out_fd", s64(7)}, {"in_fd", s64(8)},
        {"size", u64(65536)}}},
      {"sendfile: no offset variable", 189, {7, 8, 0, 100}, 100,
       {{"res", s64(100)}, {"offset", u64(0)}, {"out_fd", s64(7)}, {"in_fd", s64(8)},
        {"size", u64(100)}}},
      {"sendfile: unreadable offset", 189, {7, 8, kUnmapped, 100}, -14,
       {{"res", s64(-14)}, {"offset", u64(0)}, {"out_fd", s64(7)}, {"in_fd", s64(8)},
        {"size", u64(100)}}},
      {"copy_file_range: offsets as addresses", 333, {3, kOff, 4, 0, 1 << 20, 0}, 1 << 20,
       {{"res", s64(1 << 20)}, {"fdout", s64(4)}, {"offout", u64(0)}, {"fdin", s64(3)},
        {"offin", u64(kOff)}, {"len", u64(1 << 20)}}},
      {"copy_file_range: no offsets", 333, {3, 0, 4, 0, 10, 0}, 0,
       {{"res", s64(0)}, {"fdout", s64(4)}, {"offout", u64(0)}, {"fdin", s64(3)},
        {"offin", u64(0)}, {"len", u64(10)}}},
      {"splice: four flag bits", 167, {3, 0, 0xffffffffull, 0, 4096, 0x17}, 4096,
       {{"res", s64(4096)}, {"fd_in", s64(3)}, {"fd_out", s64(-1)}, {"size", u64(4096)},
        {"flags", u32(0x7)}}},
  });
  // clang-format on
}

}  // namespace
