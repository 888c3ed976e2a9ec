/*
 * Maps a numeric parameter-type or print-format code to the spelling of its constant, by a linear
 * search through one of two constant tables. Both public functions hand their table to the same
 * lookup template. What they return points to string literals, so a caller may keep the pointer
 * and must not free it.
 */
#include "type_names.h"

#include "tables/event_table.h"

namespace quorl {
namespace {

// The value comes from the constant itself, so renumbering a constant needs no edit here, but a
// new constant has no name until it gets a row.
struct IdName {
  uint32_t id;
  const char* name;
};

// clang-format off
constexpr IdName kTypeNames[] = {
    {PTYPE_NONE, "PTYPE_NONE"},
    {PTYPE_S8, "PTYPE_S8"},
    {PTYPE_S16, "PTYPE_S16"},
    {PTYPE_S32, "PTYPE_S32"},
    {PTYPE_S64, "PTYPE_S64"},
    {PTYPE_U8, "PTYPE_U8"},
    {PTYPE_U16, "PTYPE_U16"},
    {PTYPE_U32, "PTYPE_U32"},
    {PTYPE_U64, "PTYPE_U64"},
    {PTYPE_STRING, "PTYPE_STRING"},
    {PTYPE_BYTES, "PTYPE_BYTES"},
    {PTYPE_RESULT, "PTYPE_RESULT"},
    {PTYPE_SOCKADDR, "PTYPE_SOCKADDR"},
    {PTYPE_CONN_TUPLE, "PTYPE_CONN_TUPLE"},
    {PTYPE_FD, "PTYPE_FD"},
    {PTYPE_PID, "PTYPE_PID"},
    {PTYPE_POLL_FDS, "PTYPE_POLL_FDS"},
    {PTYPE_PATH, "PTYPE_PATH"},
    {PTYPE_SYSCALL_ID, "PTYPE_SYSCALL_ID"},
    {PTYPE_SIGNAL, "PTYPE_SIGNAL"},
    {PTYPE_DURATION, "PTYPE_DURATION"},
    {PTYPE_TIMESTAMP, "PTYPE_TIMESTAMP"},
    {PTYPE_PORT, "PTYPE_PORT"},
    {PTYPE_IPV4_ADDR, "PTYPE_IPV4_ADDR"},
    {PTYPE_DYNAMIC, "PTYPE_DYNAMIC"},
    {PTYPE_FLAG_BITS8, "PTYPE_FLAG_BITS8"},
    {PTYPE_FLAG_BITS16, "PTYPE_FLAG_BITS16"},
    {PTYPE_FLAG_BITS32, "PTYPE_FLAG_BITS32"},
    {PTYPE_UID, "PTYPE_UID"},
    {PTYPE_GID, "PTYPE_GID"},
    {PTYPE_SIGNAL_SET, "PTYPE_SIGNAL_SET"},
    {PTYPE_STRING_LIST, "PTYPE_STRING_LIST"},
    {PTYPE_STRING_PAIRS, "PTYPE_STRING_PAIRS"},
    {PTYPE_IPV6_ADDR, "PTYPE_IPV6_ADDR"},
    {PTYPE_FILE_MODE, "PTYPE_FILE_MODE"},
    {PTYPE_DIRFD_PATH, "PTYPE_DIRFD_PATH"},
    {PTYPE_ENUM8, "PTYPE_ENUM8"},
    {PTYPE_ENUM16, "PTYPE_ENUM16"},
    {PTYPE_ENUM32, "PTYPE_ENUM32"},
    {PTYPE_SNAPSHOT_FD, "PTYPE_SNAPSHOT_FD"},
    {PTYPE_SNAPSHOT_PID, "PTYPE_SNAPSHOT_PID"},
};

constexpr IdName kFormatNames[] = {
    {FMT_NONE, "FMT_NONE"},
    {FMT_DEC, "FMT_DEC"},
    {FMT_HEX, "FMT_HEX"},
    {FMT_OCT, "FMT_OCT"},
};
// clang-format on

template <size_t N>
const char* lookup(const IdName (&names)[N], uint32_t id) {
  // N is deduced from the array, so an added row is searched with no count to update. Ids are
  // compared, not used as indexes: gaps and row order do not matter.
  for (const IdName& n : names) {
    if (n.id == id) return n.name;
  }
  return nullptr;
}

}  // namespace

const char* param_type_name(uint32_t type) { return lookup(kTypeNames, type); }
const char* print_format_name(uint32_t fmt) { return lookup(kFormatNames, fmt); }

}  // namespace quorl
