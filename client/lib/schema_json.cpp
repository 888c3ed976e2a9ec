// Writes the schema document from the module's own tables, so it always
// describes the tables that were built in.
//
// The module's filler rows are not the library's to know: a build that
// links them adds them through SchemaEventMembers (schema_fillers.cpp).
#include "schema_json.h"

#include <cstdint>
#include <cstdio>
#include <utility>

#include "tables/event_table.h"
#include "tables/name_tables.h"
#include "tables/syscall_table.h"
#include "type_names.h"

namespace {

constexpr const char* kVersion = PPM_DRIVER_VERSION;
constexpr const char* kApiVersion = PPM_API_VERSION_STRING;


struct NameTableRef {
  const char* name;
  const NameValue* rows;
};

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

class Writer {
 public:
  std::string& out() { return s_; }

  Writer& raw(const char* text) {
    s_ += text;
    return *this;
  }

  Writer& str(const char* text) {
    if (text == nullptr) return raw("null");
    s_ += '"';
    for (const char* p = text; *p != 0; ++p) {
      const unsigned char c = static_cast<unsigned char>(*p);
      if (c == '"' || c == '\\') {
        s_ += '\\';
        s_ += static_cast<char>(c);
      } else if (c < 0x20) {
        char buf[8];
        snprintf(buf, sizeof buf, "\\u%04x", c);
        s_ += buf;
      } else {
        s_ += static_cast<char>(c);
      }
    }
    s_ += '"';
    return *this;
  }

  Writer& num(int64_t v) {
    s_ += std::to_string(v);
    return *this;
  }

  // "key": — with a comma before every key but the first of an object.
  Writer& key(const char* k, bool first = false) {
    if (!first) s_ += ',';
    str(k);
    s_ += ':';
    return *this;
  }

 private:
  std::string s_;
};

// {"type":..,"type_name":..,"format":..,"format_name":..}
void write_type_and_format(Writer& w, uint32_t type, uint32_t fmt) {
  w.key("type").num(type).key("type_name").str(quorl::param_type_name(type));
  w.key("format").num(fmt).key("format_name").str(quorl::print_format_name(fmt));
}

void write_info(Writer& w, const ParamInfo& p) {
  if (p.type == PTYPE_DIRFD_PATH) {
    w.raw("{").key("kind", true).str("dirfd").key("index").num(int64_t(p.info.dirfd_index)).raw("}");
    return;
  }
  if (p.type == PTYPE_DYNAMIC) {
    const DynTableRef* t = dyn_table(p.info.dyn);
    w.raw("{").key("kind", true).str("dynamic").key("table").str(t ? t->name : nullptr);
    w.key("ninfo").num(p.ninfo).key("entries").raw("[");
    for (uint32_t i = 0; t != nullptr && i < p.ninfo && i < t->count; ++i) {
      w.raw(i ? ",{" : "{").key("index", true).num(i);
      write_type_and_format(w, p.info.dyn[i].type, p.info.dyn[i].fmt);
      w.raw("}");
    }
    w.raw("]}");
    return;
  }
  if (p.info.none != nullptr) {
    w.raw("{").key("kind", true).str("names").key("table").str(name_table_name(p.info.names));
    w.raw("}");
    return;
  }
  w.raw("null");
}

void write_event(Writer& w, uint32_t code, SchemaEventMembers more) {
  const EventInfo& e = g_event_info[code];
  w.raw("{").key("code", true).num(code).key("name").str(e.name);
  w.key("direction").str(code % 2 ? "exit" : "enter");
  w.key("category").num(e.category).key("flags").num(e.flags).key("nparams").num(e.nparams);
  w.key("params").raw("[");
  for (uint32_t i = 0; i < e.nparams && i < PPM_MAX_EVENT_PARAMS; ++i) {
    const ParamInfo& p = e.params[i];
    w.raw(i ? ",{" : "{").key("name", true).str(p.name);
    write_type_and_format(w, p.type, p.fmt);
    w.key("info");
    write_info(w, p);
    w.raw("}");
  }
  w.raw("]");
  if (more) more(code, w.out());
  w.raw("}");
}

}  // namespace

std::string quorl_schema_json(SchemaEventMembers more) {
  Writer w;
  char schema[32];
  snprintf(schema, sizeof schema, "%d.%d.%d", PPM_SCHEMA_CURRENT_VERSION_MAJOR,
           PPM_SCHEMA_CURRENT_VERSION_MINOR, PPM_SCHEMA_CURRENT_VERSION_PATCH);
  w.raw("{\n").key("version", true).str(kVersion).raw("\n");
  w.key("api_version").str(kApiVersion).raw("\n");
  w.key("schema_version").str(schema).raw("\n");

  w.key("events").raw("[\n");
  for (uint32_t c = 0; c < PPM_EVENT_MAX; ++c) {
    if (c) w.raw(",\n");
    write_event(w, c, more);
  }
  w.raw("\n]\n");

  w.key("name_tables").raw("[\n");
  bool first_table = true;
  for (const NameTableRef& t : kNameTables) {
    w.raw(first_table ? "{" : ",\n{").key("name", true).str(t.name).key("rows").raw("[");
    first_table = false;
    for (const NameValue* r = t.rows; r->name != nullptr; ++r) {
      w.raw(r == t.rows ? "{" : ",{").key("name", true).str(r->name).key("value").num(r->value);
      w.raw("}");
    }
    w.raw("]}");
  }
  w.raw("\n]\n");

  w.key("dynamic_tables").raw("[\n");
  first_table = true;
  for (const DynTableRef& t : kDynTables) {
    w.raw(first_table ? "{" : ",\n{").key("name", true).str(t.name).key("entries").raw("[");
    first_table = false;
    for (uint32_t i = 0; i < t.count; ++i) {
      w.raw(i ? ",{" : "{").key("index", true).num(i);
      write_type_and_format(w, t.entries[i].type, t.entries[i].fmt);
      w.raw("}");
    }
    w.raw("]}");
  }
  w.raw("\n]\n");

  w.key("syscalls").raw("[\n");
  for (uint32_t n = 0; n < SYSCALL_TABLE_SIZE; ++n) {
    const SyscallEntry& s = g_syscall_table[n];
    w.raw(n ? ",\n{" : "{").key("nr", true).num(n).key("flags").num(s.flags);
    w.key("enter_event").num(s.enter_event).key("exit_event").num(s.exit_event);
    w.key("syscall_code").num(s.syscall_code).raw("}");
  }
  w.raw("\n]\n}\n");
  return std::move(w.out());
}
