/*
 * Returns the hosted kernel's shared state to its defaults by running the subsystem resets in
 * turn, leaving four CPUs, the real clock and unseeded random bytes.
 */
#include "kernel/hosted/chardev.h"
#include "kernel/hosted/hosted.h"
#include "kernel/hosted/module.h"
#include "kernel/hosted/pidns.h"
#include "kernel/hosted/process.h"
#include "kernel/hosted/socket.h"
#include "kernel/hosted/tracepoint.h"

namespace hosted {
void reset() {
  module_reset();
  chardev_reset();
  process_reset();
  pidns_reset();
  set_nr_cpus(4);
  clock_real();
  random_real();
  socket_reset();
  log_clear();
  log_ratelimits_reset();
  clear_faults();
  tracepoints_reset();
}
}  // namespace hosted
