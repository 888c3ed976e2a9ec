// Invariants over the whole event, filler and name tables, plus exact rows.
//
// The invariants catch most slips in hand-kept rows (a count that disagrees
// with the list, a flag parameter without its table, a stray autofill
// source); the exact rows, written out in full as one line each, catch
// the slips an invariant cannot see.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "fillers/fillers.h"
#include "tables/event_table.h"
#include "tables/name_tables.h"
#include "type_names.h"

namespace {

struct TableRef {
  const char* name;
  const NameValue* rows;
  size_t declared;  // rows without the terminator
};

constexpr TableRef kNameTables[] = {
#define X(table, rows) {#table, table, rows},
    QUORL_NAME_TABLES(X)
#undef X
};

struct DynRef {
  const char* name;
  const ParamInfo* entries;
  size_t count;
};

constexpr DynRef kDynTables[] = {
#define X(table, entries) {#table, table, entries},
    QUORL_DYNAMIC_PARAM_TABLES(X)
#undef X
};

// Unused slots other than 269, which is "NA" but keeps three parameters.
constexpr uint32_t kUnusedSlots[] = {17,  147, 153, 187, 197, 229, 233, 235, 245, 261, 271, 273,
                                     281, 287, 291, 323, 325, 355, 357, 359, 361, 403, 431, 433,
                                     435, 437, 439, 441, 443, 445, 447, 449, 450, 452};

const char* type_name(uint32_t type) { return quorl::param_type_name(type); }

const TableRef* find_table(const NameValue* rows) {
  for (const TableRef& t : kNameTables) {
    if (t.rows == rows) return &t;
  }
  return nullptr;
}

const DynRef* find_dyn(const ParamInfo* entries) {
  for (const DynRef& d : kDynTables) {
    if (d.entries == entries) return &d;
  }
  return nullptr;
}

bool takes_name_table(uint32_t type) {
  switch (type) {
    case PTYPE_FLAG_BITS8:
    case PTYPE_FLAG_BITS16:
    case PTYPE_FLAG_BITS32:
    case PTYPE_ENUM8:
    case PTYPE_ENUM16:
    case PTYPE_ENUM32:
    case PTYPE_FILE_MODE:
      return true;
    default:
      return false;
  }
}

bool all_zero(const void* p, size_t n) {
  const unsigned char* b = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; ++i) {
    if (b[i] != 0) return false;
  }
  return true;
}

bool nul_within(const char* s, size_t n) { return memchr(s, 0, n) != nullptr; }

bool is_na(uint32_t code) { return strcmp(g_event_info[code].name, "NA") == 0; }

// A row with a filler routine, wired or not yet: f_sys_autofill is id 0 and
// always has sources, every other routine has a non-zero id.
bool has_filler(uint32_t code) {
  return g_ppm_events[code].filler_id != 0 || g_ppm_events[code].n_autofill_args != 0;
}

std::string hex(uint64_t v) {
  char buf[32];
  snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
  return buf;
}

// An event row as one line of text:
// "openat X (0x202, 0x1021): fd PTYPE_FD/dec; name PTYPE_DIRFD_PATH raw 0x1; ..."
std::string format_event(uint32_t code) {
  const EventInfo& e = g_event_info[code];
  std::string s = std::string(e.name) + (code % 2 ? " X (" : " E (") + hex(e.category) + ", " +
                  hex(e.flags) + "): ";
  if (e.nparams == 0) return s + "no parameters";
  for (uint32_t i = 0; i < e.nparams; ++i) {
    const ParamInfo& p = e.params[i];
    const char* t = type_name(p.type);
    s += std::string(i ? "; " : "") + p.name + " " + (t ? t : "?");
    if (p.fmt == FMT_DEC) s += "/dec";
    if (p.fmt == FMT_HEX) s += "/hex";
    if (p.fmt == FMT_OCT) s += "/oct";
    if (p.type == PTYPE_DIRFD_PATH) {
      if (p.info.dirfd_index != 0) s += " raw " + hex(p.info.dirfd_index);
    } else if (p.type == PTYPE_DYNAMIC) {
      const DynRef* d = find_dyn(p.info.dyn);
      s += std::string(" ") + (d ? d->name : "?") + " (" + std::to_string(p.ninfo) +
           " alternatives)";
    } else if (p.info.none != nullptr) {
      const TableRef* t = find_table(p.info.names);
      s += std::string(" ") + (t ? t->name : "?");
    }
  }
  return s;
}

