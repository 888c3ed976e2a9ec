// Record decoder: one record's bytes -> a typed event, and that event as a
// text line or a JSON Lines object.
//
// Decoding is driven by the event table alone: the record's event code picks
// its EventInfo, and each parameter's declared type (or, for a dynamic
// parameter, the type its index byte selects) says how its bytes read. There
// is no per-event code.
//
// Whatever the bytes, the decoder reads nothing outside the span it is given
// and nothing outside the record's own length. A record that disagrees with
// the table (unknown code, parameter count, lengths past the end, a fixed
// type of the wrong width, an encoding that does not parse) gives a
// DecodeError with a message and the byte offset where it went wrong; when
// its length field was usable, the error also says how far to skip so that a
// stream can go on with the next record.
//
// Decoded values point into the record's bytes: the bytes must outlive the
// Event. docs/decoding.md describes the two output formats.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tables/event_table.h"

namespace quorl {

// Where a record came from, shown with it: its CPU and its byte position in
// that CPU's stream. Unknown by default.
struct Origin {
  int32_t cpu = -1;
  int64_t pos = -1;
};

enum class ValueKind : uint8_t {
  Empty,     // the parameter has length 0
  Signed,    // s64: S8..S64, RESULT, FD, PID (sign-extended)
  Unsigned,  // u64: the other fixed-width types, flags and enumerations
  String,    // str: STRING, PATH, DIRFD_PATH, without the terminator
  Bytes,     // str: BYTES, and the raw bytes of types no record encodes
  SockAddr,  // sockaddr
  Tuple,     // tuple
  PollList,  // poll
};

enum : uint8_t { kFamilyUnix = 1, kFamilyInet = 2, kFamilyInet6 = 10 };

struct SockAddr {
  uint8_t family;         // kFamilyInet, kFamilyInet6 or kFamilyUnix
  uint8_t addr[16];       // IPv4 in the first 4 bytes; network order
  uint16_t port;          // host order
  std::string_view path;  // Unix only
};

struct ConnTuple {
  uint8_t family;
  uint8_t saddr[16];
  uint8_t daddr[16];
  uint16_t sport;
  uint16_t dport;
  uint64_t src_id;  // Unix: the two socket identities, 0 for no peer
  uint64_t dst_id;
  std::string_view path;  // Unix only
};

struct PollEntry {
  int64_t fd;
  uint16_t events;  // poll_flags values
};

// A descriptor list, read in place.
struct PollList {
  uint16_t count;
  const uint8_t* entries;  // count entries of 10 bytes
  PollEntry at(uint16_t i) const;
};

struct Value {
  ValueKind kind = ValueKind::Empty;
  // The type and format the bytes were read as: for a dynamic parameter, the
  // entry its index selected.
  uint32_t type = PTYPE_NONE;
  uint32_t fmt = FMT_NONE;
  const NameValue* names = nullptr;  // flag and enumeration types
  int32_t dyn_index = -1;            // dynamic parameters: the index byte
  int64_t s64 = 0;
  uint64_t u64 = 0;
  std::string_view str;
  SockAddr sockaddr;
  ConnTuple tuple;
  PollList poll;
};

// What a few parameters mean beyond their type, which the event says and
// the display follows. decode_record sets it.
enum class ValueRole : uint8_t {
  Plain,
  Return,       // a system call's return value (its exit's first parameter, signed): a
                // negative one is an error number, fd=-2(ENOENT)
  SocketType,   // socket and socketpair type: SOCK_STREAM|SOCK_CLOEXEC
  SocketFlags,  // accept4 flags, in the module's encoding: SOCK_NONBLOCK|SOCK_CLOEXEC
  WaitStatus,   // procexit status, as wait(2) reports it: 1792(exit 7)
};

struct Param {
  const ParamInfo* info;          // the declared parameter
  std::span<const uint8_t> raw;   // its bytes in the record
  Value value;
  int32_t dirfd_param;  // DIRFD_PATH: index of its directory-descriptor parameter, or -1
  bool is_dirfd;        // some DIRFD_PATH parameter of this event refers to this one
  ValueRole role;
};

struct Event {
  uint64_t ts;
  int64_t tid;
  uint32_t len;
  uint16_t type;
  uint32_t nparams;
  const EventInfo* info;
  Origin origin;
  Param params[PPM_MAX_EVENT_PARAMS];

