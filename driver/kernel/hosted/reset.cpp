#include "kernel/hosted/hosted.h"
#include "kernel/hosted/tracepoint.h"

namespace hosted {
void reset() {
  set_nr_cpus(4);
  clock_real();
  log_clear();
  clear_faults();
  tracepoints_reset();
}
}  // namespace hosted
