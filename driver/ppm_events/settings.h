// What the encoder and the fillers read of a consumer: its capture
// settings, as a const view in EventArgs, so that nothing below the device
// side needs the consumer itself.
//
// The control commands store each field whole while probes on other CPUs
// read it (the port pair in one 32-bit store), so every access goes through
// read_once / write_once: a reader sees the old value or the new one.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Relaxed accessors for the words the capture path shares across CPUs.
template <typename T>
inline T read_once(const T& v) {
  return __atomic_load_n(&v, __ATOMIC_RELAXED);
}
template <typename T>
inline void write_once(T& v, T x) {
  __atomic_store_n(&v, x, __ATOMIC_RELAXED);
}

struct CaptureSettings {
  uint32_t snaplen;                       // bytes kept of data buffers
  uint32_t sampling_ratio;                // of dropping mode, 1 when off
  uint16_t fullcapture_port_range_start;  // adjacent to the end: one 32-bit
  uint16_t fullcapture_port_range_end;    // store sets both
  uint16_t statsd_port;
  bool lookahead_snaplen;  // the snapshot-length policy is on
};

static_assert(offsetof(CaptureSettings, fullcapture_port_range_end) ==
              offsetof(CaptureSettings, fullcapture_port_range_start) + 2);
static_assert(offsetof(CaptureSettings, fullcapture_port_range_start) % 4 == 0);

// The port pair as the one word it is stored as: start in the low half.
typedef uint32_t __attribute__((may_alias)) port_range_word;
inline uint32_t read_port_range(const CaptureSettings* s) {
  return __atomic_load_n(reinterpret_cast<const port_range_word*>(&s->fullcapture_port_range_start),
                         __ATOMIC_RELAXED);
}
inline void write_port_range(CaptureSettings* s, uint32_t range) {
  __atomic_store_n(reinterpret_cast<port_range_word*>(&s->fullcapture_port_range_start), range,
                   __ATOMIC_RELAXED);
}
