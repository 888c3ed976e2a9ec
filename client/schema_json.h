// The module's event schema as one JSON document: every event code with its
// parameters and filler row, every name and dynamic-parameter table, the
// system-call routing table and the version strings. The shape is described
// in docs/schema.md.
#pragma once

#include <string>

std::string quorl_schema_json();
