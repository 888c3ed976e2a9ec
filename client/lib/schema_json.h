// The module's event schema as one JSON document: every event code with its
// parameters, every name and dynamic-parameter table, the
// system-call routing table and the version strings. The shape is described
// in docs/schema.md.
#pragma once

#include <string>

#include <cstdint>

// Members that a build knowing more than the event tables adds to each
// event's object, after its parameters: appends ,"name":value pairs.
using SchemaEventMembers = void (*)(uint32_t code, std::string& out);

std::string quorl_schema_json(SchemaEventMembers more = nullptr);
