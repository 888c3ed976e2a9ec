// Writes the schema document from the module's own tables, so it always
// describes the tables that were built in.
//
// Filler routines are named through their filler id (one id per routine);
// a row whose filler pointer is null is reported with a null filler.
#include "schema_json.h"

#include <cstdint>
#include <cstdio>
#include <utility>

#include "tables/event_table.h"
#include "tables/name_tables.h"
#include "tables/syscall_table.h"
#include "type_names.h"

namespace {

// Both version macros must expand to string literals, unlike the three schema version numbers,
// which are integers joined with %d in quorl_schema_json.
constexpr const char* kVersion = PPM_DRIVER_VERSION;
constexpr const char* kApiVersion = PPM_API_VERSION_STRING;

// The id is stored beside the name because the ids have gaps: 5 is followed by 7, so a position in
// the list would not give the id.
struct IdName {
  uint32_t id;
  const char* name;
};

// clang-format off
// Filler id -> routine, one id per routine.
constexpr IdName kFillerNames[] = {
    {0, "f_sys_autofill"},
    {1, "f_sys_generic"},
    {2, "f_sys_empty"},
    {3, "f_sys_getcwd_x"},
    {4, "f_sys_getdents_x"},
    {5, "f_sys_getdents64_x"},
    {7, "f_sys_single_x"},
    {8, "f_sys_fstat_x"},
    {9, "f_sys_open_e"},
    {10, "f_sys_open_x"},
    {11, "f_sys_read_x"},
    {12, "f_sys_write_x"},
    {13, "f_proc_startupdate"},
    {16, "f_sys_socketpair_x"},
    {17, "f_sys_setsockopt_x"},
    {18, "f_sys_getsockopt_x"},
    {19, "f_sys_connect_x"},
    {20, "f_sys_accept4_x"},
    {21, "f_sys_accept_x"},
    {22, "f_sys_send_x"},
    {23, "f_sys_sendto_x"},
    {24, "f_sys_sendmsg_x"},
    {26, "f_sys_sendmmsg_x"},
    {28, "f_sys_recv_x"},
    {29, "f_sys_recvfrom_x"},
    {30, "f_sys_recvmsg_x"},
    {32, "f_sys_recvmmsg_x"},
    {34, "f_sys_shutdown_x"},
    {35, "f_sys_creat_e"},
    {36, "f_sys_creat_x"},
    {37, "f_sys_pipe_x"},
    {38, "f_sys_eventfd_x"},
    {39, "f_sys_futex_x"},
    {40, "f_sys_lseek_x"},
    {42, "f_sys_socket_bind_x"},
    {43, "f_sys_poll_x"},
    {44, "f_sys_writev_x"},
    {45, "f_sys_readv_x"},
    {46, "f_sys_preadv_x"},
    {48, "f_sys_pwritev_x"},
    {49, "f_sys_nanosleep_x"},
    {50, "f_sys_getrlimit_x"},
    {51, "f_sys_setrlimit_x"},
    {52, "f_sys_prlimit_x"},
    {53, "f_sched_switch_e"},
    {54, "f_sched_drop"},
    {55, "f_sys_fcntl_x"},
    {56, "f_sys_ptrace_x"},
    {57, "f_sys_mmap_x"},
    {58, "f_sys_mmap2_x"},
    {59, "f_sys_brk_x"},
    {60, "f_sys_munmap_x"},
    {61, "f_sys_renameat_x"},
    {62, "f_sys_renameat2_x"},
    {63, "f_sys_symlinkat_x"},
    {64, "f_sys_procexit_e"},
    {65, "f_sys_sendfile_x"},
    {66, "f_sys_quotactl_x"},
    {67, "f_sys_getresuid_and_gid_x"},
    {68, "f_sys_signaldeliver_e"},
    {70, "f_sys_setns_x"},
    {71, "f_sys_unshare_x"},
    {72, "f_sys_flock_x"},
    {73, "f_cpu_hotplug_e"},
    {74, "f_sys_semop_x"},
    {75, "f_sys_semget_x"},
    {76, "f_sys_semctl_x"},
    {77, "f_sys_ppoll_x"},
    {78, "f_sys_mount_x"},
    {79, "f_sys_access_x"},
    {80, "f_sys_socket_x"},
    {81, "f_sys_bpf_x"},
    {82, "f_sys_seccomp_x"},
    {83, "f_sys_unlinkat_x"},
    {84, "f_sys_fchmodat_x"},
    {85, "f_sys_chmod_x"},
    {86, "f_sys_fchmod_x"},
    {87, "f_sys_chown_x"},
    {88, "f_sys_lchown_x"},
    {89, "f_sys_fchown_x"},
    {90, "f_sys_fchownat_x"},
    {91, "f_sys_mkdirat_x"},
    {92, "f_sys_openat_e"},
    {93, "f_sys_openat_x"},
    {94, "f_sys_openat2_e"},
    {95, "f_sys_openat2_x"},
    {96, "f_sys_linkat_x"},
    {97, "f_sys_mprotect_x"},
    {100, "f_sys_copy_file_range_x"},
    {101, "f_sys_connect_e"},
    {102, "f_sys_open_by_handle_at_x"},
    {104, "f_sys_io_uring_setup_x"},
    {105, "f_sys_io_uring_enter_x"},
    {106, "f_sys_io_uring_register_x"},
    {107, "f_sys_mlock_x"},
    {108, "f_sys_munlock_x"},
    {109, "f_sys_mlockall_x"},
    {110, "f_sys_munlockall_x"},
    {111, "f_sys_capset_x"},
    {112, "f_sys_dup2_x"},
    {113, "f_sys_dup3_x"},
    {114, "f_sys_dup_x"},
    {123, "f_sys_mlock2_x"},
    {124, "f_sys_fsconfig_x"},
    {125, "f_sys_epoll_create_x"},
    {126, "f_sys_epoll_create1_x"},
    {127, "f_sys_epoll_wait_x"},
    {128, "f_sys_close_x"},
    {129, "f_sys_fchdir_x"},
    {130, "f_sys_ioctl_x"},
    {131, "f_sys_mkdir_x"},
    {132, "f_sys_setgid_x"},
    {133, "f_sys_setpgid_x"},
    {134, "f_sys_setresgid_x"},
    {135, "f_sys_listen_x"},
    {136, "f_sys_signalfd_x"},
    {137, "f_sys_splice_x"},
    {138, "f_sys_umount_x"},
    {139, "f_sys_umount2_x"},
    {140, "f_sys_pipe2_x"},
    {141, "f_sys_timerfd_create_x"},
    {142, "f_sys_inotify_init_x"},
    {143, "f_sys_inotify_init1_x"},
    {144, "f_sys_eventfd2_x"},
    {145, "f_sys_signalfd4_x"},
    {146, "f_sys_kill_x"},
    {147, "f_sys_tkill_x"},
    {148, "f_sys_tgkill_x"},
    {149, "f_sys_prctl_x"},
    {150, "f_sys_memfd_create_x"},
    {151, "f_sys_pidfd_getfd_x"},
    {152, "f_sys_pidfd_open_x"},
    {153, "f_sys_init_module_x"},
    {154, "f_sys_finit_module_x"},
    {155, "f_sys_mknod_x"},
    {156, "f_sys_mknodat_x"},
    {157, "f_sys_newfstatat_x"},
    {158, "f_sys_process_vm_readv_x"},
    {159, "f_sys_process_vm_writev_x"},
    {160, "f_sys_delete_module_x"},
    {161, "f_sys_close_range_x"},
    {162, "f_sys_pread64_x"},
    {163, "f_sys_pwrite64_x"},
    {164, "f_sys_setuid_x"},
    {165, "f_sys_setresuid_x"},
    {166, "f_sys_keyctl_x"},
};
// clang-format on

struct NameTableRef {
  const char* name;
  const NameValue* rows;
};

// The macro turns each table's identifier into its reported name, so renaming an array changes the
// document. The pointer kept beside it is what name_table_name compares.
constexpr NameTableRef kNameTables[] = {
#define X(table, rows) {#table, table},
    QUORL_NAME_TABLES(X)
#undef X
};

// Carries its own count, because the loops over a dynamic table have no end marker to look for,
// unlike the name tables.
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

// Scans in order and returns the first match. An id that is not listed, such as 6, gives nullptr,
// which Writer::str turns into a JSON null.
template <size_t N>
const char* lookup(const IdName (&names)[N], uint32_t id) {
  for (const IdName& n : names) {
    if (n.id == id) return n.name;
  }
  return nullptr;
}

// Compares addresses, not contents: a parameter must point at the very array listed in
// kNameTables, and a copy with equal rows would be reported with a null table name.
const char* name_table_name(const NameValue* rows) {
  for (const NameTableRef& t : kNameTables) {
    if (t.rows == rows) return t.name;
  }
  return nullptr;
}

// Also matches by address. The result points into the constant kDynTables, so callers may keep it
// and need not free it.
const DynTableRef* dyn_table(const ParamInfo* entries) {
  for (const DynTableRef& t : kDynTables) {
    if (t.entries == entries) return &t;
  }
  return nullptr;
}

// Appends JSON text to one string and returns itself from each step so that calls chain. It does
// not track nesting: callers write brackets and the commas between array elements themselves, and
// a missed one gives invalid JSON.
class Writer {
 public:
  std::string& out() { return s_; }

