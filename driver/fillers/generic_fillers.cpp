// Fillers that serve whole groups of events: the generic system-call exit,
// parameterless events, return-value-only events and table-driven events.
#include "fillers/filler_helpers.h"
#include "fillers/fillers.h"
#include "ppm_events/ppm_events.h"
#include "tables/event_table.h"
#include "tables/syscall_table.h"

using filler::ret_of;

int f_sys_generic(EventArgs* args) {
  // The exit probe never hands over numbers outside the table; a bad one
  // still must not index past it.
  uint32_t code = 0;
  if (args->syscall_id >= 0 && uint32_t(args->syscall_id) < SYSCALL_TABLE_SIZE)
    code = g_syscall_table[args->syscall_id].syscall_code;
  int res = val_to_ring(args, code, 0, false, 0);
  if (res != FILL_OK) return res;
  return val_to_ring(args, uint64_t(int64_t(args->syscall_id)), 0, false, 0);
}

int f_sys_empty(EventArgs*) { return FILL_OK; }

int f_sys_single_x(EventArgs* args) { return val_to_ring(args, ret_of(args), 0, false, 0); }

int f_sys_autofill(EventArgs* args) {
  const FillerEntry& row = g_ppm_events[args->event_type];
  uint16_t n = row.n_autofill_args;
  if (n > PPM_MAX_AUTOFILL_ARGS) n = PPM_MAX_AUTOFILL_ARGS;
  for (uint16_t i = 0; i < n; i++) {
    const AutofillArg arg = row.autofill_args[i];
    int res;
    if (arg.id >= 0 && arg.id < 6)
      res = val_to_ring(args, args->args[arg.id], 0, true, 0);
    else if (arg.id == AF_ID_RETVAL)
      res = val_to_ring(args, ret_of(args), 0, false, 0);
    else if (arg.id == AF_ID_USEDEFAULT)
      res = val_to_ring(args, uint64_t(arg.default_val), 0, false, 0);
    else
      continue;
    if (res != FILL_OK) return res;
  }
  return FILL_OK;
}
