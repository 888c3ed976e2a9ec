// An event schema read back from its JSON document (schema_json.h writes
// it, docs/schema.md describes it), turned into the tables the decoder runs
// on. A capture file carries the schema of the build that wrote it, so a
// reader built from other tables still decodes the records as their writer
// meant them.
//
// The tables have the built-in layout (EventInfo, ParamInfo, NameValue) and
// own their names. A name table whose rows are exactly those of the
// built-in table of the same name is the built-in table itself: the
// formatter knows the multi-bit fields of a few built-in tables (the access
// mode of file_flags, ...), and a table that differs from this build's has
// its bits named one by one.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "decoder.h"

namespace quorl {

class StoredSchema {
 public:
  // Null with *error set when the document is not a schema this reader can
  // use (not JSON, fields missing or of the wrong type, a name longer than
  // the table layout holds, a reference to a table that is not there).
  static std::unique_ptr<StoredSchema> parse(std::string_view json, std::string* error);
  // The built-in tables, as a schema.
  static const StoredSchema& builtin();

  const EventTable& table() const { return table_; }
  const std::string& version() const { return version_; }         // "10.1.0+driver"
  const std::string& schema_version() const { return schema_; }  // "4.5.0"

  // The system-call routing table, indexed by native number.
  struct Syscall {
    uint32_t flags = 0;  // UF_* bits
    uint32_t enter_event = 0;
    uint32_t exit_event = 0;
    uint32_t syscall_code = 0;
  };
  const std::vector<Syscall>& syscalls() const { return syscalls_; }

  // Whether every event row decodes as the built-in table's does.
  bool same_as_builtin() const { return same_as_builtin_; }

 private:
  StoredSchema() = default;
  bool load(std::string_view json, std::string* error);

  EventTable table_;
  std::vector<EventInfo> events_;
  std::deque<std::vector<NameValue>> names_;
  std::deque<std::vector<ParamInfo>> dyn_;
  std::deque<std::string> strings_;  // the names that name tables point to
  std::vector<Syscall> syscalls_;
  std::string version_;
  std::string schema_;
  bool same_as_builtin_ = false;
};

}  // namespace quorl
