// The schema document with each event's filler row, for builds that link
// the module's filler table (the hosted command, the demo, the tests).
#pragma once

#include <string>

std::string quorl_schema_json_with_fillers();
