// The event table: name, category, flags and parameter list of every event
// code, in record order.
//
// Codes pair up: an even code is an enter event, the next odd code its exit.
// One-direction events take one code of their pair and leave the other as an
// "NA" slot (no category, UNUSED, no parameters). Slot 269 is the odd one
// out: it is "NA" but repeats the three parameters of 268 "tracer". Rows for
// superseded versions stay under their old codes, so a name can appear many
// times; lookups go by code only.
//
// Each row's name is the one the boundary header's list of event codes
// (PPM_EVENTS) gives its code; a static_assert below keeps the two equal.
// The recorder reads nparams, the encoder reads each parameter's type and
// info; category and flags are carried for decoders. Rows write them with the
// short names below for the EventCategory and EventFlags values.
#include "tables/event_table.h"
#include "tables/name_tables.h"

// A parameter without info.
#define P(name, type, fmt) {name, PTYPE_##type, FMT_##fmt, {nullptr}, 0}
// A flag, enumeration or file-mode parameter and the name table of its values.
#define PN(name, type, fmt, table) {name, PTYPE_##type, FMT_##fmt, {.names = table}, 0}
// A dynamic parameter: its index byte selects an entry of the table.
#define PDYN(name, fmt, table) \
  {name, PTYPE_DYNAMIC, FMT_##fmt, {.dyn = table}, sizeof(table) / sizeof(ParamInfo)}
// A path relative to the directory descriptor at parameter index dirfd. Index 0
// stores as zero bits, the same as no info.
#define PDIR(name, dirfd) {name, PTYPE_DIRFD_PATH, FMT_NONE, {.dirfd_index = dirfd}, 0}
// One row of the table. The four leading values are positional, so their order has to follow the
// member order of EventInfo. The parameters arrive as the variadic tail and become the braced
// list: commas inside P(...) and its siblings are shielded by their parentheses, so close (5) with
// two P entries yields two elements, and a row that stops at its count, such as execve (12),
// yields an empty list. nparams is typed by hand and has to equal the number of entries, because
// readers stop at nparams and not at the end of the list.
#define EV(name, category, flags, nparams, ...) {name, category, flags, nparams, {__VA_ARGS__}}
// A slot for a code that carries no event. It still takes up one array element, which keeps the
// codes after it at their positions. NO_CATEGORY and UNUSED are declared only further down; that
// works because the names in a macro body are looked up where the macro is expanded, inside the
// table. The spelling of the name counts as well: first_row_with_unnamed_bits recognises these
// slots by the string NA and then insists on NO_CATEGORY. Slot 269 is written out with EV because
// this macro takes no parameters.
#define NA_SLOT {"NA", NO_CATEGORY, UNUSED, 0, {}}

namespace {

// clang-format off
// A category is one source ORed with one class; the "NA" slots have none.
constexpr uint32_t NO_CATEGORY = EC_UNKNOWN;
// The first of the five sources. The category check masks a row with the union of the sources and
// accepts exactly one set bit, so each source has to be a single bit that no class value uses. For
// open (3), SYS | FILE splits back into SYS under the mask and FILE outside it. The two rows of a
// system call share the category, as read (6) and read (7) do, while their flags and parameters
// may differ.
constexpr uint32_t SYS      = EC_SYSCALL;     // system call
// Events that come from a tracepoint rather than from a call's entry and return, so they have one
// direction. Their rows sit on the even code and the odd code after them is an NA slot: procexit
// at 186 with 187 empty, signaldeliver at 232 with 233 empty, page_fault at 290 with 291 empty.
// The class still varies from row to row, for instance SCHED for switch (152) and PROCESS for
// procexit.
constexpr uint32_t TRACE    = EC_TRACEPOINT;  // kernel tracepoint
// The source of a single row, pluginevent (322), which pairs it with the class OTHER. A plugin_id
// parameter alone does not imply this source: asyncevent (402) starts with one too, yet its row is
// META | OTHER. Code that wants the events of both rows therefore can't select them by this bit.
constexpr uint32_t PLUGIN   = EC_PLUGIN;
// These rows describe the capture or its surroundings rather than a call or a tracepoint, such as
// drop with its sampling ratio or cpu_hotplug with a cpu and an action. Apart from drop, which
// fills both 148 and 149, they take the even code and leave the odd one as an NA slot. INTERNAL is
// combined only with this source, but the reverse does not hold: useradded (354) is META | PROCESS
// and notification (280) is META | OTHER.
constexpr uint32_t META     = EC_METAEVENT;   // internal or metadata event
// The rows from task (430) to task_file_anon_inode (448), on even codes with an NA slot after
// each. The task row has the class PROCESS and the task_file rows have FILE, sockets included, so
// a socket of a snapshot is not found under NET. Their process and descriptor numbers use the
// parameter types SNAPSHOT_PID and SNAPSHOT_FD in place of PID and FD, which matters to code that
// switches on the type.
constexpr uint32_t SNAPSHOT = EC_SNAPSHOT;    // task-state snapshot
// The classes, the second half of a category. One added here also has to go into the classes array
// of first_row_with_unnamed_bits, or the first row that uses it fails the assertion at the end.
// Two of the names need care. SIGNAL in P("sig", SIGNAL, DEC) is pasted into PTYPE_SIGNAL and has
// nothing to do with this constant. FILE would become ambiguous with the C library's stream type
// if stdio.h were included, since both names would then be visible where the table is written.
constexpr uint32_t OTHER = EC_OTHER, FILE = EC_FILE, NET = EC_NET, IPC = EC_IPC, MEMORY = EC_MEMORY,
                   PROCESS = EC_PROCESS, SLEEP = EC_SLEEP, SYSTEM = EC_SYSTEM, SIGNAL = EC_SIGNAL,
                   USER = EC_USER, TIME = EC_TIME, IO_READ = EC_IO_READ, IO_WRITE = EC_IO_WRITE,
                   IO_OTHER = EC_IO_OTHER, WAIT = EC_WAIT, SCHED = EC_SCHEDULER,
                   INTERNAL = EC_INTERNAL;

// Written out so that a row without flags still fills its flags column, which EV takes by
// position. It stands alone and is not ORed with other flags. Among the system call rows it occurs
// on exit codes only, such as stat (67) or getuid (203), because their enter rows carry at least
// OLD. The tracepoint rows switch (152) and signaldeliver (232) use it on even codes, so it does
// not by itself mark an exit.
constexpr uint32_t NO_FLAGS    = EF_NONE;
// The call can hand out a new descriptor. Enter and exit rows both carry the flag, although only
// the exit can hold the number: open (2) has no descriptor among its parameters and open (3) has
// it first. The parameter's name and position vary, fd in open, res in dup (367), fd1 and fd2
// after res in pipe (61) and socketpair (43). STATE goes with it except on the four bpf rows 296,
// 297, 368 and 369.
constexpr uint32_t CREATES_FD  = EF_CREATES_FD;
// Set on the two close rows, 4 and 5, and nowhere else, together with USES_FD because the
// descriptor that goes away is also the input. close_range (451) carries STATE alone: its first
// and last are U32 bounds of a range, not parameters of type FD. Code that tracks closed
// descriptors through this flag therefore needs a separate case for 451.
constexpr uint32_t DESTROYS_FD = EF_DESTROYS_FD;
// The event works on a descriptor that already exists. It can stand beside CREATES_FD, as in dup
// (367), which takes oldfd and returns another descriptor. The flag is set row by row and is not
// derived from the parameter types: openat (307) has a dirfd of type FD without it, while mkdirat
// (305) has a dirfd and carries it. Look at the row's flags, not at the presence of an FD
// parameter.
constexpr uint32_t USES_FD     = EF_USES_FD;
// Data flows out of the descriptor towards the caller. Wherever a row has this flag it has USES_FD
// as well. It is independent of the class: finit_module (413) is SYS | OTHER and carries it, and
// copy_file_range (333) is SYS | FILE and carries it, while the superseded enter row of recvmmsg
// (54) is IO_READ and has only OLD. Choose between class and flag according to which of the two a
// decoder needs.
constexpr uint32_t READS       = EF_READS_FROM_FD;
// The counterpart for data going into the descriptor, again together with USES_FD. The two
// copy_file_range rows, 332 and 333, are the ones that set both directions, as one call reads one
// file and writes another. The class IO_WRITE does not imply this flag: sendfile (189) has that
// class with USES_FD and CONV alone, and splice (167) also moves data between two descriptors
// without either direction flag.
constexpr uint32_t WRITES      = EF_WRITES_TO_FD;
// Compare setuid (199), which has it, with getuid (203), which has NO_FLAGS: one changes the
// credentials and the other reports them. It also marks rows that teach a consumer something about
// a descriptor's tuple, so recvfrom (35) and recvmsg (53) carry it and read (7) does not. The
// snapshot rows all have it, and for them it is the whole flag column. A row that gains such an
// effect needs the flag even when its parameters stay the same.
constexpr uint32_t STATE       = EF_MODIFIES_STATE;     // process or descriptor state
// Stands alone in the flags of a slot, 269 included, whose three parameters do not make it an
// event. The flag test of first_row_with_unnamed_bits runs before the slot is recognised by name,
// so this value has to be part of the mask there; without it the first slot, 17, would be
// reported.
constexpr uint32_t UNUSED      = EF_UNUSED;             // an "NA" slot
// The call may block until something happens or time passes. It is set on the poll, ppoll, select
// and epoll_wait rows and on nanosleep, which has the class SLEEP, so the class WAIT is not a
// substitute. The difference runs the other way too: epoll_create (375) and epoll_create1 (377)
// are in the class WAIT but only create a descriptor and do not carry this flag.
constexpr uint32_t WAITS       = EF_WAITS;
// Found on tracepoint and META rows, never on a system call row. Versions of one event can differ
// in it: the superseded switch (146) has it and the current switch (152) does not. The same holds
// for container, where 228 has it and both 272 and 324 lack it. A new version of such an event
// therefore needs its own decision and should not copy the old row's flags unread.
constexpr uint32_t SKIP_RESET  = EF_SKIPPARSERESET;
// It marks two sorts of rows. One is an earlier layout, such as execve (283) next to the longer
// execve (293). The other is an enter row whose parameters the exit row repeats: read (6) has fd
// and size, and read (7) has res, data, fd and size. Among system call enters, open (2), connect
// (22), creat (58), openat (306) and openat2 (326) are the ones without it. Flagged rows keep
// their place, since removing one would shift every code after it.
constexpr uint32_t OLD         = EF_OLD_VERSION;        // superseded: never produced
// On three rows: pluginevent (322), container (324) and asyncevent (402). For the last two that is
// also what separates them from their neighbours in kind: container (324) has the same single json
// parameter as container (272), and the flag is part of the difference between the two versions.
// Code that handles a container event by name or by parameter list alone would not see it.
constexpr uint32_t LARGE       = EF_LARGE_PAYLOAD;
// Independent of OLD, although the two often appear together: read (6) has both, read (7) has this
// one alone, and stat (66) has OLD alone. It can't be read off the parameter count either, for
// execve (12) has no parameters and carries it while clone (14) has none and does not. A slot
// never has it. When a row is superseded or gains parameters, this flag has to be considered apart
// from OLD.
constexpr uint32_t CONV        = EF_CONVERTER_MANAGED;
// clang-format on

constexpr bool same_name(const char* a, const char* b) {
  // One test for the end of a is enough to protect both strings. If b ends first, its NUL differs
  // from the current character of a and the second condition stops the loop. Comparing open with
  // openat runs four rounds and stops at the NUL of open. Both pointers have to be non-null and
  // lead to terminated strings; in the assertions here a violation would not be a constant
  // expression and so would stop the build.
  while (*a != 0 && *a == *b) {
    // Both pointers advance by one in the same round, so they stay at equal offsets and the
    // comparison is always between characters of the same position.
    ++a;
    // This step can't pass the terminator of b: the loop body is entered only when the current
    // characters are equal and not NUL, so there is at least one more character, possibly the NUL,
    // to step to.
    ++b;
  }
  // The loop ends at the end of a or at the first difference. Equality of the two current
  // characters here therefore means that both are NUL and the strings are the same. For drop and
  // drop both are NUL, giving true; for open and openat it is NUL against the letter a, giving
  // false; two empty strings never enter the loop and compare equal.
  return *a == *b;
}

}  // namespace

// clang-format off
constexpr EventInfo g_event_info[PPM_EVENT_MAX] = {
    //   code    name                 category         flags                                        n  parameters
    /*   0 */ EV("syscall",           SYS | OTHER,     OLD | CONV,                                  2, P("ID", SYSCALL_ID, DEC), P("nativeID", U16, DEC)),
    /*   1 */ EV("syscall",           SYS | OTHER,     CONV,                                        2, P("ID", SYSCALL_ID, DEC), P("nativeID", U16, DEC)),
    /*   2 */ EV("open",              SYS | FILE,      CREATES_FD | STATE | CONV,                   3, P("name", PATH, NONE), PN("flags", FLAG_BITS32, HEX, file_flags), P("mode", U32, OCT)),
    /*   3 */ EV("open",              SYS | FILE,      CREATES_FD | STATE | CONV,                   6, P("fd", FD, DEC), P("name", PATH, NONE), PN("flags", FLAG_BITS32, HEX, file_flags), P("mode", U32, OCT), P("dev", U32, HEX), P("ino", U64, DEC)),
    /*   4 */ EV("close",             SYS | IO_OTHER,  DESTROYS_FD | USES_FD | STATE | OLD | CONV,  1, P("fd", FD, DEC)),
    /*   5 */ EV("close",             SYS | IO_OTHER,  DESTROYS_FD | USES_FD | STATE | CONV,        2, P("res", RESULT, DEC), P("fd", FD, DEC)),
    /*   6 */ EV("read",              SYS | IO_READ,   USES_FD | READS | OLD | CONV,                2, P("fd", FD, DEC), P("size", U32, DEC)),
    /*   7 */ EV("read",              SYS | IO_READ,   USES_FD | READS | CONV,                      4, P("res", RESULT, DEC), P("data", BYTES, NONE), P("fd", FD, DEC), P("size", U32, DEC)),
    /*   8 */ EV("write",             SYS | IO_WRITE,  USES_FD | WRITES | OLD | CONV,               2, P("fd", FD, DEC), P("size", U32, DEC)),
    /*   9 */ EV("write",             SYS | IO_WRITE,  USES_FD | WRITES | CONV,                     4, P("res", RESULT, DEC), P("data", BYTES, NONE), P("fd", FD, DEC), P("size", U32, DEC)),
    /*  10 */ EV("brk",               SYS | MEMORY,    OLD | CONV,                                  1, P("size", U32, DEC)),
    /*  11 */ EV("brk",               SYS | MEMORY,    OLD | CONV,                                  1, P("res", U64, HEX)),
    /*  12 */ EV("execve",            SYS | PROCESS,   STATE | OLD | CONV,                          0),
    /*  13 */ EV("execve",            SYS | PROCESS,   STATE | OLD | CONV,                          8, P("res", RESULT, DEC), P("exe", STRING, NONE), P("args", BYTES, NONE), P("tid", PID, DEC), P("pid", PID, DEC), P("ptid", PID, DEC),
                                                                                                       P("cwd", STRING, NONE), P("fdlimit", U64, DEC)),
    /*  14 */ EV("clone",             SYS | PROCESS,   STATE | OLD,                                 0),
    /*  15 */ EV("clone",             SYS | PROCESS,   STATE | OLD | CONV,                         11, P("res", PID, DEC), P("exe", STRING, NONE), P("args", BYTES, NONE), P("tid", PID, DEC), P("pid", PID, DEC), P("ptid", PID, DEC),
                                                                                                       P("cwd", STRING, NONE), P("fdlimit", S64, DEC), PN("flags", FLAG_BITS32, HEX, clone_flags), P("uid", U32, DEC), P("gid", U32, DEC)),
    /*  16 */ EV("procexit",          TRACE | PROCESS, STATE | OLD | CONV,                          0),
    /*  17 */ NA_SLOT,
    /*  18 */ EV("socket",            SYS | NET,       CREATES_FD | STATE | OLD | CONV,             3, PN("domain", ENUM32, DEC, socket_families), P("type", U32, DEC), P("proto", U32, DEC)),
    /*  19 */ EV("socket",            SYS | NET,       CREATES_FD | STATE | CONV,                   5, P("fd", FD, DEC), PN("domain", ENUM32, DEC, socket_families), P("type", U32, DEC), P("proto", U32, DEC),
                                                                                                       PN("flags", FLAG_BITS32, HEX, file_flags)),
    /*  20 */ EV("bind",              SYS | NET,       USES_FD | STATE | OLD | CONV,                1, P("fd", FD, DEC)),
    /*  21 */ EV("bind",              SYS | NET,       USES_FD | STATE | CONV,                      3, P("res", RESULT, DEC), P("addr", SOCKADDR, NONE), P("fd", FD, DEC)),
    /*  22 */ EV("connect",           SYS | NET,       USES_FD | STATE | CONV,                      2, P("fd", FD, DEC), P("addr", SOCKADDR, NONE)),
    /*  23 */ EV("connect",           SYS | NET,       USES_FD | STATE | CONV,                      4, P("res", RESULT, DEC), P("tuple", CONN_TUPLE, NONE), P("fd", FD, DEC), P("addr", SOCKADDR, NONE)),
    /*  24 */ EV("listen",            SYS | NET,       USES_FD | OLD | CONV,                        2, P("fd", FD, DEC), P("backlog", S32, DEC)),
    /*  25 */ EV("listen",            SYS | NET,       USES_FD | CONV,                              3, P("res", RESULT, DEC), P("fd", FD, DEC), P("backlog", S32, DEC)),
    /*  26 */ EV("accept",            SYS | NET,       CREATES_FD | STATE | OLD,                    0),
    /*  27 */ EV("accept",            SYS | NET,       CREATES_FD | STATE | OLD | CONV,             3, P("fd", FD, DEC), P("tuple", CONN_TUPLE, NONE), P("queuepct", U8, DEC)),
    /*  28 */ EV("send",              SYS | IO_WRITE,  USES_FD | WRITES | OLD | CONV,               2, P("fd", FD, DEC), P("size", U32, DEC)),
    /*  29 */ EV("send",              SYS | IO_WRITE,  USES_FD | WRITES | CONV,                     5, P("res", RESULT, DEC), P("data", BYTES, NONE), P("fd", FD, DEC), P("size", U32, DEC), P("tuple", CONN_TUPLE, NONE)),
    /*  30 */ EV("sendto",            SYS | IO_WRITE,  USES_FD | WRITES | STATE | OLD | CONV,       3, P("fd", FD, DEC), P("size", U32, DEC), P("tuple", CONN_TUPLE, NONE)),
    /*  31 */ EV("sendto",            SYS | IO_WRITE,  USES_FD | WRITES | STATE | CONV,             5, P("res", RESULT, DEC), P("data", BYTES, NONE), P("fd", FD, DEC), P("size", U32, DEC), P("tuple", CONN_TUPLE, NONE)),
    /*  32 */ EV("recv",              SYS | IO_READ,   USES_FD | READS | OLD | CONV,                2, P("fd", FD, DEC), P("size", U32, DEC)),
    /*  33 */ EV("recv",              SYS | IO_READ,   USES_FD | READS | CONV,                      5, P("res", RESULT, DEC), P("data", BYTES, NONE), P("fd", FD, DEC), P("size", U32, DEC), P("tuple", CONN_TUPLE, NONE)),
    /*  34 */ EV("recvfrom",          SYS | IO_READ,   USES_FD | READS | STATE | OLD | CONV,        2, P("fd", FD, DEC), P("size", U32, DEC)),
    /*  35 */ EV("recvfrom",          SYS | IO_READ,   USES_FD | READS | STATE | CONV,              5, P("res", RESULT, DEC), P("data", BYTES, NONE), P("tuple", CONN_TUPLE, NONE), P("fd", FD, DEC), P("size", U32, DEC)),
    /*  36 */ EV("shutdown",          SYS | NET,       USES_FD | STATE | OLD | CONV,                2, P("fd", FD, DEC), PN("how", ENUM8, HEX, shutdown_how)),
    /*  37 */ EV("shutdown",          SYS | NET,       USES_FD | STATE | CONV,                      3, P("res", RESULT, DEC), P("fd", FD, DEC), PN("how", ENUM8, HEX, shutdown_how)),
    /*  38 */ EV("getsockname",       SYS | NET,       OLD,                                         0),
    /*  39 */ EV("getsockname",       SYS | NET,       NO_FLAGS,                                    0),
    /*  40 */ EV("getpeername",       SYS | NET,       OLD,                                         0),
    /*  41 */ EV("getpeername",       SYS | NET,       NO_FLAGS,                                    0),
    /*  42 */ EV("socketpair",        SYS | IPC,       CREATES_FD | STATE | OLD | CONV,             3, PN("domain", ENUM32, DEC, socket_families), P("type", U32, DEC), P("proto", U32, DEC)),
    /*  43 */ EV("socketpair",        SYS | IPC,       CREATES_FD | STATE | CONV,                   8, P("res", RESULT, DEC), P("fd1", FD, DEC), P("fd2", FD, DEC), P("source", U64, HEX), P("peer", U64, HEX),
                                                                                                       PN("domain", ENUM32, DEC, socket_families), P("type", U32, DEC), P("proto", U32, DEC)),
    /*  44 */ EV("setsockopt",        SYS | NET,       OLD,                                         0),
    /*  45 */ EV("setsockopt",        SYS | NET,       USES_FD,                                     6, P("res", RESULT, DEC), P("fd", FD, DEC), PN("level", ENUM8, DEC, sockopt_levels), PN("optname", ENUM8, DEC, sockopt_options),
                                                                                                       PDYN("val", DEC, sockopt_dynamic_param), P("optlen", U32, DEC)),
    /*  46 */ EV("getsockopt",        SYS | NET,       STATE | OLD,                                 0),
    /*  47 */ EV("getsockopt",        SYS | NET,       USES_FD | STATE,                             6, P("res", RESULT, DEC), P("fd", FD, DEC), PN("level", ENUM8, DEC, sockopt_levels), PN("optname", ENUM8, DEC, sockopt_options),
                                                                                                       PDYN("val", DEC, sockopt_dynamic_param), P("optlen", U32, DEC)),
    /*  48 */ EV("sendmsg",           SYS | IO_WRITE,  USES_FD | WRITES | STATE | OLD | CONV,       3, P("fd", FD, DEC), P("size", U32, DEC), P("tuple", CONN_TUPLE, NONE)),
    /*  49 */ EV("sendmsg",           SYS | IO_WRITE,  USES_FD | WRITES | STATE | CONV,             5, P("res", RESULT, DEC), P("data", BYTES, NONE), P("fd", FD, DEC), P("size", U32, DEC), P("tuple", CONN_TUPLE, NONE)),
    /*  50 */ EV("sendmmsg",          SYS | IO_WRITE,  OLD,                                         0),
    /*  51 */ EV("sendmmsg",          SYS | IO_WRITE,  USES_FD | WRITES | STATE | CONV,             5, P("res", RESULT, DEC), P("fd", FD, DEC), P("size", U32, DEC), P("data", BYTES, NONE), P("tuple", CONN_TUPLE, NONE)),
    /*  52 */ EV("recvmsg",           SYS | IO_READ,   USES_FD | READS | STATE | OLD | CONV,        1, P("fd", FD, DEC)),
    /*  53 */ EV("recvmsg",           SYS | IO_READ,   USES_FD | READS | STATE | CONV,              6, P("res", RESULT, DEC), P("size", U32, DEC), P("data", BYTES, NONE), P("tuple", CONN_TUPLE, NONE), P("msgcontrol", BYTES, NONE), P("fd", FD, DEC)),
    /*  54 */ EV("recvmmsg",          SYS | IO_READ,   OLD,                                         0),
    /*  55 */ EV("recvmmsg",          SYS | IO_READ,   USES_FD | READS | STATE | CONV,              6, P("res", RESULT, DEC), P("fd", FD, DEC), P("size", U32, DEC), P("data", BYTES, NONE), P("tuple", CONN_TUPLE, NONE), P("msgcontrol", BYTES, NONE)),
    /*  56 */ EV("accept",            SYS | NET,       CREATES_FD | STATE | OLD | CONV,             1, P("flags", S32, HEX)),
    /*  57 */ EV("accept",            SYS | NET,       CREATES_FD | STATE | OLD | CONV,             3, P("fd", FD, DEC), P("tuple", CONN_TUPLE, NONE), P("queuepct", U8, DEC)),
    /*  58 */ EV("creat",             SYS | FILE,      CREATES_FD | STATE | CONV,                   2, P("name", PATH, NONE), P("mode", U32, OCT)),
    /*  59 */ EV("creat",             SYS | FILE,      CREATES_FD | STATE | CONV,                   6, P("fd", FD, DEC), P("name", PATH, NONE), P("mode", U32, OCT), P("dev", U32, HEX), P("ino", U64, DEC),
                                                                                                       PN("creat_flags", FLAG_BITS16, HEX, creat_flags)),
    /*  60 */ EV("pipe",              SYS | IPC,       CREATES_FD | STATE | OLD,                    0),
    /*  61 */ EV("pipe",              SYS | IPC,       CREATES_FD | STATE,                          4, P("res", RESULT, DEC), P("fd1", FD, DEC), P("fd2", FD, DEC), P("ino", U64, DEC)),
    /*  62 */ EV("eventfd",           SYS | IPC,       CREATES_FD | STATE | OLD | CONV,             2, P("initval", U64, DEC), P("flags", U32, HEX)),
    /*  63 */ EV("eventfd",           SYS | IPC,       CREATES_FD | STATE | CONV,                   3, P("res", FD, DEC), P("initval", U64, DEC), P("flags", U32, HEX)),
    /*  64 */ EV("futex",             SYS | IPC,       OLD | CONV,                                  3, P("addr", U64, HEX), PN("op", FLAG_BITS16, HEX, futex_operations), P("val", U64, DEC)),
    /*  65 */ EV("futex",             SYS | IPC,       CONV,                                        4, P("res", RESULT, DEC), P("addr", U64, HEX), PN("op", FLAG_BITS16, HEX, futex_operations), P("val", U64, DEC)),
    /*  66 */ EV("stat",              SYS | FILE,      OLD,                                         0),
    /*  67 */ EV("stat",              SYS | FILE,      NO_FLAGS,                                    2, P("res", RESULT, DEC), P("path", PATH, NONE)),
    /*  68 */ EV("lstat",             SYS | FILE,      OLD,                                         0),
    /*  69 */ EV("lstat",             SYS | FILE,      NO_FLAGS,                                    2, P("res", RESULT, DEC), P("path", PATH, NONE)),
    /*  70 */ EV("fstat",             SYS | FILE,      USES_FD | OLD | CONV,                        1, P("fd", FD, NONE)),
    /*  71 */ EV("fstat",             SYS | FILE,      USES_FD | CONV,                              2, P("res", RESULT, DEC), P("fd", FD, NONE)),
    /*  72 */ EV("stat64",            SYS | FILE,      OLD,                                         0),
    /*  73 */ EV("stat64",            SYS | FILE,      NO_FLAGS,                                    2, P("res", RESULT, DEC), P("path", PATH, NONE)),
    /*  74 */ EV("lstat64",           SYS | FILE,      OLD,                                         0),
    /*  75 */ EV("lstat64",           SYS | FILE,      NO_FLAGS,                                    2, P("res", RESULT, DEC), P("path", PATH, NONE)),
    /*  76 */ EV("fstat64",           SYS | FILE,      USES_FD | OLD,                               1, P("fd", FD, NONE)),
    /*  77 */ EV("fstat64",           SYS | FILE,      NO_FLAGS,                                    1, P("res", RESULT, DEC)),
    /*  78 */ EV("epoll_wait",        SYS | WAIT,      WAITS | OLD | CONV,                          1, P("maxevents", RESULT, DEC)),
    /*  79 */ EV("epoll_wait",        SYS | WAIT,      WAITS | CONV,                                2, P("res", RESULT, DEC), P("maxevents", RESULT, DEC)),
    /*  80 */ EV("poll",              SYS | WAIT,      WAITS | OLD | CONV,                          2, P("fds", POLL_FDS, DEC), P("timeout", S64, DEC)),
    /*  81 */ EV("poll",              SYS | WAIT,      WAITS | CONV,                                3, P("res", RESULT, DEC), P("fds", POLL_FDS, DEC), P("timeout", S64, DEC)),
    /*  82 */ EV("select",            SYS | WAIT,      WAITS | OLD,                                 0),
    /*  83 */ EV("select",            SYS | WAIT,      WAITS,                                       1, P("res", RESULT, DEC)),
    /*  84 */ EV("select",            SYS | WAIT,      WAITS | OLD,                                 0),
    /*  85 */ EV("select",            SYS | WAIT,      WAITS | OLD | CONV,                          1, P("res", RESULT, DEC)),
    /*  86 */ EV("lseek",             SYS | FILE,      USES_FD | OLD | CONV,                        3, P("fd", FD, DEC), P("offset", U64, DEC), PN("whence", ENUM8, DEC, lseek_whence)),
    /*  87 */ EV("lseek",             SYS | FILE,      USES_FD | CONV,                              4, P("res", RESULT, DEC), P("fd", FD, DEC), P("offset", U64, DEC), PN("whence", ENUM8, DEC, lseek_whence)),
    /*  88 */ EV("llseek",            SYS | FILE,      USES_FD | OLD | CONV,                        3, P("fd", FD, DEC), P("offset", U64, DEC), PN("whence", ENUM8, DEC, lseek_whence)),
    /*  89 */ EV("llseek",            SYS | FILE,      USES_FD | CONV,                              4, P("res", RESULT, DEC), P("fd", FD, DEC), P("offset", U64, DEC), PN("whence", ENUM8, DEC, lseek_whence)),
    /*  90 */ EV("ioctl",             SYS | IO_OTHER,  USES_FD | OLD | CONV,                        2, P("fd", FD, DEC), P("request", U64, HEX)),
    /*  91 */ EV("ioctl",             SYS | IO_OTHER,  USES_FD | OLD | CONV,                        1, P("res", RESULT, DEC)),
    /*  92 */ EV("getcwd",            SYS | FILE,      OLD,                                         0),
    /*  93 */ EV("getcwd",            SYS | FILE,      NO_FLAGS,                                    2, P("res", RESULT, DEC), P("path", STRING, NONE)),
    /*  94 */ EV("chdir",             SYS | FILE,      STATE | OLD,                                 0),
    /*  95 */ EV("chdir",             SYS | FILE,      STATE,                                       2, P("res", RESULT, DEC), P("path", STRING, NONE)),
    /*  96 */ EV("fchdir",            SYS | FILE,      USES_FD | STATE | OLD | CONV,                1, P("fd", FD, NONE)),
    /*  97 */ EV("fchdir",            SYS | FILE,      USES_FD | STATE | CONV,                      2, P("res", RESULT, DEC), P("fd", FD, NONE)),
    /*  98 */ EV("mkdir",             SYS | FILE,      OLD | CONV,                                  2, P("path", PATH, NONE), P("mode", U32, HEX)),
    /*  99 */ EV("mkdir",             SYS | FILE,      OLD | CONV,                                  1, P("res", RESULT, DEC)),
    /* 100 */ EV("rmdir",             SYS | FILE,      OLD | CONV,                                  1, P("path", PATH, NONE)),
    /* 101 */ EV("rmdir",             SYS | FILE,      OLD | CONV,                                  1, P("res", RESULT, DEC)),
    /* 102 */ EV("openat",            SYS | FILE,      CREATES_FD | STATE | OLD | CONV,             4, P("dirfd", FD, DEC), P("name", STRING, NONE), PN("flags", FLAG_BITS32, HEX, file_flags), P("mode", U32, OCT)),
    /* 103 */ EV("openat",            SYS | FILE,      CREATES_FD | STATE | OLD | CONV,             1, P("fd", FD, DEC)),
    /* 104 */ EV("link",              SYS | FILE,      OLD | CONV,                                  2, P("oldpath", PATH, NONE), P("newpath", PATH, NONE)),
    /* 105 */ EV("link",              SYS | FILE,      OLD | CONV,                                  1, P("res", RESULT, DEC)),
    /* 106 */ EV("linkat",            SYS | FILE,      OLD | CONV,                                  4, P("olddir", FD, DEC), P("oldpath", STRING, NONE), P("newdir", FD, DEC), P("newpath", STRING, NONE)),
    /* 107 */ EV("linkat",            SYS | FILE,      OLD | CONV,                                  1, P("res", RESULT, DEC)),
    /* 108 */ EV("unlink",            SYS | FILE,      OLD | CONV,                                  1, P("path", PATH, NONE)),
    /* 109 */ EV("unlink",            SYS | FILE,      OLD | CONV,                                  1, P("res", RESULT, DEC)),
    /* 110 */ EV("unlinkat",          SYS | FILE,      OLD | CONV,                                  2, P("dirfd", FD, DEC), P("name", STRING, NONE)),
    /* 111 */ EV("unlinkat",          SYS | FILE,      OLD | CONV,                                  1, P("res", RESULT, DEC)),
    /* 112 */ EV("pread",             SYS | IO_READ,   USES_FD | READS | OLD | CONV,                3, P("fd", FD, DEC), P("size", U32, DEC), P("pos", U64, DEC)),
    /* 113 */ EV("pread",             SYS | IO_READ,   USES_FD | READS | CONV,                      5, P("res", RESULT, DEC), P("data", BYTES, NONE), P("fd", FD, DEC), P("size", U32, DEC), P("pos", U64, DEC)),
    /* 114 */ EV("pwrite",            SYS | IO_WRITE,  USES_FD | WRITES | OLD | CONV,               3, P("fd", FD, DEC), P("size", U32, DEC), P("pos", U64, DEC)),
    /* 115 */ EV("pwrite",            SYS | IO_WRITE,  USES_FD | WRITES | CONV,                     5, P("res", RESULT, DEC), P("data", BYTES, NONE), P("fd", FD, DEC), P("size", U32, DEC), P("pos", U64, DEC)),
    /* 116 */ EV("readv",             SYS | IO_READ,   USES_FD | READS | OLD | CONV,                1, P("fd", FD, DEC)),
    /* 117 */ EV("readv",             SYS | IO_READ,   USES_FD | READS | CONV,                      4, P("res", RESULT, DEC), P("size", U32, DEC), P("data", BYTES, NONE), P("fd", FD, DEC)),
    /* 118 */ EV("writev",            SYS | IO_WRITE,  USES_FD | WRITES | OLD | CONV,               2, P("fd", FD, DEC), P("size", U32, DEC)),
    /* 119 */ EV("writev",            SYS | IO_WRITE,  USES_FD | WRITES | CONV,                     4, P("res", RESULT, DEC), P("data", BYTES, NONE), P("fd", FD, DEC), P("size", U32, DEC)),
    /* 120 */ EV("preadv",            SYS | IO_READ,   USES_FD | READS | OLD | CONV,                2, P("fd", FD, DEC), P("pos", U64, DEC)),
    /* 121 */ EV("preadv",            SYS | IO_READ,   USES_FD | READS | CONV,                      5, P("res", RESULT, DEC), P("size", U32, DEC), P("data", BYTES, NONE), P("fd", FD, DEC), P("pos", U64, DEC)),
    /* 122 */ EV("pwritev",           SYS | IO_WRITE,  USES_FD | WRITES | OLD | CONV,               3, P("fd", FD, DEC), P("size", U32, DEC), P("pos", U64, DEC)),
    /* 123 */ EV("pwritev",           SYS | IO_WRITE,  USES_FD | WRITES | CONV,                     5, P("res", RESULT, DEC), P("data", BYTES, NONE), P("fd", FD, DEC), P("size", U32, DEC), P("pos", U64, DEC)),
    /* 124 */ EV("dup",               SYS | IO_OTHER,  CREATES_FD | USES_FD | STATE | OLD | CONV,   1, P("fd", FD, DEC)),
    /* 125 */ EV("dup",               SYS | IO_OTHER,  CREATES_FD | USES_FD | STATE | OLD | CONV,   1, P("res", FD, DEC)),
    /* 126 */ EV("signalfd",          SYS | SIGNAL,    CREATES_FD | STATE | OLD | CONV,             3, P("fd", FD, DEC), P("mask", U32, HEX), P("flags", U8, HEX)),
    /* 127 */ EV("signalfd",          SYS | SIGNAL,    CREATES_FD | STATE | CONV,                   4, P("res", FD, DEC), P("fd", FD, DEC), P("mask", U32, HEX), P("flags", U8, HEX)),
    /* 128 */ EV("kill",              SYS | SIGNAL,    OLD | CONV,                                  2, P("pid", PID, DEC), P("sig", SIGNAL, DEC)),
    /* 129 */ EV("kill",              SYS | SIGNAL,    CONV,                                        3, P("res", RESULT, DEC), P("pid", PID, DEC), P("sig", SIGNAL, DEC)),
    /* 130 */ EV("tkill",             SYS | SIGNAL,    OLD | CONV,                                  2, P("tid", PID, DEC), P("sig", SIGNAL, DEC)),
    /* 131 */ EV("tkill",             SYS | SIGNAL,    CONV,                                        3, P("res", RESULT, DEC), P("tid", PID, DEC), P("sig", SIGNAL, DEC)),
    /* 132 */ EV("tgkill",            SYS | SIGNAL,    OLD | CONV,                                  3, P("pid", PID, DEC), P("tid", PID, DEC), P("sig", SIGNAL, DEC)),
    /* 133 */ EV("tgkill",            SYS | SIGNAL,    CONV,                                        4, P("res", RESULT, DEC), P("pid", PID, DEC), P("tid", PID, DEC), P("sig", SIGNAL, DEC)),
    /* 134 */ EV("nanosleep",         SYS | SLEEP,     WAITS | OLD | CONV,                          1, P("interval", DURATION, DEC)),
    /* 135 */ EV("nanosleep",         SYS | SLEEP,     WAITS | CONV,                                2, P("res", RESULT, DEC), P("interval", DURATION, DEC)),
    /* 136 */ EV("timerfd_create",    SYS | TIME,      CREATES_FD | STATE | OLD | CONV,             2, P("clockid", U8, DEC), P("flags", U8, HEX)),
    /* 137 */ EV("timerfd_create",    SYS | TIME,      CREATES_FD | STATE | CONV,                   3, P("res", FD, DEC), P("clockid", U8, DEC), P("flags", U8, HEX)),
    /* 138 */ EV("inotify_init",      SYS | IPC,       CREATES_FD | STATE | OLD | CONV,             1, P("flags", U8, HEX)),
    /* 139 */ EV("inotify_init",      SYS | IPC,       CREATES_FD | STATE | CONV,                   2, P("res", FD, DEC), P("flags", U8, HEX)),
    /* 140 */ EV("getrlimit",         SYS | PROCESS,   OLD | CONV,                                  1, PN("resource", ENUM8, DEC, rlimit_resources)),
    /* 141 */ EV("getrlimit",         SYS | PROCESS,   CONV,                                        4, P("res", RESULT, DEC), P("cur", S64, DEC), P("max", S64, DEC), PN("resource", ENUM8, DEC, rlimit_resources)),
    /* 142 */ EV("setrlimit",         SYS | PROCESS,   OLD | CONV,                                  1, PN("resource", ENUM8, DEC, rlimit_resources)),
    /* 143 */ EV("setrlimit",         SYS | PROCESS,   CONV,                                        4, P("res", RESULT, DEC), P("cur", S64, DEC), P("max", S64, DEC), PN("resource", ENUM8, DEC, rlimit_resources)),
    /* 144 */ EV("prlimit",           SYS | PROCESS,   OLD | CONV,                                  2, P("pid", PID, DEC), PN("resource", ENUM8, DEC, rlimit_resources)),
    /* 145 */ EV("prlimit",           SYS | PROCESS,   CONV,                                        7, P("res", RESULT, DEC), P("newcur", S64, DEC), P("newmax", S64, DEC), P("oldcur", S64, DEC), P("oldmax", S64, DEC), P("pid", S64, DEC),
                                                                                                       PN("resource", ENUM8, DEC, rlimit_resources)),
    /* 146 */ EV("switch",            TRACE | SCHED,   SKIP_RESET | OLD | CONV,                     1, P("next", PID, DEC)),
    /* 147 */ NA_SLOT,
    /* 148 */ EV("drop",              META | INTERNAL, SKIP_RESET,                                  1, P("ratio", U32, DEC)),
    /* 149 */ EV("drop",              META | INTERNAL, SKIP_RESET,                                  1, P("ratio", U32, DEC)),
    /* 150 */ EV("fcntl",             SYS | IO_OTHER,  USES_FD | STATE | OLD | CONV,                2, P("fd", FD, DEC), PN("cmd", ENUM8, DEC, fcntl_commands)),
    /* 151 */ EV("fcntl",             SYS | IO_OTHER,  USES_FD | STATE | CONV,                      4, P("res", FD, DEC), P("fd", FD, DEC), PN("cmd", ENUM8, DEC, fcntl_commands), P("arg", U64, HEX)),
    /* 152 */ EV("switch",            TRACE | SCHED,   NO_FLAGS,                                    6, P("next", PID, DEC), P("pgft_maj", U64, DEC), P("pgft_min", U64, DEC), P("vm_size", U32, DEC), P("vm_rss", U32, DEC), P("vm_swap", U32, DEC)),
    /* 153 */ NA_SLOT,
    /* 154 */ EV("execve",            SYS | PROCESS,   STATE | OLD | CONV,                          0),
    /* 155 */ EV("execve",            SYS | PROCESS,   STATE | OLD | CONV,                         13, P("res", RESULT, DEC), P("exe", STRING, NONE), P("args", BYTES, NONE), P("tid", PID, DEC), P("pid", PID, DEC), P("ptid", PID, DEC),
                                                                                                       P("cwd", STRING, NONE), P("fdlimit", U64, DEC), P("pgft_maj", U64, DEC), P("pgft_min", U64, DEC), P("vm_size", U32, DEC), P("vm_rss", U32, DEC),
                                                                                                       P("vm_swap", U32, DEC)),
    /* 156 */ EV("clone",             SYS | PROCESS,   STATE | OLD,                                 0),
    /* 157 */ EV("clone",             SYS | PROCESS,   STATE | OLD | CONV,                         16, P("res", PID, DEC), P("exe", STRING, NONE), P("args", BYTES, NONE), P("tid", PID, DEC), P("pid", PID, DEC), P("ptid", PID, DEC),
                                                                                                       P("cwd", STRING, NONE), P("fdlimit", S64, DEC), P("pgft_maj", U64, DEC), P("pgft_min", U64, DEC), P("vm_size", U32, DEC), P("vm_rss", U32, DEC),
                                                                                                       P("vm_swap", U32, DEC), PN("flags", FLAG_BITS32, HEX, clone_flags), P("uid", U32, DEC), P("gid", U32, DEC)),
    /* 158 */ EV("brk",               SYS | MEMORY,    OLD | CONV,                                  1, P("addr", U64, HEX)),
    /* 159 */ EV("brk",               SYS | MEMORY,    CONV,                                        5, P("res", U64, HEX), P("vm_size", U32, DEC), P("vm_rss", U32, DEC), P("vm_swap", U32, DEC), P("addr", U64, HEX)),
    /* 160 */ EV("mmap",              SYS | MEMORY,    USES_FD | OLD | CONV,                        6, P("addr", U64, HEX), P("length", U64, DEC), PN("prot", FLAG_BITS32, HEX, prot_flags), PN("flags", FLAG_BITS32, HEX, mmap_flags), P("fd", FD, DEC),
                                                                                                       P("offset", U64, DEC)),
    /* 161 */ EV("mmap",              SYS | MEMORY,    USES_FD | CONV,                             10, P("res", RESULT, HEX), P("vm_size", U32, DEC), P("vm_rss", U32, DEC), P("vm_swap", U32, DEC), P("addr", U64, HEX), P("length", U64, DEC),
                                                                                                       PN("prot", FLAG_BITS32, HEX, prot_flags), PN("flags", FLAG_BITS32, HEX, mmap_flags), P("fd", FD, DEC), P("offset", U64, DEC)),
    /* 162 */ EV("mmap2",             SYS | MEMORY,    USES_FD | OLD | CONV,                        6, P("addr", U64, HEX), P("length", U64, DEC), PN("prot", FLAG_BITS32, HEX, prot_flags), PN("flags", FLAG_BITS32, HEX, mmap_flags), P("fd", FD, DEC),
                                                                                                       P("pgoffset", U64, DEC)),
    /* 163 */ EV("mmap2",             SYS | MEMORY,    USES_FD | CONV,                             10, P("res", RESULT, HEX), P("vm_size", U32, DEC), P("vm_rss", U32, DEC), P("vm_swap", U32, DEC), P("addr", U64, HEX), P("length", U64, DEC),
                                                                                                       PN("prot", FLAG_BITS32, HEX, prot_flags), PN("flags", FLAG_BITS32, HEX, mmap_flags), P("fd", FD, DEC), P("pgoffset", U64, DEC)),
    /* 164 */ EV("munmap",            SYS | MEMORY,    OLD | CONV,                                  2, P("addr", U64, HEX), P("length", U64, DEC)),
    /* 165 */ EV("munmap",            SYS | MEMORY,    CONV,                                        6, P("res", RESULT, DEC), P("vm_size", U32, DEC), P("vm_rss", U32, DEC), P("vm_swap", U32, DEC), P("addr", U64, HEX), P("length", U64, DEC)),
    /* 166 */ EV("splice",            SYS | IO_OTHER,  USES_FD | OLD | CONV,                        4, P("fd_in", FD, DEC), P("fd_out", FD, DEC), P("size", U64, DEC), PN("flags", FLAG_BITS32, HEX, splice_flags)),
    /* 167 */ EV("splice",            SYS | IO_OTHER,  USES_FD | CONV,                              5, P("res", RESULT, DEC), P("fd_in", FD, DEC), P("fd_out", FD, DEC), P("size", U64, DEC), PN("flags", FLAG_BITS32, HEX, splice_flags)),
    /* 168 */ EV("ptrace",            SYS | PROCESS,   OLD | CONV,                                  2, PN("request", ENUM16, DEC, ptrace_requests), P("pid", PID, DEC)),
    /* 169 */ EV("ptrace",            SYS | PROCESS,   CONV,                                        5, P("res", RESULT, DEC), PDYN("addr", HEX, ptrace_dynamic_param), PDYN("data", HEX, ptrace_dynamic_param),
                                                                                                       PN("request", ENUM16, DEC, ptrace_requests), P("pid", PID, DEC)),
    /* 170 */ EV("ioctl",             SYS | IO_OTHER,  USES_FD | OLD | CONV,                        3, P("fd", FD, DEC), P("request", U64, HEX), P("argument", U64, HEX)),
    /* 171 */ EV("ioctl",             SYS | IO_OTHER,  USES_FD | CONV,                              4, P("res", RESULT, DEC), P("fd", FD, DEC), P("request", U64, HEX), P("argument", U64, HEX)),
    /* 172 */ EV("execve",            SYS | PROCESS,   STATE | OLD | CONV,                          0),
    /* 173 */ EV("execve",            SYS | PROCESS,   STATE | OLD | CONV,                         14, P("res", RESULT, DEC), P("exe", STRING, NONE), P("args", BYTES, NONE), P("tid", PID, DEC), P("pid", PID, DEC), P("ptid", PID, DEC),
                                                                                                       P("cwd", STRING, NONE), P("fdlimit", U64, DEC), P("pgft_maj", U64, DEC), P("pgft_min", U64, DEC), P("vm_size", U32, DEC), P("vm_rss", U32, DEC),
                                                                                                       P("vm_swap", U32, DEC), P("env", BYTES, NONE)),
    /* 174 */ EV("rename",            SYS | FILE,      OLD,                                         0),
    /* 175 */ EV("rename",            SYS | FILE,      NO_FLAGS,                                    3, P("res", RESULT, DEC), P("oldpath", PATH, NONE), P("newpath", PATH, NONE)),
    /* 176 */ EV("renameat",          SYS | FILE,      OLD,                                         0),
    /* 177 */ EV("renameat",          SYS | FILE,      NO_FLAGS,                                    5, P("res", RESULT, DEC), P("olddirfd", FD, DEC), PDIR("oldpath", 1), P("newdirfd", FD, DEC), PDIR("newpath", 3)),
    /* 178 */ EV("symlink",           SYS | FILE,      OLD,                                         0),
    /* 179 */ EV("symlink",           SYS | FILE,      NO_FLAGS,                                    3, P("res", RESULT, DEC), P("target", STRING, NONE), P("linkpath", PATH, NONE)),
    /* 180 */ EV("symlinkat",         SYS | FILE,      OLD,                                         0),
    /* 181 */ EV("symlinkat",         SYS | FILE,      USES_FD,                                     4, P("res", RESULT, DEC), P("target", STRING, NONE), P("linkdirfd", FD, DEC), PDIR("linkpath", 2)),
    /* 182 */ EV("fork",              SYS | PROCESS,   STATE | OLD,                                 0),
    /* 183 */ EV("fork",              SYS | PROCESS,   STATE | OLD | CONV,                         16, P("res", PID, DEC), P("exe", STRING, NONE), P("args", BYTES, NONE), P("tid", PID, DEC), P("pid", PID, DEC), P("ptid", PID, DEC),
                                                                                                       P("cwd", STRING, NONE), P("fdlimit", S64, DEC), P("pgft_maj", U64, DEC), P("pgft_min", U64, DEC), P("vm_size", U32, DEC), P("vm_rss", U32, DEC),
                                                                                                       P("vm_swap", U32, DEC), PN("flags", FLAG_BITS32, HEX, clone_flags), P("uid", U32, DEC), P("gid", U32, DEC)),
    /* 184 */ EV("vfork",             SYS | PROCESS,   STATE | OLD,                                 0),
    /* 185 */ EV("vfork",             SYS | PROCESS,   STATE | OLD | CONV,                         16, P("res", PID, DEC), P("exe", STRING, NONE), P("args", BYTES, NONE), P("tid", PID, DEC), P("pid", PID, DEC), P("ptid", PID, DEC),
                                                                                                       P("cwd", STRING, NONE), P("fdlimit", S64, DEC), P("pgft_maj", U64, DEC), P("pgft_min", U64, DEC), P("vm_size", U32, DEC), P("vm_rss", U32, DEC),
                                                                                                       P("vm_swap", U32, DEC), PN("flags", FLAG_BITS32, HEX, clone_flags), P("uid", U32, DEC), P("gid", U32, DEC)),
    /* 186 */ EV("procexit",          TRACE | PROCESS, STATE,                                       5, P("status", RESULT, DEC), P("ret", RESULT, DEC), P("sig", SIGNAL, DEC), P("core", U8, DEC), P("reaper_tid", PID, DEC)),
    /* 187 */ NA_SLOT,
    /* 188 */ EV("sendfile",          SYS | IO_WRITE,  USES_FD | OLD | CONV,                        4, P("out_fd", FD, DEC), P("in_fd", FD, DEC), P("offset", U64, DEC), P("size", U64, DEC)),
    /* 189 */ EV("sendfile",          SYS | IO_WRITE,  USES_FD | CONV,                              5, P("res", RESULT, DEC), P("offset", U64, DEC), P("out_fd", FD, DEC), P("in_fd", FD, DEC), P("size", U64, DEC)),
    /* 190 */ EV("quotactl",          SYS | USER,      OLD | CONV,                                  4, PN("cmd", FLAG_BITS16, DEC, quotactl_cmds), PN("type", FLAG_BITS8, DEC, quotactl_types), P("id", U32, DEC),
                                                                                                       PN("quota_fmt", FLAG_BITS8, DEC, quotactl_quota_fmts)),
    /* 191 */ EV("quotactl",          SYS | USER,      CONV,                                       18, P("res", RESULT, DEC), P("special", STRING, NONE), P("quotafilepath", STRING, NONE), P("dqb_bhardlimit", U64, DEC), P("dqb_bsoftlimit", U64, DEC),
                                                                                                       P("dqb_curspace", U64, DEC), P("dqb_ihardlimit", U64, DEC), P("dqb_isoftlimit", U64, DEC), P("dqb_btime", DURATION, DEC),
                                                                                                       P("dqb_itime", DURATION, DEC), P("dqi_bgrace", DURATION, DEC), P("dqi_igrace", DURATION, DEC),
                                                                                                       PN("dqi_flags", FLAG_BITS8, DEC, quotactl_dqi_flags), PN("quota_fmt_out", FLAG_BITS8, DEC, quotactl_quota_fmts),
                                                                                                       PN("cmd", FLAG_BITS16, DEC, quotactl_cmds), PN("type", FLAG_BITS8, DEC, quotactl_types), P("id", U32, DEC),
                                                                                                       PN("quota_fmt", FLAG_BITS8, DEC, quotactl_quota_fmts)),
    /* 192 */ EV("setresuid",         SYS | USER,      STATE | OLD | CONV,                          3, P("ruid", UID, DEC), P("euid", UID, DEC), P("suid", UID, DEC)),
    /* 193 */ EV("setresuid",         SYS | USER,      STATE | CONV,                                4, P("res", RESULT, DEC), P("ruid", UID, DEC), P("euid", UID, DEC), P("suid", UID, DEC)),
    /* 194 */ EV("setresgid",         SYS | USER,      STATE | OLD | CONV,                          3, P("rgid", GID, DEC), P("egid", GID, DEC), P("sgid", GID, DEC)),
    /* 195 */ EV("setresgid",         SYS | USER,      STATE | CONV,                                4, P("res", RESULT, DEC), P("rgid", GID, DEC), P("egid", GID, DEC), P("sgid", GID, DEC)),
    /* 196 */ EV("orvievent",         META | INTERNAL, SKIP_RESET,                                  2, P("event_type", U32, DEC), P("event_data", U64, DEC)),
    /* 197 */ NA_SLOT,
    /* 198 */ EV("setuid",            SYS | USER,      STATE | OLD | CONV,                          1, P("uid", UID, DEC)),
    /* 199 */ EV("setuid",            SYS | USER,      STATE | CONV,                                2, P("res", RESULT, DEC), P("uid", UID, DEC)),
    /* 200 */ EV("setgid",            SYS | USER,      STATE | OLD | CONV,                          1, P("gid", GID, DEC)),
    /* 201 */ EV("setgid",            SYS | USER,      STATE | CONV,                                2, P("res", RESULT, DEC), P("gid", GID, DEC)),
    /* 202 */ EV("getuid",            SYS | USER,      OLD,                                         0),
    /* 203 */ EV("getuid",            SYS | USER,      NO_FLAGS,                                    1, P("uid", UID, DEC)),
    /* 204 */ EV("geteuid",           SYS | USER,      OLD,                                         0),
    /* 205 */ EV("geteuid",           SYS | USER,      NO_FLAGS,                                    1, P("euid", UID, DEC)),
    /* 206 */ EV("getgid",            SYS | USER,      OLD,                                         0),
    /* 207 */ EV("getgid",            SYS | USER,      NO_FLAGS,                                    1, P("gid", GID, DEC)),
    /* 208 */ EV("getegid",           SYS | USER,      OLD,                                         0),
    /* 209 */ EV("getegid",           SYS | USER,      NO_FLAGS,                                    1, P("egid", GID, DEC)),
    /* 210 */ EV("getresuid",         SYS | USER,      OLD,                                         0),
    /* 211 */ EV("getresuid",         SYS | USER,      NO_FLAGS,                                    4, P("res", RESULT, DEC), P("ruid", UID, DEC), P("euid", UID, DEC), P("suid", UID, DEC)),
    /* 212 */ EV("getresgid",         SYS | USER,      OLD,                                         0),
    /* 213 */ EV("getresgid",         SYS | USER,      NO_FLAGS,                                    4, P("res", RESULT, DEC), P("rgid", GID, DEC), P("egid", GID, DEC), P("sgid", GID, DEC)),
    /* 214 */ EV("execve",            SYS | PROCESS,   STATE | OLD | CONV,                          0),
    /* 215 */ EV("execve",            SYS | PROCESS,   STATE | OLD | CONV,                         15, P("res", RESULT, DEC), P("exe", STRING, NONE), P("args", BYTES, NONE), P("tid", PID, DEC), P("pid", PID, DEC), P("ptid", PID, DEC),
                                                                                                       P("cwd", STRING, NONE), P("fdlimit", U64, DEC), P("pgft_maj", U64, DEC), P("pgft_min", U64, DEC), P("vm_size", U32, DEC), P("vm_rss", U32, DEC),
                                                                                                       P("vm_swap", U32, DEC), P("comm", STRING, NONE), P("env", BYTES, NONE)),
    /* 216 */ EV("clone",             SYS | PROCESS,   STATE | OLD,                                 0),
    /* 217 */ EV("clone",             SYS | PROCESS,   STATE | OLD | CONV,                         17, P("res", PID, DEC), P("exe", STRING, NONE), P("args", BYTES, NONE), P("tid", PID, DEC), P("pid", PID, DEC), P("ptid", PID, DEC),
                                                                                                       P("cwd", STRING, NONE), P("fdlimit", S64, DEC), P("pgft_maj", U64, DEC), P("pgft_min", U64, DEC), P("vm_size", U32, DEC), P("vm_rss", U32, DEC),
                                                                                                       P("vm_swap", U32, DEC), P("comm", STRING, NONE), PN("flags", FLAG_BITS32, HEX, clone_flags), P("uid", U32, DEC), P("gid", U32, DEC)),
    /* 218 */ EV("fork",              SYS | PROCESS,   STATE | OLD,                                 0),
    /* 219 */ EV("fork",              SYS | PROCESS,   STATE | OLD | CONV,                         17, P("res", PID, DEC), P("exe", STRING, NONE), P("args", BYTES, NONE), P("tid", PID, DEC), P("pid", PID, DEC), P("ptid", PID, DEC),
                                                                                                       P("cwd", STRING, NONE), P("fdlimit", S64, DEC), P("pgft_maj", U64, DEC), P("pgft_min", U64, DEC), P("vm_size", U32, DEC), P("vm_rss", U32, DEC),
                                                                                                       P("vm_swap", U32, DEC), P("comm", STRING, NONE), PN("flags", FLAG_BITS32, HEX, clone_flags), P("uid", U32, DEC), P("gid", U32, DEC)),
    /* 220 */ EV("vfork",             SYS | PROCESS,   STATE | OLD,                                 0),
    /* 221 */ EV("vfork",             SYS | PROCESS,   STATE | OLD | CONV,                         17, P("res", PID, DEC), P("exe", STRING, NONE), P("args", BYTES, NONE), P("tid", PID, DEC), P("pid", PID, DEC), P("ptid", PID, DEC),
                                                                                                       P("cwd", STRING, NONE), P("fdlimit", S64, DEC), P("pgft_maj", U64, DEC), P("pgft_min", U64, DEC), P("vm_size", U32, DEC), P("vm_rss", U32, DEC),
                                                                                                       P("vm_swap", U32, DEC), P("comm", STRING, NONE), PN("flags", FLAG_BITS32, HEX, clone_flags), P("uid", U32, DEC), P("gid", U32, DEC)),
    /* 222 */ EV("clone",             SYS | PROCESS,   STATE | OLD,                                 0),
    /* 223 */ EV("clone",             SYS | PROCESS,   STATE | CONV,                               21, P("res", PID, DEC), P("exe", STRING, NONE), P("args", BYTES, NONE), P("tid", PID, DEC), P("pid", PID, DEC), P("ptid", PID, DEC),
                                                                                                       P("cwd", STRING, NONE), P("fdlimit", S64, DEC), P("pgft_maj", U64, DEC), P("pgft_min", U64, DEC), P("vm_size", U32, DEC), P("vm_rss", U32, DEC),
                                                                                                       P("vm_swap", U32, DEC), P("comm", STRING, NONE), P("cgroups", BYTES, NONE), PN("flags", FLAG_BITS32, HEX, clone_flags), P("uid", U32, DEC),
                                                                                                       P("gid", U32, DEC), P("vtid", PID, DEC), P("vpid", PID, DEC), P("pidns_init_start_ts", U64, DEC)),
    /* 224 */ EV("fork",              SYS | PROCESS,   STATE | OLD,                                 0),
    /* 225 */ EV("fork",              SYS | PROCESS,   STATE | CONV,                               21, P("res", PID, DEC), P("exe", STRING, NONE), P("args", BYTES, NONE), P("tid", PID, DEC), P("pid", PID, DEC), P("ptid", PID, DEC),
                                                                                                       P("cwd", STRING, NONE), P("fdlimit", S64, DEC), P("pgft_maj", U64, DEC), P("pgft_min", U64, DEC), P("vm_size", U32, DEC), P("vm_rss", U32, DEC),
                                                                                                       P("vm_swap", U32, DEC), P("comm", STRING, NONE), P("cgroups", BYTES, NONE), PN("flags", FLAG_BITS32, HEX, clone_flags), P("uid", U32, DEC),
                                                                                                       P("gid", U32, DEC), P("vtid", PID, DEC), P("vpid", PID, DEC), P("pidns_init_start_ts", U64, DEC)),
    /* 226 */ EV("vfork",             SYS | PROCESS,   STATE | OLD,                                 0),
    /* 227 */ EV("vfork",             SYS | PROCESS,   STATE | CONV,                               21, P("res", PID, DEC), P("exe", STRING, NONE), P("args", BYTES, NONE), P("tid", PID, DEC), P("pid", PID, DEC), P("ptid", PID, DEC),
                                                                                                       P("cwd", STRING, NONE), P("fdlimit", S64, DEC), P("pgft_maj", U64, DEC), P("pgft_min", U64, DEC), P("vm_size", U32, DEC), P("vm_rss", U32, DEC),
                                                                                                       P("vm_swap", U32, DEC), P("comm", STRING, NONE), P("cgroups", BYTES, NONE), PN("flags", FLAG_BITS32, HEX, clone_flags), P("uid", U32, DEC),
                                                                                                       P("gid", U32, DEC), P("vtid", PID, DEC), P("vpid", PID, DEC), P("pidns_init_start_ts", U64, DEC)),
    /* 228 */ EV("container",         META | INTERNAL, STATE | SKIP_RESET | OLD | CONV,             4, P("id", STRING, NONE), P("type", U32, DEC), P("name", STRING, NONE), P("image", STRING, NONE)),
    /* 229 */ NA_SLOT,
    /* 230 */ EV("execve",            SYS | PROCESS,   STATE | OLD | CONV,                          0),
    /* 231 */ EV("execve",            SYS | PROCESS,   STATE | OLD | CONV,                         16, P("res", RESULT, DEC), P("exe", STRING, NONE), P("args", BYTES, NONE), P("tid", PID, DEC), P("pid", PID, DEC), P("ptid", PID, DEC),
                                                                                                       P("cwd", STRING, NONE), P("fdlimit", U64, DEC), P("pgft_maj", U64, DEC), P("pgft_min", U64, DEC), P("vm_size", U32, DEC), P("vm_rss", U32, DEC),
                                                                                                       P("vm_swap", U32, DEC), P("comm", STRING, NONE), P("cgroups", BYTES, NONE), P("env", BYTES, NONE)),
    /* 232 */ EV("signaldeliver",     TRACE | SIGNAL,  NO_FLAGS,                                    3, P("spid", PID, DEC), P("dpid", PID, DEC), P("sig", SIGNAL, DEC)),
    /* 233 */ NA_SLOT,
    /* 234 */ EV("procinfo",          META | INTERNAL, SKIP_RESET,                                  2, P("cpu_usr", U64, DEC), P("cpu_sys", U64, DEC)),
    /* 235 */ NA_SLOT,
    /* 236 */ EV("getdents",          SYS | FILE,      USES_FD | OLD | CONV,                        1, P("fd", FD, NONE)),
    /* 237 */ EV("getdents",          SYS | FILE,      USES_FD | CONV,                              2, P("res", RESULT, DEC), P("fd", FD, NONE)),
    /* 238 */ EV("getdents64",        SYS | FILE,      USES_FD | OLD | CONV,                        1, P("fd", FD, NONE)),
    /* 239 */ EV("getdents64",        SYS | FILE,      USES_FD | CONV,                              2, P("res", RESULT, DEC), P("fd", FD, NONE)),
    /* 240 */ EV("setns",             SYS | PROCESS,   USES_FD | OLD | CONV,                        2, P("fd", FD, NONE), PN("nstype", FLAG_BITS32, HEX, clone_flags)),
    /* 241 */ EV("setns",             SYS | PROCESS,   USES_FD | CONV,                              3, P("res", RESULT, DEC), P("fd", FD, NONE), PN("nstype", FLAG_BITS32, HEX, clone_flags)),
    /* 242 */ EV("flock",             SYS | FILE,      USES_FD | OLD | CONV,                        2, P("fd", FD, NONE), PN("operation", FLAG_BITS32, HEX, flock_flags)),
    /* 243 */ EV("flock",             SYS | FILE,      USES_FD | CONV,                              3, P("res", RESULT, DEC), P("fd", FD, NONE), PN("operation", FLAG_BITS32, HEX, flock_flags)),
    /* 244 */ EV("cpu_hotplug",       META | SYSTEM,   STATE | SKIP_RESET,                          2, P("cpu", U32, DEC), P("action", U32, DEC)),
    /* 245 */ NA_SLOT,
    /* 246 */ EV("accept",            SYS | NET,       CREATES_FD | STATE | OLD,                    0),
    /* 247 */ EV("accept",            SYS | NET,       CREATES_FD | STATE,                          5, P("fd", FD, DEC), P("tuple", CONN_TUPLE, NONE), P("queuepct", U8, DEC), P("queuelen", U32, DEC), P("queuemax", U32, DEC)),
    /* 248 */ EV("accept",            SYS | NET,       CREATES_FD | STATE | OLD | CONV,             1, P("flags", S32, HEX)),
    /* 249 */ EV("accept",            SYS | NET,       CREATES_FD | STATE | OLD | CONV,             5, P("fd", FD, DEC), P("tuple", CONN_TUPLE, NONE), P("queuepct", U8, DEC), P("queuelen", U32, DEC), P("queuemax", U32, DEC)),
    /* 250 */ EV("semop",             SYS | PROCESS,   OLD | CONV,                                  1, P("semid", S32, DEC)),
    /* 251 */ EV("semop",             SYS | PROCESS,   CONV,                                        9, P("res", RESULT, DEC), P("nsops", U32, DEC), P("sem_num_0", U16, DEC), P("sem_op_0", S16, DEC), PN("sem_flg_0", FLAG_BITS16, HEX, semop_flags),
                                                                                                       P("sem_num_1", U16, DEC), P("sem_op_1", S16, DEC), PN("sem_flg_1", FLAG_BITS16, HEX, semop_flags), P("semid", S32, DEC)),
    /* 252 */ EV("semctl",            SYS | PROCESS,   OLD | CONV,                                  4, P("semid", S32, DEC), P("semnum", S32, DEC), PN("cmd", FLAG_BITS16, HEX, semctl_commands), P("val", S32, DEC)),
    /* 253 */ EV("semctl",            SYS | PROCESS,   CONV,                                        5, P("res", RESULT, DEC), P("semid", S32, DEC), P("semnum", S32, DEC), PN("cmd", FLAG_BITS16, HEX, semctl_commands), P("val", S32, DEC)),
    /* 254 */ EV("ppoll",             SYS | WAIT,      WAITS | OLD | CONV,                          3, P("fds", POLL_FDS, DEC), P("timeout", DURATION, DEC), P("sigmask", SIGNAL_SET, DEC)),
    /* 255 */ EV("ppoll",             SYS | WAIT,      WAITS | CONV,                                4, P("res", RESULT, DEC), P("fds", POLL_FDS, DEC), P("timeout", DURATION, DEC), P("sigmask", SIGNAL_SET, DEC)),
    /* 256 */ EV("mount",             SYS | FILE,      STATE | OLD | CONV,                          1, PN("flags", FLAG_BITS32, HEX, mount_flags)),
    /* 257 */ EV("mount",             SYS | FILE,      STATE | CONV,                                5, P("res", RESULT, DEC), P("dev", STRING, NONE), P("dir", PATH, NONE), P("type", STRING, NONE), PN("flags", FLAG_BITS32, HEX, mount_flags)),
    /* 258 */ EV("umount",            SYS | FILE,      STATE | OLD,                                 1, PN("flags", FLAG_BITS32, HEX, umount_flags)),
    /* 259 */ EV("umount",            SYS | FILE,      STATE | OLD | CONV,                          2, P("res", RESULT, DEC), P("name", PATH, NONE)),
    /* 260 */ EV("k8s",               META | INTERNAL, STATE | SKIP_RESET | OLD,                    1, P("json", STRING, NONE)),
    /* 261 */ NA_SLOT,
    /* 262 */ EV("semget",            SYS | PROCESS,   OLD | CONV,                                  3, P("key", S32, HEX), P("nsems", S32, DEC), PN("semflg", FLAG_BITS32, HEX, semget_flags)),
    /* 263 */ EV("semget",            SYS | PROCESS,   CONV,                                        4, P("res", RESULT, DEC), P("key", S32, HEX), P("nsems", S32, DEC), PN("semflg", FLAG_BITS32, HEX, semget_flags)),
    /* 264 */ EV("access",            SYS | FILE,      OLD | CONV,                                  1, PN("mode", FLAG_BITS32, HEX, access_flags)),
    /* 265 */ EV("access",            SYS | FILE,      CONV,                                        3, P("res", RESULT, DEC), P("name", PATH, NONE), PN("mode", FLAG_BITS32, HEX, access_flags)),
    /* 266 */ EV("chroot",            SYS | PROCESS,   STATE | OLD,                                 0),
    /* 267 */ EV("chroot",            SYS | PROCESS,   STATE,                                       2, P("res", RESULT, DEC), P("path", PATH, NONE)),
    /* 268 */ EV("tracer",            META | OTHER,    OLD,                                         3, P("id", S64, DEC), P("tags", STRING_LIST, NONE), P("args", STRING_PAIRS, NONE)),
    /* 269 */ EV("NA",                NO_CATEGORY,     UNUSED,                                      3, P("id", S64, DEC), P("tags", STRING_LIST, NONE), P("args", STRING_PAIRS, NONE)),
    /* 270 */ EV("mesos",             META | INTERNAL, STATE | SKIP_RESET | OLD,                    1, P("json", STRING, NONE)),
    /* 271 */ NA_SLOT,
    /* 272 */ EV("container",         META | PROCESS,  STATE | OLD | CONV,                          1, P("json", STRING, NONE)),
    /* 273 */ NA_SLOT,
    /* 274 */ EV("setsid",            SYS | PROCESS,   STATE | OLD,                                 0),
    /* 275 */ EV("setsid",            SYS | PROCESS,   STATE,                                       1, P("res", PID, DEC)),
    /* 276 */ EV("mkdir",             SYS | FILE,      OLD | CONV,                                  1, P("mode", U32, HEX)),
    /* 277 */ EV("mkdir",             SYS | FILE,      CONV,                                        3, P("res", RESULT, DEC), P("path", PATH, NONE), P("mode", U32, HEX)),
    /* 278 */ EV("rmdir",             SYS | FILE,      OLD,                                         0),
    /* 279 */ EV("rmdir",             SYS | FILE,      NO_FLAGS,                                    2, P("res", RESULT, DEC), P("path", PATH, NONE)),
    /* 280 */ EV("notification",      META | OTHER,    SKIP_RESET,                                  2, P("id", STRING, DEC), P("desc", STRING, NONE)),
    /* 281 */ NA_SLOT,
    /* 282 */ EV("execve",            SYS | PROCESS,   STATE | OLD | CONV,                          0),
    /* 283 */ EV("execve",            SYS | PROCESS,   STATE | OLD | CONV,                         17, P("res", RESULT, DEC), P("exe", STRING, NONE), P("args", BYTES, NONE), P("tid", PID, DEC), P("pid", PID, DEC), P("ptid", PID, DEC),
                                                                                                       P("cwd", STRING, NONE), P("fdlimit", U64, DEC), P("pgft_maj", U64, DEC), P("pgft_min", U64, DEC), P("vm_size", U32, DEC), P("vm_rss", U32, DEC),
                                                                                                       P("vm_swap", U32, DEC), P("comm", STRING, NONE), P("cgroups", BYTES, NONE), P("env", BYTES, NONE), P("tty", S32, DEC)),
    /* 284 */ EV("unshare",           SYS | PROCESS,   OLD | CONV,                                  1, PN("flags", FLAG_BITS32, HEX, clone_flags)),
    /* 285 */ EV("unshare",           SYS | PROCESS,   CONV,                                        2, P("res", RESULT, DEC), PN("flags", FLAG_BITS32, HEX, clone_flags)),
    /* 286 */ EV("infra",             META | INTERNAL, SKIP_RESET,                                  4, P("source", STRING, DEC), P("name", STRING, NONE), P("description", STRING, NONE), P("scope", STRING, NONE)),
    /* 287 */ NA_SLOT,
    /* 288 */ EV("execve",            SYS | PROCESS,   STATE | OLD | CONV,                          1, P("filename", PATH, NONE)),
    /* 289 */ EV("execve",            SYS | PROCESS,   STATE | OLD | CONV,                         17, P("res", RESULT, DEC), P("exe", STRING, NONE), P("args", BYTES, NONE), P("tid", PID, DEC), P("pid", PID, DEC), P("ptid", PID, DEC),
                                                                                                       P("cwd", STRING, NONE), P("fdlimit", U64, DEC), P("pgft_maj", U64, DEC), P("pgft_min", U64, DEC), P("vm_size", U32, DEC), P("vm_rss", U32, DEC),
                                                                                                       P("vm_swap", U32, DEC), P("comm", STRING, NONE), P("cgroups", BYTES, NONE), P("env", BYTES, NONE), P("tty", S32, DEC)),
    /* 290 */ EV("page_fault",        TRACE | OTHER,   SKIP_RESET,                                  3, P("addr", U64, HEX), P("ip", U64, HEX), PN("error", FLAG_BITS32, HEX, pf_flags)),
    /* 291 */ NA_SLOT,
    /* 292 */ EV("execve",            SYS | PROCESS,   STATE | OLD | CONV,                          1, P("filename", PATH, NONE)),
    /* 293 */ EV("execve",            SYS | PROCESS,   STATE | CONV,                               31, P("res", RESULT, DEC), P("exe", STRING, NONE), P("args", BYTES, NONE), P("tid", PID, DEC), P("pid", PID, DEC), P("ptid", PID, DEC),
                                                                                                       P("cwd", STRING, NONE), P("fdlimit", U64, DEC), P("pgft_maj", U64, DEC), P("pgft_min", U64, DEC), P("vm_size", U32, DEC), P("vm_rss", U32, DEC),
                                                                                                       P("vm_swap", U32, DEC), P("comm", STRING, NONE), P("cgroups", BYTES, NONE), P("env", BYTES, NONE), P("tty", U32, DEC), P("vpgid", PID, DEC),
                                                                                                       P("loginuid", UID, DEC), PN("flags", FLAG_BITS32, HEX, execve_flags), P("cap_inheritable", U64, HEX), P("cap_permitted", U64, HEX),
                                                                                                       P("cap_effective", U64, HEX), P("exe_ino", U64, DEC), P("exe_ino_ctime", TIMESTAMP, DEC), P("exe_ino_mtime", TIMESTAMP, DEC), P("uid", UID, DEC),
                                                                                                       P("trusted_exepath", PATH, NONE), P("pgid", PID, NONE), P("gid", GID, DEC), P("filename", PATH, NONE)),
    /* 294 */ EV("setpgid",           SYS | PROCESS,   OLD | CONV,                                  2, P("pid", PID, DEC), P("pgid", PID, DEC)),
    /* 295 */ EV("setpgid",           SYS | PROCESS,   CONV,                                        3, P("res", RESULT, DEC), P("pid", PID, DEC), P("pgid", PID, DEC)),
    /* 296 */ EV("bpf",               SYS | OTHER,     CREATES_FD | OLD | CONV,                     1, P("cmd", S64, DEC)),
    /* 297 */ EV("bpf",               SYS | OTHER,     CREATES_FD | OLD | CONV,                     1, PDYN("res_or_fd", DEC, bpf_dynamic_param)),
    /* 298 */ EV("seccomp",           SYS | OTHER,     OLD | CONV,                                  2, P("op", U64, DEC), P("flags", U64, HEX)),
    /* 299 */ EV("seccomp",           SYS | OTHER,     CONV,                                        3, P("res", RESULT, DEC), P("op", U64, DEC), P("flags", U64, HEX)),
    /* 300 */ EV("unlink",            SYS | FILE,      OLD,                                         0),
    /* 301 */ EV("unlink",            SYS | FILE,      NO_FLAGS,                                    2, P("res", RESULT, DEC), P("path", PATH, NONE)),
    /* 302 */ EV("unlinkat",          SYS | FILE,      OLD,                                         0),
    /* 303 */ EV("unlinkat",          SYS | FILE,      USES_FD,                                     4, P("res", RESULT, DEC), P("dirfd", FD, DEC), PDIR("name", 1), PN("flags", FLAG_BITS32, HEX, unlinkat_flags)),
    /* 304 */ EV("mkdirat",           SYS | FILE,      OLD,                                         0),
    /* 305 */ EV("mkdirat",           SYS | FILE,      USES_FD,                                     4, P("res", RESULT, DEC), P("dirfd", FD, DEC), PDIR("path", 1), P("mode", U32, HEX)),
    /* 306 */ EV("openat",            SYS | FILE,      CREATES_FD | STATE | CONV,                   4, P("dirfd", FD, DEC), PDIR("name", 0), PN("flags", FLAG_BITS32, HEX, file_flags), P("mode", U32, OCT)),
    /* 307 */ EV("openat",            SYS | FILE,      CREATES_FD | STATE | CONV,                   7, P("fd", FD, DEC), P("dirfd", FD, DEC), PDIR("name", 1), PN("flags", FLAG_BITS32, HEX, file_flags), P("mode", U32, OCT), P("dev", U32, HEX),
                                                                                                       P("ino", U64, DEC)),
    /* 308 */ EV("link",              SYS | FILE,      OLD,                                         0),
    /* 309 */ EV("link",              SYS | FILE,      NO_FLAGS,                                    3, P("res", RESULT, DEC), P("oldpath", PATH, NONE), P("newpath", PATH, NONE)),
    /* 310 */ EV("linkat",            SYS | FILE,      OLD,                                         0),
    /* 311 */ EV("linkat",            SYS | FILE,      NO_FLAGS,                                    6, P("res", RESULT, DEC), P("olddir", FD, DEC), PDIR("oldpath", 1), P("newdir", FD, DEC), PDIR("newpath", 3),
                                                                                                       PN("flags", FLAG_BITS32, HEX, linkat_flags)),
    /* 312 */ EV("fchmodat",          SYS | FILE,      OLD,                                         0),
    /* 313 */ EV("fchmodat",          SYS | FILE,      USES_FD,                                     4, P("res", RESULT, DEC), P("dirfd", FD, DEC), PDIR("filename", 1), PN("mode", FILE_MODE, OCT, chmod_mode)),
    /* 314 */ EV("chmod",             SYS | FILE,      OLD,                                         0),
    /* 315 */ EV("chmod",             SYS | FILE,      NO_FLAGS,                                    3, P("res", RESULT, DEC), P("filename", PATH, NONE), PN("mode", FILE_MODE, OCT, chmod_mode)),
    /* 316 */ EV("fchmod",            SYS | FILE,      OLD,                                         0),
    /* 317 */ EV("fchmod",            SYS | FILE,      USES_FD,                                     3, P("res", RESULT, DEC), P("fd", FD, DEC), PN("mode", FILE_MODE, OCT, chmod_mode)),
    /* 318 */ EV("renameat2",         SYS | FILE,      OLD,                                         0),
    /* 319 */ EV("renameat2",         SYS | FILE,      NO_FLAGS,                                    6, P("res", RESULT, DEC), P("olddirfd", FD, DEC), PDIR("oldpath", 1), P("newdirfd", FD, DEC), PDIR("newpath", 3),
                                                                                                       PN("flags", FLAG_BITS32, HEX, renameat2_flags)),
    /* 320 */ EV("userfaultfd",       SYS | FILE,      CREATES_FD | STATE | OLD,                    0),
    /* 321 */ EV("userfaultfd",       SYS | FILE,      CREATES_FD | STATE,                          2, P("res", RESULT, DEC), PN("flags", FLAG_BITS32, HEX, file_flags)),
    /* 322 */ EV("pluginevent",       PLUGIN | OTHER,  LARGE,                                       2, P("plugin_id", U32, DEC), P("event_data", BYTES, NONE)),
    /* 323 */ NA_SLOT,
    /* 324 */ EV("container",         META | PROCESS,  STATE | LARGE,                               1, P("json", STRING, NONE)),
    /* 325 */ NA_SLOT,
    /* 326 */ EV("openat2",           SYS | FILE,      CREATES_FD | STATE | CONV,                   5, P("dirfd", FD, DEC), PDIR("name", 0), PN("flags", FLAG_BITS32, HEX, file_flags), P("mode", U32, OCT),
                                                                                                       PN("resolve", FLAG_BITS32, HEX, openat2_flags)),
    /* 327 */ EV("openat2",           SYS | FILE,      CREATES_FD | STATE | CONV,                   8, P("fd", FD, DEC), P("dirfd", FD, DEC), PDIR("name", 1), PN("flags", FLAG_BITS32, HEX, file_flags), P("mode", U32, OCT),
                                                                                                       PN("resolve", FLAG_BITS32, HEX, openat2_flags), P("dev", U32, HEX), P("ino", U64, DEC)),
    /* 328 */ EV("mprotect",          SYS | MEMORY,    OLD | CONV,                                  3, P("addr", U64, HEX), P("length", U64, DEC), PN("prot", FLAG_BITS32, HEX, prot_flags)),
    /* 329 */ EV("mprotect",          SYS | MEMORY,    CONV,                                        4, P("res", RESULT, DEC), P("addr", U64, HEX), P("length", U64, DEC), PN("prot", FLAG_BITS32, HEX, prot_flags)),
    /* 330 */ EV("execveat",          SYS | PROCESS,   STATE | OLD | CONV,                          3, P("dirfd", FD, DEC), PDIR("pathname", 0), PN("flags", FLAG_BITS32, HEX, execveat_flags)),
    /* 331 */ EV("execveat",          SYS | PROCESS,   STATE | CONV,                               30, P("res", RESULT, DEC), P("exe", STRING, NONE), P("args", BYTES, NONE), P("tid", PID, DEC), P("pid", PID, DEC), P("ptid", PID, DEC),
                                                                                                       P("cwd", STRING, NONE), P("fdlimit", U64, DEC), P("pgft_maj", U64, DEC), P("pgft_min", U64, DEC), P("vm_size", U32, DEC), P("vm_rss", U32, DEC),
                                                                                                       P("vm_swap", U32, DEC), P("comm", STRING, NONE), P("cgroups", BYTES, NONE), P("env", BYTES, NONE), P("tty", U32, DEC), P("vpgid", PID, DEC),
                                                                                                       P("loginuid", UID, DEC), PN("flags", FLAG_BITS32, HEX, execve_flags), P("cap_inheritable", U64, HEX), P("cap_permitted", U64, HEX),
                                                                                                       P("cap_effective", U64, HEX), P("exe_ino", U64, DEC), P("exe_ino_ctime", TIMESTAMP, DEC), P("exe_ino_mtime", TIMESTAMP, DEC), P("uid", UID, DEC),
                                                                                                       P("trusted_exepath", PATH, NONE), P("pgid", PID, NONE), P("gid", GID, DEC)),
    /* 332 */ EV("copy_file_range",   SYS | FILE,      USES_FD | READS | WRITES | OLD | CONV,       3, P("fdin", FD, DEC), P("offin", U64, DEC), P("len", U64, DEC)),
    /* 333 */ EV("copy_file_range",   SYS | FILE,      USES_FD | READS | WRITES | CONV,             6, P("res", RESULT, DEC), P("fdout", FD, DEC), P("offout", U64, DEC), P("fdin", FD, DEC), P("offin", U64, DEC), P("len", U64, DEC)),
    /* 334 */ EV("clone3",            SYS | PROCESS,   STATE | OLD,                                 0),
    /* 335 */ EV("clone3",            SYS | PROCESS,   STATE | CONV,                               21, P("res", PID, DEC), P("exe", STRING, NONE), P("args", BYTES, NONE), P("tid", PID, DEC), P("pid", PID, DEC), P("ptid", PID, DEC),
                                                                                                       P("cwd", STRING, NONE), P("fdlimit", S64, DEC), P("pgft_maj", U64, DEC), P("pgft_min", U64, DEC), P("vm_size", U32, DEC), P("vm_rss", U32, DEC),
                                                                                                       P("vm_swap", U32, DEC), P("comm", STRING, NONE), P("cgroups", BYTES, NONE), PN("flags", FLAG_BITS32, HEX, clone_flags), P("uid", U32, DEC),
                                                                                                       P("gid", U32, DEC), P("vtid", PID, DEC), P("vpid", PID, DEC), P("pidns_init_start_ts", U64, DEC)),
    /* 336 */ EV("open_by_handle_at", SYS | FILE,      CREATES_FD | STATE | OLD,                    0),
    /* 337 */ EV("open_by_handle_at", SYS | FILE,      CREATES_FD | STATE,                          6, P("fd", FD, DEC), P("mountfd", FD, DEC), PN("flags", FLAG_BITS32, HEX, file_flags), P("path", PATH, NONE), P("dev", U32, HEX), P("ino", U64, DEC)),
    /* 338 */ EV("io_uring_setup",    SYS | IO_OTHER,  CREATES_FD | STATE | OLD,                    0),
    /* 339 */ EV("io_uring_setup",    SYS | IO_OTHER,  CREATES_FD | STATE,                          8, P("res", RESULT, DEC), P("entries", U32, DEC), P("sq_entries", U32, DEC), P("cq_entries", U32, DEC),
                                                                                                       PN("flags", FLAG_BITS32, HEX, io_uring_setup_flags), P("sq_thread_cpu", U32, DEC), P("sq_thread_idle", U32, DEC),
                                                                                                       PN("features", FLAG_BITS32, HEX, io_uring_setup_feats)),
    /* 340 */ EV("io_uring_enter",    SYS | IO_OTHER,  OLD,                                         0),
    /* 341 */ EV("io_uring_enter",    SYS | IO_OTHER,  USES_FD,                                     6, P("res", RESULT, DEC), P("fd", FD, DEC), P("to_submit", U32, DEC), P("min_complete", U32, DEC),
                                                                                                       PN("flags", FLAG_BITS32, HEX, io_uring_enter_flags), P("sig", SIGNAL_SET, DEC)),
    /* 342 */ EV("io_uring_register", SYS | IO_OTHER,  OLD,                                         0),
    /* 343 */ EV("io_uring_register", SYS | IO_OTHER,  USES_FD,                                     5, P("res", RESULT, DEC), P("fd", FD, DEC), PN("opcode", ENUM16, DEC, io_uring_register_opcodes), P("arg", U64, HEX), P("nr_args", U32, DEC)),
    /* 344 */ EV("mlock",             SYS | MEMORY,    OLD,                                         0),
    /* 345 */ EV("mlock",             SYS | MEMORY,    NO_FLAGS,                                    3, P("res", RESULT, DEC), P("addr", U64, HEX), P("len", U64, DEC)),
    /* 346 */ EV("munlock",           SYS | MEMORY,    OLD,                                         0),
    /* 347 */ EV("munlock",           SYS | MEMORY,    NO_FLAGS,                                    3, P("res", RESULT, DEC), P("addr", U64, HEX), P("len", U64, DEC)),
    /* 348 */ EV("mlockall",          SYS | MEMORY,    OLD,                                         0),
    /* 349 */ EV("mlockall",          SYS | MEMORY,    NO_FLAGS,                                    2, P("res", RESULT, DEC), PN("flags", FLAG_BITS32, HEX, mlockall_flags)),
    /* 350 */ EV("munlockall",        SYS | MEMORY,    OLD,                                         0),
    /* 351 */ EV("munlockall",        SYS | MEMORY,    NO_FLAGS,                                    1, P("res", RESULT, DEC)),
    /* 352 */ EV("capset",            SYS | PROCESS,   STATE | OLD,                                 0),
    /* 353 */ EV("capset",            SYS | PROCESS,   STATE,                                       4, P("res", RESULT, DEC), P("cap_inheritable", U64, HEX), P("cap_permitted", U64, HEX), P("cap_effective", U64, HEX)),
    /* 354 */ EV("useradded",         META | PROCESS,  STATE,                                       6, P("uid", U32, DEC), P("gid", U32, DEC), P("name", STRING, NONE), P("home", STRING, NONE), P("shell", STRING, NONE),
                                                                                                       P("container_id", STRING, NONE)),
    /* 355 */ NA_SLOT,
    /* 356 */ EV("userdeleted",       META | PROCESS,  STATE,                                       6, P("uid", U32, DEC), P("gid", U32, DEC), P("name", STRING, NONE), P("home", STRING, NONE), P("shell", STRING, NONE),
                                                                                                       P("container_id", STRING, NONE)),
    /* 357 */ NA_SLOT,
    /* 358 */ EV("groupadded",        META | PROCESS,  STATE,                                       3, P("gid", U32, DEC), P("name", STRING, NONE), P("container_id", STRING, NONE)),
    /* 359 */ NA_SLOT,
    /* 360 */ EV("groupdeleted",      META | PROCESS,  STATE,                                       3, P("gid", U32, DEC), P("name", STRING, NONE), P("container_id", STRING, NONE)),
    /* 361 */ NA_SLOT,
    /* 362 */ EV("dup2",              SYS | IO_OTHER,  CREATES_FD | USES_FD | STATE | OLD,          1, P("fd", FD, DEC)),
    /* 363 */ EV("dup2",              SYS | IO_OTHER,  CREATES_FD | USES_FD | STATE,                3, P("res", FD, DEC), P("oldfd", FD, DEC), P("newfd", FD, DEC)),
    /* 364 */ EV("dup3",              SYS | IO_OTHER,  CREATES_FD | USES_FD | STATE | OLD,          1, P("fd", FD, DEC)),
    /* 365 */ EV("dup3",              SYS | IO_OTHER,  CREATES_FD | USES_FD | STATE,                4, P("res", FD, DEC), P("oldfd", FD, DEC), P("newfd", FD, DEC), PN("flags", FLAG_BITS32, HEX, file_flags)),
    /* 366 */ EV("dup",               SYS | IO_OTHER,  CREATES_FD | USES_FD | STATE | OLD,          1, P("fd", FD, DEC)),
    /* 367 */ EV("dup",               SYS | IO_OTHER,  CREATES_FD | USES_FD | STATE,                2, P("res", FD, DEC), P("oldfd", FD, DEC)),
    /* 368 */ EV("bpf",               SYS | OTHER,     CREATES_FD | OLD,                            1, P("cmd", S64, DEC)),
    /* 369 */ EV("bpf",               SYS | OTHER,     CREATES_FD,                                  2, P("fd", FD, DEC), PN("cmd", ENUM32, DEC, bpf_commands)),
    /* 370 */ EV("mlock2",            SYS | MEMORY,    OLD,                                         0),
    /* 371 */ EV("mlock2",            SYS | MEMORY,    NO_FLAGS,                                    4, P("res", RESULT, DEC), P("addr", U64, HEX), P("len", U64, DEC), PN("flags", FLAG_BITS32, HEX, mlock2_flags)),
    /* 372 */ EV("fsconfig",          SYS | SYSTEM,    OLD,                                         0),
    /* 373 */ EV("fsconfig",          SYS | SYSTEM,    USES_FD,                                     7, P("res", RESULT, DEC), P("fd", FD, DEC), PN("cmd", ENUM32, DEC, fsconfig_cmds), P("key", STRING, NONE), P("value_bytebuf", BYTES, NONE),
                                                                                                       P("value_charbuf", STRING, NONE), P("aux", S32, DEC)),
    /* 374 */ EV("epoll_create",      SYS | WAIT,      CREATES_FD | STATE | OLD | CONV,             1, P("size", S32, DEC)),
    /* 375 */ EV("epoll_create",      SYS | WAIT,      CREATES_FD | STATE | CONV,                   2, P("res", RESULT, DEC), P("size", S32, DEC)),
    /* 376 */ EV("epoll_create1",     SYS | WAIT,      CREATES_FD | STATE | OLD | CONV,             1, PN("flags", FLAG_BITS32, HEX, epoll_create1_flags)),
    /* 377 */ EV("epoll_create1",     SYS | WAIT,      CREATES_FD | STATE | CONV,                   2, P("res", RESULT, DEC), PN("flags", FLAG_BITS32, HEX, epoll_create1_flags)),
    /* 378 */ EV("chown",             SYS | FILE,      OLD,                                         0),
    /* 379 */ EV("chown",             SYS | FILE,      NO_FLAGS,                                    4, P("res", RESULT, DEC), P("path", PATH, NONE), P("uid", U32, DEC), P("gid", U32, DEC)),
    /* 380 */ EV("lchown",            SYS | FILE,      OLD,                                         0),
    /* 381 */ EV("lchown",            SYS | FILE,      NO_FLAGS,                                    4, P("res", RESULT, DEC), P("path", PATH, NONE), P("uid", U32, DEC), P("gid", U32, DEC)),
    /* 382 */ EV("fchown",            SYS | FILE,      OLD,                                         0),
    /* 383 */ EV("fchown",            SYS | FILE,      USES_FD,                                     4, P("res", RESULT, DEC), P("fd", FD, DEC), P("uid", U32, DEC), P("gid", U32, DEC)),
    /* 384 */ EV("fchownat",          SYS | FILE,      OLD,                                         0),
    /* 385 */ EV("fchownat",          SYS | FILE,      USES_FD,                                     6, P("res", RESULT, DEC), P("dirfd", FD, DEC), PDIR("pathname", 1), P("uid", U32, DEC), P("gid", U32, DEC),
                                                                                                       PN("flags", FLAG_BITS32, HEX, fchownat_flags)),
    /* 386 */ EV("umount",            SYS | FILE,      STATE | OLD,                                 0),
    /* 387 */ EV("umount",            SYS | FILE,      STATE,                                       2, P("res", RESULT, DEC), P("name", PATH, NONE)),
    /* 388 */ EV("accept4",           SYS | NET,       CREATES_FD | STATE | OLD | CONV,             1, P("flags", S32, HEX)),
    /* 389 */ EV("accept4",           SYS | NET,       CREATES_FD | STATE | CONV,                   6, P("fd", FD, DEC), P("tuple", CONN_TUPLE, NONE), P("queuepct", U8, DEC), P("queuelen", U32, DEC), P("queuemax", U32, DEC), P("flags", S32, HEX)),
    /* 390 */ EV("umount2",           SYS | FILE,      STATE | OLD | CONV,                          1, PN("flags", FLAG_BITS32, HEX, umount_flags)),
    /* 391 */ EV("umount2",           SYS | FILE,      STATE | CONV,                                3, P("res", RESULT, DEC), P("name", PATH, NONE), PN("flags", FLAG_BITS32, HEX, umount_flags)),
    /* 392 */ EV("pipe2",             SYS | IPC,       CREATES_FD | STATE | OLD,                    0),
    /* 393 */ EV("pipe2",             SYS | IPC,       CREATES_FD | STATE,                          5, P("res", RESULT, DEC), P("fd1", FD, DEC), P("fd2", FD, DEC), P("ino", U64, DEC), PN("flags", FLAG_BITS32, HEX, file_flags)),
    /* 394 */ EV("inotify_init1",     SYS | IPC,       CREATES_FD | STATE | OLD,                    0),
    /* 395 */ EV("inotify_init1",     SYS | IPC,       CREATES_FD | STATE,                          2, P("res", FD, DEC), PN("flags", FLAG_BITS16, HEX, file_flags)),
    /* 396 */ EV("eventfd2",          SYS | IPC,       CREATES_FD | STATE | OLD | CONV,             1, P("initval", U64, DEC)),
    /* 397 */ EV("eventfd2",          SYS | IPC,       CREATES_FD | STATE | CONV,                   3, P("res", FD, DEC), PN("flags", FLAG_BITS16, HEX, file_flags), P("initval", U64, DEC)),
    /* 398 */ EV("signalfd4",         SYS | SIGNAL,    CREATES_FD | STATE | OLD | CONV,             2, P("fd", FD, DEC), P("mask", U32, HEX)),
    /* 399 */ EV("signalfd4",         SYS | SIGNAL,    CREATES_FD | STATE | CONV,                   4, P("res", FD, DEC), PN("flags", FLAG_BITS16, HEX, file_flags), P("fd", FD, DEC), P("mask", U32, HEX)),
    /* 400 */ EV("prctl",             SYS | PROCESS,   STATE | OLD,                                 0),
    /* 401 */ EV("prctl",             SYS | PROCESS,   STATE,                                       4, P("res", RESULT, DEC), PN("option", ENUM32, DEC, prctl_options), P("arg2_str", STRING, NONE), P("arg2_int", S64, DEC)),
    /* 402 */ EV("asyncevent",        META | OTHER,    LARGE,                                       3, P("plugin_id", U32, DEC), P("name", STRING, NONE), P("data", BYTES, NONE)),
    /* 403 */ NA_SLOT,
    /* 404 */ EV("memfd_create",      SYS | MEMORY,    CREATES_FD | STATE | OLD,                    0),
    /* 405 */ EV("memfd_create",      SYS | MEMORY,    CREATES_FD | STATE,                          3, P("fd", FD, DEC), P("name", STRING, NONE), PN("flags", FLAG_BITS32, HEX, memfd_create_flags)),
    /* 406 */ EV("pidfd_getfd",       SYS | PROCESS,   CREATES_FD | STATE | OLD,                    0),
    /* 407 */ EV("pidfd_getfd",       SYS | PROCESS,   CREATES_FD | STATE,                          4, P("fd", FD, DEC), P("pid_fd", FD, DEC), P("target_fd", FD, DEC), P("flags", U32, HEX)),
    /* 408 */ EV("pidfd_open",        SYS | PROCESS,   CREATES_FD | STATE | OLD,                    0),
    /* 409 */ EV("pidfd_open",        SYS | PROCESS,   CREATES_FD | STATE,                          3, P("fd", FD, DEC), P("pid", PID, DEC), PN("flags", FLAG_BITS32, HEX, pidfd_open_flags)),
    /* 410 */ EV("init_module",       SYS | OTHER,     OLD,                                         0),
    /* 411 */ EV("init_module",       SYS | OTHER,     NO_FLAGS,                                    4, P("res", RESULT, DEC), P("img", BYTES, NONE), P("length", U64, DEC), P("uargs", STRING, NONE)),
    /* 412 */ EV("finit_module",      SYS | OTHER,     OLD,                                         0),
    /* 413 */ EV("finit_module",      SYS | OTHER,     USES_FD | READS,                             4, P("res", RESULT, DEC), P("fd", FD, DEC), P("uargs", STRING, NONE), PN("flags", FLAG_BITS32, HEX, finit_module_flags)),
    /* 414 */ EV("mknod",             SYS | OTHER,     OLD,                                         0),
    /* 415 */ EV("mknod",             SYS | OTHER,     NO_FLAGS,                                    4, P("res", RESULT, DEC), P("path", PATH, NONE), PN("mode", FILE_MODE, OCT, mknod_mode), P("dev", U32, DEC)),
    /* 416 */ EV("mknodat",           SYS | OTHER,     OLD,                                         0),
    /* 417 */ EV("mknodat",           SYS | OTHER,     USES_FD,                                     5, P("res", RESULT, DEC), P("dirfd", FD, DEC), PDIR("path", 1), PN("mode", FILE_MODE, OCT, mknod_mode), P("dev", U32, DEC)),
    /* 418 */ EV("newfstatat",        SYS | FILE,      OLD,                                         0),
    /* 419 */ EV("newfstatat",        SYS | FILE,      USES_FD,                                     4, P("res", RESULT, DEC), P("dirfd", FD, DEC), PDIR("path", 1), PN("flags", FLAG_BITS32, HEX, newfstatat_flags)),
    /* 420 */ EV("process_vm_readv",  SYS | IPC,       OLD,                                         0),
    /* 421 */ EV("process_vm_readv",  SYS | IPC,       NO_FLAGS,                                    3, P("res", S64, DEC), P("pid", PID, DEC), P("data", BYTES, NONE)),
    /* 422 */ EV("process_vm_writev", SYS | IPC,       OLD,                                         0),
    /* 423 */ EV("process_vm_writev", SYS | IPC,       NO_FLAGS,                                    3, P("res", S64, DEC), P("pid", PID, DEC), P("data", BYTES, NONE)),
    /* 424 */ EV("delete_module",     SYS | OTHER,     OLD,                                         0),
    /* 425 */ EV("delete_module",     SYS | OTHER,     NO_FLAGS,                                    3, P("res", RESULT, DEC), P("name", STRING, NONE), PN("flags", FLAG_BITS32, HEX, delete_module_flags)),
    /* 426 */ EV("setreuid",          SYS | USER,      STATE | OLD,                                 0),
    /* 427 */ EV("setreuid",          SYS | USER,      STATE,                                       3, P("res", RESULT, DEC), P("ruid", UID, DEC), P("euid", UID, DEC)),
    /* 428 */ EV("setregid",          SYS | USER,      OLD,                                         0),
    /* 429 */ EV("setregid",          SYS | USER,      STATE,                                       3, P("res", RESULT, DEC), P("rgid", UID, DEC), P("egid", UID, DEC)),
    /* 430 */ EV("task",              SNAPSHOT | PROCESS, STATE,                                      32, P("ppid", SNAPSHOT_PID, DEC), P("pgid", SNAPSHOT_PID, DEC), P("vpgid", SNAPSHOT_PID, DEC), P("sid", SNAPSHOT_PID, DEC), P("comm", STRING, NONE),
                                                                                                          P("argv", STRING_LIST, NONE), P("exepath", PATH, NONE), PN("flags", FLAG_BITS32, HEX, execve_flags), P("env", STRING_LIST, NONE),
                                                                                                          P("cwd", STRING, NONE), P("fdlimit", U64, DEC), P("euid", UID, DEC), P("egid", GID, DEC), P("cap_permitted", U64, HEX),
                                                                                                          P("cap_effective", U64, HEX), P("cap_inheritable", U64, HEX), P("exe_ino_num", U64, DEC), P("exe_ino_ctime", TIMESTAMP, DEC),
                                                                                                          P("exe_ino_mtime", TIMESTAMP, DEC), P("vm_size", U32, DEC), P("vm_rss", U32, DEC), P("vm_swap", U32, DEC), P("pgft_maj", U64, DEC),
                                                                                                          P("pgft_min", U64, DEC), P("vtgid", SNAPSHOT_PID, DEC), P("vpid", SNAPSHOT_PID, DEC), P("pidns_init_start_ts", U64, DEC),
                                                                                                          P("cgroups", STRING_LIST, NONE), P("root", PATH, NONE), P("start_time", TIMESTAMP, DEC), P("tty", U32, DEC), P("loginuid", UID, DEC)),
    /* 431 */ NA_SLOT,
    /* 432 */ EV("task_file_pipe",    SNAPSHOT | FILE, STATE,                                       3, P("fd", SNAPSHOT_FD, DEC), P("path", PATH, NONE), P("ino_num", U64, DEC)),
    /* 433 */ NA_SLOT,
    /* 434 */ EV("task_file_memfd",   SNAPSHOT | FILE, STATE,                                       3, P("fd", SNAPSHOT_FD, DEC), P("path", PATH, NONE), P("ino_num", U64, DEC)),
    /* 435 */ NA_SLOT,
    /* 436 */ EV("task_file_regular", SNAPSHOT | FILE, STATE,                                       5, P("fd", SNAPSHOT_FD, DEC), P("path", PATH, NONE), PN("flags", FLAG_BITS32, HEX, file_flags), P("mnt_id", U32, DEC), P("ino_num", U64, DEC)),
    /* 437 */ NA_SLOT,
    /* 438 */ EV("task_file_directory", SNAPSHOT | FILE, STATE,                                       3, P("fd", SNAPSHOT_FD, DEC), P("path", PATH, NONE), P("ino_num", U64, DEC)),
    /* 439 */ NA_SLOT,
    /* 440 */ EV("task_file_socket_inet", SNAPSHOT | FILE, STATE,                                       8, P("fd", SNAPSHOT_FD, DEC), P("sk_type", U16, DEC), P("sk_proto", U16, DEC), P("local_ip", IPV4_ADDR, HEX), P("local_port", PORT, HEX),
                                                                                                           P("remote_ip", IPV4_ADDR, HEX), P("remote_port", PORT, HEX), P("ino_num", U64, DEC)),
    /* 441 */ NA_SLOT,
    /* 442 */ EV("task_file_socket_inet6", SNAPSHOT | FILE, STATE,                                       8, P("fd", SNAPSHOT_FD, DEC), P("sk_type", U16, DEC), P("sk_proto", U16, DEC), P("local_ip", IPV6_ADDR, HEX), P("local_port", PORT, HEX),
                                                                                                            P("remote_ip", IPV6_ADDR, HEX), P("remote_port", PORT, HEX), P("ino_num", U64, DEC)),
    /* 443 */ NA_SLOT,
    /* 444 */ EV("task_file_socket_unix", SNAPSHOT | FILE, STATE,                                       6, P("fd", SNAPSHOT_FD, DEC), P("sk_type", U16, DEC), P("sk_proto", U16, DEC), P("sk_pointer", U64, NONE), P("sun_path", PATH, NONE),
                                                                                                           P("ino_num", U64, DEC)),
    /* 445 */ NA_SLOT,
    /* 446 */ EV("task_file_socket_netlink", SNAPSHOT | FILE, STATE,                                       4, P("fd", SNAPSHOT_FD, DEC), P("sk_type", U16, DEC), P("sk_proto", U16, DEC), P("ino_num", U64, DEC)),
    /* 447 */ NA_SLOT,
    /* 448 */ EV("task_file_anon_inode", SNAPSHOT | FILE, STATE,                                       4, P("fd", SNAPSHOT_FD, DEC), PN("fd_type", FLAG_BITS8, DEC, anon_inode_fd_types), P("path", PATH, NONE), P("ino_num", U64, DEC)),
    /* 449 */ NA_SLOT,
    /* 450 */ NA_SLOT,
    /* 451 */ EV("close_range",       SYS | IO_OTHER,  STATE,                                       4, P("res", RESULT, DEC), P("first", U32, DEC), P("last", U32, DEC), PN("flags", FLAG_BITS32, HEX, close_range_flags)),
    /* 452 */ NA_SLOT,
    /* 453 */ EV("keyctl",            SYS | OTHER,     NO_FLAGS,                                    6, P("res", RESULT, DEC), PN("operation", ENUM32, DEC, keyctl_operations), PDYN("arg2", DEC, keyctl_dynamic_param),
                                                                                                       PDYN("arg3", DEC, keyctl_dynamic_param), PDYN("arg4", DEC, keyctl_dynamic_param), PDYN("arg5", DEC, keyctl_dynamic_param)),
};
// clang-format on

#undef P
#undef PN
#undef PDYN
#undef PDIR
#undef EV
#undef NA_SLOT

// A missing or extra row shifts every later code; pin a few rows to theirs.
static_assert(same_name(g_event_info[1].name, "syscall") && g_event_info[1].nparams == 2);
// Code 149 is the exit half of drop and has one parameter, ratio. If a row above it were deleted,
// fcntl from code 150 would move into this place and fail both the name and the count. Pins spread
// over the table narrow down where a shift began: if the pin at 1 holds and this one fails, the
// trouble lies between them.
static_assert(same_name(g_event_info[149].name, "drop") && g_event_info[149].nparams == 1);
// The irregular slot is pinned by name and count together. The name excludes its neighbours,
// tracer at 268 and mesos at 270. The count excludes an ordinary NA_SLOT, which has the right name
// but no parameters, so tidying the row into the macro form would be caught here and would not
// silently drop its three parameters.
static_assert(same_name(g_event_info[269].name, "NA") && g_event_info[269].nparams == 3);
// Both openat rows of this version have the same name, so the count is what tells them apart: the
// enter row 306 has four parameters and the exit row 307 has seven, namely fd, dirfd, name, flags,
// mode, dev and ino. A shift by one in either direction fails, since 308 is link. The width
// assertions further down rely on this same row and on the order of its parameters.
static_assert(same_name(g_event_info[307].name, "openat") && g_event_info[307].nparams == 7);
// The empty enter half of keyctl. Near the end of the table the order is reversed from most
// one-direction events: close_range and keyctl use the odd code, 451 and 453, and their slots come
// first, at 450 and 452. Swapping a slot and its event would turn an exit into an enter, and this
// line together with the next one catches that for keyctl.
static_assert(same_name(g_event_info[452].name, "NA"));
// The last row. A surplus row would not fit the declared size PPM_EVENT_MAX and is refused by the
// compiler, while a row too few leaves the final element without an initialiser, so it would not
// be keyctl. The six parameters are res, operation and the four dynamic arguments arg2 to arg5.
// When events are appended, this pin stays true and the new last row may deserve one of its own.
static_assert(same_name(g_event_info[453].name, "keyctl") && g_event_info[453].nparams == 6);

namespace {

// The first row whose category is not one source ORed with one class (none
// on the "NA" slots) or whose flags have a bit without a name above.
constexpr uint32_t first_row_with_unnamed_bits() {
  // The union serves as a mask in both directions: a category ANDed with it gives the source, and
  // ANDed with its complement gives the class. A new source has to be added here. If it were left
  // out, its bit would be counted as part of the class, the source part would come out as zero,
  // and the first row using it would be returned as wrong.
  constexpr uint32_t sources = SYS | TRACE | PLUGIN | META | SNAPSHOT;
  // Kept as a list of values and not ORed into a mask, because the test below asks for equality
  // with one of them. That way a class value may consist of several bits without two different
  // classes being confused. The entries have to match the class constants declared above the
  // table. NO_CATEGORY is left out on purpose of the test, since slots are dealt with before the
  // list is consulted.
  constexpr uint32_t classes[] = {OTHER, FILE, NET, IPC, MEMORY, PROCESS, SLEEP, SYSTEM, SIGNAL,
                                  USER, TIME, IO_READ, IO_WRITE, IO_OTHER, WAIT, SCHED, INTERNAL};
  // Every flag that has a short name, ORed together; what remains under the complement is a bit
  // without a name. NO_FLAGS has no part in the union because it names the absence of flags. A new
  // flag needs its constant above and its place here, otherwise the first row that carries it
  // makes the assertion fail. Flags may be combined freely, so the check does not look at which
  // ones occur together.
  constexpr uint32_t flags = CREATES_FD | DESTROYS_FD | USES_FD | READS | WRITES | STATE | UNUSED |
                             WAITS | SKIP_RESET | OLD | LARGE | CONV;
  // Rows are visited in code order and the function returns at the first bad one, so the result is
  // the lowest offending code. Later faults show up only once the earlier one is gone. The index
  // runs to PPM_EVENT_MAX, which is also the size of the array, so slots and superseded rows are
  // checked as strictly as current ones.
  for (uint32_t code = 0; code < PPM_EVENT_MAX; ++code) {
    // Bound by reference, since an EventInfo holds its whole parameter array and the task row
    // alone uses 32 entries; a copy per row would only add work to the constant evaluation.
    const EventInfo& e = g_event_info[code];
    // The complement of the mask keeps just the bits that have no name. For open (3), with
    // CREATES_FD | STATE | CONV, nothing remains and the row passes. The test stands before the
    // slot test so that the flags of a slot are examined too; after the continue below they would
    // be skipped.
    if ((e.flags & ~flags) != 0) return code;
    // Slots are identified by name and not by UNUSED or by a parameter count of zero. That covers
    // 269, which has three parameters, as well as the rows written with NA_SLOT, and it does not
    // catch real events without parameters such as getuid (202). An event must therefore not be
    // named NA.
    if (same_name(e.name, "NA")) {
      // A slot's category has to equal NO_CATEGORY as a whole, so neither a source nor a class may
      // remain in it. This is what would catch an event row that was turned into a slot by
      // changing its name while its category was left behind.
      if (e.category != NO_CATEGORY) return code;
      // The remaining tests demand exactly one source, which a slot does not have. Without this
      // jump a correct slot would reach them with a source of zero, and code 17 would be returned
      // as the first bad row.
      continue;
    }
    // Drops the class and keeps the source bits. For procexit (186), TRACE | PROCESS becomes
    // TRACE. A row that wrongly named two sources would keep both bits here, and one that named
    // only a class would give zero; the return below rejects the two cases by separate conditions.
    const uint32_t source = e.category & sources;
    // Declared inside the loop over codes so that it starts as false for each row. Kept outside, a
    // match found for one row would carry over and let a later row with a bad class pass.
    bool one_class = false;
    // Compares what lies outside the source bits with each class in turn and remembers a match.
    // For mmap (161), SYS | MEMORY without the source is MEMORY, which equals the fifth entry; the
    // later entries do not undo the match because of the OR. A stray bit beside a proper class
    // makes the value unequal to that class, so it counts as an error and not as a match.
    for (uint32_t c : classes) one_class = one_class || (e.category & ~sources) == c;
    // Subtracting one and ANDing clears the lowest set bit, so a non-zero result means at least
    // two sources. With sources in binary 0110, 0110 & 0101 gives 0100 and the row is rejected;
    // with 0100, 0100 & 0011 gives 0 and it passes. Zero would pass that test as well, as 0 ANDed
    // with anything is 0, which is why the missing source is tested separately and first.
    if (source == 0 || (source & (source - 1)) != 0 || !one_class) return code;
  }
  // No row was at fault. The value is one past the last code, so it can't be mistaken for a row,
  // whereas returning 0 would be the same as naming the first row of the table.
  return PPM_EVENT_MAX;
}

// The event codes of the boundary header (PPM_EVENTS), one row per code.
struct CodeName {
  // The value of the event's enumerator, not the position of the row. Keeping it lets
  // first_code_named_otherwise compare the two: a list whose names are in the right order but
  // whose enumerators are numbered differently is found through this field.
  uint32_t code;
  // Points at the string literal from the list. Literals live as long as the program, so nothing
  // has to be copied or released, and the characters can be read during constant evaluation.
  const char* name;
};
// PPM_EVENTS applies the macro it is given to each of its entries, and CODE_NAME turns an entry
// into one braced pair. Its first argument is dropped; the number stored is that of id. The comma
// at the end of the last pair is allowed in an initialiser list. The array has no written size, so
// its length is the number of entries in the list, which the assertion after it depends on.
constexpr CodeName kCodeNames[] = {
#define CODE_NAME(code, id, name) {id, name},
    PPM_EVENTS(CODE_NAME)
#undef CODE_NAME
};
// The length is deduced from the list, so an entry missing or in excess shows here as a wrong
// count. The condition also covers the loop in first_code_named_otherwise, which indexes this
// array up to PPM_EVENT_MAX - 1: with fewer entries the access would run past the end. It says
// nothing about order or spelling, which that function checks.
static_assert(sizeof(kCodeNames) / sizeof(kCodeNames[0]) == PPM_EVENT_MAX);

// The first code whose row in that list is out of order or names another
// event than the table's row does.
constexpr uint32_t first_code_named_otherwise() {
  // At each position the entry's own number is compared first and its name second. At position 3
  // the entry has to have the code 3 and the name open, as row 3 of the table does. Two entries in
  // exchanged places are found at the lower of the two positions. The number test is needed
  // besides the names because neighbours often share one: read at 6 and read at 7 could be
  // exchanged without any name differing.
  for (uint32_t code = 0; code < PPM_EVENT_MAX; ++code)
    if (kCodeNames[code].code != code || !same_name(kCodeNames[code].name, g_event_info[code].name))
      return code;
  // Reached when the two lists agree in each position. As in the check of the rows, a value
  // outside the range of codes is used, so that a mismatch at code 0 stays distinguishable from
  // success.
  return PPM_EVENT_MAX;
}

// Works out, for each parameter of each event, the number of bytes its value takes when its type
// has a fixed size, and 0 when it has none. It joins two tables, going from the event code and
// parameter index to the type in g_event_info and from there to the size in kFixedWidths. A reader
// then needs one lookup by code and index in place of two. Since the result is derived, a changed
// parameter type alters the width with no second table to edit.
constexpr ParamWidths make_param_widths() {
  // The empty braces set each cell to zero. The loops fill only the cells of parameters that
  // exist, so for close (5), with two parameters, the cells from index 2 on keep this zero. They
  // look the same as those of a parameter without a fixed size, and a reader has to compare the
  // index with nparams before drawing a conclusion from a 0.
  ParamWidths w{};
  // Covers slots and superseded rows as well, so that any valid code can be looked up. The inner
  // loop is bounded by nparams, hence a row without parameters contributes nothing, and slot 269
  // gets widths for its three. The second dimension of the result has to hold the longest row, the
  // 32 parameters of task (430); a write beyond it would not be a constant expression and the
  // build would stop.
  for (uint32_t code = 0; code < PPM_EVENT_MAX; ++code)
    for (uint32_t i = 0; i < g_event_info[code].nparams; ++i) {
      // Stored as an unsigned number because it serves as an array index next. Only the type
      // decides the width: the format and the info of a parameter play no part, so flags with a
      // name table and a bare number of the same size get equal widths if their types have them.
      const uint32_t type = g_event_info[code].params[i].type;
      // The bound keeps the lookup to the indices 0 to 63, and a type numbered 64 or higher is
      // treated as one without a fixed width. For openat (307), fd has the type FD and gives 8,
      // while name has the type DIRFD_PATH and gives 0. A new fixed-size type therefore needs its
      // entry in kFixedWidths, and a number below 64, before its parameters get a width here.
      w.of[code][i] = type < 64 ? kFixedWidths.of[type] : 0;
    }
  // Returned by value: the caller's constant is initialised with the finished table, and nothing
  // refers to the local one afterwards.
  return w;
}

}  // namespace

// Computed by the compiler, so the table is complete before any code runs, needs no initialising
// call and can be read from several CPUs without locking, as nothing writes to it. The definition
// has to come after g_event_info, whose contents are needed for the evaluation. Adding a row or a
// parameter there is enough to update it.
constexpr ParamWidths g_param_widths = make_param_widths();
// Three samples that cover the different outcomes: the ratio of drop is a U32 and takes 4 bytes,
// the fd of openat (307) takes 8, and its name at index 2 is a path and has no fixed width, hence
// 0. A mistake such as exchanging the two indices or reading the wrong member would upset at least
// one of them. If the parameters of 307 are ever reordered, these indices have to follow.
static_assert(g_param_widths.of[PPME_DROP_E][0] == 4 && g_param_widths.of[307][0] == 8 &&
              g_param_widths.of[307][2] == 0);

// Runs the category and flag check over the finished table during compilation, so the function
// costs nothing at run time. Because it returns a code and not just true or false, a compiler that
// prints the two sides of a failed comparison names the offending row directly; otherwise the
// result can be compared with a guess to find it.
static_assert(first_row_with_unnamed_bits() == PPM_EVENT_MAX);
// Holds the table and the boundary header's list together. An event added to only one of them,
// inserted at different places or spelled differently breaks the build here or at the length
// assertion above. The pins on single rows are a coarser form of the same protection, but they
// also look at parameter counts, which this comparison does not.
static_assert(first_code_named_otherwise() == PPM_EVENT_MAX);
