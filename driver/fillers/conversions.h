// Conversions of kernel flag and enumeration values into the encoding that
// events carry, the one the name tables spell out.
//
// Every conversion is a pure constexpr function of its argument: it reads
// nothing else, never fails and may run in any context. The input is the raw
// argument (a 64-bit register or a narrower kernel field); the output is
// stored by the encoder with the width of the event's parameter.
//
// Almost all of them are data walked by one of four routines:
//
//   conv_remap_bits    rows of (kernel bits, event bits); a row fires when
//                      all its kernel bits are set, the result ORs the fired
//                      rows
//   conv_map_value     rows of (kernel value, event value) with a fallback
//   conv_lookup_dense  a byte table indexed by the kernel value, with a
//                      fallback
//   conv_pass_below    values under a bound pass, the rest give a fallback
//
// Kernel bits that no row names are dropped. Event values are written as the
// name tables give them, each row noting the event name it produces.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "fillers/kernel_abi.h"

// ---- shared routines -------------------------------------------------------

struct BitRemap {
  uint64_t kernel;  // all of these bits must be set
  uint32_t event;   // bits ORed into the result
};

struct ValueMap {
  uint64_t kernel;
  uint32_t event;
};

template <size_t N>
constexpr uint32_t conv_remap_bits(uint64_t in, const BitRemap (&rows)[N]) {
  uint32_t out = 0;
  for (const BitRemap& row : rows) {
    if ((in & row.kernel) == row.kernel) out |= row.event;
  }
  return out;
}

template <size_t N>
constexpr uint32_t conv_map_value(uint64_t in, const ValueMap (&rows)[N], uint32_t fallback) {
  for (const ValueMap& row : rows) {
    if (row.kernel == in) return row.event;
  }
  return fallback;
}

template <size_t N>
constexpr uint32_t conv_lookup_dense(uint64_t index, const uint8_t (&rows)[N], uint32_t fallback) {
  return index < N ? rows[index] : fallback;
}

constexpr uint32_t conv_pass_below(uint64_t in, uint64_t bound, uint32_t fallback) {
  return in < bound ? static_cast<uint32_t>(in) : fallback;
}

// Table invariants, checked next to each table. A remap row with no kernel
// bits would fire on every input; one with no event bits does nothing; two
// rows with the same kernel bits, or two enumeration rows with the same
// kernel value, mean one of them is mistyped.
template <size_t N>
constexpr bool conv_remap_rows_valid(const BitRemap (&rows)[N]) {
  for (size_t i = 0; i < N; ++i) {
    if (rows[i].kernel == 0 || rows[i].event == 0) return false;
    for (size_t j = i + 1; j < N; ++j) {
      if (rows[i].kernel == rows[j].kernel) return false;
    }
  }
  return true;
}

template <size_t N>
constexpr bool conv_map_rows_distinct(const ValueMap (&rows)[N]) {
  for (size_t i = 0; i < N; ++i) {
    for (size_t j = i + 1; j < N; ++j) {
      if (rows[i].kernel == rows[j].kernel) return false;
    }
  }
  return true;
}

// ---- open flags, into file_flags -------------------------------------------

// clang-format off
// The access mode is never 0 in the event: both-bits-set reads as read-only.
inline constexpr uint8_t open_access_map[4] = {
    /* 0 O_RDONLY */ 0x1,  // O_RDONLY
    /* 1 O_WRONLY */ 0x2,  // O_WRONLY
    /* 2 O_RDWR   */ 0x3,  // O_RDWR
    /* 3 invalid  */ 0x1,  // O_RDONLY
};

inline constexpr BitRemap open_flag_map[] = {
    {KERNEL_O_CREAT,     0x4},     // O_CREAT
    {KERNEL_O_APPEND,    0x8},     // O_APPEND
    {KERNEL_O_DSYNC,     0x10},    // O_DSYNC
    {KERNEL_O_EXCL,      0x20},    // O_EXCL
    {KERNEL_O_NONBLOCK,  0x40},    // O_NONBLOCK
    {KERNEL_O_SYNC,      0x80},    // O_SYNC, on top of O_DSYNC
    {KERNEL_O_TRUNC,     0x100},   // O_TRUNC
    {KERNEL_O_DIRECT,    0x200},   // O_DIRECT
    {KERNEL_O_DIRECTORY, 0x400},   // O_DIRECTORY
    {KERNEL_O_LARGEFILE, 0x800},   // O_LARGEFILE
    {KERNEL_O_CLOEXEC,   0x1000},  // O_CLOEXEC
    {KERNEL_O_TMPFILE,   0x2000},  // O_TMPFILE, on top of O_DIRECTORY
};
// clang-format on
static_assert(sizeof(open_flag_map) / sizeof(open_flag_map[0]) == 12);
static_assert(conv_remap_rows_valid(open_flag_map));

constexpr uint32_t convert_open_flags(uint64_t flags) {
  return conv_lookup_dense(flags & KERNEL_O_ACCMODE, open_access_map, 0) |
         conv_remap_bits(flags, open_flag_map);
}

// Bits of file_flags that describe the opened descriptor rather than the
// request; the open-family exit fillers add them after convert_open_flags.
inline constexpr uint32_t PPM_O_F_CREATED = 0x4000;
inline constexpr uint32_t PPM_FD_UPPER_LAYER = 0x8000;
inline constexpr uint32_t PPM_FD_LOWER_LAYER = 0x10000;
// The creat exit event carries the layer in creat_flags instead.
inline constexpr uint32_t PPM_FD_UPPER_LAYER_CREAT = 1;
inline constexpr uint32_t PPM_FD_LOWER_LAYER_CREAT = 2;

