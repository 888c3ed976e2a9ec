// Layouts of the event table, the filler table and the name tables.
//
// Both tables are indexed by event code (0..PPM_EVENT_MAX-1). Even codes are
// enter events, the next odd code is the matching exit. The tables are
// constant data built at compile time: nothing here runs at load.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "uapi/quorl.h"

constexpr uint32_t PPM_MAX_EVENT_PARAMS = 32;
constexpr uint32_t PPM_MAX_AUTOFILL_ARGS = 4;
constexpr uint32_t PPM_MAX_NAME_LEN = 32;

enum ParamType : uint32_t {
  PTYPE_NONE = 0,
  PTYPE_S8 = 1,
  PTYPE_S16 = 2,
  PTYPE_S32 = 3,
  PTYPE_S64 = 4,
  PTYPE_U8 = 5,
  PTYPE_U16 = 6,
  PTYPE_U32 = 7,
  PTYPE_U64 = 8,
  PTYPE_STRING = 9,
  PTYPE_BYTES = 10,
  PTYPE_RESULT = 11,
  PTYPE_SOCKADDR = 12,
  PTYPE_CONN_TUPLE = 13,
  PTYPE_FD = 14,
  PTYPE_PID = 15,
  PTYPE_POLL_FDS = 16,
  PTYPE_PATH = 17,
  PTYPE_SYSCALL_ID = 18,
  PTYPE_SIGNAL = 19,
  PTYPE_DURATION = 20,
  PTYPE_TIMESTAMP = 21,
  PTYPE_PORT = 22,
  PTYPE_IPV4_ADDR = 26,
  PTYPE_DYNAMIC = 27,
  PTYPE_FLAG_BITS8 = 28,
  PTYPE_FLAG_BITS16 = 29,
  PTYPE_FLAG_BITS32 = 30,
  PTYPE_UID = 31,
  PTYPE_GID = 32,
  PTYPE_SIGNAL_SET = 34,
  PTYPE_STRING_LIST = 35,
  PTYPE_STRING_PAIRS = 36,
  PTYPE_IPV6_ADDR = 38,
  PTYPE_FILE_MODE = 42,
  PTYPE_DIRFD_PATH = 43,
  PTYPE_ENUM8 = 44,
  PTYPE_ENUM16 = 45,
  PTYPE_ENUM32 = 46,
  PTYPE_SNAPSHOT_FD = 47,
  PTYPE_SNAPSHOT_PID = 48,
};

enum PrintFormat : uint32_t {
  FMT_NONE = 0,
  FMT_DEC = 1,
  FMT_HEX = 2,
  FMT_OCT = 6,
};

// A category is one source bit ORed with one class value; EC_UNKNOWN only
// on unused slots.
enum EventCategory : uint32_t {
  EC_UNKNOWN = 0x0,
  // classes
  EC_OTHER = 0x1,
  EC_FILE = 0x2,
  EC_NET = 0x3,
  EC_IPC = 0x4,
  EC_MEMORY = 0x5,
  EC_PROCESS = 0x6,
  EC_SLEEP = 0x7,
  EC_SYSTEM = 0x8,
  EC_SIGNAL = 0x9,
  EC_USER = 0xa,  // user and group identity
  EC_TIME = 0xb,
  EC_IO_READ = 0x20,
  EC_IO_WRITE = 0x21,
  EC_IO_OTHER = 0x22,
  EC_WAIT = 0x40,
  EC_SCHEDULER = 0x80,
  EC_INTERNAL = 0x100,
  // sources
  EC_SYSCALL = 0x200,
  EC_TRACEPOINT = 0x400,  // a kernel tracepoint
  EC_PLUGIN = 0x800,
  EC_METAEVENT = 0x1000,  // internal or metadata event
  EC_SNAPSHOT = 0x2000,   // task-state snapshot
};

// Bits of an event's flags. The capture path reads none of them.
enum EventFlags : uint32_t {
  EF_NONE = 0,
  EF_CREATES_FD = 0x1,
  EF_DESTROYS_FD = 0x2,
  EF_USES_FD = 0x4,
  EF_READS_FROM_FD = 0x8,
  EF_WRITES_TO_FD = 0x10,
  EF_MODIFIES_STATE = 0x20,  // process or descriptor state
  EF_UNUSED = 0x40,          // an unused "NA" slot
  EF_WAITS = 0x80,
  EF_SKIPPARSERESET = 0x100,
  EF_OLD_VERSION = 0x200,  // superseded: the capture path never produces the code
  EF_LARGE_PAYLOAD = 0x800,
  EF_CONVERTER_MANAGED = 0x1000,
};

