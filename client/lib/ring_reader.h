// Reads records from one ring in place, between tail and head.
//
// The reader is the only writer of tail. It loads head with acquire (C,
// pairs with the recorder's release store of head), reads the records it
// covers, and release-stores tail only once it has finished with them (D,
// pairs with the recorder's acquire load of tail). Every byte it hands out
// has been bounds-checked against the record's own length fields.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "uapi/quorl.h"

namespace quorl {

// One record, with bounds-checked access to its header and parameters.
class Record {
 public:
  Record() = default;
  // Validates bytes as one record; returns false for a malformed one.
  bool parse(std::span<const uint8_t> bytes);

  uint64_t ts() const { return header_.ts; }
  int64_t tid() const { return int64_t(header_.tid); }
  uint32_t len() const { return header_.len; }
  uint16_t type() const { return header_.type; }
  uint32_t nparams() const { return header_.nparams; }
  std::span<const uint8_t> param(uint32_t i) const;
  std::span<const uint8_t> bytes() const { return bytes_; }

 private:
  std::span<const uint8_t> bytes_;
  EventHeader header_{};
  std::vector<uint32_t> offsets_;  // start of each parameter's value
};

enum class ReadStatus { Ok, Empty, Corrupt };

class RingReader {
 public:
  // data is the ring's data area of dim bytes. When double_mapped, data is
  // followed by a second mapping of the same dim bytes, so every record is
  // contiguous; otherwise a record that wraps is assembled in a copy.
  RingReader(RingInfo* info, const uint8_t* data, uint32_t dim, bool double_mapped);

  // The record at the read position, not yet consumed. A Corrupt status
  // means the ring's contents cannot be trusted; nothing is consumed.
  ReadStatus peek(Record* out);
  // Moves the read position past the record that peek returned. tail is
  // stored only by release(), so a batch can be handed back at once.
  void consume();
  // Publishes the read position as tail.
  void release();
  // Bytes between the read position and head (as last loaded).
  uint32_t unread() const;

 private:
  RingInfo* info_;
  const uint8_t* data_;
  uint32_t dim_;
  bool double_mapped_;
  uint32_t pos_;
  uint32_t head_;
  uint32_t pending_ = 0;  // length of the peeked record
  std::vector<uint8_t> copy_;
};

}  // namespace quorl