// ---- modes ------------------------------------------------------------------

// Permission, set-id and sticky bits coincide with chmod_mode; the type goes.
constexpr uint32_t convert_file_mode(uint64_t mode) {
  return static_cast<uint32_t>(mode & KERNEL_S_IALLUGO);
}

// An open-family request takes its mode only when it may create a file.
constexpr uint32_t convert_open_creation_mode(uint64_t flags, uint64_t mode) {
  bool creates = (flags & KERNEL_O_CREAT) != 0 ||
                 (flags & KERNEL_O_TMPFILE) == KERNEL_O_TMPFILE;
  return creates ? convert_file_mode(mode) : 0;
}

// clang-format off
// mknod without a type creates a regular file; directory, link and unknown
// types add no type bits.
inline constexpr ValueMap mknod_type_map[] = {
    {0,               0x8000},  // S_IFREG
    {KERNEL_S_IFREG,  0x8000},  // S_IFREG
    {KERNEL_S_IFIFO,  0x1000},  // S_IFIFO
    {KERNEL_S_IFCHR,  0x2000},  // S_IFCHR
    {KERNEL_S_IFBLK,  0x6000},  // S_IFBLK
    {KERNEL_S_IFSOCK, 0xc000},  // S_IFSOCK
};
// clang-format on
static_assert(conv_map_rows_distinct(mknod_type_map));

constexpr uint32_t convert_mknod_mode(uint64_t mode) {
  return convert_file_mode(mode) | conv_map_value(mode & KERNEL_S_IFMT, mknod_type_map, 0);
}

// ---- descriptor flag subsets, into file_flags ---------------------------------

// clang-format off
inline constexpr BitRemap fd_create_flag_map[] = {
    {KERNEL_O_NONBLOCK, 0x40},    // O_NONBLOCK (EFD_, IN_, SFD_, TFD_NONBLOCK)
    {KERNEL_O_CLOEXEC,  0x1000},  // O_CLOEXEC  (EFD_, IN_, SFD_, TFD_CLOEXEC)
};

inline constexpr BitRemap pipe2_flag_map[] = {
    {KERNEL_O_NONBLOCK, 0x40},    // O_NONBLOCK
    {KERNEL_O_DIRECT,   0x200},   // O_DIRECT
    {KERNEL_O_CLOEXEC,  0x1000},  // O_CLOEXEC
};

inline constexpr BitRemap dup3_flag_map[] = {
    {KERNEL_O_CLOEXEC, 0x1000},  // O_CLOEXEC
};

inline constexpr BitRemap socket_type_flag_map[] = {
    {KERNEL_SOCK_NONBLOCK, 0x40},    // O_NONBLOCK
    {KERNEL_SOCK_CLOEXEC,  0x1000},  // O_CLOEXEC
};
// clang-format on
static_assert(conv_remap_rows_valid(fd_create_flag_map));
static_assert(conv_remap_rows_valid(pipe2_flag_map));
static_assert(conv_remap_rows_valid(dup3_flag_map));
static_assert(conv_remap_rows_valid(socket_type_flag_map));

// A flags word with bit 31 set is a negative int to the caller, which these
// calls reject; no flags are recorded for it.
constexpr bool conv_fd_flags_negative(uint64_t flags) { return (flags & 0x80000000u) != 0; }

constexpr uint32_t convert_fd_create_flags(uint64_t flags) {
  return conv_fd_flags_negative(flags) ? 0 : conv_remap_bits(flags, fd_create_flag_map);
}

constexpr uint32_t convert_pipe2_flags(uint64_t flags) {
  return conv_fd_flags_negative(flags) ? 0 : conv_remap_bits(flags, pipe2_flag_map);
}

constexpr uint32_t convert_dup3_flags(uint64_t flags) {
  return conv_remap_bits(flags, dup3_flag_map);
}

// The socket type itself travels in its own parameter.
constexpr uint32_t convert_socket_type_flags(uint64_t type) {
  return conv_remap_bits(type, socket_type_flag_map);
}

// ---- path-call flags ---------------------------------------------------------

// clang-format off
inline constexpr BitRemap resolve_flag_map[] = {
    {KERNEL_RESOLVE_NO_XDEV,       0x10},  // RESOLVE_NO_XDEV
    {KERNEL_RESOLVE_NO_MAGICLINKS, 0x4},   // RESOLVE_NO_MAGICLINKS
    {KERNEL_RESOLVE_NO_SYMLINKS,   0x8},   // RESOLVE_NO_SYMLINKS
    {KERNEL_RESOLVE_BENEATH,       0x1},   // RESOLVE_BENEATH
    {KERNEL_RESOLVE_IN_ROOT,       0x2},   // RESOLVE_IN_ROOT
    {KERNEL_RESOLVE_CACHED,        0x20},  // RESOLVE_CACHED
};

inline constexpr BitRemap linkat_flag_map[] = {
    {KERNEL_AT_SYMLINK_FOLLOW, 0x400},   // AT_SYMLINK_FOLLOW
    {KERNEL_AT_EMPTY_PATH,     0x1000},  // AT_EMPTY_PATH
};

// fchownat_flags gives AT_SYMLINK_NOFOLLOW the value 0x400.
inline constexpr BitRemap fchownat_flag_map[] = {
    {KERNEL_AT_SYMLINK_NOFOLLOW, 0x400},   // AT_SYMLINK_NOFOLLOW
    {KERNEL_AT_EMPTY_PATH,       0x1000},  // AT_EMPTY_PATH
};