// One row of a name table. Every table ends with {nullptr, 0}.
struct NameValue {
  const char* name;
  uint32_t value;
};

struct ParamInfo;

// What the info field of a parameter refers to depends on its type: a name
// table for flag and enumeration types, a dynamic-parameter table for
// PTYPE_DYNAMIC, the index of the directory-descriptor parameter for
// PTYPE_DIRFD_PATH. A union keeps it pointer-sized and constexpr.
union ParamRef {
  const void* none;
  const NameValue* names;
  const ParamInfo* dyn;
  uintptr_t dirfd_index;
};

struct ParamInfo {
  char name[PPM_MAX_NAME_LEN];
  uint32_t type;  // ParamType
  uint32_t fmt;   // PrintFormat
  ParamRef info;
  uint8_t ninfo;  // entries of a dynamic-parameter table, else 0
};

struct EventInfo {
  char name[PPM_MAX_NAME_LEN];
  uint32_t category;  // EventCategory
  uint32_t flags;     // EventFlags
  uint32_t nparams;
  ParamInfo params[PPM_MAX_EVENT_PARAMS];
};

// Value width of each fixed-width parameter type, 0 for the others.
struct FixedWidths {
  uint8_t of[64];
};
constexpr FixedWidths make_fixed_widths() {
  constexpr uint32_t w1[] = {PTYPE_S8, PTYPE_U8, PTYPE_SIGNAL, PTYPE_FLAG_BITS8, PTYPE_ENUM8};
  constexpr uint32_t w2[] = {PTYPE_S16, PTYPE_U16, PTYPE_SYSCALL_ID, PTYPE_FLAG_BITS16,
                             PTYPE_ENUM16};
  constexpr uint32_t w4[] = {PTYPE_S32,        PTYPE_U32,       PTYPE_FLAG_BITS32, PTYPE_UID,
                             PTYPE_GID,        PTYPE_SIGNAL_SET, PTYPE_FILE_MODE,  PTYPE_ENUM32};
  constexpr uint32_t w8[] = {PTYPE_S64, PTYPE_U64,      PTYPE_RESULT,   PTYPE_FD,
                             PTYPE_PID, PTYPE_DURATION, PTYPE_TIMESTAMP};
  FixedWidths w{};
  for (uint32_t t : w1) w.of[t] = 1;
  for (uint32_t t : w2) w.of[t] = 2;
  for (uint32_t t : w4) w.of[t] = 4;
  for (uint32_t t : w8) w.of[t] = 8;
  return w;
}
inline constexpr FixedWidths kFixedWidths = make_fixed_widths();

struct EventArgs;
using FillerFn = int (*)(EventArgs* args);

enum AutofillSource : int16_t {
  AF_ID_RETVAL = -1,
  AF_ID_USEDEFAULT = -2,
};

struct __attribute__((packed)) AutofillArg {
  int16_t id;  // -1 return value, -2 default value, 0..5 argument
  int64_t default_val;
};

struct __attribute__((packed)) FillerEntry {
  FillerFn filler;
  uint32_t filler_id;
  uint16_t n_autofill_args;
  uint32_t autofill_kind;
  AutofillArg autofill_args[PPM_MAX_AUTOFILL_ARGS];
};

static_assert(sizeof(AutofillArg) == 10);
static_assert(sizeof(FillerEntry) == 58);
static_assert(offsetof(FillerEntry, filler_id) == 8);
static_assert(offsetof(FillerEntry, n_autofill_args) == 12);
static_assert(offsetof(FillerEntry, autofill_kind) == 14);
static_assert(offsetof(FillerEntry, autofill_args) == 18);
static_assert(sizeof(ParamRef) == sizeof(void*));

extern const EventInfo g_event_info[PPM_EVENT_MAX];
// Each parameter's value width when its type is fixed-width, else 0: what
// the encoder's fast path needs of a parameter, one byte a parameter.
struct ParamWidths {
  uint8_t of[PPM_EVENT_MAX][PPM_MAX_EVENT_PARAMS];
};
extern const ParamWidths g_param_widths;
extern const FillerEntry g_ppm_events[PPM_EVENT_MAX];
// The two tables above are schema PPM_SCHEMA_CURRENT_VERSION (the boundary
// header), their codes and names PPM_EVENTS.
