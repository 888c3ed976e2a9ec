// The module's event schema as one JSON document: every event code with its
// parameters, every name and dynamic-parameter table, the
// system-call routing table and the version strings. The shape is described
// in docs/schema.md.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

// Members that a build knowing more than the event tables adds to each
// event's object, after its parameters.
using SchemaEventMembers = void (*)(uint32_t code, nlohmann::ordered_json& event);

std::string quorl_schema_json(SchemaEventMembers more = nullptr);