  bool is_exit() const { return (type & 1) != 0; }
};

// The event table records are read with: the one built in, or one made
// from a schema document (stored_schema.h), for records of another build.
struct EventTable {
  const EventInfo* events = g_event_info;
  uint32_t count = PPM_EVENT_MAX;
};

struct DecodeError {
  Origin origin;
  bool have_header = false;  // ts, tid, type and len below were read
  uint64_t ts = 0;
  int64_t tid = 0;
  uint16_t type = 0;
  uint32_t len = 0;
  uint32_t offset = 0;      // byte offset in the record where decoding failed
  uint32_t record_len = 0;  // bytes to skip to the next record; 0 when unknown
  std::string message;
};

// Decodes the record at the start of bytes (which may run on past it). True
// and *ev filled, or false and *err filled (*ev then holds nothing usable).
// Never reads outside bytes. table: the built-in event table when null.
[[nodiscard]] bool decode_record(std::span<const uint8_t> bytes, Event* ev, DecodeError* err,
                                 Origin origin = {}, const EventTable* table = nullptr);

// A growing byte buffer that lines are formatted into. Room is asked for
// ahead (reserve) and written through a plain pointer, so that a line costs
// one capacity check per piece rather than per byte, and growing never
// fills bytes that are about to be overwritten. Short lines stay in the
// buffer's own storage.
class OutBuf {
 public:
  OutBuf() = default;
  ~OutBuf() {
    if (begin_ != inline_) std::free(begin_);
  }
  OutBuf(const OutBuf&) = delete;
  OutBuf& operator=(const OutBuf&) = delete;

  const char* data() const { return begin_; }
  size_t size() const { return size_t(end_ - begin_); }
  bool empty() const { return end_ == begin_; }
  std::string_view view() const { return {begin_, size()}; }
  void clear() { end_ = begin_; }
  // Drops what follows the first n bytes (n <= size()).
  void truncate(size_t n) { end_ = begin_ + n; }
  // At least n bytes may be written at the returned pointer; commit() then
  // says where the writing ended.
  char* reserve(size_t n) {
    if (size_t(cap_ - end_) < n) grow(n);
    return end_;
  }
  void commit(char* end) { end_ = end; }
  void append(const char* s, size_t n) {
    char* p = reserve(n);
    if (n != 0) std::memcpy(p, s, n);
    end_ = p + n;
  }
  OutBuf& operator+=(std::string_view s) {
    append(s.data(), s.size());
    return *this;
  }
  OutBuf& operator+=(char c) {
    *reserve(1) = c;
    ++end_;
    return *this;
  }

 private:
  void grow(size_t n);

  char* begin_ = inline_;
  char* end_ = inline_;
  char* cap_ = inline_ + sizeof inline_;
  char inline_[1024];
};

// One line without the trailing newline.
void append_text(OutBuf& out, const Event& ev);
void append_json(OutBuf& out, const Event& ev);
void append_error_text(OutBuf& out, const DecodeError& err);
void append_error_json(OutBuf& out, const DecodeError& err);
void append_value_text(OutBuf& out, const Param& p);
void append_value_json(OutBuf& out, const Param& p);
// The same, appended to a string.
void append_text(std::string& out, const Event& ev);
void append_json(std::string& out, const Event& ev);
void append_error_text(std::string& out, const DecodeError& err);
void append_error_json(std::string& out, const DecodeError& err);
// One parameter's value as its line shows it.
void append_value_text(std::string& out, const Param& p);
void append_value_json(std::string& out, const Param& p);

enum class OutputFormat : uint8_t { Text, Json };

// How a parameter type's bytes read: its width when fixed (0 for the
// others), the kind of its values, whether it takes a name table.
struct TypeShape {
  uint8_t width;
  ValueKind kind;
  bool names;
};
TypeShape type_shape(uint32_t type);
// One value read as decode_record reads it (no roles, no links); false when
// its bytes do not parse.
[[nodiscard]] bool decode_value(const ParamInfo& decl, std::span<const uint8_t> raw, Value* v);
// What decode_record works out from the table once every parameter's info
// is set (their links and roles cleared): descriptor links and roles.
void link_params(const EventInfo& info, uint16_t code, Param* params, uint32_t nparams,
                 bool any_dirfd_path);

// Lines written straight from a record's bytes, by a plan made once per
// event code the first time the code is seen: each parameter's label
// ready to copy, how its bytes read and show, its flag names by bit. The
// line is byte for byte the one decode_record and append_text or
// append_json give; a record its plan cannot write (an error, an event
// shown another way) is left to them. The plans belong to the one event
// table they were made from.
class LinePlanner {
 public:
  // table: as for decode_record; it must outlive the planner.
  LinePlanner(OutputFormat format, const EventTable* table);
  ~LinePlanner();
  // A copy plans for the same format and table, starting with no plans.
  LinePlanner(const LinePlanner& other);
  LinePlanner& operator=(const LinePlanner& other);
  // The process beside the thread, as a view with a thread table shows it:
  // pid -1 and comm "" when not known.
  struct Process {
    int64_t pid = -1;
    std::string_view comm;
  };
  // The record's line and its newline: true, and *len the record's length.
  // False: nothing written. With process set, its columns follow the tid.
  bool append(std::span<const uint8_t> bytes, OutBuf& out, Origin origin, uint32_t* len,
              const Process* process = nullptr);