inline constexpr BitRemap newfstatat_flag_map[] = {
    {KERNEL_AT_SYMLINK_NOFOLLOW, 0x100},   // AT_SYMLINK_NOFOLLOW
    {KERNEL_AT_NO_AUTOMOUNT,     0x800},   // AT_NO_AUTOMOUNT
    {KERNEL_AT_EMPTY_PATH,       0x1000},  // AT_EMPTY_PATH
};

inline constexpr BitRemap delete_module_flag_map[] = {
    {KERNEL_O_NONBLOCK, 0x2},  // O_NONBLOCK
    {KERNEL_O_TRUNC,    0x1},  // O_TRUNC
};
// clang-format on
static_assert(conv_remap_rows_valid(resolve_flag_map));
static_assert(conv_remap_rows_valid(linkat_flag_map));
static_assert(conv_remap_rows_valid(fchownat_flag_map));
static_assert(conv_remap_rows_valid(newfstatat_flag_map));
static_assert(conv_remap_rows_valid(delete_module_flag_map));

constexpr uint32_t convert_resolve_flags(uint64_t resolve) {
  return conv_remap_bits(resolve, resolve_flag_map);
}

constexpr uint32_t convert_linkat_flags(uint64_t flags) {
  return conv_remap_bits(flags, linkat_flag_map);
}

constexpr uint32_t convert_fchownat_flags(uint64_t flags) {
  return conv_remap_bits(flags, fchownat_flag_map);
}

constexpr uint32_t convert_newfstatat_flags(uint64_t flags) {
  return conv_remap_bits(flags, newfstatat_flag_map);
}

// mount_flags holds the kernel's MS_ values, so the word passes whole unless
// an old caller put the magic in its high half.
constexpr uint64_t convert_mount_flags(uint64_t flags) {
  if ((flags & KERNEL_MS_MGC_MSK) == KERNEL_MS_MGC_VAL) return flags & 0xffff;
  return flags;
}

constexpr uint32_t convert_delete_module_flags(uint64_t flags) {
  return conv_remap_bits(flags, delete_module_flag_map);
}

// ---- memory --------------------------------------------------------------------

// clang-format off
// The arm64 bits PROT_BTI and PROT_MTE sit where prot_flags has
// PROT_GROWSDOWN and PROT_GROWSUP; they are dropped.
inline constexpr BitRemap prot_flag_map[] = {
    {KERNEL_PROT_READ,      0x1},   // PROT_READ
    {KERNEL_PROT_WRITE,     0x2},   // PROT_WRITE
    {KERNEL_PROT_EXEC,      0x4},   // PROT_EXEC
    {KERNEL_PROT_SEM,       0x8},   // PROT_SEM
    {KERNEL_PROT_GROWSDOWN, 0x10},  // PROT_GROWSDOWN
    {KERNEL_PROT_GROWSUP,   0x20},  // PROT_GROWSUP
};

// MAP_SHARED_VALIDATE is both low bits and shows as shared plus private.
inline constexpr BitRemap mmap_flag_map[] = {
    {KERNEL_MAP_SHARED,     0x1},     // MAP_SHARED
    {KERNEL_MAP_PRIVATE,    0x2},     // MAP_PRIVATE
    {KERNEL_MAP_FIXED,      0x4},     // MAP_FIXED
    {KERNEL_MAP_ANONYMOUS,  0x8},     // MAP_ANONYMOUS
    {KERNEL_MAP_NORESERVE,  0x40},    // MAP_NORESERVE
    {KERNEL_MAP_POPULATE,   0x80},    // MAP_POPULATE
    {KERNEL_MAP_NONBLOCK,   0x100},   // MAP_NONBLOCK
    {KERNEL_MAP_GROWSDOWN,  0x200},   // MAP_GROWSDOWN
    {KERNEL_MAP_DENYWRITE,  0x400},   // MAP_DENYWRITE
    {KERNEL_MAP_EXECUTABLE, 0x800},   // MAP_EXECUTABLE
    {KERNEL_MAP_LOCKED,     0x4000},  // MAP_LOCKED
};
// clang-format on
static_assert(conv_remap_rows_valid(prot_flag_map));
static_assert(conv_remap_rows_valid(mmap_flag_map));

constexpr uint32_t convert_prot_flags(uint64_t prot) {
  return conv_remap_bits(prot, prot_flag_map);
}

constexpr uint32_t convert_mmap_flags(uint64_t flags) {
  return conv_remap_bits(flags, mmap_flag_map);
}

// ---- process control -----------------------------------------------------------