// The filler part: "#93", "#0 autofill -1/0 0/0".
std::string format_filler(uint32_t code) {
  const FillerEntry& f = g_ppm_events[code];
  std::string s = "#" + std::to_string(f.filler_id);
  if (f.n_autofill_args != 0) s += " autofill";
  for (uint32_t i = 0; i < f.n_autofill_args; ++i) {
    const AutofillArg a = f.autofill_args[i];
    s += " " + std::to_string(a.id) + "/" + std::to_string(static_cast<long long>(a.default_val));
  }
  return s;
}

// A name table as one line of text: "\"AF_INET\" 2; \"AF_LOCAL\" 1".
std::string format_table(const NameValue* rows) {
  std::string s;
  for (const NameValue* r = rows; r->name != nullptr; ++r) {
    s += std::string(r == rows ? "" : "; ") + "\"" + r->name + "\" " +
         (r->value < 10 ? std::to_string(r->value) : hex(r->value));
  }
  return s;
}

TEST(EventTableTest, UnusedSlotsAreEmpty) {
  std::set<uint32_t> expected(std::begin(kUnusedSlots), std::end(kUnusedSlots));
  std::set<uint32_t> seen;
  for (uint32_t c = 0; c < PPM_EVENT_MAX; ++c) {
    const EventInfo& e = g_event_info[c];
    const bool unused_flag = (e.flags & EF_UNUSED) != 0;
    EXPECT_EQ(is_na(c), unused_flag) << "code " << c;
    if (!is_na(c) || c == 269) continue;
    seen.insert(c);
    EXPECT_EQ(e.category, 0u) << "code " << c;
    EXPECT_EQ(e.flags, uint32_t{EF_UNUSED}) << "code " << c;
    EXPECT_EQ(e.nparams, 0u) << "code " << c;
    EXPECT_TRUE(all_zero(e.params, sizeof e.params)) << "code " << c;
    EXPECT_TRUE(all_zero(&g_ppm_events[c], sizeof(FillerEntry))) << "code " << c;
  }
  EXPECT_EQ(seen, expected);
}

TEST(EventTableTest, PairsShareNamesAndOneDirectionEventsSitOnTheirCode) {
  std::set<uint32_t> odd_alone;
  for (uint32_t c = 0; c < PPM_EVENT_MAX; c += 2) {
    if (is_na(c) && is_na(c + 1)) {
      ADD_FAILURE() << "pair " << c << " is empty on both sides";
    } else if (is_na(c + 1)) {
      continue;  // enter-only: scheduler, signal, metadata and snapshot events
    } else if (is_na(c)) {
      odd_alone.insert(c + 1);
    } else {
      EXPECT_STREQ(g_event_info[c].name, g_event_info[c + 1].name) << "pair " << c;
    }
  }
  // Only the exit-only system calls use the odd code of their pair.
  EXPECT_EQ(odd_alone, (std::set<uint32_t>{451, 453}));
}

TEST(EventTableTest, EveryRowIsWellFormed) {
  for (uint32_t c = 0; c < PPM_EVENT_MAX; ++c) {
    SCOPED_TRACE("code " + std::to_string(c));
    const EventInfo& e = g_event_info[c];
    ASSERT_TRUE(nul_within(e.name, PPM_MAX_NAME_LEN));
    EXPECT_NE(e.name[0], 0);
    ASSERT_LE(e.nparams, PPM_MAX_EVENT_PARAMS);
    for (uint32_t i = 0; i < PPM_MAX_EVENT_PARAMS; ++i) {
      const ParamInfo& p = e.params[i];
      if (i >= e.nparams) {
        EXPECT_TRUE(all_zero(&p, sizeof p)) << "unused param " << i;
        continue;
      }
      SCOPED_TRACE(std::string("param ") + std::to_string(i));
      ASSERT_TRUE(nul_within(p.name, PPM_MAX_NAME_LEN));
      EXPECT_NE(p.name[0], 0);
      EXPECT_NE(type_name(p.type), nullptr) << "type " << p.type;
      EXPECT_TRUE(p.fmt == FMT_NONE || p.fmt == FMT_DEC || p.fmt == FMT_HEX || p.fmt == FMT_OCT);
      if (takes_name_table(p.type)) {
        EXPECT_NE(find_table(p.info.names), nullptr);
        EXPECT_EQ(p.ninfo, 0);
      } else if (p.type == PTYPE_DYNAMIC) {
        const DynRef* d = find_dyn(p.info.dyn);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(p.ninfo, d->count);
      } else if (p.type == PTYPE_DIRFD_PATH) {
        // The directory descriptor comes earlier in the same record.
        ASSERT_LT(p.info.dirfd_index, i);
        EXPECT_EQ(e.params[p.info.dirfd_index].type, uint32_t{PTYPE_FD});
        EXPECT_EQ(p.ninfo, 0);
      } else {
        EXPECT_EQ(p.info.none, nullptr);
        EXPECT_EQ(p.ninfo, 0);
      }
    }
  }
}

