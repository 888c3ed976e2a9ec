/*
 * quorl's user-space interface: everything that crosses between the module
 * and a capturing client. Plain C (C11, or C++), freestanding, fixed-width
 * types only; the module, the capture library and any other client build
 * against this one header.
 *
 *   /dev/quorlN (one per possible CPU)
 *     mmap, offset 0, one page     RingInfo, the rest zero (read-write)
 *     mmap, offset 0, 2 * D bytes  the records, D bytes mapped twice (read)
 *     ioctl                        PPM_IOCTLS
 *
 *   record  | EventHeader | u16 len[nparams] | value 0 | value 1 | ...
 *
 * Every multi-byte field is little-endian, the machine's own order.
 */
#ifndef QUORL_UAPI_QUORL_H
#define QUORL_UAPI_QUORL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
/* C++ has static_assert as a keyword. The message has to be a string literal, and each use ends
   with its own semicolon, so the checks can stand at file scope between the declarations they
   guard. */
#define QUORL_ASSERT(cond, what) static_assert(cond, what)
#else
/* In C11 the keyword is _Static_assert, while the lower-case spelling is a macro from assert.h.
   Using the keyword keeps this header free of that include, which matters for freestanding builds. */
#define QUORL_ASSERT(cond, what) _Static_assert(cond, what)
#endif

/* The # operator turns its argument into text without expanding it first. Called directly with
   PPM_API_CURRENT_VERSION_MAJOR, this macro would give that name in quotes instead of the number. */
#define QUORL_STR_(x) #x
/* The extra level makes the preprocessor expand x before it reaches the # operator:
   QUORL_STR(PPM_API_CURRENT_VERSION_MAJOR) first becomes QUORL_STR_(10) and then "10". */
#define QUORL_STR(x) QUORL_STR_(x)

/* ---- Versions ------------------------------------------------------------
 *
 * Encoded versions are major << 44 | minor << 24 | patch. A client
 * understands a module with the API major version it was built for (minor
 * versions only add commands) and the same schema major and minor version
 * (the event table below must be the module's).
 */
#define PPM_VERSION_CODE(major, minor, patch) \
  (((uint64_t)(major) << 44) | ((uint64_t)(minor) << 24) | (uint64_t)(patch))
/* The major number has the top 20 bits to itself, so the shift alone isolates it: 0xa00000000000
   >> 44 is 10. PPM_VERSION_CODE does not mask its inputs, so a minor number above 0xfffff would
   spill into these bits and a patch number above 0xffffff into the minor ones. */
#define PPM_VERSION_MAJOR(v) ((uint64_t)(v) >> 44)
/* The minor number sits in bits 24 to 43, and the mask removes the major number that the shift
   leaves above it. For 0x400005000000 the shift gives 0x400005, and the mask leaves 5. */
#define PPM_VERSION_MINOR(v) (((uint64_t)(v) >> 24) & 0xfffff)
/* The patch number is the low 24 bits. It takes no part in the compatibility rule above, so a
   client can show it but has no reason to refuse a module over it. */
#define PPM_VERSION_PATCH(v) ((uint64_t)(v) & 0xffffff)

/* This is the release string of the driver and is separate from the API and schema numbers: it
   says 10.1.0 while the API stands at 10.0.0. Compatibility is decided by those encoded versions,
   not by comparing this text. */
#define PPM_DRIVER_VERSION "10.1.0+driver"
/* A client hands GET_VERSION_STRING a buffer of this many bytes, so the size is part of the
   interface. A release string of another length changes it, and a client built with the old value
   would still bring a buffer of the old size. */
#define PPM_VERSION_STRING_SIZE 14 /* PPM_DRIVER_VERSION and its NUL */

/* These six numbers have to stay bare decimal literals, because they are also turned into text:
   (10) or 10u would show up in the version string just as written. By the rule above, a client
   built for API 10.0 accepts a module with API 10.3 and refuses one with 11.0. */
#define PPM_API_CURRENT_VERSION_MAJOR 10
#define PPM_API_CURRENT_VERSION_MINOR 0
#define PPM_API_CURRENT_VERSION_PATCH 0
/* The schema rule is stricter than the API rule, because the minor number has to match as well: a
   client built for 4.5 refuses a module with 4.6. Changes to the event table that a client must
   know about therefore need at least a new minor number. */
#define PPM_SCHEMA_CURRENT_VERSION_MAJOR 4
#define PPM_SCHEMA_CURRENT_VERSION_MINOR 5
#define PPM_SCHEMA_CURRENT_VERSION_PATCH 0

/* The value contains casts to uint64_t, which make the shift by 44 valid but also keep the macro
   out of #if lines, where casts are not allowed. Compare it in ordinary code or in QUORL_ASSERT. */
#define PPM_API_CURRENT_VERSION                                                  \
  PPM_VERSION_CODE(PPM_API_CURRENT_VERSION_MAJOR, PPM_API_CURRENT_VERSION_MINOR, \
                   PPM_API_CURRENT_VERSION_PATCH)
/* This packs the schema numbers the same way as the API numbers, so the PPM_VERSION_ accessors
   work on both. The two codes are fetched by separate commands and have to be checked separately,
   each by its own rule. */
#define PPM_SCHEMA_CURRENT_VERSION                                                     \
  PPM_VERSION_CODE(PPM_SCHEMA_CURRENT_VERSION_MAJOR, PPM_SCHEMA_CURRENT_VERSION_MINOR, \
                   PPM_SCHEMA_CURRENT_VERSION_PATCH)
/* Adjacent string literals are joined by the compiler, so "10" "." "0" "." "0" becomes "10.0.0".
   The text is built from the same three macros as the encoded version, so the two cannot drift
   apart. */
#define PPM_API_VERSION_STRING                                                              \
  QUORL_STR(PPM_API_CURRENT_VERSION_MAJOR) "." QUORL_STR(PPM_API_CURRENT_VERSION_MINOR) "." \
      QUORL_STR(PPM_API_CURRENT_VERSION_PATCH)
/* With the numbers above this gives "4.5.0". */
#define PPM_SCHEMA_VERSION_STRING                                                             \
  QUORL_STR(PPM_SCHEMA_CURRENT_VERSION_MAJOR) "." QUORL_STR(PPM_SCHEMA_CURRENT_VERSION_MINOR) \
      "." QUORL_STR(PPM_SCHEMA_CURRENT_VERSION_PATCH)

/* The sizeof of a string literal includes the closing NUL: 13 characters and the NUL make 14.
   Editing the release string without the size stops the build here. */
QUORL_ASSERT(sizeof(PPM_DRIVER_VERSION) == PPM_VERSION_STRING_SIZE, "version string size");
/* The expected code is written out by hand, so a change to the numbers or to the bit layout breaks
   the build until someone confirms the new value. Major 10 is 0xa, and shifted by 44 bits it is
   followed by eleven hexadecimal zeros. */
QUORL_ASSERT(PPM_API_CURRENT_VERSION == 0xa00000000000ull, "API version code");
/* Here 4 << 44 gives 0x400000000000 and 5 << 24 gives 0x5000000, which together make the expected
   code. Unlike the API check, this one also covers the place of the minor number, which is not
   zero. */
QUORL_ASSERT(PPM_SCHEMA_CURRENT_VERSION == 0x400005000000ull, "schema version code");

/* ---- The shared ring page ------------------------------------------------
 *
 * head < D and tail < D (D: the ring's size, a power of two); head == tail
 * means empty, and one byte always stays free. The module writes head and
 * the counters, the client only tail: it loads head with acquire, reads the
 * records in [tail, head), then release-stores tail past them. Each access
 * and its ordering: the ring protocol table in driver/main/ring.h.
 */
