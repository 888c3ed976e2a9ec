// Records assembled byte by byte, for the decoder's tests, benchmark and
// fuzz seeds. Nothing here looks at the event table: the caller says which
// bytes each parameter holds, and the builder only lays out the header, the
// length area and the values, little-endian.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace decoder_records {

using Bytes = std::vector<uint8_t>;

inline void append_le(Bytes& b, uint64_t v, int width) {
  for (int i = 0; i < width; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

inline Bytes le(uint64_t v, int width) {
  Bytes b;
  append_le(b, v, width);
  return b;
}
inline Bytes u8(uint8_t v) { return le(v, 1); }
inline Bytes u16(uint16_t v) { return le(v, 2); }
inline Bytes u32(uint32_t v) { return le(v, 4); }
inline Bytes u64(uint64_t v) { return le(v, 8); }
inline Bytes s64(int64_t v) { return le(uint64_t(v), 8); }

// The characters and a terminating NUL.
inline Bytes cstr(const std::string& s) {
  Bytes b(s.begin(), s.end());
  b.push_back(0);
  return b;
}
inline Bytes raw(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

// Socket addresses and tuples: family byte, addresses in network order,
// ports in host order, Unix paths NUL-terminated.
inline Bytes ipv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) { return {a, b, c, d}; }
inline Bytes sockaddr_in(const Bytes& addr, uint16_t port) { return cat({{2}, addr, u16(port)}); }
inline Bytes sockaddr_in6(const Bytes& addr, uint16_t port) { return cat({{10}, addr, u16(port)}); }
inline Bytes sockaddr_un(const std::string& path) { return cat({{1}, cstr(path)}); }
inline Bytes tuple_in(const Bytes& s, uint16_t sp, const Bytes& d, uint16_t dp) {
  return cat({{2}, s, u16(sp), d, u16(dp)});
}
inline Bytes tuple_in6(const Bytes& s, uint16_t sp, const Bytes& d, uint16_t dp) {
  return cat({{10}, s, u16(sp), d, u16(dp)});
}
inline Bytes tuple_un(uint64_t src, uint64_t dst, const std::string& path) {
  return cat({{1}, u64(src), u64(dst), cstr(path)});
}

struct PollFd {
  int64_t fd;
  uint16_t events;
};
inline Bytes poll_list(std::initializer_list<PollFd> fds) {
  Bytes b = u16(uint16_t(fds.size()));
  for (const PollFd& f : fds) {
    append_le(b, uint64_t(f.fd), 8);
    append_le(b, f.events, 2);
  }
  return b;
}

// One record: header, then one length and one value per parameter. len and
// nparams follow from the parameters unless overridden.
class RecordBuilder {
 public:
  explicit RecordBuilder(uint16_t type, uint64_t ts = 1700000000000000123ull, int64_t tid = 42)
      : type_(type), ts_(ts), tid_(tid) {}

  RecordBuilder& param(Bytes value) {
    params_.push_back(std::move(value));
    return *this;
  }
  RecordBuilder& empty() { return param({}); }
  RecordBuilder& nparams(uint32_t n) {
    nparams_ = n;
    return *this;
  }
  RecordBuilder& len(uint32_t n) {
    len_ = n;
    return *this;
  }

  Bytes build() const {
    Bytes b;
    size_t total = 26 + 2 * params_.size();
    for (const Bytes& p : params_) total += p.size();
    append_le(b, ts_, 8);
    append_le(b, uint64_t(tid_), 8);
    append_le(b, len_ ? len_ : total, 4);
    append_le(b, type_, 2);
    append_le(b, nparams_ != kUnset ? nparams_ : params_.size(), 4);
    for (const Bytes& p : params_) append_le(b, p.size(), 2);
    for (const Bytes& p : params_) b.insert(b.end(), p.begin(), p.end());
    return b;
  }

 private:
  static constexpr uint32_t kUnset = ~0u;
  uint16_t type_;
  uint64_t ts_;
  int64_t tid_;
  uint32_t nparams_ = kUnset;
  uint32_t len_ = 0;
  std::vector<Bytes> params_;
};

// Parses "17 03 00 ..." (blanks and line breaks ignored) into bytes.
inline Bytes hex(const char* text) {
  Bytes b;
  int hi = -1;
  for (const char* p = text; *p; ++p) {
    int v;
    if (*p >= '0' && *p <= '9') {
      v = *p - '0';
    } else if (*p >= 'a' && *p <= 'f') {
      v = *p - 'a' + 10;
    } else {
      continue;
    }
    if (hi < 0) {
      hi = v;
    } else {
      b.push_back(uint8_t(hi << 4 | v));
      hi = -1;
    }
  }
  return b;
}

}  // namespace decoder_records