TEST(EventTableTest, FillerRowsAreWellFormed) {
  std::set<uint32_t> superseded_with_filler;
  for (uint32_t c = 0; c < PPM_EVENT_MAX; ++c) {
    SCOPED_TRACE("code " + std::to_string(c));
    const FillerEntry& f = g_ppm_events[c];
    EXPECT_EQ(f.autofill_kind, 0u);
    ASSERT_LE(f.n_autofill_args, PPM_MAX_AUTOFILL_ARGS);
    for (uint32_t i = 0; i < PPM_MAX_AUTOFILL_ARGS; ++i) {
      const AutofillArg a = f.autofill_args[i];
      if (i >= f.n_autofill_args) {
        EXPECT_TRUE(all_zero(&f.autofill_args[i], sizeof a)) << "unused arg " << i;
      } else {
        EXPECT_GE(a.id, AF_ID_USEDEFAULT);
        EXPECT_LE(a.id, 5);
      }
    }
    if (f.filler == f_sys_autofill) {
      EXPECT_EQ(f.filler_id, 0u);
      EXPECT_GE(f.n_autofill_args, 1);
      // Each source fills one parameter, in order.
      EXPECT_EQ(f.n_autofill_args, g_event_info[c].nparams);
    }
    if (f.filler != nullptr) {
      EXPECT_TRUE(has_filler(c));
    }
    if (has_filler(c)) {
      EXPECT_FALSE(is_na(c));
      if (g_event_info[c].flags & EF_OLD_VERSION) superseded_with_filler.insert(c);
    }
  }
  // Superseded rows are never produced; only the old unlink pair keeps one.
  EXPECT_EQ(superseded_with_filler, (std::set<uint32_t>{109, 111}));
}

TEST(EventTableTest, NameTablesEndAtTheirStatedLength) {
  for (const TableRef& t : kNameTables) {
    SCOPED_TRACE(t.name);
    std::set<std::string> names;
    size_t n = 0;
    while (t.rows[n].name != nullptr) {
      EXPECT_NE(t.rows[n].name[0], 0);
      EXPECT_TRUE(names.insert(t.rows[n].name).second) << "duplicate " << t.rows[n].name;
      ++n;
    }
    EXPECT_EQ(n, t.declared);
    EXPECT_EQ(t.rows[n].value, 0u);
  }
  for (const DynRef& d : kDynTables) {
    for (size_t i = 0; i < d.count; ++i) {
      EXPECT_EQ(d.entries[i].name[0], 0) << d.name << " " << i;
      EXPECT_NE(type_name(d.entries[i].type), nullptr) << d.name << " " << i;
    }
  }
}

TEST(EventTableTest, BitTablesHoldSingleBits) {
  const NameValue* bit_tables[] = {file_flags, clone_flags, mount_flags,
                                   mmap_flags, prot_flags,  chmod_mode};
  for (const NameValue* rows : bit_tables) {
    for (const NameValue* r = rows; r->name != nullptr; ++r) {
      const uint32_t v = r->value;
      // file_flags keeps the access mode (1, 2, 3) in its two low bits.
      const bool access_mode = rows == file_flags && v <= 3;
      EXPECT_TRUE(access_mode || (v & (v - 1)) == 0) << r->name << " " << hex(v);
    }
  }
}

// clang-format off
struct RowCase {
  uint32_t code;
  const char* event;   // the row as format_event writes it
  const char* filler;  // "#id" and the autofill sources
};