struct RingInfo {
  /* This is the byte offset where the next record will start, not a running total. As D is a power
     of two, the bytes waiting are (head - tail) & (D - 1), even after a wrap: with D = 4096, tail
     = 4000 and head = 100 that is 196. The free byte is what keeps a full ring from looking empty,
     so at most D - 1 bytes are in use. */
  uint32_t head;
  /* The client moves this by the record's len and brings it back below D: 4000 + 196 = 4196
     becomes 100 in a ring of 4096 bytes. Only the offset wraps; a record that crosses the end can
     be read straight on, because the second mapping of the ring follows the first. Storing the new
     tail gives the space back, so pointers into records before it must no longer be used. */
  uint32_t tail;
  /* The two 32-bit offsets before it fill eight bytes, so the 64-bit counters start aligned and
     without padding. The page holds no lock or sequence number, so a client that reads several
     counters while the module is running does not get a consistent snapshot. */
  uint64_t n_evt;                 /* occurrences that reached the ring */
  /* This is the total that the family counters below break down. Adding them to it would count the
     same drops twice. */
  uint64_t n_dr_buf;              /* dropped: no room, or a filler failed */
  /* The family counters show which kind of event suffers when the ring is too small. A lost record
     of this family can matter more than its share of the total suggests, since a client that
     follows processes by their creation events misses a new one. */
  uint64_t n_dr_buf_clone_fork_x; /* the same drops, by event family */
  uint64_t n_dr_buf_execve_x;
  uint64_t n_dr_buf_connect_e;
  uint64_t n_dr_buf_connect_x;
  uint64_t n_dr_buf_open_e;
  uint64_t n_dr_buf_open_x;
  uint64_t n_dr_buf_dir_file_x;
  uint64_t n_dr_buf_other_x;
  uint64_t n_dr_buf_close_exit;
  uint64_t n_dr_buf_proc_exit;
  /* This has a different cause from a full ring: a larger ring or a faster client does not help
     against it. */
  uint64_t n_dr_pf;               /* dropped: user memory unreadable */
  /* These drops do not depend on free space either. They come from an occurrence that found
     another write to the ring in progress, so the number can grow while head and tail are close
     together. */
  uint64_t n_pr;                  /* dropped: the ring was being written */
  uint64_t n_cs;                  /* context switches and process exits seen */
};
/* The typedef lets C code write RingInfo without the struct keyword, as C++ code can anyway.
   Repeating the name this way is valid in both languages. */
typedef struct RingInfo RingInfo;

/* Two 32-bit offsets and fifteen 64-bit counters give 8 + 15 * 8 = 128 bytes. The module and its
   clients are compiled separately and share this page directly, so another size means that they no
   longer agree on the layout. */
QUORL_ASSERT(sizeof(struct RingInfo) == 128, "RingInfo size");
/* The size check alone would not notice two counters of the same type trading places, so each
   offset is pinned as well. Without these lines such a swap would compile and make clients report
   one counter under another's name. */
QUORL_ASSERT(offsetof(struct RingInfo, head) == 0, "RingInfo.head");
QUORL_ASSERT(offsetof(struct RingInfo, tail) == 4, "RingInfo.tail");
/* From here on the fields follow each other in steps of eight bytes. A field inserted in the
   middle makes each later check fail, which shows that clients already built would read the wrong
   counters. */
QUORL_ASSERT(offsetof(struct RingInfo, n_evt) == 8, "RingInfo.n_evt");
QUORL_ASSERT(offsetof(struct RingInfo, n_dr_buf) == 16, "RingInfo.n_dr_buf");
QUORL_ASSERT(offsetof(struct RingInfo, n_dr_buf_clone_fork_x) == 24,
             "RingInfo.n_dr_buf_clone_fork_x");
QUORL_ASSERT(offsetof(struct RingInfo, n_dr_buf_execve_x) == 32, "RingInfo.n_dr_buf_execve_x");
QUORL_ASSERT(offsetof(struct RingInfo, n_dr_buf_connect_e) == 40, "RingInfo.n_dr_buf_connect_e");
QUORL_ASSERT(offsetof(struct RingInfo, n_dr_buf_connect_x) == 48, "RingInfo.n_dr_buf_connect_x");
QUORL_ASSERT(offsetof(struct RingInfo, n_dr_buf_open_e) == 56, "RingInfo.n_dr_buf_open_e");
QUORL_ASSERT(offsetof(struct RingInfo, n_dr_buf_open_x) == 64, "RingInfo.n_dr_buf_open_x");
QUORL_ASSERT(offsetof(struct RingInfo, n_dr_buf_dir_file_x) == 72, "RingInfo.n_dr_buf_dir_file_x");
QUORL_ASSERT(offsetof(struct RingInfo, n_dr_buf_other_x) == 80, "RingInfo.n_dr_buf_other_x");
QUORL_ASSERT(offsetof(struct RingInfo, n_dr_buf_close_exit) == 88, "RingInfo.n_dr_buf_close_exit");
QUORL_ASSERT(offsetof(struct RingInfo, n_dr_buf_proc_exit) == 96, "RingInfo.n_dr_buf_proc_exit");
QUORL_ASSERT(offsetof(struct RingInfo, n_dr_pf) == 104, "RingInfo.n_dr_pf");
QUORL_ASSERT(offsetof(struct RingInfo, n_pr) == 112, "RingInfo.n_pr");
/* The last counter ends at 120 + 8 = 128, the size checked above, so nothing lies behind it in the
   struct. A new counter at the end keeps these offsets valid but still changes the size. */
QUORL_ASSERT(offsetof(struct RingInfo, n_cs) == 120, "RingInfo.n_cs");

/* ---- Records ---------------------------------------------------------------
 *
 * A record is its header, nparams u16 parameter lengths, then the values
 * back to back; len counts all of it. Event code type says which
 * parameters follow (the event table, PPM_EVENTS below).
 */
struct __attribute__((packed)) EventHeader {
  /* The struct is packed because records follow each other at any byte offset and nparams would
     otherwise be moved to offset 24, making the header 32 bytes long. On a packed struct the
     compiler allows for unaligned fields when they are accessed by name, but a plain pointer to
     one of them loses that knowledge. */
  uint64_t ts;      /* wall-clock ns since the epoch */
  /* Sign extension means that a negative 32-bit id fills the upper half with ones: -1 arrives as
     0xffffffffffffffff. A reader that wants the 32-bit id back takes the low half. */
  uint64_t tid;     /* thread id, sign-extended from 32 bits */
  /* Adding this to the record's start gives the start of the next one, so a walk over the ring
     needs no knowledge of the event. With two parameters of 8 and 4 bytes it is 26 + 2 * 2 + 12 =
     42, and the smallest consistent value is 26 + 2 * nparams. */
  uint32_t len;     /* whole record, header included */
  /* The code fits easily in 16 bits, as the highest is 453. The field can hold far larger values,
     so a reader has to compare it with PPM_EVENT_MAX before using it as an index. */
  uint16_t type;    /* event code */
  /* This tells where the values begin: at 26 + 2 * nparams from the start of the record, so at 30
     for two parameters. Value i then starts after the sum of the i lengths before it; nothing is
     padded, so values can be unaligned too. */
  uint32_t nparams; /* followed by nparams u16 lengths, then the values */
};
typedef struct EventHeader EventHeader;

/* The fields add up to 8 + 8 + 4 + 2 + 4 = 26 bytes. If the packed attribute were lost, the size
   would become 32 and the build would stop here. */
QUORL_ASSERT(sizeof(struct EventHeader) == 26, "EventHeader size");
QUORL_ASSERT(offsetof(struct EventHeader, ts) == 0, "EventHeader.ts");
QUORL_ASSERT(offsetof(struct EventHeader, tid) == 8, "EventHeader.tid");
QUORL_ASSERT(offsetof(struct EventHeader, len) == 16, "EventHeader.len");
QUORL_ASSERT(offsetof(struct EventHeader, type) == 20, "EventHeader.type");
/* Offset 22 is not a multiple of four, which makes this the field that depends on packing. The
   offsets checked here are also the ones parse_header uses as plain numbers. */
QUORL_ASSERT(offsetof(struct EventHeader, nparams) == 22, "EventHeader.nparams");

/* Reads four bytes, lowest first, one at a time. That works at any address and on a machine of
   either byte order, where loading through a uint32_t pointer would need an aligned one. The
   caller makes sure that four bytes are there. */
