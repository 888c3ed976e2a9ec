#include "ring_reader.h"

#include <algorithm>
#include <cstring>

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

RingReader::RingReader(RingInfo* info, const uint8_t* data, uint32_t dim, bool double_mapped)
    : info_(info), data_(data), dim_(dim), double_mapped_(double_mapped) {
  pos_ = __atomic_load_n(&info_->tail, __ATOMIC_RELAXED);
  head_ = pos_;
}

uint32_t RingReader::unread() const { return head_ >= pos_ ? head_ - pos_ : dim_ - pos_ + head_; }

ReadStatus RingReader::peek(Record* out) {
  pending_ = 0;
  if (pos_ == head_) {
    // C: pairs with the recorder's release store of head (B).
    head_ = __atomic_load_n(&info_->head, __ATOMIC_ACQUIRE);
    if (head_ >= dim_ || pos_ >= dim_) return ReadStatus::Corrupt;
    if (pos_ == head_) return ReadStatus::Empty;
  }
  uint32_t avail = unread();
  if (avail < sizeof(EventHeader)) return ReadStatus::Corrupt;
  std::span<const uint8_t> bytes;
  if (double_mapped_ || pos_ + avail <= dim_) {
    bytes = {data_ + pos_, avail};
  } else {
    // The unread bytes wrap: gather the header for the length, then the
    // record itself.
    auto gather = [&](uint32_t n) {
      copy_.resize(n);
      uint32_t first = std::min(n, dim_ - pos_);
      std::memcpy(copy_.data(), data_ + pos_, first);
      std::memcpy(copy_.data() + first, data_, n - first);
    };
    gather(sizeof(EventHeader));
    EventHeader h;
    if (!parse_header(copy_.data(), copy_.size(), &h)) return ReadStatus::Corrupt;
    const uint32_t len = h.len;
    if (len < sizeof(EventHeader) || len > avail) return ReadStatus::Corrupt;
    gather(len);
    bytes = copy_;
  }
  if (!out->parse(bytes)) return ReadStatus::Corrupt;
  pending_ = out->len();
  return ReadStatus::Ok;
}

void RingReader::consume() {
  pos_ = (pos_ + pending_) % dim_;
  pending_ = 0;
}

void RingReader::release() {
  // D: every read of the records before pos_ is done; pairs with the
  // recorder's acquire load of tail (A).
  __atomic_store_n(&info_->tail, pos_, __ATOMIC_RELEASE);
}

}  // namespace quorl