// clang-format off
// Also serves the unshare flags and the setns namespace type. The process
// start fillers add CLONE_CHILD_IN_PIDNS and friends on top.
inline constexpr BitRemap clone_flag_map[] = {
    {KERNEL_CLONE_FILES,          0x1},         // CLONE_FILES
    {KERNEL_CLONE_FS,             0x2},         // CLONE_FS
    {KERNEL_CLONE_IO,             0x4},         // CLONE_IO
    {KERNEL_CLONE_NEWIPC,         0x8},         // CLONE_NEWIPC
    {KERNEL_CLONE_NEWNET,         0x10},        // CLONE_NEWNET
    {KERNEL_CLONE_NEWNS,          0x20},        // CLONE_NEWNS
    {KERNEL_CLONE_NEWPID,         0x40},        // CLONE_NEWPID
    {KERNEL_CLONE_NEWUTS,         0x80},        // CLONE_NEWUTS
    {KERNEL_CLONE_PARENT,         0x100},       // CLONE_PARENT
    {KERNEL_CLONE_PARENT_SETTID,  0x200},       // CLONE_PARENT_SETTID
    {KERNEL_CLONE_PTRACE,         0x400},       // CLONE_PTRACE
    {KERNEL_CLONE_SIGHAND,        0x800},       // CLONE_SIGHAND
    {KERNEL_CLONE_SYSVSEM,        0x1000},      // CLONE_SYSVSEM
    {KERNEL_CLONE_THREAD,         0x2000},      // CLONE_THREAD
    {KERNEL_CLONE_UNTRACED,       0x4000},      // CLONE_UNTRACED
    {KERNEL_CLONE_VM,             0x8000},      // CLONE_VM
    {KERNEL_CLONE_NEWUSER,        0x100000},    // CLONE_NEWUSER
    {KERNEL_CLONE_CHILD_CLEARTID, 0x800000},    // CLONE_CHILD_CLEARTID
    {KERNEL_CLONE_CHILD_SETTID,   0x1000000},   // CLONE_CHILD_SETTID
    {KERNEL_CLONE_SETTLS,         0x2000000},   // CLONE_SETTLS
    {KERNEL_CLONE_VFORK,          0x8000000},   // CLONE_VFORK
    {KERNEL_CLONE_NEWCGROUP,      0x10000000},  // CLONE_NEWCGROUP
};
// clang-format on
static_assert(sizeof(clone_flag_map) / sizeof(clone_flag_map[0]) == 22);
static_assert(conv_remap_rows_valid(clone_flag_map));

constexpr uint32_t convert_clone_flags(uint64_t flags) {
  return conv_remap_bits(flags & 0xffffffffu, clone_flag_map);
}

// Event-side clone_flags bits that only the process-start fillers set.
inline constexpr uint32_t PPM_CL_CLONE_INVERTED = 0x10000;
inline constexpr uint32_t PPM_CL_NAME_CHANGED = 0x20000;
inline constexpr uint32_t PPM_CL_CLOSED = 0x40000;
inline constexpr uint32_t PPM_CL_CLONE_STOPPED = 0x4000000;
inline constexpr uint32_t PPM_CL_CHILD_IN_PIDNS = 0x20000000;

// clang-format off
// Requests of other architectures (register and thread-area requests,
// PTRACE_SINGLEBLOCK) have no arm64 number and are never produced.
inline constexpr ValueMap ptrace_request_map[] = {
    {KERNEL_PTRACE_TRACEME,           0x1},   // PTRACE_TRACEME
    {KERNEL_PTRACE_PEEKTEXT,          0x2},   // PTRACE_PEEKTEXT
    {KERNEL_PTRACE_PEEKDATA,          0x3},   // PTRACE_PEEKDATA
    {KERNEL_PTRACE_PEEKUSR,           0x4},   // PTRACE_PEEKUSR
    {KERNEL_PTRACE_POKETEXT,          0x5},   // PTRACE_POKETEXT
    {KERNEL_PTRACE_POKEDATA,          0x6},   // PTRACE_POKEDATA
    {KERNEL_PTRACE_POKEUSR,           0x7},   // PTRACE_POKEUSR
    {KERNEL_PTRACE_CONT,              0x8},   // PTRACE_CONT
    {KERNEL_PTRACE_KILL,              0x9},   // PTRACE_KILL
    {KERNEL_PTRACE_SINGLESTEP,        0xa},   // PTRACE_SINGLESTEP
    {KERNEL_PTRACE_ATTACH,            0xb},   // PTRACE_ATTACH
    {KERNEL_PTRACE_DETACH,            0xc},   // PTRACE_DETACH
    {KERNEL_PTRACE_SYSCALL,           0xd},   // PTRACE_SYSCALL
    {KERNEL_PTRACE_SYSEMU,            0x24},  // PTRACE_SYSEMU
    {KERNEL_PTRACE_SYSEMU_SINGLESTEP, 0x25},  // PTRACE_SYSEMU_SINGLESTEP
    {KERNEL_PTRACE_SETOPTIONS,        0xe},   // PTRACE_SETOPTIONS
    {KERNEL_PTRACE_GETEVENTMSG,       0xf},   // PTRACE_GETEVENTMSG
    {KERNEL_PTRACE_GETSIGINFO,        0x10},  // PTRACE_GETSIGINFO
    {KERNEL_PTRACE_SETSIGINFO,        0x11},  // PTRACE_SETSIGINFO
    {KERNEL_PTRACE_GETREGSET,         0x12},  // PTRACE_GETREGSET
    {KERNEL_PTRACE_SETREGSET,         0x13},  // PTRACE_SETREGSET
    {KERNEL_PTRACE_SEIZE,             0x14},  // PTRACE_SEIZE
    {KERNEL_PTRACE_INTERRUPT,         0x15},  // PTRACE_INTERRUPT
    {KERNEL_PTRACE_LISTEN,            0x16},  // PTRACE_LISTEN
    {KERNEL_PTRACE_PEEKSIGINFO,       0x17},  // PTRACE_PEEKSIGINFO
    {KERNEL_PTRACE_GETSIGMASK,        0x18},  // PTRACE_GETSIGMASK
    {KERNEL_PTRACE_SETSIGMASK,        0x19},  // PTRACE_SETSIGMASK
};
// clang-format on
static_assert(sizeof(ptrace_request_map) / sizeof(ptrace_request_map[0]) == 27);
static_assert(conv_map_rows_distinct(ptrace_request_map));