const RowCase kRows[] = {
  {0, "syscall E (0x201, 0x1200): ID PTYPE_SYSCALL_ID/dec; nativeID PTYPE_U16/dec", "#0"},
  {1, "syscall X (0x201, 0x1000): ID PTYPE_SYSCALL_ID/dec; nativeID PTYPE_U16/dec", "#1"},
  {12, "execve E (0x206, 0x1220): no parameters", "#0"},
  {39, "getsockname X (0x203, 0x0): no parameters", "#2"},
  {45, "setsockopt X (0x203, 0x4): res PTYPE_RESULT/dec; fd PTYPE_FD/dec; level PTYPE_ENUM8/dec sockopt_levels; optname PTYPE_ENUM8/dec sockopt_options; val PTYPE_DYNAMIC/dec sockopt_dynamic_param (5 alternatives); optlen PTYPE_U32/dec", "#17"},
  {77, "fstat64 X (0x202, 0x0): res PTYPE_RESULT/dec", "#7"},
  {148, "drop E (0x1100, 0x100): ratio PTYPE_U32/dec", "#54"},
  {149, "drop X (0x1100, 0x100): ratio PTYPE_U32/dec", "#54"},
  {169, "ptrace X (0x206, 0x1000): res PTYPE_RESULT/dec; addr PTYPE_DYNAMIC/hex ptrace_dynamic_param (2 alternatives); data PTYPE_DYNAMIC/hex ptrace_dynamic_param (2 alternatives); request PTYPE_ENUM16/dec ptrace_requests; pid PTYPE_PID/dec", "#56"},
  {181, "symlinkat X (0x202, 0x4): res PTYPE_RESULT/dec; target PTYPE_STRING; linkdirfd PTYPE_FD/dec; linkpath PTYPE_DIRFD_PATH raw 0x2", "#63"},
  {257, "mount X (0x202, 0x1020): res PTYPE_RESULT/dec; dev PTYPE_STRING; dir PTYPE_PATH; type PTYPE_STRING; flags PTYPE_FLAG_BITS32/hex mount_flags", "#78 autofill -1/0 0/0 1/0 2/0"},
  {269, "NA X (0x0, 0x40): id PTYPE_S64/dec; tags PTYPE_STRING_LIST; args PTYPE_STRING_PAIRS", "#0"},
  {306, "openat E (0x202, 0x1021): dirfd PTYPE_FD/dec; name PTYPE_DIRFD_PATH; flags PTYPE_FLAG_BITS32/hex file_flags; mode PTYPE_U32/oct", "#92"},
  {307, "openat X (0x202, 0x1021): fd PTYPE_FD/dec; dirfd PTYPE_FD/dec; name PTYPE_DIRFD_PATH raw 0x1; flags PTYPE_FLAG_BITS32/hex file_flags; mode PTYPE_U32/oct; dev PTYPE_U32/hex; ino PTYPE_U64/dec", "#93"},
  {309, "link X (0x202, 0x0): res PTYPE_RESULT/dec; oldpath PTYPE_PATH; newpath PTYPE_PATH", "#0 autofill -1/0 0/0 1/0"},
  {430, "task E (0x2006, 0x20): ppid PTYPE_SNAPSHOT_PID/dec; pgid PTYPE_SNAPSHOT_PID/dec; vpgid PTYPE_SNAPSHOT_PID/dec; sid PTYPE_SNAPSHOT_PID/dec; comm PTYPE_STRING; argv PTYPE_STRING_LIST; exepath PTYPE_PATH; flags PTYPE_FLAG_BITS32/hex execve_flags; env PTYPE_STRING_LIST; cwd PTYPE_STRING; fdlimit PTYPE_U64/dec; euid PTYPE_UID/dec; egid PTYPE_GID/dec; cap_permitted PTYPE_U64/hex; cap_effective PTYPE_U64/hex; cap_inheritable PTYPE_U64/hex; exe_ino_num PTYPE_U64/dec; exe_ino_ctime PTYPE_TIMESTAMP/dec; exe_ino_mtime PTYPE_TIMESTAMP/dec; vm_size PTYPE_U32/dec; vm_rss PTYPE_U32/dec; vm_swap PTYPE_U32/dec; pgft_maj PTYPE_U64/dec; pgft_min PTYPE_U64/dec; vtgid PTYPE_SNAPSHOT_PID/dec; vpid PTYPE_SNAPSHOT_PID/dec; pidns_init_start_ts PTYPE_U64/dec; cgroups PTYPE_STRING_LIST; root PTYPE_PATH; start_time PTYPE_TIMESTAMP/dec; tty PTYPE_U32/dec; loginuid PTYPE_UID/dec", "#0"},
  {453, "keyctl X (0x201, 0x0): res PTYPE_RESULT/dec; operation PTYPE_ENUM32/dec keyctl_operations; arg2 PTYPE_DYNAMIC/dec keyctl_dynamic_param (2 alternatives); arg3 PTYPE_DYNAMIC/dec keyctl_dynamic_param (2 alternatives); arg4 PTYPE_DYNAMIC/dec keyctl_dynamic_param (2 alternatives); arg5 PTYPE_DYNAMIC/dec keyctl_dynamic_param (2 alternatives)", "#166"},
};

struct TableCase {
  const NameValue* rows;
  const char* text;
};

