#include "ring_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

namespace quorl {
namespace {

template <typename T>
T load_le(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);  // the format is little-endian, as the host
  return v;
}

}  // namespace

bool Record::parse(std::span<const uint8_t> bytes) {
  bytes_ = {};
  offsets_.clear();
  if (!parse_header(bytes.data(), bytes.size(), &header_)) return false;
  const uint32_t len = header_.len, n = header_.nparams;
  if (len < sizeof(EventHeader) || len > bytes.size()) return false;
  if (n > (len - sizeof(EventHeader)) / 2) return false;
  uint64_t off = sizeof(EventHeader) + 2ull * n;
  offsets_.reserve(n + 1);
  for (uint32_t i = 0; i < n; i++) {
    offsets_.push_back(uint32_t(off));
    off += load_le<uint16_t>(bytes.data() + sizeof(EventHeader) + 2 * i);
  }
  if (off != len) return false;
  offsets_.push_back(len);
  bytes_ = bytes.first(len);
  return true;
}


std::span<const uint8_t> Record::param(uint32_t i) const {
  if (i + 1 >= offsets_.size()) return {};
  return bytes_.subspan(offsets_[i], offsets_[i + 1] - offsets_[i]);
}

RingReader::RingReader(RingInfo* info, const uint8_t* data, uint32_t dim, bool double_mapped,
                       unsigned cpu)
    : info_(info), data_(data), dim_(dim), mirrored_(double_mapped), cpu_(cpu) {
  // Only this reader stores tail: its own last store needs no ordering.
  pos_ = __atomic_load_n(&info_->tail, __ATOMIC_RELAXED);
  head_ = released_ = pos_;
  release_every_ = std::min(kReleaseEvery, dim_ / 4);
}

std::vector<std::string> RingReader::take_warnings() { return std::exchange(warnings_, {}); }

ReadStatus RingReader::corrupt(std::string why) {
  corrupt_why_ = std::move(why);
  return ReadStatus::Corrupt;
}

// Whether [pos, pos + n) reads whole in place: the part past the end must
// be the ring's start seen again through the second mapping.
bool RingReader::in_place(uint32_t n) {
  if (pos_ + n <= dim_) return true;
  if (!mirrored_) return false;
  if (memcmp(data_ + dim_, data_, pos_ + n - dim_) != 0) {
    mirrored_ = false;
    char buf[160];
    snprintf(buf, sizeof buf,
             "CPU %u: the data area is not mapped twice back to back; records that wrap are "
             "copied",
             cpu_);
    warnings_.push_back(buf);
  }
  return mirrored_;
}

ReadStatus RingReader::peek_frame(Frame* out) {
  pending_ = 0;
  if (pos_ >= dim_) return corrupt("");
  if (pos_ == head_) {
    // C: acquire, pairs with B (the recorder's release of head): every
    // byte before head is a finished record.
    const uint32_t head = __atomic_load_n(&info_->head, __ATOMIC_ACQUIRE);
    loads_++;
    if (head >= dim_) {
      if (!head_bad_) {
        char buf[120];
        snprintf(buf, sizeof buf, "CPU %u: head %u lies outside the ring of %u bytes", cpu_, head,
                 dim_);
        warnings_.push_back(buf);
      }
      head_bad_ = true;
      return corrupt("");
    }
    head_bad_ = false;
    head_ = head;
    if (pos_ == head_) return ReadStatus::Empty;
  }
  const uint32_t avail = unread();
  constexpr uint32_t kHeader = sizeof(EventHeader);
  uint32_t len = 0;
  uint8_t hdr[kHeader];
  const uint8_t* p = data_ + pos_;
  if (avail >= kHeader) {
    if (!in_place(kHeader)) {
      const uint32_t first = std::min(kHeader, dim_ - pos_);
      memcpy(hdr, p, first);
      memcpy(hdr + first, data_, kHeader - first);
      p = hdr;
    }
    EventHeader h;
    parse_header(p, kHeader, &h);
    len = h.len;
    out->ts = h.ts;
    out->tid = int64_t(h.tid);
  }
  if (len < kHeader || len > avail) {
    char buf[200];
    snprintf(buf, sizeof buf,
             "CPU %u: the record at stream position %llu claims %u bytes with %u unread: the "
             "ring's unread bytes are skipped",
             cpu_, (unsigned long long)stream_pos_, len, avail);
    return corrupt(buf);
  }
  if (in_place(len)) {
    out->bytes = {data_ + pos_, len};
  } else {
    const uint32_t first = std::min(len, dim_ - pos_);
    copy_.resize(len);
    memcpy(copy_.data(), data_ + pos_, first);
    memcpy(copy_.data() + first, data_, len - first);
    out->bytes = {copy_.data(), len};
  }
  out->pos = stream_pos_;
  pending_ = len;
  return ReadStatus::Ok;
}

ReadStatus RingReader::peek(Record* out) {
  Frame f;
  ReadStatus st = peek_frame(&f);
  if (st != ReadStatus::Ok) return st;
  if (!out->parse(f.bytes)) {
    pending_ = 0;
    char buf[200];
    snprintf(buf, sizeof buf,
             "CPU %u: the record at stream position %llu has parameter lengths that do not add "
             "up to its %u bytes: the ring's unread bytes are skipped",
             cpu_, (unsigned long long)stream_pos_, uint32_t(f.bytes.size()));
    return corrupt(buf);
  }
  return ReadStatus::Ok;
}

void RingReader::consume() {
  if (pending_ == 0) return;
  pos_ = (pos_ + pending_) & (dim_ - 1);
  stream_pos_ += pending_;
  records_++;
  bytes_ += pending_;
  pending_ = 0;
  if (((pos_ - released_) & (dim_ - 1)) >= release_every_) release();
}

void RingReader::skip() {
  pending_ = 0;
  if (head_bad_) return;
  if (pos_ >= dim_) {
    // A tail out of range: start again at head. C again: acquire, pairs
    // with B (the recorder's release of head).
    pos_ = head_ = __atomic_load_n(&info_->head, __ATOMIC_ACQUIRE) & (dim_ - 1);
    return;
  }
  const uint32_t n = unread();
  if (n == 0) return;
  if (!corrupt_why_.empty()) warnings_.push_back(std::move(corrupt_why_));
  corrupt_why_.clear();
  skipped_ += n;
  stream_pos_ += n;
  pos_ = head_;
}

void RingReader::release() {
  if (pos_ == released_ || pos_ >= dim_) return;
  // D: release, pairs with A (the recorder's acquire of tail): every read
  // of the records before pos_ is done before the recorder may reuse them.
  __atomic_store_n(&info_->tail, pos_, __ATOMIC_RELEASE);
  released_ = pos_;
}

}  // namespace quorl