// The whole register is compared: a request with high bits set is unknown.
constexpr uint32_t convert_ptrace_request(uint64_t request) {
  return conv_map_value(request, ptrace_request_map, 0);  // PTRACE_UNKNOWN
}

// RLIMIT_CPU .. RLIMIT_RTTIME coincide with the kernel's numbers.
constexpr uint32_t convert_rlimit_resource(uint64_t resource) {
  return conv_pass_below(resource & 0xffffffffu, KERNEL_RLIM_NLIMITS, 0xff);  // RLIMIT_UNKNOWN
}

// ---- synchronisation and System V semaphores -----------------------------------

// clang-format off
inline constexpr BitRemap futex_flag_map[] = {
    {KERNEL_FUTEX_PRIVATE_FLAG,   0x80},   // FUTEX_PRIVATE_FLAG
    {KERNEL_FUTEX_CLOCK_REALTIME, 0x100},  // FUTEX_CLOCK_REALTIME
};

inline constexpr BitRemap semop_flag_map[] = {
    {KERNEL_IPC_NOWAIT, 0x1},  // IPC_NOWAIT
    {KERNEL_SEM_UNDO,   0x2},  // SEM_UNDO
};

inline constexpr BitRemap semget_flag_map[] = {
    {KERNEL_IPC_CREAT, 0x2000},  // IPC_CREAT
    {KERNEL_IPC_EXCL,  0x4000},  // IPC_EXCL
};

// A command with IPC_64 set, SEM_STAT_ANY and the message-queue and
// shared-memory numbers 4 to 10 are not semaphore commands here.
inline constexpr ValueMap semctl_command_map[] = {
    {KERNEL_IPC_RMID,  0x4},     // IPC_RMID
    {KERNEL_IPC_SET,   0x2},     // IPC_SET
    {KERNEL_IPC_STAT,  0x1},     // IPC_STAT
    {KERNEL_IPC_INFO,  0x8},     // IPC_INFO
    {KERNEL_GETPID,    0x100},   // GETPID
    {KERNEL_GETVAL,    0x200},   // GETVAL
    {KERNEL_GETALL,    0x40},    // GETALL
    {KERNEL_GETNCNT,   0x80},    // GETNCNT
    {KERNEL_GETZCNT,   0x400},   // GETZCNT
    {KERNEL_SETVAL,    0x1000},  // SETVAL
    {KERNEL_SETALL,    0x800},   // SETALL
    {KERNEL_SEM_STAT,  0x20},    // SEM_STAT
    {KERNEL_SEM_INFO,  0x10},    // SEM_INFO
};
// clang-format on
static_assert(conv_remap_rows_valid(futex_flag_map));
static_assert(conv_remap_rows_valid(semop_flag_map));
static_assert(conv_remap_rows_valid(semget_flag_map));
static_assert(sizeof(semctl_command_map) / sizeof(semctl_command_map[0]) == 13);
static_assert(conv_map_rows_distinct(semctl_command_map));

// FUTEX_WAKE .. FUTEX_CMP_REQUEUE_PI keep their numbers; newer commands
// (FUTEX_LOCK_PI2 and on) read as FUTEX_WAIT, the value 0.
constexpr uint32_t convert_futex_op(uint64_t op) {
  return conv_pass_below(op & KERNEL_FUTEX_CMD_BITS, KERNEL_FUTEX_CMP_REQUEUE_PI + 1, 0) |
         conv_remap_bits(op, futex_flag_map);
}

// Takes the 16-bit sem_flg of one sembuf.
constexpr uint32_t convert_semop_flags(uint64_t sem_flg) {
  return conv_remap_bits(sem_flg, semop_flag_map);
}

constexpr uint32_t convert_semget_flags(uint64_t semflg) {
  return conv_remap_bits(semflg, semget_flag_map);
}

constexpr uint32_t convert_semctl_command(uint64_t cmd) {
  return conv_map_value(cmd & 0xffffffffu, semctl_command_map, 0);
}

// ---- descriptor operations and multiplexing --------------------------------------

// clang-format off
inline constexpr ValueMap fcntl_command_map[] = {
    {KERNEL_F_DUPFD,         0x1},   // F_DUPFD
    {KERNEL_F_GETFD,         0x2},   // F_GETFD
    {KERNEL_F_SETFD,         0x3},   // F_SETFD
    {KERNEL_F_GETFL,         0x4},   // F_GETFL
    {KERNEL_F_SETFL,         0x5},   // F_SETFL
    {KERNEL_F_GETLK,         0x6},   // F_GETLK
    {KERNEL_F_SETLK,         0x8},   // F_SETLK
    {KERNEL_F_SETLKW,        0x9},   // F_SETLKW
    {KERNEL_F_SETOWN,        0xa},   // F_SETOWN
    {KERNEL_F_GETOWN,        0xc},   // F_GETOWN
    {KERNEL_F_SETSIG,        0xd},   // F_SETSIG
    {KERNEL_F_GETSIG,        0xf},   // F_GETSIG
    {KERNEL_F_SETOWN_EX,     0x15},  // F_SETOWN_EX
    {KERNEL_F_GETOWN_EX,     0x16},  // F_GETOWN_EX
    {KERNEL_F_OFD_GETLK,     0x1e},  // F_OFD_GETLK
    {KERNEL_F_OFD_SETLK,     0x1f},  // F_OFD_SETLK
    {KERNEL_F_OFD_SETLKW,    0x20},  // F_OFD_SETLKW
    {KERNEL_F_SETLEASE,      0x17},  // F_SETLEASE
    {KERNEL_F_GETLEASE,      0x18},  // F_GETLEASE
    {KERNEL_F_NOTIFY,        0x1b},  // F_NOTIFY
    {KERNEL_F_CANCELLK,      0x19},  // F_CANCELLK
    {KERNEL_F_DUPFD_CLOEXEC, 0x1a},  // F_DUPFD_CLOEXEC
    {KERNEL_F_SETPIPE_SZ,    0x1c},  // F_SETPIPE_SZ
    {KERNEL_F_GETPIPE_SZ,    0x1d},  // F_GETPIPE_SZ
};