static inline uint32_t quorl_le32(const uint8_t* p) {
  /* Each byte is widened before its shift: a uint8_t is promoted to signed int, and shifting a
     byte of 0x80 or more by 24 would overflow it. The bytes 2a 01 00 00 give 0x2a + 0x100 = 298. */
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
/* Builds the value from two 32-bit reads, the low half first, and so inherits the freedom from
   alignment. It needs eight readable bytes at p. */
static inline uint64_t quorl_le64(const uint8_t* p) {
  /* The high half has to be 64 bits wide before the shift, because shifting a 32-bit value by 32
     is undefined. */
  return (uint64_t)quorl_le32(p) | (uint64_t)quorl_le32(p + 4) << 32;
}

/* Reads the header at the start of n bytes into *h. 0 when n is too short
 * to hold one (*h untouched), else 1; the fields are taken as they are, so
 * a reader still checks len against the bytes it has. */
static inline int parse_header(const void* bytes, size_t n, struct EventHeader* h) {
  /* The input is handled as bytes and not cast to an EventHeader pointer, so a record may start
     anywhere in the ring or in a file buffer. */
  const uint8_t* p = (const uint8_t*)bytes;
  /* Exactly 26 bytes are enough, and 25 are refused. The test comes before the first read, so with
     a short n not a single byte is touched, and an empty buffer can be passed with n = 0. */
  if (n < sizeof(struct EventHeader)) return 0;
  /* The literal offsets 0, 8, 16, 20 and 22 repeat the struct's layout. The assertions check the
     struct and not this function, so a change to the header has to be carried over here by hand. */
  h->ts = quorl_le64(p);
  h->tid = quorl_le64(p + 8);
  h->len = quorl_le32(p + 16);
  /* The two bytes are combined as int, where the largest result, 0xffff, fits without trouble, and
     the cast brings it back to 16 bits. The bytes c5 01 give 0x1c5 = 453, which is PPME_KEYCTL_X. */
  h->type = (uint16_t)(p[20] | p[21] << 8);
  /* This reads bytes 22 to 25, the last ones of the header. The count is not compared with len, so
     a reader has to check that 26 + 2 * nparams fits in the record, using 64-bit arithmetic, since
     a large count would wrap in 32 bits. */
  h->nparams = quorl_le32(p + 22);
  /* Success means that the header was complete, not that the whole record is present. When len
     exceeds n, the rest of the record lies beyond the given bytes. */
  return 1;
}

/* ---- Control commands --------------------------------------------------------
 *
 * ioctl numbers: 's' (0x73) in bits 8-15, the command in bits 0-7, no
 * direction or size bits. X(name, command) gives PPM_IOCTL_<name>; the
 * argument is a value or a user address, as noted. The five commands that
 * read module-wide state (thread list, hit counters, versions) need no
 * consumer; the others act on the calling file's.
 */
#define PPM_IOCTL_CODE(nr) (0x7300 | (nr))

/* The numbers are fixed between module and clients, so a new command takes an unused one below
   0x100; a larger one would alter the 's' byte. As the numbers carry no size, a changed argument
   struct would not show in them. A port range packs two values: 80 to 443 is 443 << 16 | 80 =
   0x1bb0050. Notes in this list have to be block comments, because a // comment would run on over
   the joined lines. */
#define PPM_IOCTLS(X)                                                                   \
  X(DISABLE_DROPPING_MODE, 0x02)      /* -                                         */ \
  X(ENABLE_DROPPING_MODE, 0x03)       /* sampling ratio: 1, 2, 4 .. 128            */ \
  X(SET_SNAPLEN, 0x04)                /* bytes kept of data buffers, 0 .. 65000    */ \
  X(DISABLE_LOOKAHEAD_SNAPLEN, 0x08)  /* -                                         */ \
  X(ENABLE_LOOKAHEAD_SNAPLEN, 0x09)   /* -                                         */ \
  X(GET_NS_TID, 0x0a)                 /* thread id in the initial pid namespace    */ \
  X(GET_NS_PID, 0x0b)                 /* thread id in the initial pid namespace    */ \
  X(GET_CALLER_TID, 0x0c)             /* -                                         */ \
  X(GET_CALLER_PID, 0x0d)             /* -                                         */ \
  X(GET_PROCLIST, 0x10)               /* address of a ProcList and its room        */ \
  X(GET_TRACEPOINT_HITS, 0x14)        /* address of one u64 per possible CPU       */ \
  X(GET_VERSION_STRING, 0x15)         /* address of PPM_VERSION_STRING_SIZE bytes  */ \
  X(SET_FULLCAPTURE_PORT_RANGE, 0x16) /* start port | end port << 16 (0: none)     */ \
  X(SET_STATSD_PORT, 0x17)            /* port                                      */ \
  X(GET_API_VERSION, 0x18)            /* address of a u64                          */ \
  X(GET_SCHEMA_VERSION, 0x19)         /* address of a u64                          */ \
  X(ENABLE_SYSCALL, 0x1d)             /* native system-call number, 0 .. 511       */ \
  X(DISABLE_SYSCALL, 0x1e)            /* native system-call number, 0 .. 511       */ \
  X(ENABLE_TP, 0x1f)                  /* tracepoint id (PPM_TRACEPOINTS)           */ \
  X(DISABLE_TP, 0x20)                 /* tracepoint id (PPM_TRACEPOINTS)           */ \
  X(ENABLE_DROP_FAILED, 0x21)         /* -                                         */ \
  X(DISABLE_DROP_FAILED, 0x22)        /* -                                         */

/* The enumerators come from the command list, so a command cannot have a name without a number.
   Equal numbers are legal in an enum, so a duplicate would go unnoticed here and show up only as a
   repeated case label in a switch over the commands. */
enum PpmIoctl {
/* The ## operator glues the prefix to the name: the SET_SNAPLEN row becomes PPM_IOCTL_SET_SNAPLEN
   = 0x7300 | 0x04, which is 0x7304. */
#define PPM_IOCTL_ENUM_(name, nr) PPM_IOCTL_##name = PPM_IOCTL_CODE(nr),
  /* Each row ends in a comma, the last one too, which C and C++ both accept at the end of an enum.
     The helper macro is removed right after its one use. */
  PPM_IOCTLS(PPM_IOCTL_ENUM_)
#undef PPM_IOCTL_ENUM_
};

/* Limits of the arguments, and what every open of a consumer restores. */
#define PPM_SNAPLEN_MAX 65000
/* This is only the upper bound. The permitted ratios are the powers of two up to it, so 100 lies
   below the limit and is still not a valid ratio. The snaplen limit above it, 65000, stays under
   65535, the largest length a record's u16 can express. */
#define PPM_SAMPLING_RATIO_MAX 128
/* This is the last index of the 512-entry system-call table in driver/tables/syscall_table.h.
   Nothing in this header ties the two together, so a change of the table size has to be repeated
   here. */
#define PPM_SYSCALL_NR_MAX 511
/* At 24 bytes an entry, a list of this size needs 24,000,000 bytes after its 16-byte header, which
   still fits in 32-bit arithmetic. */
#define PPM_MAX_PROCLIST_ENTRIES 1000000
/* As each open of a consumer restores the defaults, a client that wants longer data has to send
   SET_SNAPLEN again after opening; a setting from an earlier session does not last. */
#define PPM_DEFAULT_SNAPLEN 80
/* This is the port on which StatsD servers conventionally listen. */
#define PPM_DEFAULT_STATSD_PORT 8125

/* GET_PROCLIST: a ProcList, then room for max_entries entries; the module
 * fills in n_entries and as many entries as there are threads. */
struct ProcListEntry {
  uint64_t pid;   /* thread id in the initial pid namespace */
  /* Divide by PPM_CLOCK_TICKS_PER_SEC to get seconds: 250 ticks are 2.5 s. A time shorter than one
     tick of 10 ms cannot be expressed. */
  uint64_t utime; /* clock ticks, 100 per second */
  uint64_t stime;
};
/* This is only the head of the buffer. The entries follow it directly at offset 16, so the first
   one is at (ProcListEntry*)(list + 1), and the caller allocates 16 + 24 * max_entries bytes. The
   struct has no array member for them because standard C++ lacks flexible array members. */
struct ProcList {
  /* The number can exceed max_entries, so a reader takes the smaller of the two as the count of
     filled entries. With room for 100 and 130 threads found, the list is cut short, and a second
     call needs at least 16 + 130 * 24 = 3136 bytes. Threads can start between the calls, so it is
     wise to leave some spare room and to compare again. */
  uint64_t n_entries;   /* out: threads found, whether they fitted or not */
  /* The caller sets this before the call, and it has to match the memory really allocated, as the
     module learns the room from this field alone. */
  uint64_t max_entries; /* in: room for this many entries */
};
typedef struct ProcListEntry ProcListEntry;
typedef struct ProcList ProcList;
/* The unit is fixed by this interface, so a client uses this constant and not the tick rate that
   its own system reports. */
#define PPM_CLOCK_TICKS_PER_SEC 100 /* of utime and stime */

/* Entries are found by stepping 24 bytes at a time, so a size that differed between module and
   client would shift each entry after the first. */
QUORL_ASSERT(sizeof(struct ProcListEntry) == 24, "ProcListEntry size");
/* The header's size is also the offset of the first entry. At 16 bytes it keeps the 64-bit fields
   of the entries aligned when the buffer itself is. */
QUORL_ASSERT(sizeof(struct ProcList) == 16, "ProcList header size");
QUORL_ASSERT(offsetof(struct ProcListEntry, stime) == 16, "ProcListEntry.stime");

/* ---- Tracepoints ------------------------------------------------------------
 *
 * X(enumerator, id, name, probed): ENABLE_TP and DISABLE_TP take the id. A
 * tracepoint that is not probed (the page faults) is accepted and records
 * nothing; the module neither looks it up nor attaches to it.
 */
#define PPM_TRACEPOINTS(X)                              \
  X(TP_SYS_ENTER, 0, "sys_enter", 1)                    \
  X(TP_SYS_EXIT, 1, "sys_exit", 1)                      \
  X(TP_SCHED_PROCESS_EXIT, 2, "sched_process_exit", 1)  \
  X(TP_SCHED_SWITCH, 3, "sched_switch", 1)              \
  X(TP_PAGE_FAULT_USER, 4, "page_fault_user", 0)        \
  X(TP_PAGE_FAULT_KERNEL, 5, "page_fault_kernel", 0)    \
  X(TP_SIGNAL_DELIVER, 6, "signal_deliver", 1)          \
  X(TP_SCHED_PROC_FORK, 7, "sched_process_fork", 1)     \
  X(TP_SCHED_PROC_EXEC, 8, "sched_process_exec", 1)

/* The ids are written out in the list and not taken from the order of its rows, so moving a row
   changes nothing. They are what a client passes to the module and which bit of the probed mask
   stands for a tracepoint. */
enum TracepointId {
#define PPM_TP_ENUM_(name, id, text, probed) name = id,
  PPM_TRACEPOINTS(PPM_TP_ENUM_)
#undef PPM_TP_ENUM_
};
/* The unsigned suffix makes a comparison with a signed id unsigned as well, so id >= TP_MAX also
   refuses negative ids. The number is kept by hand, and the count of rows below is checked against
   it. */
#define TP_MAX 9u /* ids are 0 .. TP_MAX - 1 */

/* Bit i set: tracepoint i is probed. */
#define PPM_TP_PROBED_(name, id, text, probed) | ((uint32_t)(probed) << (id))
/* Each row adds "| bit", so the leading 0u gives the first operator its left operand. The macro
   expands wherever it is used, so PPM_TP_PROBED_ has to stay defined, unlike the other helpers,
   which are removed after use. An id has to be below 32 to have a bit in the mask. */
#define PPM_TRACEPOINTS_PROBED (0u PPM_TRACEPOINTS(PPM_TP_PROBED_))

/* Each row turns into +1 whatever its arguments are, so the list becomes a sum that the compiler
   can evaluate. */
#define PPM_TP_COUNT_(name, id, text, probed) +1
/* The test reads 9 == 0 +1 +1 and so on, and addition binds more tightly than the comparison. It
   proves only the number of rows: a repeated id next to a skipped one would still give 9. */
QUORL_ASSERT(TP_MAX == 0 PPM_TRACEPOINTS(PPM_TP_COUNT_), "one row per tracepoint id");
#undef PPM_TP_COUNT_
/* Ids 0 to 3 give 0xf, and ids 6, 7 and 8 add 0x40, 0x80 and 0x100, which makes 0x1cf; bits 4 and
   5 stay clear for the page faults. Changing a row's last column stops the build until this value
   is changed too. */
QUORL_ASSERT(PPM_TRACEPOINTS_PROBED == 0x1cf, "the probed tracepoints");

/* ---- Event codes ---------------------------------------------------------------
 *
 * X(code, id, name), one row per code: its enumerator and the name of its
 * row in the event table. Even codes are enter events, the next odd code
 * the exit; "NA" marks an unused slot. Where several pairs of codes carry
 * one name, the codes the module produces bear it plain and a superseded
 * one (EF_OLD_VERSION) adds _V and the rank of its pair among that name's
 * pairs: PPME_EXECVE_V1_E .. PPME_EXECVE_V8_E, then PPME_EXECVE_X.
 */
#define PPM_EVENTS(X)                                                     \
  X(  0, PPME_SYSCALL_E,                  "syscall")                  \
  X(  1, PPME_SYSCALL_X,                  "syscall")                  \
  X(  2, PPME_OPEN_E,                     "open")                     \
  X(  3, PPME_OPEN_X,                     "open")                     \
  X(  4, PPME_CLOSE_E,                    "close")                    \
  X(  5, PPME_CLOSE_X,                    "close")                    \
  X(  6, PPME_READ_E,                     "read")                     \
  X(  7, PPME_READ_X,                     "read")                     \
  X(  8, PPME_WRITE_E,                    "write")                    \
  X(  9, PPME_WRITE_X,                    "write")                    \
  X( 10, PPME_BRK_V1_E,                   "brk")                      \
  X( 11, PPME_BRK_V1_X,                   "brk")                      \
  X( 12, PPME_EXECVE_V1_E,                "execve")                   \
  X( 13, PPME_EXECVE_V1_X,                "execve")                   \
  X( 14, PPME_CLONE_V1_E,                 "clone")                    \
  X( 15, PPME_CLONE_V1_X,                 "clone")                    \
  X( 16, PPME_PROCEXIT_V1_E,              "procexit")                 \
  X( 17, PPME_NA_17,                      "NA")                       \
  X( 18, PPME_SOCKET_E,                   "socket")                   \
  X( 19, PPME_SOCKET_X,                   "socket")                   \
  X( 20, PPME_BIND_E,                     "bind")                     \
  X( 21, PPME_BIND_X,                     "bind")                     \
  X( 22, PPME_CONNECT_E,                  "connect")                  \
  X( 23, PPME_CONNECT_X,                  "connect")                  \
  X( 24, PPME_LISTEN_E,                   "listen")                   \
  X( 25, PPME_LISTEN_X,                   "listen")                   \
  X( 26, PPME_ACCEPT_V1_E,                "accept")                   \
  X( 27, PPME_ACCEPT_V1_X,                "accept")                   \
  X( 28, PPME_SEND_E,                     "send")                     \
  X( 29, PPME_SEND_X,                     "send")                     \
  X( 30, PPME_SENDTO_E,                   "sendto")                   \
  X( 31, PPME_SENDTO_X,                   "sendto")                   \
  X( 32, PPME_RECV_E,                     "recv")                     \
  X( 33, PPME_RECV_X,                     "recv")                     \
  X( 34, PPME_RECVFROM_E,                 "recvfrom")                 \
  X( 35, PPME_RECVFROM_X,                 "recvfrom")                 \
  X( 36, PPME_SHUTDOWN_E,                 "shutdown")                 \
  X( 37, PPME_SHUTDOWN_X,                 "shutdown")                 \
  X( 38, PPME_GETSOCKNAME_E,              "getsockname")              \
  X( 39, PPME_GETSOCKNAME_X,              "getsockname")              \
  X( 40, PPME_GETPEERNAME_E,              "getpeername")              \
  X( 41, PPME_GETPEERNAME_X,              "getpeername")              \
  X( 42, PPME_SOCKETPAIR_E,               "socketpair")               \
  X( 43, PPME_SOCKETPAIR_X,               "socketpair")               \
  X( 44, PPME_SETSOCKOPT_E,               "setsockopt")               \
  X( 45, PPME_SETSOCKOPT_X,               "setsockopt")               \
  X( 46, PPME_GETSOCKOPT_E,               "getsockopt")               \
  X( 47, PPME_GETSOCKOPT_X,               "getsockopt")               \
  X( 48, PPME_SENDMSG_E,                  "sendmsg")                  \
  X( 49, PPME_SENDMSG_X,                  "sendmsg")                  \
  X( 50, PPME_SENDMMSG_E,                 "sendmmsg")                 \
  X( 51, PPME_SENDMMSG_X,                 "sendmmsg")                 \
  X( 52, PPME_RECVMSG_E,                  "recvmsg")                  \
  X( 53, PPME_RECVMSG_X,                  "recvmsg")                  \
  X( 54, PPME_RECVMMSG_E,                 "recvmmsg")                 \
  X( 55, PPME_RECVMMSG_X,                 "recvmmsg")                 \
  X( 56, PPME_ACCEPT_V2_E,                "accept")                   \
  X( 57, PPME_ACCEPT_V2_X,                "accept")                   \
  X( 58, PPME_CREAT_E,                    "creat")                    \
  X( 59, PPME_CREAT_X,                    "creat")                    \
  X( 60, PPME_PIPE_E,                     "pipe")                     \
  X( 61, PPME_PIPE_X,                     "pipe")                     \
  X( 62, PPME_EVENTFD_E,                  "eventfd")                  \
  X( 63, PPME_EVENTFD_X,                  "eventfd")                  \
  X( 64, PPME_FUTEX_E,                    "futex")                    \
  X( 65, PPME_FUTEX_X,                    "futex")                    \
  X( 66, PPME_STAT_E,                     "stat")                     \
  X( 67, PPME_STAT_X,                     "stat")                     \
  X( 68, PPME_LSTAT_E,                    "lstat")                    \
  X( 69, PPME_LSTAT_X,                    "lstat")                    \
  X( 70, PPME_FSTAT_E,                    "fstat")                    \
  X( 71, PPME_FSTAT_X,                    "fstat")                    \
  X( 72, PPME_STAT64_E,                   "stat64")                   \
  X( 73, PPME_STAT64_X,                   "stat64")                   \
  X( 74, PPME_LSTAT64_E,                  "lstat64")                  \
  X( 75, PPME_LSTAT64_X,                  "lstat64")                  \
  X( 76, PPME_FSTAT64_E,                  "fstat64")                  \
  X( 77, PPME_FSTAT64_X,                  "fstat64")                  \
  X( 78, PPME_EPOLL_WAIT_E,               "epoll_wait")               \
  X( 79, PPME_EPOLL_WAIT_X,               "epoll_wait")               \
  X( 80, PPME_POLL_E,                     "poll")                     \
  X( 81, PPME_POLL_X,                     "poll")                     \
  X( 82, PPME_SELECT_V1_E,                "select")                   \
  X( 83, PPME_SELECT_X,                   "select")                   \
  X( 84, PPME_SELECT_V2_E,                "select")                   \
  X( 85, PPME_SELECT_V2_X,                "select")                   \
  X( 86, PPME_LSEEK_E,                    "lseek")                    \
  X( 87, PPME_LSEEK_X,                    "lseek")                    \
  X( 88, PPME_LLSEEK_E,                   "llseek")                   \
  X( 89, PPME_LLSEEK_X,                   "llseek")                   \
  X( 90, PPME_IOCTL_V1_E,                 "ioctl")                    \
  X( 91, PPME_IOCTL_V1_X,                 "ioctl")                    \
  X( 92, PPME_GETCWD_E,                   "getcwd")                   \
  X( 93, PPME_GETCWD_X,                   "getcwd")                   \
  X( 94, PPME_CHDIR_E,                    "chdir")                    \
  X( 95, PPME_CHDIR_X,                    "chdir")                    \
  X( 96, PPME_FCHDIR_E,                   "fchdir")                   \
  X( 97, PPME_FCHDIR_X,                   "fchdir")                   \
  X( 98, PPME_MKDIR_V1_E,                 "mkdir")                    \
  X( 99, PPME_MKDIR_V1_X,                 "mkdir")                    \
  X(100, PPME_RMDIR_V1_E,                 "rmdir")                    \
  X(101, PPME_RMDIR_V1_X,                 "rmdir")                    \
  X(102, PPME_OPENAT_V1_E,                "openat")                   \
  X(103, PPME_OPENAT_V1_X,                "openat")                   \
  X(104, PPME_LINK_V1_E,                  "link")                     \
  X(105, PPME_LINK_V1_X,                  "link")                     \
  X(106, PPME_LINKAT_V1_E,                "linkat")                   \
  X(107, PPME_LINKAT_V1_X,                "linkat")                   \
  X(108, PPME_UNLINK_V1_E,                "unlink")                   \
  X(109, PPME_UNLINK_V1_X,                "unlink")                   \
  X(110, PPME_UNLINKAT_V1_E,              "unlinkat")                 \
  X(111, PPME_UNLINKAT_V1_X,              "unlinkat")                 \
  X(112, PPME_PREAD_E,                    "pread")                    \
  X(113, PPME_PREAD_X,                    "pread")                    \
  X(114, PPME_PWRITE_E,                   "pwrite")                   \
  X(115, PPME_PWRITE_X,                   "pwrite")                   \
  X(116, PPME_READV_E,                    "readv")                    \
  X(117, PPME_READV_X,                    "readv")                    \
  X(118, PPME_WRITEV_E,                   "writev")                   \
  X(119, PPME_WRITEV_X,                   "writev")                   \
  X(120, PPME_PREADV_E,                   "preadv")                   \
  X(121, PPME_PREADV_X,                   "preadv")                   \
  X(122, PPME_PWRITEV_E,                  "pwritev")                  \
  X(123, PPME_PWRITEV_X,                  "pwritev")                  \
  X(124, PPME_DUP_V1_E,                   "dup")                      \
  X(125, PPME_DUP_V1_X,                   "dup")                      \
  X(126, PPME_SIGNALFD_E,                 "signalfd")                 \
  X(127, PPME_SIGNALFD_X,                 "signalfd")                 \
  X(128, PPME_KILL_E,                     "kill")                     \
  X(129, PPME_KILL_X,                     "kill")                     \
  X(130, PPME_TKILL_E,                    "tkill")                    \
  X(131, PPME_TKILL_X,                    "tkill")                    \
  X(132, PPME_TGKILL_E,                   "tgkill")                   \
  X(133, PPME_TGKILL_X,                   "tgkill")                   \
  X(134, PPME_NANOSLEEP_E,                "nanosleep")                \
  X(135, PPME_NANOSLEEP_X,                "nanosleep")                \
  X(136, PPME_TIMERFD_CREATE_E,           "timerfd_create")           \
  X(137, PPME_TIMERFD_CREATE_X,           "timerfd_create")           \
  X(138, PPME_INOTIFY_INIT_E,             "inotify_init")             \
  X(139, PPME_INOTIFY_INIT_X,             "inotify_init")             \
  X(140, PPME_GETRLIMIT_E,                "getrlimit")                \
  X(141, PPME_GETRLIMIT_X,                "getrlimit")                \
  X(142, PPME_SETRLIMIT_E,                "setrlimit")                \
  X(143, PPME_SETRLIMIT_X,                "setrlimit")                \
  X(144, PPME_PRLIMIT_E,                  "prlimit")                  \
  X(145, PPME_PRLIMIT_X,                  "prlimit")                  \
  X(146, PPME_SWITCH_V1_E,                "switch")                   \
  X(147, PPME_NA_147,                     "NA")                       \
  X(148, PPME_DROP_E,                     "drop")                     \
  X(149, PPME_DROP_X,                     "drop")                     \
  X(150, PPME_FCNTL_E,                    "fcntl")                    \
  X(151, PPME_FCNTL_X,                    "fcntl")                    \
  X(152, PPME_SWITCH_E,                   "switch")                   \
  X(153, PPME_NA_153,                     "NA")                       \
  X(154, PPME_EXECVE_V2_E,                "execve")                   \
  X(155, PPME_EXECVE_V2_X,                "execve")                   \
  X(156, PPME_CLONE_V2_E,                 "clone")                    \
  X(157, PPME_CLONE_V2_X,                 "clone")                    \
  X(158, PPME_BRK_V2_E,                   "brk")                      \
  X(159, PPME_BRK_X,                      "brk")                      \
  X(160, PPME_MMAP_E,                     "mmap")                     \
  X(161, PPME_MMAP_X,                     "mmap")                     \
  X(162, PPME_MMAP2_E,                    "mmap2")                    \
  X(163, PPME_MMAP2_X,                    "mmap2")                    \
  X(164, PPME_MUNMAP_E,                   "munmap")                   \
  X(165, PPME_MUNMAP_X,                   "munmap")                   \
  X(166, PPME_SPLICE_E,                   "splice")                   \
  X(167, PPME_SPLICE_X,                   "splice")                   \
  X(168, PPME_PTRACE_E,                   "ptrace")                   \
  X(169, PPME_PTRACE_X,                   "ptrace")                   \
  X(170, PPME_IOCTL_V2_E,                 "ioctl")                    \
  X(171, PPME_IOCTL_X,                    "ioctl")                    \
  X(172, PPME_EXECVE_V3_E,                "execve")                   \
  X(173, PPME_EXECVE_V3_X,                "execve")                   \
  X(174, PPME_RENAME_E,                   "rename")                   \
  X(175, PPME_RENAME_X,                   "rename")                   \
  X(176, PPME_RENAMEAT_E,                 "renameat")                 \
  X(177, PPME_RENAMEAT_X,                 "renameat")                 \
  X(178, PPME_SYMLINK_E,                  "symlink")                  \
  X(179, PPME_SYMLINK_X,                  "symlink")                  \
  X(180, PPME_SYMLINKAT_E,                "symlinkat")                \
  X(181, PPME_SYMLINKAT_X,                "symlinkat")                \
  X(182, PPME_FORK_V1_E,                  "fork")                     \
  X(183, PPME_FORK_V1_X,                  "fork")                     \
  X(184, PPME_VFORK_V1_E,                 "vfork")                    \
  X(185, PPME_VFORK_V1_X,                 "vfork")                    \
  X(186, PPME_PROCEXIT_E,                 "procexit")                 \
  X(187, PPME_NA_187,                     "NA")                       \
  X(188, PPME_SENDFILE_E,                 "sendfile")                 \
  X(189, PPME_SENDFILE_X,                 "sendfile")                 \
  X(190, PPME_QUOTACTL_E,                 "quotactl")                 \
  X(191, PPME_QUOTACTL_X,                 "quotactl")                 \
  X(192, PPME_SETRESUID_E,                "setresuid")                \
  X(193, PPME_SETRESUID_X,                "setresuid")                \
  X(194, PPME_SETRESGID_E,                "setresgid")                \
  X(195, PPME_SETRESGID_X,                "setresgid")                \
  X(196, PPME_ORVIEVENT_E,                "orvievent")                \
  X(197, PPME_NA_197,                     "NA")                       \
  X(198, PPME_SETUID_E,                   "setuid")                   \
  X(199, PPME_SETUID_X,                   "setuid")                   \
  X(200, PPME_SETGID_E,                   "setgid")                   \
  X(201, PPME_SETGID_X,                   "setgid")                   \
  X(202, PPME_GETUID_E,                   "getuid")                   \
  X(203, PPME_GETUID_X,                   "getuid")                   \
  X(204, PPME_GETEUID_E,                  "geteuid")                  \
  X(205, PPME_GETEUID_X,                  "geteuid")                  \
  X(206, PPME_GETGID_E,                   "getgid")                   \
  X(207, PPME_GETGID_X,                   "getgid")                   \
  X(208, PPME_GETEGID_E,                  "getegid")                  \
  X(209, PPME_GETEGID_X,                  "getegid")                  \
  X(210, PPME_GETRESUID_E,                "getresuid")                \
  X(211, PPME_GETRESUID_X,                "getresuid")                \
  X(212, PPME_GETRESGID_E,                "getresgid")                \
  X(213, PPME_GETRESGID_X,                "getresgid")                \
  X(214, PPME_EXECVE_V4_E,                "execve")                   \
  X(215, PPME_EXECVE_V4_X,                "execve")                   \
  X(216, PPME_CLONE_V3_E,                 "clone")                    \
  X(217, PPME_CLONE_V3_X,                 "clone")                    \
  X(218, PPME_FORK_V2_E,                  "fork")                     \
  X(219, PPME_FORK_V2_X,                  "fork")                     \
  X(220, PPME_VFORK_V2_E,                 "vfork")                    \
  X(221, PPME_VFORK_V2_X,                 "vfork")                    \
  X(222, PPME_CLONE_V4_E,                 "clone")                    \
  X(223, PPME_CLONE_X,                    "clone")                    \
  X(224, PPME_FORK_V3_E,                  "fork")                     \
  X(225, PPME_FORK_X,                     "fork")                     \
  X(226, PPME_VFORK_V3_E,                 "vfork")                    \
  X(227, PPME_VFORK_X,                    "vfork")                    \
  X(228, PPME_CONTAINER_V1_E,             "container")                \
  X(229, PPME_NA_229,                     "NA")                       \
  X(230, PPME_EXECVE_V5_E,                "execve")                   \
  X(231, PPME_EXECVE_V5_X,                "execve")                   \
  X(232, PPME_SIGNALDELIVER_E,            "signaldeliver")            \
  X(233, PPME_NA_233,                     "NA")                       \
  X(234, PPME_PROCINFO_E,                 "procinfo")                 \
  X(235, PPME_NA_235,                     "NA")                       \
  X(236, PPME_GETDENTS_E,                 "getdents")                 \
  X(237, PPME_GETDENTS_X,                 "getdents")                 \
  X(238, PPME_GETDENTS64_E,               "getdents64")               \
  X(239, PPME_GETDENTS64_X,               "getdents64")               \
  X(240, PPME_SETNS_E,                    "setns")                    \
  X(241, PPME_SETNS_X,                    "setns")                    \
  X(242, PPME_FLOCK_E,                    "flock")                    \
  X(243, PPME_FLOCK_X,                    "flock")                    \
  X(244, PPME_CPU_HOTPLUG_E,              "cpu_hotplug")              \
  X(245, PPME_NA_245,                     "NA")                       \
  X(246, PPME_ACCEPT_V3_E,                "accept")                   \
  X(247, PPME_ACCEPT_X,                   "accept")                   \
  X(248, PPME_ACCEPT_V4_E,                "accept")                   \
  X(249, PPME_ACCEPT_V4_X,                "accept")                   \
  X(250, PPME_SEMOP_E,                    "semop")                    \
  X(251, PPME_SEMOP_X,                    "semop")                    \
  X(252, PPME_SEMCTL_E,                   "semctl")                   \
  X(253, PPME_SEMCTL_X,                   "semctl")                   \
  X(254, PPME_PPOLL_E,                    "ppoll")                    \
  X(255, PPME_PPOLL_X,                    "ppoll")                    \
  X(256, PPME_MOUNT_E,                    "mount")                    \
  X(257, PPME_MOUNT_X,                    "mount")                    \
  X(258, PPME_UMOUNT_V1_E,                "umount")                   \
  X(259, PPME_UMOUNT_V1_X,                "umount")                   \
  X(260, PPME_K8S_E,                      "k8s")                      \
  X(261, PPME_NA_261,                     "NA")                       \
  X(262, PPME_SEMGET_E,                   "semget")                   \
  X(263, PPME_SEMGET_X,                   "semget")                   \
  X(264, PPME_ACCESS_E,                   "access")                   \
  X(265, PPME_ACCESS_X,                   "access")                   \
  X(266, PPME_CHROOT_E,                   "chroot")                   \
  X(267, PPME_CHROOT_X,                   "chroot")                   \
  X(268, PPME_TRACER_E,                   "tracer")                   \
  X(269, PPME_NA_269,                     "NA")                       \
  X(270, PPME_MESOS_E,                    "mesos")                    \
  X(271, PPME_NA_271,                     "NA")                       \
  X(272, PPME_CONTAINER_V2_E,             "container")                \
  X(273, PPME_NA_273,                     "NA")                       \
  X(274, PPME_SETSID_E,                   "setsid")                   \
  X(275, PPME_SETSID_X,                   "setsid")                   \
  X(276, PPME_MKDIR_V2_E,                 "mkdir")                    \
  X(277, PPME_MKDIR_X,                    "mkdir")                    \
  X(278, PPME_RMDIR_V2_E,                 "rmdir")                    \
  X(279, PPME_RMDIR_X,                    "rmdir")                    \
  X(280, PPME_NOTIFICATION_E,             "notification")             \
  X(281, PPME_NA_281,                     "NA")                       \
  X(282, PPME_EXECVE_V6_E,                "execve")                   \
  X(283, PPME_EXECVE_V6_X,                "execve")                   \
  X(284, PPME_UNSHARE_E,                  "unshare")                  \
  X(285, PPME_UNSHARE_X,                  "unshare")                  \
  X(286, PPME_INFRA_E,                    "infra")                    \
  X(287, PPME_NA_287,                     "NA")                       \
  X(288, PPME_EXECVE_V7_E,                "execve")                   \
  X(289, PPME_EXECVE_V7_X,                "execve")                   \
  X(290, PPME_PAGE_FAULT_E,               "page_fault")               \
  X(291, PPME_NA_291,                     "NA")                       \
  X(292, PPME_EXECVE_V8_E,                "execve")                   \
  X(293, PPME_EXECVE_X,                   "execve")                   \
  X(294, PPME_SETPGID_E,                  "setpgid")                  \
  X(295, PPME_SETPGID_X,                  "setpgid")                  \
  X(296, PPME_BPF_V1_E,                   "bpf")                      \
  X(297, PPME_BPF_V1_X,                   "bpf")                      \
  X(298, PPME_SECCOMP_E,                  "seccomp")                  \
  X(299, PPME_SECCOMP_X,                  "seccomp")                  \
  X(300, PPME_UNLINK_V2_E,                "unlink")                   \
  X(301, PPME_UNLINK_X,                   "unlink")                   \
  X(302, PPME_UNLINKAT_V2_E,              "unlinkat")                 \
  X(303, PPME_UNLINKAT_X,                 "unlinkat")                 \
  X(304, PPME_MKDIRAT_E,                  "mkdirat")                  \
  X(305, PPME_MKDIRAT_X,                  "mkdirat")                  \
  X(306, PPME_OPENAT_E,                   "openat")                   \
  X(307, PPME_OPENAT_X,                   "openat")                   \
  X(308, PPME_LINK_V2_E,                  "link")                     \
  X(309, PPME_LINK_X,                     "link")                     \
  X(310, PPME_LINKAT_V2_E,                "linkat")                   \
  X(311, PPME_LINKAT_X,                   "linkat")                   \
  X(312, PPME_FCHMODAT_E,                 "fchmodat")                 \
  X(313, PPME_FCHMODAT_X,                 "fchmodat")                 \
  X(314, PPME_CHMOD_E,                    "chmod")                    \
  X(315, PPME_CHMOD_X,                    "chmod")                    \
  X(316, PPME_FCHMOD_E,                   "fchmod")                   \
  X(317, PPME_FCHMOD_X,                   "fchmod")                   \
  X(318, PPME_RENAMEAT2_E,                "renameat2")                \
  X(319, PPME_RENAMEAT2_X,                "renameat2")                \
  X(320, PPME_USERFAULTFD_E,              "userfaultfd")              \
  X(321, PPME_USERFAULTFD_X,              "userfaultfd")              \
  X(322, PPME_PLUGINEVENT_E,              "pluginevent")              \
  X(323, PPME_NA_323,                     "NA")                       \
  X(324, PPME_CONTAINER_E,                "container")                \
  X(325, PPME_NA_325,                     "NA")                       \
  X(326, PPME_OPENAT2_E,                  "openat2")                  \
  X(327, PPME_OPENAT2_X,                  "openat2")                  \
  X(328, PPME_MPROTECT_E,                 "mprotect")                 \
  X(329, PPME_MPROTECT_X,                 "mprotect")                 \
  X(330, PPME_EXECVEAT_E,                 "execveat")                 \
  X(331, PPME_EXECVEAT_X,                 "execveat")                 \
  X(332, PPME_COPY_FILE_RANGE_E,          "copy_file_range")          \
  X(333, PPME_COPY_FILE_RANGE_X,          "copy_file_range")          \
  X(334, PPME_CLONE3_E,                   "clone3")                   \
  X(335, PPME_CLONE3_X,                   "clone3")                   \
  X(336, PPME_OPEN_BY_HANDLE_AT_E,        "open_by_handle_at")        \
  X(337, PPME_OPEN_BY_HANDLE_AT_X,        "open_by_handle_at")        \
  X(338, PPME_IO_URING_SETUP_E,           "io_uring_setup")           \
  X(339, PPME_IO_URING_SETUP_X,           "io_uring_setup")           \
  X(340, PPME_IO_URING_ENTER_E,           "io_uring_enter")           \
  X(341, PPME_IO_URING_ENTER_X,           "io_uring_enter")           \
  X(342, PPME_IO_URING_REGISTER_E,        "io_uring_register")        \
  X(343, PPME_IO_URING_REGISTER_X,        "io_uring_register")        \
  X(344, PPME_MLOCK_E,                    "mlock")                    \
  X(345, PPME_MLOCK_X,                    "mlock")                    \
  X(346, PPME_MUNLOCK_E,                  "munlock")                  \
  X(347, PPME_MUNLOCK_X,                  "munlock")                  \
  X(348, PPME_MLOCKALL_E,                 "mlockall")                 \
  X(349, PPME_MLOCKALL_X,                 "mlockall")                 \
  X(350, PPME_MUNLOCKALL_E,               "munlockall")               \
  X(351, PPME_MUNLOCKALL_X,               "munlockall")               \
  X(352, PPME_CAPSET_E,                   "capset")                   \
  X(353, PPME_CAPSET_X,                   "capset")                   \
  X(354, PPME_USERADDED_E,                "useradded")                \
  X(355, PPME_NA_355,                     "NA")                       \
  X(356, PPME_USERDELETED_E,              "userdeleted")              \
  X(357, PPME_NA_357,                     "NA")                       \
  X(358, PPME_GROUPADDED_E,               "groupadded")               \
  X(359, PPME_NA_359,                     "NA")                       \
  X(360, PPME_GROUPDELETED_E,             "groupdeleted")             \
  X(361, PPME_NA_361,                     "NA")                       \
  X(362, PPME_DUP2_E,                     "dup2")                     \
  X(363, PPME_DUP2_X,                     "dup2")                     \
  X(364, PPME_DUP3_E,                     "dup3")                     \
  X(365, PPME_DUP3_X,                     "dup3")                     \
  X(366, PPME_DUP_V2_E,                   "dup")                      \
  X(367, PPME_DUP_X,                      "dup")                      \
  X(368, PPME_BPF_V2_E,                   "bpf")                      \
  X(369, PPME_BPF_X,                      "bpf")                      \
  X(370, PPME_MLOCK2_E,                   "mlock2")                   \
  X(371, PPME_MLOCK2_X,                   "mlock2")                   \
  X(372, PPME_FSCONFIG_E,                 "fsconfig")                 \
  X(373, PPME_FSCONFIG_X,                 "fsconfig")                 \
  X(374, PPME_EPOLL_CREATE_E,             "epoll_create")             \
  X(375, PPME_EPOLL_CREATE_X,             "epoll_create")             \
  X(376, PPME_EPOLL_CREATE1_E,            "epoll_create1")            \
  X(377, PPME_EPOLL_CREATE1_X,            "epoll_create1")            \
  X(378, PPME_CHOWN_E,                    "chown")                    \
  X(379, PPME_CHOWN_X,                    "chown")                    \
  X(380, PPME_LCHOWN_E,                   "lchown")                   \
  X(381, PPME_LCHOWN_X,                   "lchown")                   \
  X(382, PPME_FCHOWN_E,                   "fchown")                   \
  X(383, PPME_FCHOWN_X,                   "fchown")                   \
  X(384, PPME_FCHOWNAT_E,                 "fchownat")                 \
  X(385, PPME_FCHOWNAT_X,                 "fchownat")                 \
  X(386, PPME_UMOUNT_V2_E,                "umount")                   \
  X(387, PPME_UMOUNT_X,                   "umount")                   \
  X(388, PPME_ACCEPT4_E,                  "accept4")                  \
  X(389, PPME_ACCEPT4_X,                  "accept4")                  \
  X(390, PPME_UMOUNT2_E,                  "umount2")                  \
  X(391, PPME_UMOUNT2_X,                  "umount2")                  \
  X(392, PPME_PIPE2_E,                    "pipe2")                    \
  X(393, PPME_PIPE2_X,                    "pipe2")                    \
  X(394, PPME_INOTIFY_INIT1_E,            "inotify_init1")            \
  X(395, PPME_INOTIFY_INIT1_X,            "inotify_init1")            \
  X(396, PPME_EVENTFD2_E,                 "eventfd2")                 \
  X(397, PPME_EVENTFD2_X,                 "eventfd2")                 \
  X(398, PPME_SIGNALFD4_E,                "signalfd4")                \
  X(399, PPME_SIGNALFD4_X,                "signalfd4")                \
  X(400, PPME_PRCTL_E,                    "prctl")                    \
  X(401, PPME_PRCTL_X,                    "prctl")                    \
  X(402, PPME_ASYNCEVENT_E,               "asyncevent")               \
  X(403, PPME_NA_403,                     "NA")                       \
  X(404, PPME_MEMFD_CREATE_E,             "memfd_create")             \
  X(405, PPME_MEMFD_CREATE_X,             "memfd_create")             \
  X(406, PPME_PIDFD_GETFD_E,              "pidfd_getfd")              \
  X(407, PPME_PIDFD_GETFD_X,              "pidfd_getfd")              \
  X(408, PPME_PIDFD_OPEN_E,               "pidfd_open")               \
  X(409, PPME_PIDFD_OPEN_X,               "pidfd_open")               \
  X(410, PPME_INIT_MODULE_E,              "init_module")              \
  X(411, PPME_INIT_MODULE_X,              "init_module")              \
  X(412, PPME_FINIT_MODULE_E,             "finit_module")             \
  X(413, PPME_FINIT_MODULE_X,             "finit_module")             \
  X(414, PPME_MKNOD_E,                    "mknod")                    \
  X(415, PPME_MKNOD_X,                    "mknod")                    \
  X(416, PPME_MKNODAT_E,                  "mknodat")                  \
  X(417, PPME_MKNODAT_X,                  "mknodat")                  \
  X(418, PPME_NEWFSTATAT_E,               "newfstatat")               \
  X(419, PPME_NEWFSTATAT_X,               "newfstatat")               \
  X(420, PPME_PROCESS_VM_READV_E,         "process_vm_readv")         \
  X(421, PPME_PROCESS_VM_READV_X,         "process_vm_readv")         \
  X(422, PPME_PROCESS_VM_WRITEV_E,        "process_vm_writev")        \
  X(423, PPME_PROCESS_VM_WRITEV_X,        "process_vm_writev")        \
  X(424, PPME_DELETE_MODULE_E,            "delete_module")            \
  X(425, PPME_DELETE_MODULE_X,            "delete_module")            \
  X(426, PPME_SETREUID_E,                 "setreuid")                 \
  X(427, PPME_SETREUID_X,                 "setreuid")                 \
  X(428, PPME_SETREGID_E,                 "setregid")                 \
  X(429, PPME_SETREGID_X,                 "setregid")                 \
  X(430, PPME_TASK_E,                     "task")                     \
  X(431, PPME_NA_431,                     "NA")                       \
  X(432, PPME_TASK_FILE_PIPE_E,           "task_file_pipe")           \
  X(433, PPME_NA_433,                     "NA")                       \
  X(434, PPME_TASK_FILE_MEMFD_E,          "task_file_memfd")          \
  X(435, PPME_NA_435,                     "NA")                       \
  X(436, PPME_TASK_FILE_REGULAR_E,        "task_file_regular")        \
  X(437, PPME_NA_437,                     "NA")                       \
  X(438, PPME_TASK_FILE_DIRECTORY_E,      "task_file_directory")      \
  X(439, PPME_NA_439,                     "NA")                       \
  X(440, PPME_TASK_FILE_SOCKET_INET_E,    "task_file_socket_inet")    \
  X(441, PPME_NA_441,                     "NA")                       \
  X(442, PPME_TASK_FILE_SOCKET_INET6_E,   "task_file_socket_inet6")   \
  X(443, PPME_NA_443,                     "NA")                       \
  X(444, PPME_TASK_FILE_SOCKET_UNIX_E,    "task_file_socket_unix")    \
  X(445, PPME_NA_445,                     "NA")                       \
  X(446, PPME_TASK_FILE_SOCKET_NETLINK_E, "task_file_socket_netlink") \
  X(447, PPME_NA_447,                     "NA")                       \
  X(448, PPME_TASK_FILE_ANON_INODE_E,     "task_file_anon_inode")     \
  X(449, PPME_NA_449,                     "NA")                       \
  X(450, PPME_NA_450,                     "NA")                       \
  X(451, PPME_CLOSE_RANGE_X,              "close_range")              \
  X(452, PPME_NA_452,                     "NA")                       \
  X(453, PPME_KEYCTL_X,                   "keyctl")

/* These codes travel in EventHeader.type, so an existing number has to keep its meaning, and a
   superseded event keeps its slot. Pair an exit with its enter by number and not by name: the exit
   PPME_BRK_X is 159 and its enter is 158, PPME_BRK_V2_E. A plain name need not have the highest
   number either, as PPME_SELECT_X is 83 and PPME_SELECT_V2_X is 85. */
enum PpmEventCode {
/* The first column becomes the value, so PPME_KEYCTL_X is 453 because its row says so and not
   because it comes last. The name column is dropped here; it serves other expansions of the list. */
#define PPM_EVENT_ENUM_(code, id, name) id = code,
  /* Enumerators have to be unique, which is why each unused slot carries its code in its
     identifier, as in PPME_NA_17, although they share the name "NA". An exit can also stand alone:
     PPME_CLOSE_RANGE_X is 451, and slot 450 before it is unused. */
  PPM_EVENTS(PPM_EVENT_ENUM_)
#undef PPM_EVENT_ENUM_
};
/* This is one past the last code, so it serves both as an array size and as the bound in a check
   such as type < PPM_EVENT_MAX. Passing that check does not make a code meaningful, because the
   unused slots lie below the bound too. */
#define PPM_EVENT_MAX 454u /* codes are 0 .. PPM_EVENT_MAX - 1 */

#define PPM_EVENT_COUNT_(code, id, name) +1
/* Unused slots count as well, so an event without a partner still needs an "NA" row beside it.
   Like the tracepoint check, this compares only the number of rows and would not notice a repeated
   code next to a skipped one. */
QUORL_ASSERT(PPM_EVENT_MAX == 0 PPM_EVENTS(PPM_EVENT_COUNT_), "one row per event code");
#undef PPM_EVENT_COUNT_
/* This ties the bound to a named row. Appending events after keyctl means raising PPM_EVENT_MAX
   and naming the new last enumerator here; a new pair starts on an even code, 454, to keep enter
   events even and exits odd. */
QUORL_ASSERT(PPME_KEYCTL_X == PPM_EVENT_MAX - 1, "the last code");

#endif /* QUORL_UAPI_QUORL_H */
