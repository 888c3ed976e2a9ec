// Snapshot length of data buffers.
#include "ppm_events/ppm_events.h"

// Until the per-consumer policy exists every buffer is kept whole; the
// encoder still caps it to the room left and to the largest parameter.
uint32_t compute_snaplen(EventArgs*, const uint8_t*, uint32_t len) { return len; }