inline constexpr BitRemap poll_event_map[] = {
    {KERNEL_POLLIN,     0x1},    // POLLIN
    {KERNEL_POLLPRI,    0x2},    // POLLPRI
    {KERNEL_POLLOUT,    0x4},    // POLLOUT
    {KERNEL_POLLRDHUP,  0x8},    // POLLRDHUP
    {KERNEL_POLLERR,    0x10},   // POLLERR
    {KERNEL_POLLHUP,    0x20},   // POLLHUP
    {KERNEL_POLLNVAL,   0x40},   // POLLNVAL
    {KERNEL_POLLRDNORM, 0x80},   // POLLRDNORM
    {KERNEL_POLLRDBAND, 0x100},  // POLLRDBAND
    {KERNEL_POLLWRNORM, 0x200},  // POLLWRNORM
    {KERNEL_POLLWRBAND, 0x400},  // POLLWRBAND
};

// IORING_SQ_NEED_WAKEUP (4) is a ring-state bit, not a setup flag, yet
// io_uring_setup_flags lists it; an IOPOLL setup is what carries it.
inline constexpr BitRemap io_uring_setup_flag_map[] = {
    {KERNEL_IORING_SETUP_IOPOLL,     0x1 | 0x4},  // IORING_SETUP_IOPOLL, IORING_SQ_NEED_WAKEUP
    {KERNEL_IORING_SETUP_SQPOLL,     0x2},        // IORING_SETUP_SQPOLL
    {KERNEL_IORING_SETUP_SQ_AFF,     0x8},        // IORING_SETUP_SQ_AFF
    {KERNEL_IORING_SETUP_CQSIZE,     0x10},       // IORING_SETUP_CQSIZE
    {KERNEL_IORING_SETUP_CLAMP,      0x20},       // IORING_SETUP_CLAMP
    {KERNEL_IORING_SETUP_ATTACH_WQ,  0x40},       // IORING_SETUP_ATTACH_RW
    {KERNEL_IORING_SETUP_R_DISABLED, 0x80},       // IORING_SETUP_R_DISABLED
};

// IORING_FEAT_ENTER_EXT_ARG is named in io_uring_setup_feats but not carried.
inline constexpr BitRemap io_uring_feature_map[] = {
    {KERNEL_IORING_FEAT_SINGLE_MMAP,     0x1},    // IORING_FEAT_SINGLE_MMAP
    {KERNEL_IORING_FEAT_NODROP,          0x2},    // IORING_FEAT_NODROP
    {KERNEL_IORING_FEAT_SUBMIT_STABLE,   0x4},    // IORING_FEAT_SUBMIT_STABLE
    {KERNEL_IORING_FEAT_RW_CUR_POS,      0x8},    // IORING_FEAT_RW_CUR_POS
    {KERNEL_IORING_FEAT_CUR_PERSONALITY, 0x10},   // IORING_FEAT_CUR_PERSONALITY
    {KERNEL_IORING_FEAT_FAST_POLL,       0x20},   // IORING_FEAT_FAST_POLL
    {KERNEL_IORING_FEAT_POLL_32BITS,     0x40},   // IORING_FEAT_POLL_32BITS
    {KERNEL_IORING_FEAT_SQPOLL_NONFIXED, 0x80},   // IORING_FEAT_SQPOLL_NONFIXED
    {KERNEL_IORING_FEAT_NATIVE_WORKERS,  0x200},  // IORING_FEAT_NATIVE_WORKERS
    {KERNEL_IORING_FEAT_RSRC_TAGS,       0x400},  // IORING_FEAT_RSRC_TAGS
};
// clang-format on
static_assert(sizeof(fcntl_command_map) / sizeof(fcntl_command_map[0]) == 24);
static_assert(conv_map_rows_distinct(fcntl_command_map));
static_assert(conv_remap_rows_valid(poll_event_map));
static_assert(conv_remap_rows_valid(io_uring_setup_flag_map));
static_assert(conv_remap_rows_valid(io_uring_feature_map));

// SEEK_SET, SEEK_CUR, SEEK_END pass; SEEK_DATA, SEEK_HOLE and the rest read 0.
constexpr uint32_t convert_lseek_whence(uint64_t whence) {
  return conv_pass_below(whence, KERNEL_SEEK_END + 1, 0);
}

// The whole register is compared; unlisted commands are "UNKNOWN" (0).
constexpr uint32_t convert_fcntl_command(uint64_t cmd) {
  return conv_map_value(cmd, fcntl_command_map, 0);
}

// Takes the 16-bit revents of one pollfd.
constexpr uint32_t convert_poll_events(uint64_t revents) {
  return conv_remap_bits(revents, poll_event_map);
}

constexpr uint32_t convert_io_uring_setup_flags(uint64_t flags) {
  return conv_remap_bits(flags, io_uring_setup_flag_map);
}

