// Writes the schema document from the module's own tables, so it always
// describes the tables that were built in.
//
// The module's filler rows are not the library's to know: a build that
// links them adds them through SchemaEventMembers (schema_fillers.cpp).
#include "schema_json.h"

#include <cstdint>
#include <cstdio>
#include <utility>

#include <nlohmann/json.hpp>

#include "tables/event_table.h"
#include "tables/name_tables.h"
#include "tables/syscall_table.h"
#include "type_names.h"

namespace {

// Builds the document in one pass over static tables. quorl_schema_json makes the root object,
// then fills events, name tables, dynamic tables and system calls in that order, which
// ordered_json keeps in the output. event_of writes one event and calls info_of for each
// parameter, which turns the type-dependent info into an object tagged by "kind". Shared tables
// are cited by name, and the name is found by comparing addresses with the lists below.
constexpr const char* kVersion = PPM_DRIVER_VERSION;
constexpr const char* kApiVersion = PPM_API_VERSION_STRING;


struct NameTableRef {
  const char* name;
  const NameValue* rows;
};

// The macro argument gives both the string and the pointer, so a table's printed name cannot drift
// from the table it stands for.
constexpr NameTableRef kNameTables[] = {
#define X(table, rows) {#table, table},
    QUORL_NAME_TABLES(X)
#undef X
};

struct DynTableRef {
  const char* name;
  const ParamInfo* entries;
  uint32_t count;
};

constexpr DynTableRef kDynTables[] = {
#define X(table, entries) {#table, table, entries},
    QUORL_DYNAMIC_PARAM_TABLES(X)
#undef X
};

// Compares addresses, not contents: two tables with equal rows stay distinct. A table outside the
// list gives null, which text() turns into a JSON null.
const char* name_table_name(const NameValue* rows) {
  for (const NameTableRef& t : kNameTables) {
    if (t.rows == rows) return t.name;
  }
  return nullptr;
}

const DynTableRef* dyn_table(const ParamInfo* entries) {
  for (const DynTableRef& t : kDynTables) {
    if (t.entries == entries) return &t;
  }
  return nullptr;
}

using Json = nlohmann::ordered_json;

// Building a JSON string from a null pointer is undefined, so null is mapped to JSON null first.
Json text(const char* s) { return s ? Json(s) : Json(nullptr); }

// {"type":..,"type_name":..,"format":..,"format_name":..} into obj.
void add_type_and_format(Json& obj, uint32_t type, uint32_t fmt) {
  obj["type"] = int64_t(type);
  obj["type_name"] = text(quorl::param_type_name(type));
  obj["format"] = int64_t(fmt);
  obj["format_name"] = text(quorl::print_format_name(fmt));
}

// The type decides which member of info is read. The dirfd and dynamic types must be handled
// before the last test, which takes any non-null info for a name table.
Json info_of(const ParamInfo& p) {
  if (p.type == PTYPE_DIRFD_PATH)
    return Json{{"kind", "dirfd"}, {"index", int64_t(p.info.dirfd_index)}};
  if (p.type == PTYPE_DYNAMIC) {
    const DynTableRef* t = dyn_table(p.info.dyn);
    Json entries = Json::array();
    // Bounded by both counts: with ninfo 3 and a table of 2, two entries are written while "ninfo"
    // still says 3. An unlisted table gives a null name and no entries.
    for (uint32_t i = 0; t != nullptr && i < p.ninfo && i < t->count; ++i) {
      Json e{{"index", int64_t(i)}};
      add_type_and_format(e, p.info.dyn[i].type, p.info.dyn[i].fmt);
      entries.push_back(std::move(e));
    }
    return Json{{"kind", "dynamic"}, {"table", text(t ? t->name : nullptr)},
                {"ninfo", int64_t(p.ninfo)}, {"entries", std::move(entries)}};
  }
  if (p.info.none != nullptr) return Json{{"kind", "names"}, {"table", text(name_table_name(p.info.names))}};
  return nullptr;
}

Json event_of(uint32_t code, SchemaEventMembers more) {
  const EventInfo& e = g_event_info[code];
  Json ev{{"code", int64_t(code)},
          {"name", text(e.name)},
          {"direction", code % 2 ? "exit" : "enter"},
          {"category", int64_t(e.category)},
          {"flags", int64_t(e.flags)},
          {"nparams", int64_t(e.nparams)}};
  Json params = Json::array();
  // The bound protects the params array; "nparams" above reports the row's own count even if it is
  // larger.
  for (uint32_t i = 0; i < e.nparams && i < PPM_MAX_EVENT_PARAMS; ++i) {
    const ParamInfo& p = e.params[i];
    Json param{{"name", text(p.name)}};
    add_type_and_format(param, p.type, p.fmt);
    param["info"] = info_of(p);
    params.push_back(std::move(param));
  }
  ev["params"] = std::move(params);
  // Called last so that the added members follow "params" in the ordered object.
  if (more) more(code, ev);
  return ev;
}

}  // namespace

std::string quorl_schema_json(SchemaEventMembers more) {
  char schema[32];
  snprintf(schema, sizeof schema, "%d.%d.%d", PPM_SCHEMA_CURRENT_VERSION_MAJOR,
           PPM_SCHEMA_CURRENT_VERSION_MINOR, PPM_SCHEMA_CURRENT_VERSION_PATCH);
  Json doc{{"version", kVersion}, {"api_version", kApiVersion}, {"schema_version", schema}};

  // ordered_json stores members in a vector, so this reference is good only until the next key is
  // added to doc. Each section is therefore filled before the next one is created.
  Json& events = doc["events"] = Json::array();
  for (uint32_t c = 0; c < PPM_EVENT_MAX; ++c) events.push_back(event_of(c, more));

  Json& names = doc["name_tables"] = Json::array();
  for (const NameTableRef& t : kNameTables) {
    Json rows = Json::array();
    // Name tables carry no count; a row with a null name ends them and is not written.
    for (const NameValue* r = t.rows; r->name != nullptr; ++r)
      rows.push_back(Json{{"name", r->name}, {"value", int64_t(r->value)}});
    names.push_back(Json{{"name", t.name}, {"rows", std::move(rows)}});
  }

  Json& dynamic = doc["dynamic_tables"] = Json::array();
  for (const DynTableRef& t : kDynTables) {
    Json entries = Json::array();
    for (uint32_t i = 0; i < t.count; ++i) {
      Json e{{"index", int64_t(i)}};
      add_type_and_format(e, t.entries[i].type, t.entries[i].fmt);
      entries.push_back(std::move(e));
    }
    dynamic.push_back(Json{{"name", t.name}, {"entries", std::move(entries)}});
  }

  Json& syscalls = doc["syscalls"] = Json::array();
  // Empty slots are written too: StoredSchema::load ignores "nr" and appends rows in document
  // order, so a skipped slot would shift the numbers after it.
  for (uint32_t n = 0; n < SYSCALL_TABLE_SIZE; ++n) {
    const SyscallEntry& s = g_syscall_table[n];
    syscalls.push_back(Json{{"nr", int64_t(n)},
                            {"flags", int64_t(s.flags)},
                            {"enter_event", int64_t(s.enter_event)},
                            {"exit_event", int64_t(s.exit_event)},
                            {"syscall_code", int64_t(s.syscall_code)}});
  }
  // The tables' strings are ASCII; anything else would not stop the dump.
  return doc.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}