const TableCase kTableRows[] = {
  {file_flags, "\"O_LARGEFILE\" 0x800; \"O_DIRECTORY\" 0x400; \"O_DIRECT\" 0x200; \"O_TRUNC\" 0x100; \"O_SYNC\" 0x80; \"O_NONBLOCK\" 0x40; \"O_EXCL\" 0x20; \"O_DSYNC\" 0x10; \"O_APPEND\" 8; \"O_CREAT\" 4; \"O_RDWR\" 3; \"O_WRONLY\" 2; \"O_RDONLY\" 1; \"O_CLOEXEC\" 0x1000; \"O_NONE\" 0; \"O_TMPFILE\" 0x2000; \"O_F_CREATED\" 0x4000; \"FD_UPPER_LAYER\" 0x8000; \"FD_LOWER_LAYER\" 0x10000"},
  {socket_families, "\"AF_NFC\" 0x27; \"AF_ALG\" 0x26; \"AF_CAIF\" 0x25; \"AF_IEEE802154\" 0x24; \"AF_PHONET\" 0x23; \"AF_ISDN\" 0x22; \"AF_RXRPC\" 0x21; \"AF_IUCV\" 0x20; \"AF_BLUETOOTH\" 0x1f; \"AF_TIPC\" 0x1e; \"AF_CAN\" 0x1d; \"AF_LLC\" 0x1a; \"AF_WANPIPE\" 0x19; \"AF_PPPOX\" 0x18; \"AF_IRDA\" 0x17; \"AF_SNA\" 0x16; \"AF_RDS\" 0x15; \"AF_ATMSVC\" 0x14; \"AF_ECONET\" 0x13; \"AF_ASH\" 0x12; \"AF_PACKET\" 0x11; \"AF_ROUTE\" 0x10; \"AF_NETLINK\" 0x10; \"AF_KEY\" 0xf; \"AF_SECURITY\" 0xe; \"AF_NETBEUI\" 0xd; \"AF_DECnet\" 0xc; \"AF_ROSE\" 0xb; \"AF_INET6\" 0xa; \"AF_X25\" 9; \"AF_ATMPVC\" 8; \"AF_BRIDGE\" 7; \"AF_NETROM\" 6; \"AF_APPLETALK\" 5; \"AF_IPX\" 4; \"AF_AX25\" 3; \"AF_INET\" 2; \"AF_LOCAL\" 1; \"AF_UNIX\" 1; \"AF_UNSPEC\" 0"},
  {shutdown_how, "\"SHUT_UNKNOWN\" 0xffff; \"SHUT_RDWR\" 2; \"SHUT_WR\" 1; \"SHUT_RD\" 0"},
  {delete_module_flags, "\"O_NONBLOCK\" 2; \"O_TRUNC\" 1"},
  {fcntl_commands, "\"F_GETPIPE_SZ\" 0x1d; \"F_SETPIPE_SZ\" 0x1c; \"F_NOTIFY\" 0x1b; \"F_DUPFD_CLOEXEC\" 0x1a; \"F_CANCELLK\" 0x19; \"F_GETLEASE\" 0x18; \"F_SETLEASE\" 0x17; \"F_GETOWN_EX\" 0x16; \"F_SETOWN_EX\" 0x15; \"F_GETSIG\" 0xf; \"F_SETSIG\" 0xd; \"F_GETOWN\" 0xc; \"F_SETOWN\" 0xa; \"F_SETLKW\" 9; \"F_SETLK\" 8; \"F_GETLK\" 6; \"F_SETFL\" 5; \"F_GETFL\" 4; \"F_SETFD\" 3; \"F_GETFD\" 2; \"F_DUPFD\" 1; \"F_OFD_GETLK\" 0x1e; \"F_OFD_SETLK\" 0x1f; \"F_OFD_SETLKW\" 0x20; \"UNKNOWN\" 0"},
};
// clang-format on

TEST(EventTableTest, KnownRowsAreExact) {
  for (const RowCase& r : kRows) {
    EXPECT_EQ(format_event(r.code), r.event) << "code " << r.code;
    EXPECT_EQ(format_filler(r.code), r.filler) << "code " << r.code;
  }
  // The bpf alias shares its value and follows the older name.
  EXPECT_STREQ(bpf_commands[0xa].name, "BPF_PROG_TEST_RUN");
  EXPECT_STREQ(bpf_commands[0xb].name, "BPF_PROG_RUN");
  EXPECT_EQ(bpf_commands[0xb].value, 0xau);
  for (const TableCase& t : kTableRows) {
    const TableRef* ref = find_table(t.rows);
    ASSERT_NE(ref, nullptr);
    EXPECT_EQ(format_table(t.rows), t.text) << ref->name;
  }
}

}  // namespace
