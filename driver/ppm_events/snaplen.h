// Snapshot length of data buffers: the consumer's snaplen, raised for
// traffic of recognised kinds when the lookahead-based policy is on.
#pragma once

#include <stdint.h>

// First four bytes of the recognised HTTP texts, as little-endian words.
// Set once by dpi_lookahead_init at load, never changed afterwards.
extern uint32_t g_http_get_intval;
extern uint32_t g_http_post_intval;
extern uint32_t g_http_put_intval;
extern uint32_t g_http_delete_intval;
extern uint32_t g_http_trace_intval;
extern uint32_t g_http_connect_intval;
extern uint32_t g_http_options_intval;
extern uint32_t g_http_resp_intval;
extern uint32_t g_http_head_intval;

// Keep lengths of the policy; each applies as the larger of it and snaplen.
constexpr uint32_t SNAPLEN_FULLCAPTURE = 16000;
constexpr uint32_t SNAPLEN_EXTENDED = 2000;
constexpr uint32_t SNAPLEN_DNS = 512;

// Always 0.
int dpi_lookahead_init();

struct CaptureSettings;
// The most that compute_snaplen can keep for a buffer under these settings,
// whatever its socket and content: data past it need not be gathered.
uint32_t max_snaplen(const CaptureSettings* s);
