// Printable names of the event table's parameter-type and print-format codes,
// shared by the schema dump and the record decoder.
#pragma once

#include <cstdint>

namespace quorl {

// "PTYPE_FD" for 14; nullptr for a code the table does not define.
const char* param_type_name(uint32_t type);
// "FMT_HEX" for 2; nullptr for a code the table does not define.
const char* print_format_name(uint32_t fmt);

}  // namespace quorl