  // Appends without quoting or escaping, so the text must be non-null and already valid JSON at
  // that point.
  Writer& raw(const char* text) {
    s_ += text;
    return *this;
  }

  Writer& str(const char* text) {
    // A null pointer becomes the bare word null, which a reader can tell apart from an empty
    // string, written as two quotes. The lookups above rely on this to report a missing name.
    if (text == nullptr) return raw("null");
    s_ += '"';
    for (const char* p = text; *p != 0; ++p) {
      // Without the unsigned conversion, bytes from 0x80 up would be negative where char is
      // signed, pass the test below 0x20 and be escaped wrongly.
      const unsigned char c = static_cast<unsigned char>(*p);
      if (c == '"' || c == '\\') {
        s_ += '\\';
        s_ += static_cast<char>(c);
      } else if (c < 0x20) {
        char buf[8];
        snprintf(buf, sizeof buf, "\\u%04x", c);
        s_ += buf;
      } else {
        // Bytes from 0x80 up pass through unchanged, so non-ASCII names must already be UTF-8 for
        // the output to be valid JSON.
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
    // The comma belongs to the key that follows, not to the value before, so nothing has to be
    // removed at the end of an object.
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
  // Starts with a comma, so the caller must already have written a member into the open object,
  // such as index or name.
  w.key("type").num(type).key("type_name").str(quorl::param_type_name(type));
  w.key("format").num(fmt).key("format_name").str(quorl::print_format_name(fmt));
}

// Writes exactly one JSON value on every path, since write_event has already put down the info
// key. The type selects which member of p.info is read, so the two special types are tested before
// the pointer check, which ignores the type.
void write_info(Writer& w, const ParamInfo& p) {
  if (p.type == PTYPE_DIRFD_PATH) {
    w.raw("{").key("kind", true).str("dirfd").key("index").num(int64_t(p.info.dirfd_index)).raw("}");
    return;
  }
  if (p.type == PTYPE_DYNAMIC) {
    // When the table is not listed, t is null: the table name is written as null and the entries
    // array stays empty, while ninfo is still reported.
    const DynTableRef* t = dyn_table(p.info.dyn);
    w.raw("{").key("kind", true).str("dynamic").key("table").str(t ? t->name : nullptr);
    w.key("ninfo").num(p.ninfo).key("entries").raw("[");
    // Bounded by both the parameter's own count and the table's length: with ninfo 5 and a table
    // of 3, three entries are written and ninfo still says 5.
    for (uint32_t i = 0; t != nullptr && i < p.ninfo && i < t->count; ++i) {
      w.raw(i ? ",{" : "{").key("index", true).num(i);
      write_type_and_format(w, p.info.dyn[i].type, p.info.dyn[i].fmt);
      w.raw("}");
    }
    w.raw("]}");
    return;
  }
  // A non-null pointer that matches no listed table still yields an object, with a null table
  // name. A null pointer falls through to a bare null instead.
  if (p.info.none != nullptr) {
    w.raw("{").key("kind", true).str("names").key("table").str(name_table_name(p.info.names));
    w.raw("}");
    return;
  }
  w.raw("null");
}

#ifndef QUORL_POSIX_ONLY
// Continues the event object opened by write_event, so it begins with a comma and leaves the
// closing brace to its caller.
void write_filler(Writer& w, uint32_t code) {
  const FillerEntry& f = g_ppm_events[code];
  // The pointer is tested first because 0 is a real id: a row of zeros would otherwise be reported
  // as f_sys_autofill. The numeric filler_id is written either way.
  w.key("filler").str(f.filler ? lookup(kFillerNames, f.filler_id) : nullptr);
  w.key("filler_id").num(f.filler_id).key("autofill_kind").num(f.autofill_kind);
  w.key("autofill_args").raw("[");
  // The second bound keeps the index below PPM_MAX_AUTOFILL_ARGS even if the row claims more
  // arguments.
  for (uint32_t i = 0; i < f.n_autofill_args && i < PPM_MAX_AUTOFILL_ARGS; ++i) {
    const AutofillArg a = f.autofill_args[i];
    w.raw(i ? ",{" : "{").key("source", true).num(a.id).key("default").num(a.default_val);
    w.raw("}");
  }
  w.raw("]");
}
#endif

void write_event(Writer& w, uint32_t code) {
  const EventInfo& e = g_event_info[code];
  w.raw("{").key("code", true).num(code).key("name").str(e.name);
  // Direction comes from the parity of the code: 6 is an enter event and 7 an exit event. Event
  // codes must keep this pairing.
  w.key("direction").str(code % 2 ? "exit" : "enter");
  // nparams is written as stored, while the loop below also stops at PPM_MAX_EVENT_PARAMS, so the
  // two could differ for an oversized count.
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
  // The capture-only command is built without the module's filler table:
  // its schema (the one in the capture files it writes) describes the
  // records alone.
#ifndef QUORL_POSIX_ONLY
  write_filler(w, code);
#endif
  w.raw("}");
}

}  // namespace

std::string quorl_schema_json() {
  Writer w;
  char schema[32];
  snprintf(schema, sizeof schema, "%d.%d.%d", PPM_SCHEMA_CURRENT_VERSION_MAJOR,
           PPM_SCHEMA_CURRENT_VERSION_MINOR, PPM_SCHEMA_CURRENT_VERSION_PATCH);
  w.raw("{\n").key("version", true).str(kVersion).raw("\n");
  w.key("api_version").str(kApiVersion).raw("\n");
  w.key("schema_version").str(schema).raw("\n");

  w.key("events").raw("[\n");
  // Codes are written in order without skipping, so an element's position in the array equals its
  // code.
  for (uint32_t c = 0; c < PPM_EVENT_MAX; ++c) {
    if (c) w.raw(",\n");
    write_event(w, c);
  }
  w.raw("\n]\n");

  w.key("name_tables").raw("[\n");
  bool first_table = true;
  for (const NameTableRef& t : kNameTables) {
    w.raw(first_table ? "{" : ",\n{").key("name", true).str(t.name).key("rows").raw("[");
    first_table = false;
    // Ends at the row whose name is null, so every name table needs such a row; without it the
    // loop would run past the array.
    for (const NameValue* r = t.rows; r->name != nullptr; ++r) {
      w.raw(r == t.rows ? "{" : ",{").key("name", true).str(r->name).key("value").num(r->value);
      w.raw("}");
    }
    w.raw("]}");
  }
  w.raw("\n]\n");

  w.key("dynamic_tables").raw("[\n");
  // Must be set again for this section, otherwise its array would open with a comma and the
  // document would not parse.
  first_table = true;
  for (const DynTableRef& t : kDynTables) {
    w.raw(first_table ? "{" : ",\n{").key("name", true).str(t.name).key("entries").raw("[");
    first_table = false;
    // Writes the whole table, whereas write_info stops at the parameter's ninfo.
    for (uint32_t i = 0; i < t.count; ++i) {
      w.raw(i ? ",{" : "{").key("index", true).num(i);
      write_type_and_format(w, t.entries[i].type, t.entries[i].fmt);
      w.raw("}");
    }
    w.raw("]}");
  }
  w.raw("\n]\n");

  w.key("syscalls").raw("[\n");
  // The table index is the system call number, so every slot is written, whatever it holds.
  for (uint32_t n = 0; n < SYSCALL_TABLE_SIZE; ++n) {
    const SyscallEntry& s = g_syscall_table[n];
    w.raw(n ? ",\n{" : "{").key("nr", true).num(n).key("flags").num(s.flags);
    w.key("enter_event").num(s.enter_event).key("exit_event").num(s.exit_event);
    w.key("syscall_code").num(s.syscall_code).raw("}");
  }
  w.raw("\n]\n}\n");
  // out() returns a reference, so without the move the whole document would be copied. The writer
  // is not used afterwards.
  return std::move(w.out());
}