constexpr uint32_t convert_io_uring_features(uint64_t features) {
  return conv_remap_bits(features, io_uring_feature_map);
}

// ---- quota control -----------------------------------------------------------------

// clang-format off
inline constexpr ValueMap quotactl_command_map[] = {
    {KERNEL_Q_QUOTAON,    0x1},     // Q_QUOTAON
    {KERNEL_Q_QUOTAOFF,   0x2},     // Q_QUOTAOFF
    {KERNEL_Q_GETFMT,     0x4},     // Q_GETFMT
    {KERNEL_Q_GETINFO,    0x8},     // Q_GETINFO
    {KERNEL_Q_SETINFO,    0x10},    // Q_SETINFO
    {KERNEL_Q_GETQUOTA,   0x20},    // Q_GETQUOTA
    {KERNEL_Q_SETQUOTA,   0x40},    // Q_SETQUOTA
    {KERNEL_Q_SYNC,       0x80},    // Q_SYNC
    {KERNEL_Q_XQUOTAON,   0x100},   // Q_XQUOTAON
    {KERNEL_Q_XQUOTAOFF,  0x200},   // Q_XQUOTAOFF
    {KERNEL_Q_XGETQUOTA,  0x400},   // Q_XGETQUOTA
    {KERNEL_Q_XSETQLIM,   0x800},   // Q_XSETQLIM
    {KERNEL_Q_XGETQSTAT,  0x1000},  // Q_XGETQSTAT
    {KERNEL_Q_XQUOTARM,   0x2000},  // Q_XQUOTARM
    {KERNEL_Q_XQUOTASYNC, 0x4000},  // Q_XQUOTASYNC
};

// The project quota type (PRJQUOTA) has no row and reads 0.
inline constexpr ValueMap quotactl_type_map[] = {
    {KERNEL_USRQUOTA, 0x1},  // USRQUOTA
    {KERNEL_GRPQUOTA, 0x2},  // GRPQUOTA
};

// Indexed by the kernel's format id minus 1.
inline constexpr uint8_t quota_format_map[4] = {
    /* 1 QFMT_VFS_OLD */ 0x2,  // QFMT_VFS_OLD
    /* 2 QFMT_VFS_V0  */ 0x4,  // QFMT_VFS_V0
    /* 3 QFMT_OCFS2   */ 0x1,  // QFMT_NOT_USED
    /* 4 QFMT_VFS_V1  */ 0x8,  // QFMT_VFS_V1
};
// clang-format on
static_assert(sizeof(quotactl_command_map) / sizeof(quotactl_command_map[0]) == 15);
static_assert(conv_map_rows_distinct(quotactl_command_map));
static_assert(conv_map_rows_distinct(quotactl_type_map));

constexpr uint32_t convert_quotactl_command(uint64_t cmd) {
  return conv_map_value((cmd & 0xffffffffu) >> KERNEL_SUBCMDSHIFT, quotactl_command_map, 0);
}

constexpr uint32_t convert_quotactl_type(uint64_t cmd) {
  return conv_map_value(cmd & KERNEL_SUBCMDMASK, quotactl_type_map, 0);
}

// Format 0 wraps to a huge index and, like every unknown id, reads
// QFMT_NOT_USED.
constexpr uint32_t convert_quota_format(uint64_t format) {
  return conv_lookup_dense(format - 1, quota_format_map, 0x1);  // QFMT_NOT_USED
}

// ---- network values ----------------------------------------------------------------

// clang-format off
// socket_families names the kernel's numbers up to AF_NFC except AF_IB and
// AF_MPLS; those and everything from AF_VSOCK on read as AF_UNSPEC.
inline constexpr uint8_t socket_family_map[KERNEL_AF_VSOCK] = {
    /*  0 AF_UNSPEC     */ 0,
    /*  1 AF_UNIX       */ 1,
    /*  2 AF_INET       */ 2,
    /*  3 AF_AX25       */ 3,
    /*  4 AF_IPX        */ 4,
    /*  5 AF_APPLETALK  */ 5,
    /*  6 AF_NETROM     */ 6,
    /*  7 AF_BRIDGE     */ 7,
    /*  8 AF_ATMPVC     */ 8,
    /*  9 AF_X25        */ 9,
    /* 10 AF_INET6      */ 10,
    /* 11 AF_ROSE       */ 11,
    /* 12 AF_DECnet     */ 12,
    /* 13 AF_NETBEUI    */ 13,
    /* 14 AF_SECURITY   */ 14,
    /* 15 AF_KEY        */ 15,
    /* 16 AF_NETLINK    */ 16,
    /* 17 AF_PACKET     */ 17,
    /* 18 AF_ASH        */ 18,
    /* 19 AF_ECONET     */ 19,
    /* 20 AF_ATMSVC     */ 20,
    /* 21 AF_RDS        */ 21,
    /* 22 AF_SNA        */ 22,
    /* 23 AF_IRDA       */ 23,
    /* 24 AF_PPPOX      */ 24,
    /* 25 AF_WANPIPE    */ 25,
    /* 26 AF_LLC        */ 26,
    /* 27 AF_IB         */ 0,
    /* 28 AF_MPLS       */ 0,
    /* 29 AF_CAN        */ 29,
    /* 30 AF_TIPC       */ 30,
    /* 31 AF_BLUETOOTH  */ 31,
    /* 32 AF_IUCV       */ 32,
    /* 33 AF_RXRPC      */ 33,
    /* 34 AF_ISDN       */ 34,
    /* 35 AF_PHONET     */ 35,
    /* 36 AF_IEEE802154 */ 36,
    /* 37 AF_CAIF       */ 37,
    /* 38 AF_ALG        */ 38,
    /* 39 AF_NFC        */ 39,
};
// clang-format on

