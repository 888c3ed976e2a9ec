// Reads records from one ring in place, between tail and head: the only
// code of the library that loads head, reads record bytes from a ring and
// stores tail. Capture merges several of these.
//
// Its accesses to head and tail are C and D of the ring protocol table in
// driver/main/ring.h. Every byte it hands out has been bounds-checked
// against the record's own length field.
#pragma once

#include <cstdint>
#include <span>
#include <string>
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

// A record's bytes as framed by its length field, not yet looked into.
struct Frame {
  std::span<const uint8_t> bytes;  // exactly the record's len bytes
  uint64_t ts = 0;
  int64_t tid = 0;
  uint64_t pos = 0;  // byte position in this ring's stream since the reader began
};

enum class ReadStatus { Ok, Empty, Corrupt };

class RingReader {
 public:
  // Consumed bytes are handed back at least this often (or every quarter of
  // a smaller ring), so a long run of records frees space as it goes.
  static constexpr uint32_t kReleaseEvery = 64 * 1024;

  // data is the ring's data area of dim bytes (a power of two). When
  // double_mapped, data is followed by a second mapping of the same dim
  // bytes, so a record that wraps reads whole in place; the part past the
  // end is compared with the start as it is read, and if they differ the
  // mapping is taken as single from then on (said once). Otherwise a
  // record that wraps is assembled in a copy. cpu names the ring in
  // warnings.
  RingReader(RingInfo* info, const uint8_t* data, uint32_t dim, bool double_mapped,
             unsigned cpu = 0);

  // The record at the read position, not yet consumed; when the read
  // position has caught up with head, head is loaded again first. Corrupt:
  // the ring's contents cannot be trusted from here (a length that does not
  // fit, head out of range, parameter lengths that do not add up); nothing
  // is consumed, and skip() goes past it.
  ReadStatus peek(Record* out);
  // The same with the framing checked only (the length field against the
  // unread bytes); the bytes are in place or in a copy held until the next
  // call.
  ReadStatus peek_frame(Frame* out);
  // Moves the read position past the record that peek returned, releasing
  // when kReleaseEvery bytes are pending; otherwise tail is stored only by
  // release(), so a batch can be handed back at once.
  void consume();
  // After Corrupt: drops every unread byte up to head as last loaded
  // (counted in skipped(), said in a warning). Head out of range leaves
  // nothing to skip: it stays Corrupt until head comes back in range.
  void skip();
  // Publishes the read position as tail.
  void release();

  // Bytes between the read position and head (as last loaded).
  uint32_t unread() const { return (head_ - pos_) & (dim_ - 1); }
  // Whether the next peek loads head (every byte up to the last one seen
  // is consumed).
  bool at_head() const { return pos_ == head_; }
  uint64_t head_loads() const { return loads_; }
  // The last head loaded lay outside the ring.
  bool head_bad() const { return head_bad_; }
  unsigned cpu() const { return cpu_; }
  RingInfo* info() const { return info_; }
  const uint8_t* data() const { return data_; }
  uint32_t dim() const { return dim_; }

  // Since the reader began: records consumed, their bytes, bytes skipped,
  // and the stream position (consumed plus skipped bytes).
  uint64_t records() const { return records_; }
  uint64_t bytes() const { return bytes_; }
  uint64_t skipped() const { return skipped_; }
  uint64_t stream_pos() const { return stream_pos_; }

  // Problems met (a corrupt length, head out of range, a data area not
  // mapped twice), each said once as it is met; clears them.
  std::vector<std::string> take_warnings();

 private:
  bool in_place(uint32_t n);
  ReadStatus corrupt(std::string why);

  RingInfo* info_ = nullptr;
  const uint8_t* data_ = nullptr;
  uint32_t dim_ = 0;
  bool mirrored_ = false;
  unsigned cpu_ = 0;
  uint32_t pos_ = 0;
  uint32_t head_ = 0;      // as last loaded (in range)
  uint32_t released_ = 0;  // tail as last stored
  uint32_t release_every_ = kReleaseEvery;
  uint32_t pending_ = 0;  // length of the peeked record
  bool head_bad_ = false;
  uint64_t loads_ = 0;
  uint64_t records_ = 0, bytes_ = 0, skipped_ = 0, stream_pos_ = 0;
  std::string corrupt_why_;  // what skip() says
  std::vector<uint8_t> copy_;
  std::vector<std::string> warnings_;
};

}  // namespace quorl
