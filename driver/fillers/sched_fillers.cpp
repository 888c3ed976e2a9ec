// Fillers of the scheduler and process-lifecycle events.
#include "fillers/fillers.h"
#include "main/consumer.h"
#include "ppm_events/ppm_events.h"

int f_sched_drop(EventArgs* args) {
  return val_to_ring(args, read_once(args->consumer->sampling_ratio), 0, false, 0);
}

// The process-description fillers behind the fork and exec tracepoints are
// not built yet: their occurrences are skipped rather than recorded short.
int f_sched_prog_exec(EventArgs*) { return FILL_SKIP; }
int f_sched_prog_fork(EventArgs*) { return FILL_SKIP; }