  struct Plan;
  struct Flags;

 private:
  const Plan* plan(uint16_t code);
  const Flags* flags_for(const NameValue* table);
  char* w_time(char* p, uint64_t ns);
  char* w_ts(char* p, uint64_t ns);

  OutputFormat format_;
  const EventInfo* events_;
  uint32_t count_;
  std::vector<std::unique_ptr<Plan>> plans_;  // by code; null: not made yet
  std::vector<std::unique_ptr<Flags>> flags_;
  uint64_t sec_ = ~0ull;  // the seconds the time column last had, as text
  char sec_text_[24];
  uint8_t sec_len_ = 0;
  uint64_t hi_ = ~0ull;  // the same for JSON's nanoseconds but their last eight digits
  char hi_text_[16];
  uint8_t hi_len_ = 0;
};

// Decodes and formats records one after the other, reusing its scratch
// event. append() writes one line and its newline: the event's, or, for a
// record that does not decode, its error line.
class RecordFormatter {
 public:
  // table: as for decode_record; it must outlive the formatter.
  explicit RecordFormatter(OutputFormat format, const EventTable* table = nullptr)
      : format_(format), table_(table), planner_(format, table) {}
  // True for an event line, false for an error line; last_error() then says
  // more.
  bool append(std::span<const uint8_t> bytes, OutBuf& out, Origin origin = {});
  bool append(std::span<const uint8_t> bytes, std::string& out, Origin origin = {});
  const DecodeError& last_error() const { return err_; }
  // Bytes the last record took: its length, or after an error the length to
  // step over (0 when the stream cannot go on).
  uint32_t last_record_len() const { return last_len_; }

 private:
  OutputFormat format_;
  const EventTable* table_;
  LinePlanner planner_;
  Event ev_;
  DecodeError err_;
  uint32_t last_len_ = 0;
};

// Linux error name of a positive error number ("ENOENT" for 2), nullptr if
// the number has none.
const char* errno_name(int64_t err);
// Its description ("No such file or directory"), nullptr if none.
const char* errno_description(int64_t err);
// Linux signal name ("SIGKILL" for 9), nullptr if none.
const char* signal_name(uint64_t sig);
// Name of a native (AArch64) system-call number ("getpid" for 172), nullptr
// for a number without a call.
const char* syscall_name(uint64_t nr);
// The native number of a system call by its name; false if there is none.
[[nodiscard]] bool syscall_number(std::string_view name, uint32_t* nr);
// A generic system-call event (one without events of its own, recorded by
// its codes only): the call's name; nullptr for any other event, or a
// number without a name.
const char* generic_call_name(const Event& ev);
// The error of a system call's exit whose return value is negative: minus
// that value (INT64_MAX for INT64_MIN); 0 for any other event.
int64_t call_error(const Event& ev);

}  // namespace quorl