constexpr bool conv_socket_family_map_valid() {
  for (uint32_t i = 0; i < KERNEL_AF_VSOCK; ++i) {
    uint32_t want = (i == KERNEL_AF_IB || i == KERNEL_AF_MPLS) ? 0 : i;
    if (socket_family_map[i] != want) return false;
  }
  return true;
}
static_assert(conv_socket_family_map_valid());

constexpr uint32_t convert_socket_family(uint64_t domain) {
  return conv_lookup_dense(domain & 0xff, socket_family_map, 0);  // AF_UNSPEC
}

// SHUT_RD, SHUT_WR, SHUT_RDWR pass; the rest read SHUT_UNKNOWN, which the
// one-byte parameter stores as 0xff.
constexpr uint32_t convert_shutdown_how(uint64_t how) {
  return conv_pass_below(how & 0xff, KERNEL_SHUT_RDWR + 1, 0xffff);
}

// ---- device numbers ------------------------------------------------------------------

// Kernel dev_t (major in bits 20-31, minor in 0-19) to the user-space
// encoding: minor's low byte, then major, then minor's upper 12 bits. For
// majors below 4096 the same shuffle also turns a user-space number back
// into the kernel layout.
constexpr uint32_t encode_dev_number(uint32_t dev) {
  uint32_t major = dev >> KERNEL_MINORBITS;
  uint32_t minor = dev & KERNEL_MINORMASK;
  return (minor & 0xff) | (major << 8) | ((minor & 0xfff00) << 12);
}

// ---- pass-throughs ---------------------------------------------------------------------
// Their name tables hold the kernel's own values, so a value the table does
// not name (a newer command, an invalid bit) is carried as it is.

constexpr uint32_t convert_close_range_flags(uint64_t flags) {
  return static_cast<uint32_t>(flags & (KERNEL_CLOSE_RANGE_UNSHARE | KERNEL_CLOSE_RANGE_CLOEXEC));
}

constexpr uint32_t convert_unlinkat_flags(uint64_t flags) {
  return static_cast<uint32_t>(flags & KERNEL_AT_REMOVEDIR);
}

constexpr uint32_t convert_access_mode(uint64_t mode) {
  return static_cast<uint32_t>(mode & KERNEL_ACCESS_MODE);
}

constexpr uint32_t convert_flock_operation(uint64_t operation) {
  return static_cast<uint32_t>(operation & KERNEL_FLOCK_OPS);
}

constexpr uint32_t convert_splice_flags(uint64_t flags) {
  return static_cast<uint32_t>(flags & KERNEL_SPLICE_FLAGS);
}

constexpr uint32_t convert_umount2_flags(uint64_t flags) {
  return static_cast<uint32_t>(flags & KERNEL_UMOUNT_FLAGS);
}

constexpr uint32_t convert_mlock2_flags(uint64_t flags) {
  return static_cast<uint32_t>(flags & KERNEL_MLOCK_ONFAULT);
}

constexpr uint32_t convert_mlockall_flags(uint64_t flags) {
  return static_cast<uint32_t>(flags & KERNEL_MCL_FLAGS);
}

constexpr uint32_t convert_memfd_create_flags(uint64_t flags) {
  return static_cast<uint32_t>(flags & KERNEL_MFD_FLAGS);
}

constexpr uint32_t convert_finit_module_flags(uint64_t flags) {
  return static_cast<uint32_t>(flags & KERNEL_MODULE_INIT_FLAGS);
}

constexpr uint32_t convert_io_uring_enter_flags(uint64_t flags) {
  return static_cast<uint32_t>(flags & KERNEL_IORING_ENTER_FLAGS);
}

// clang-format off
inline constexpr BitRemap epoll_create1_flag_map[] = {
    {KERNEL_EPOLL_CLOEXEC, 0x1},  // EPOLL_CLOEXEC
};

inline constexpr BitRemap pidfd_open_flag_map[] = {
    {KERNEL_PIDFD_NONBLOCK, 0x1},  // PIDFD_NONBLOCK
};
// clang-format on

constexpr uint32_t convert_epoll_create1_flags(uint64_t flags) {
  return conv_remap_bits(flags, epoll_create1_flag_map);
}

constexpr uint32_t convert_pidfd_open_flags(uint64_t flags) {
  return conv_remap_bits(flags, pidfd_open_flag_map);
}

// Capabilities 0 to CAP_LAST_CAP.
constexpr uint64_t convert_capability_set(uint64_t caps) {
  return caps & ((uint64_t{1} << (KERNEL_CAP_LAST_CAP + 1)) - 1);
}

constexpr uint64_t convert_renameat2_flags(uint64_t flags) { return flags; }

constexpr uint32_t convert_prctl_option(uint64_t option) {
  return static_cast<uint32_t>(option);
}

constexpr uint32_t convert_keyctl_operation(uint64_t operation) {
  return static_cast<uint32_t>(operation);
}

constexpr uint32_t convert_fsconfig_command(uint64_t cmd) {
  return static_cast<uint32_t>(cmd);
}

constexpr uint32_t convert_io_uring_register_opcode(uint64_t opcode) {
  return static_cast<uint32_t>(opcode);
}

// bpf's cmd is an int.
constexpr int64_t convert_bpf_command(uint64_t cmd) {
  return static_cast<int32_t>(static_cast<uint32_t>(cmd));
}
