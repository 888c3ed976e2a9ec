// Schema document -> decoder tables. Every field the decoder uses is checked
// for presence and type; the document's own limits are the table layout's
// (32 parameters, names of 31 characters).
#include "stored_schema.h"

#include <cstring>
#include <map>
#include <nlohmann/json.hpp>

#include "tables/name_tables.h"
#include "tables/syscall_table.h"

namespace quorl {
namespace {

using nlohmann::json;

// Reads the document in dependency order: name tables, dynamic tables, the events that refer to
// both, then system calls. The resulting ParamInfo rows hold raw pointers into strings_, names_
// and dyn_, which are deques because their elements stay in place as they grow. A name table equal
// to a built-in one is replaced by it, which lets the closing comparison with the built-in events
// work by address. parse hands out the object only if load succeeded, so a half-filled one is not
// seen by callers.
struct BuiltinNames {
  const char* name;
  const NameValue* rows;
};

constexpr BuiltinNames kBuiltinNames[] = {
#define X(table, rows) {#table, table},
    QUORL_NAME_TABLES(X)
#undef X
};

// Null means this build has no table of that name; load then keeps the document's rows.
const NameValue* builtin_names(const std::string& name) {
  for (const BuiltinNames& t : kBuiltinNames)
    if (name == t.name) return t.rows;
  return nullptr;
}

bool same_rows(const std::vector<NameValue>& rows, const NameValue* builtin) {
  size_t i = 0;
  for (; builtin[i].name != nullptr; i++)
    if (i >= rows.size() || strcmp(rows[i].name, builtin[i].name) != 0 ||
        rows[i].value != builtin[i].value)
      return false;
  // With two built-in rows i stops at 2 and rows must hold 3. A document table with further rows
  // is larger and so is not taken for the built-in one.
  return i + 1 == rows.size();  // rows ends with its terminator
}

// One byte is kept for the terminator, hence >= in the length test. An embedded NUL is refused
// because C string functions would see a shortened name. On failure the target is unchanged.
bool copy_name(char (&to)[PPM_MAX_NAME_LEN], const std::string& from) {
  if (from.size() >= PPM_MAX_NAME_LEN || from.find('\0') != std::string::npos) return false;
  memset(to, 0, sizeof to);
  memcpy(to, from.data(), from.size());
  return true;
}

// Dynamic alternatives are compared by content, since load puts them in storage of its own and
// their address differs from the built-in one. Only type and format count there, the two fields
// load fills in. Other info is compared through the pointer.
bool same_param(const ParamInfo& a, const ParamInfo& b) {
  if (strcmp(a.name, b.name) != 0 || a.type != b.type || a.fmt != b.fmt || a.ninfo != b.ninfo)
    return false;
  if (a.type == PTYPE_DYNAMIC) {
    if (!a.info.dyn || !b.info.dyn) return a.info.dyn == b.info.dyn;
    for (uint32_t i = 0; i < a.ninfo; i++)
      if (a.info.dyn[i].type != b.info.dyn[i].type || a.info.dyn[i].fmt != b.info.dyn[i].fmt)
        return false;
    return true;
  }
  return a.info.none == b.info.none;  // names are aliased to the built-in tables
}

// The parameter counts are compared first, so the loop can index both rows with one bound.
bool same_event(const EventInfo& a, const EventInfo& b) {
  if (strcmp(a.name, b.name) != 0 || a.category != b.category || a.flags != b.flags ||
      a.nparams != b.nparams)
    return false;
  for (uint32_t i = 0; i < a.nparams; i++)
    if (!same_param(a.params[i], b.params[i])) return false;
  return true;
}

}  // namespace

// The object is created once and not deleted, so the reference stays usable until the process
// ends. table_ keeps its default here, unlike in load, which points it at events_.
const StoredSchema& StoredSchema::builtin() {
  static const StoredSchema* s = [] {
    auto* b = new StoredSchema();
    b->version_ = "built in";
    b->schema_ = std::to_string(PPM_SCHEMA_CURRENT_VERSION_MAJOR) + "." +
                 std::to_string(PPM_SCHEMA_CURRENT_VERSION_MINOR) + "." +
                 std::to_string(PPM_SCHEMA_CURRENT_VERSION_PATCH);
    for (const SyscallEntry& e : g_syscall_table)
      b->syscalls_.push_back({e.flags, e.enter_event, e.exit_event, e.syscall_code});
    b->same_as_builtin_ = true;
    return b;
  }();
  return *s;
}

// The constructor is private, which rules out make_unique. On failure the partly filled schema is
// freed on return.
std::unique_ptr<StoredSchema> StoredSchema::parse(std::string_view text, std::string* error) {
  std::unique_ptr<StoredSchema> s(new StoredSchema());
  if (!s->load(text, error)) return nullptr;
  return s;
}

bool StoredSchema::load(std::string_view text, std::string* error) {
  // The last argument turns exceptions off: malformed text gives a discarded value, so this call
  // can stand outside the try block.
  const json doc = json::parse(text.begin(), text.end(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) {
    *error = "the schema is not a JSON object";
    return false;
  }
  // Any field of the wrong type ends the load through a type error: one
  // catch for the whole walk instead of a check at every access.
  try {
    // Both version strings are optional and default to empty, but a value of another type still
    // throws.
    version_ = doc.value("version", "");
    schema_ = doc.value("schema_version", "");

    // Maps the document's table names to the rows used for them. If a name occurs twice, the later
    // table wins.
    std::map<std::string, const NameValue*> tables;
    for (const json& t : doc.at("name_tables")) {
      const std::string name = t.at("name").get<std::string>();
      std::vector<NameValue> rows;
      for (const json& r : t.at("rows")) {
        // The row keeps a pointer into this string. Growing a vector would move short strings,
        // whose characters live inside the object, and leave earlier rows dangling; the deque does
        // not move them.
        strings_.push_back(r.at("name").get<std::string>());
        rows.push_back({strings_.back().c_str(), r.at("value").get<uint32_t>()});
      }
      // Readers of a name table stop at a null name, so the terminator has to be added by hand.
      rows.push_back({nullptr, 0});
      const NameValue* same = builtin_names(name);
      if (same && same_rows(rows, same)) {
        tables[name] = same;
      } else {
        names_.push_back(std::move(rows));
        tables[name] = names_.back().data();
      }
    }
    // These pointers refer into doc, which outlives the walk over the events.
    std::map<std::string, const json*> dyn_tables;
    if (doc.contains("dynamic_tables"))
      for (const json& t : doc.at("dynamic_tables")) dyn_tables[t.at("name").get<std::string>()] = &t;

    const json& events = doc.at("events");
    if (!events.is_array() || events.empty() || events.size() > 65536) {
      *error = "the schema's event list is empty or longer than 65536 codes";
      return false;
    }
    // An event's position is its code; the "code" member is not read. Value initialization leaves
    // unused parameter slots zeroed.
    events_.assign(events.size(), EventInfo{});
    for (size_t code = 0; code < events.size(); code++) {
      const json& e = events[code];
      EventInfo& info = events_[code];
      const std::string name = e.at("name").get<std::string>();
      if (!copy_name(info.name, name)) {
        *error = "event " + std::to_string(code) + ": name '" + name + "' is too long";
        return false;
      }
      info.category = e.at("category").get<uint32_t>();
      info.flags = e.at("flags").get<uint32_t>();
      const json& params = e.at("params");
      // Checked before info.params is indexed, as that array has a fixed size. Three parameters
      // with an nparams of 4 are refused as well.
      if (params.size() > PPM_MAX_EVENT_PARAMS || e.at("nparams").get<uint32_t>() != params.size()) {
        *error = "event " + std::to_string(code) + " (" + name + "): " +
                 std::to_string(params.size()) + " parameters, nparams says otherwise or more than " +
                 std::to_string(PPM_MAX_EVENT_PARAMS);
        return false;
      }
      info.nparams = uint32_t(params.size());
      for (size_t i = 0; i < params.size(); i++) {
        const json& p = params[i];
        ParamInfo& pi = info.params[i];
        const std::string pname = p.at("name").get<std::string>();
        // Sets the message and returns false, so a failed check is a single return statement.
        auto bad = [&](const std::string& why) {
          *error = "event " + std::to_string(code) + " (" + name + "), parameter " +
                   std::to_string(i) + " (" + pname + "): " + why;
          return false;
        };
        if (!copy_name(pi.name, pname)) return bad("name too long");
        pi.type = p.at("type").get<uint32_t>();
        pi.fmt = p.at("format").get<uint32_t>();
        // A parameter whose info is null keeps this empty pointer and zero count.
        pi.info.none = nullptr;
        pi.ninfo = 0;
        const json& inf = p.at("info");
        if (inf.is_null()) continue;
        const std::string kind = inf.at("kind").get<std::string>();
        if (kind == "names") {
          const std::string table = inf.at("table").get<std::string>();
          // Only the document's own tables are searched; a table that exists just in this build
          // does not satisfy the reference.
          auto it = tables.find(table);
          if (it == tables.end()) return bad("name table '" + table + "' is not in the schema");
          pi.info.names = it->second;
        } else if (kind == "dirfd") {
          pi.info.dirfd_index = inf.at("index").get<uint32_t>();
        } else if (kind == "dynamic") {
          const json* entries = &inf.at("entries");
          // Inline entries take precedence. The shared table is consulted only when the inline
          // list is empty and names one.
          if (entries->empty() && inf.contains("table") && inf.at("table").is_string()) {
            auto it = dyn_tables.find(inf.at("table").get<std::string>());
            if (it != dyn_tables.end()) entries = &it->second->at("entries");
          }
          // ninfo is 8 bits wide: 256 alternatives would wrap to 0.
          if (entries->empty() || entries->size() > 255) return bad("dynamic parameter without alternatives");
          std::vector<ParamInfo> alts(entries->size(), ParamInfo{});
          for (size_t k = 0; k < entries->size(); k++) {
            alts[k].type = (*entries)[k].at("type").get<uint32_t>();
            alts[k].fmt = (*entries)[k].at("format").get<uint32_t>();
            alts[k].info.none = nullptr;
          }
          // data() is taken after the move into the deque, where the buffer then stays.
          dyn_.push_back(std::move(alts));
          pi.info.dyn = dyn_.back().data();
          pi.ninfo = uint8_t(dyn_.back().size());
        } else {
          return bad("unknown info kind '" + kind + "'");
        }
      }
    }

    // Optional section. Rows are appended in document order, and that position serves as the
    // native number.
    if (doc.contains("syscalls"))
      for (const json& c : doc.at("syscalls"))
        syscalls_.push_back({c.at("flags").get<uint32_t>(), c.at("enter_event").get<uint32_t>(),
                             c.at("exit_event").get<uint32_t>(), c.at("syscall_code").get<uint32_t>()});
  } catch (const json::exception& e) {
    *error = std::string("the schema does not have the expected shape: ") + e.what();
    return false;
  }

  table_.events = events_.data();
  table_.count = uint32_t(events_.size());
  // The sizes must agree before rows are compared, which keeps c within both arrays. A schema with
  // one extra event is therefore different even if the shared rows match.
  same_as_builtin_ = events_.size() == PPM_EVENT_MAX;
  for (uint32_t c = 0; same_as_builtin_ && c < PPM_EVENT_MAX; c++)
    same_as_builtin_ = same_event(events_[c], g_event_info[c]);
  return true;
}

}  // namespace quorl
