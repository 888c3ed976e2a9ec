// Name tables: the event-side values of flag and enumeration parameters and
// their printable names, and the dynamic-parameter tables.
//
// A table lists its rows in a fixed order that decoders rely on: some list
// the larger bits first, some carry aliases that share a value, and both rows
// are kept. Each ends with {nullptr, 0}; a row of value 0 in a bit table names
// the empty set. Nothing in the module searches these tables; the
// conversion routines produce exactly these values.
#include "tables/name_tables.h"

// clang-format off
constexpr NameValue anon_inode_fd_types[14 + 1] = {
    {"ANON_INODE_FD_TYPE_UNKNOWN", 0},
    {"ANON_INODE_FD_TYPE_EVENTFD", 1},
    {"ANON_INODE_FD_TYPE_EVENTPOLL", 2},
    {"ANON_INODE_FD_TYPE_INOTIFY", 3},
    {"ANON_INODE_FD_TYPE_SIGNALFD", 4},
    {"ANON_INODE_FD_TYPE_TIMERFD", 5},
    {"ANON_INODE_FD_TYPE_IO_URING", 6},
    {"ANON_INODE_FD_TYPE_USERFAULTFD", 7},
    {"ANON_INODE_FD_TYPE_PIDFD", 8},
    {"ANON_INODE_FD_TYPE_BPF_MAP", 9},
    {"ANON_INODE_FD_TYPE_BPF_PROG", 0xa},
    {"ANON_INODE_FD_TYPE_BPF_LINK", 0xb},
    {"ANON_INODE_FD_TYPE_BPF_ITER", 0xc},
    {"ANON_INODE_FD_TYPE_PERF_EVENT", 0xd},
    {nullptr, 0},
};

// Independent bits, so 5 reads as MODULE_INIT_IGNORE_MODVERSIONS plus MODULE_INIT_COMPRESSED_FILE.
constexpr NameValue finit_module_flags[3 + 1] = {
    {"MODULE_INIT_IGNORE_MODVERSIONS", 1},
    {"MODULE_INIT_IGNORE_VERMAGIC", 2},
    {"MODULE_INIT_COMPRESSED_FILE", 4},
    {nullptr, 0},
};

// Bit 0 has no row, as in the kernel's own numbering, so a value of 1 yields no name at all.
constexpr NameValue close_range_flags[2 + 1] = {
    {"CLOSE_RANGE_UNSHARE", 2},
    {"CLOSE_RANGE_CLOEXEC", 4},
    {nullptr, 0},
};

// These are compact event bits, not the open(2) constants: O_TRUNC is 1 here but 0x100 in
// file_flags, and O_NONBLOCK is 2 here but 0x40 there. The two tables cannot stand in for each
// other. A value of 3 lists O_NONBLOCK first.
constexpr NameValue delete_module_flags[2 + 1] = {
    {"O_NONBLOCK", 2},
    {"O_TRUNC", 1},
    {nullptr, 0},
};

// An enumeration compared by equality, in which 0 is a real command. The 37 rows cover 36 values
// because 0xa appears twice, so from BPF_PROG_RUN on a row's position is one more than its value:
// BPF_PROG_GET_NEXT_ID is 0xb but sits at index 12. Using the command number as an index would
// therefore give the wrong name. A first-match search for 0xa returns BPF_PROG_TEST_RUN.
constexpr NameValue bpf_commands[37 + 1] = {
    {"BPF_MAP_CREATE", 0},
    {"BPF_MAP_LOOKUP_ELEM", 1},
    {"BPF_MAP_UPDATE_ELEM", 2},
    {"BPF_MAP_DELETE_ELEM", 3},
    {"BPF_MAP_GET_NEXT_KEY", 4},
    {"BPF_PROG_LOAD", 5},
    {"BPF_OBJ_PIN", 6},
    {"BPF_OBJ_GET", 7},
    {"BPF_PROG_ATTACH", 8},
    {"BPF_PROG_DETACH", 9},
    {"BPF_PROG_TEST_RUN", 0xa},
    {"BPF_PROG_RUN", 0xa},
    {"BPF_PROG_GET_NEXT_ID", 0xb},
    {"BPF_MAP_GET_NEXT_ID", 0xc},
    {"BPF_PROG_GET_FD_BY_ID", 0xd},
    {"BPF_MAP_GET_FD_BY_ID", 0xe},
    {"BPF_OBJ_GET_INFO_BY_FD", 0xf},
    {"BPF_PROG_QUERY", 0x10},
    {"BPF_RAW_TRACEPOINT_OPEN", 0x11},
    {"BPF_BTF_LOAD", 0x12},
    {"BPF_BTF_GET_FD_BY_ID", 0x13},
    {"BPF_TASK_FD_QUERY", 0x14},
    {"BPF_MAP_LOOKUP_AND_DELETE_ELEM", 0x15},
    {"BPF_MAP_FREEZE", 0x16},
    {"BPF_BTF_GET_NEXT_ID", 0x17},
    {"BPF_MAP_LOOKUP_BATCH", 0x18},
    {"BPF_MAP_LOOKUP_AND_DELETE_BATCH", 0x19},
    {"BPF_MAP_UPDATE_BATCH", 0x1a},
    {"BPF_MAP_DELETE_BATCH", 0x1b},
    {"BPF_LINK_CREATE", 0x1c},
    {"BPF_LINK_UPDATE", 0x1d},
    {"BPF_LINK_GET_FD_BY_ID", 0x1e},
    {"BPF_LINK_GET_NEXT_ID", 0x1f},
    {"BPF_ENABLE_STATS", 0x20},
    {"BPF_ITER_CREATE", 0x21},
    {"BPF_LINK_DETACH", 0x22},
    {"BPF_PROG_BIND_MAP", 0x23},
    {nullptr, 0},
};

// Two encodings share one value. The rows up to S_ISUID are single bits, but the S_IF rows are
// alternatives within the 0xf000 field and overlap: S_IFBLK (0x6000) contains the S_IFCHR bit, and
// S_IFSOCK (0xc000) contains the S_IFREG bit. Compare value & 0xf000 for equality instead of
// testing bits. For example, 0x61a4 splits into 0x6000, S_IFBLK, and 0x1a4, which is octal 0644.
constexpr NameValue mknod_mode[17 + 1] = {
    {"S_IXOTH", 1},
    {"S_IWOTH", 2},
    {"S_IROTH", 4},
    {"S_IXGRP", 8},
    {"S_IWGRP", 0x10},
    {"S_IRGRP", 0x20},
    {"S_IXUSR", 0x40},
    {"S_IWUSR", 0x80},
    {"S_IRUSR", 0x100},
    {"S_ISVTX", 0x200},
    {"S_ISGID", 0x400},
    {"S_ISUID", 0x800},
    {"S_IFREG", 0x8000},
    {"S_IFCHR", 0x2000},
    {"S_IFBLK", 0x6000},
    {"S_IFIFO", 0x1000},
    {"S_IFSOCK", 0xc000},
    {nullptr, 0},
};

// The event value is 1, whereas the Linux constant equals O_NONBLOCK, so a raw system call
// argument does not match this row.
constexpr NameValue pidfd_open_flags[1 + 1] = {
    {"PIDFD_NONBLOCK", 1},
    {nullptr, 0},
};

// The bits above 4, where Linux encodes a huge page size next to MFD_HUGETLB, have no rows and so
// no names.
constexpr NameValue memfd_create_flags[3 + 1] = {
    {"MFD_CLOEXEC", 1},
    {"MFD_ALLOW_SEALING", 2},
    {"MFD_HUGETLB", 4},
    {nullptr, 0},
};

// Values run from 0 to 0x20 without a gap, so each row's position equals its value. A new
// operation belongs at the end to keep that true.
constexpr NameValue keyctl_operations[33 + 1] = {
    {"KEYCTL_GET_KEYRING_ID", 0},
    {"KEYCTL_JOIN_SESSION_KEYRING", 1},
    {"KEYCTL_UPDATE", 2},
    {"KEYCTL_REVOKE", 3},
    {"KEYCTL_CHOWN", 4},
    {"KEYCTL_SETPERM", 5},
    {"KEYCTL_DESCRIBE", 6},
    {"KEYCTL_CLEAR", 7},
    {"KEYCTL_LINK", 8},
    {"KEYCTL_UNLINK", 9},
    {"KEYCTL_SEARCH", 0xa},
    {"KEYCTL_READ", 0xb},
    {"KEYCTL_INSTANTIATE", 0xc},
    {"KEYCTL_NEGATE", 0xd},
    {"KEYCTL_SET_REQKEY_KEYRING", 0xe},
    {"KEYCTL_SET_TIMEOUT", 0xf},
    {"KEYCTL_ASSUME_AUTHORITY", 0x10},
    {"KEYCTL_GET_SECURITY", 0x11},
    {"KEYCTL_SESSION_TO_PARENT", 0x12},
    {"KEYCTL_REJECT", 0x13},
    {"KEYCTL_INSTANTIATE_IOV", 0x14},
    {"KEYCTL_INVALIDATE", 0x15},
    {"KEYCTL_GET_PERSISTENT", 0x16},
    {"KEYCTL_DH_COMPUTE", 0x17},
    {"KEYCTL_PKEY_QUERY", 0x18},
    {"KEYCTL_PKEY_ENCRYPT", 0x19},
    {"KEYCTL_PKEY_DECRYPT", 0x1a},
    {"KEYCTL_PKEY_SIGN", 0x1b},
    {"KEYCTL_PKEY_VERIFY", 0x1c},
    {"KEYCTL_RESTRICT_KEYRING", 0x1d},
    {"KEYCTL_MOVE", 0x1e},
    {"KEYCTL_CAPABILITIES", 0x1f},
    {"KEYCTL_WATCH_KEY", 0x20},
    {nullptr, 0},
};

// The kernel's option numbers are kept, with gaps, so a row has to be found by comparing values:
// PR_SET_NAME is 0xf but is the fifth row. An option without a row, such as 5, has no name, and
// neither has 0, whose only match is the terminator.
constexpr NameValue prctl_options[22 + 1] = {
    {"PR_GET_DUMPABLE", 3},
    {"PR_SET_DUMPABLE", 4},
    {"PR_GET_KEEPCAPS", 7},
    {"PR_SET_KEEPCAPS", 8},
    {"PR_SET_NAME", 0xf},
    {"PR_GET_NAME", 0x10},
    {"PR_GET_SECCOMP", 0x15},
    {"PR_SET_SECCOMP", 0x16},
    {"PR_CAPBSET_READ", 0x17},
    {"PR_CAPBSET_DROP", 0x18},
    {"PR_GET_SECUREBITS", 0x1b},
    {"PR_SET_SECUREBITS", 0x1c},
    {"PR_MCE_KILL", 0x21},
    {"PR_SET_MM", 0x23},
    {"PR_SET_CHILD_SUBREAPER", 0x24},
    {"PR_GET_CHILD_SUBREAPER", 0x25},
    {"PR_SET_NO_NEW_PRIVS", 0x26},
    {"PR_GET_NO_NEW_PRIVS", 0x27},
    {"PR_GET_TID_ADDRESS", 0x28},
    {"PR_SET_THP_DISABLE", 0x29},
    {"PR_GET_THP_DISABLE", 0x2a},
    {"PR_CAP_AMBIENT", 0x2f},
    {nullptr, 0},
};

// The flag is renumbered to 1; the Linux constant has the value of O_CLOEXEC, a much higher bit.
constexpr NameValue epoll_create1_flags[1 + 1] = {
    {"EPOLL_CLOEXEC", 1},
    {nullptr, 0},
};

// FSCONFIG_SET_FLAG has value 0, the same as the terminator, so a walk must stop on the null name
// and not on a zero value.
constexpr NameValue fsconfig_cmds[8 + 1] = {
    {"FSCONFIG_SET_FLAG", 0},
    {"FSCONFIG_SET_STRING", 1},
    {"FSCONFIG_SET_BINARY", 2},
    {"FSCONFIG_SET_PATH", 3},
    {"FSCONFIG_SET_PATH_EMPTY", 4},
    {"FSCONFIG_SET_FD", 5},
    {"FSCONFIG_CMD_CREATE", 6},
    {"FSCONFIG_CMD_RECONFIGURE", 7},
    {nullptr, 0},
};

// The single bit has the kernel's own value, so here the raw and event forms coincide.
constexpr NameValue mlock2_flags[1 + 1] = {
    {"MLOCK_ONFAULT", 1},
    {nullptr, 0},
};

// Bits combine: 3 is MCL_CURRENT plus MCL_FUTURE, covering pages mapped now and those mapped
// later.
constexpr NameValue mlockall_flags[3 + 1] = {
    {"MCL_CURRENT", 1},
    {"MCL_FUTURE", 2},
    {"MCL_ONFAULT", 4},
    {nullptr, 0},
};

// Opcodes are dense from 0 to 0x15 and exclusive. A value of 3 is IORING_UNREGISTER_FILES, not a
// union of opcodes 1 and 2.
constexpr NameValue io_uring_register_opcodes[22 + 1] = {
    {"IORING_REGISTER_BUFFERS", 0},
    {"IORING_UNREGISTER_BUFFERS", 1},
    {"IORING_REGISTER_FILES", 2},
    {"IORING_UNREGISTER_FILES", 3},
    {"IORING_REGISTER_EVENTFD", 4},
    {"IORING_UNREGISTER_EVENTFD", 5},
    {"IORING_REGISTER_FILES_UPDATE", 6},
    {"IORING_REGISTER_EVENTFD_ASYNC", 7},
    {"IORING_REGISTER_PROBE", 8},
    {"IORING_REGISTER_PERSONALITY", 9},
    {"IORING_UNREGISTER_PERSONALITY", 0xa},
    {"IORING_REGISTER_RESTRICTIONS", 0xb},
    {"IORING_REGISTER_ENABLE_RINGS", 0xc},
    {"IORING_REGISTER_FILES2", 0xd},
    {"IORING_REGISTER_FILES_UPDATE2", 0xe},
    {"IORING_REGISTER_BUFFERS2", 0xf},
    {"IORING_REGISTER_BUFFERS_UPDATE", 0x10},
    {"IORING_REGISTER_IOWQ_AFF", 0x11},
    {"IORING_UNREGISTER_IOWQ_AFF", 0x12},
    {"IORING_REGISTER_IOWQ_MAX_WORKERS", 0x13},
    {"IORING_REGISTER_RING_FDS", 0x14},
    {"IORING_UNREGISTER_RING_FDS", 0x15},
    {nullptr, 0},
};

// Unlike the register opcodes, these are bits: 3 means IORING_ENTER_GETEVENTS together with
// IORING_ENTER_SQ_WAKEUP.
constexpr NameValue io_uring_enter_flags[4 + 1] = {
    {"IORING_ENTER_GETEVENTS", 1},
    {"IORING_ENTER_SQ_WAKEUP", 2},
    {"IORING_ENTER_SQ_WAIT", 4},
    {"IORING_ENTER_EXT_ARG", 8},
    {nullptr, 0},
};

// io_uring_setup reports these bits back to its caller as kernel features; they are not something
// the caller requests, which is why they are kept apart from the setup flags.
constexpr NameValue io_uring_setup_feats[11 + 1] = {
    {"IORING_FEAT_SINGLE_MMAP", 1},
    {"IORING_FEAT_NODROP", 2},
    {"IORING_FEAT_SUBMIT_STABLE", 4},
    {"IORING_FEAT_RW_CUR_POS", 8},
    {"IORING_FEAT_CUR_PERSONALITY", 0x10},
    {"IORING_FEAT_FAST_POLL", 0x20},
    {"IORING_FEAT_POLL_32BITS", 0x40},
    {"IORING_FEAT_SQPOLL_NONFIXED", 0x80},
    {"IORING_FEAT_ENTER_EXT_ARG", 0x100},
    {"IORING_FEAT_NATIVE_WORKERS", 0x200},
    {"IORING_FEAT_RSRC_TAGS", 0x400},
    {nullptr, 0},
};

// IORING_SQ_NEED_WAKEUP takes bit 4, which pushes the following flags one bit above their Linux
// values. Linux has IORING_SETUP_SQ_AFF at 4 and IORING_SETUP_CQSIZE at 8; here they are 8 and
// 0x10. A raw 4 looked up in this table would give the wrong name, although IOPOLL and SQPOLL
// happen to agree.
constexpr NameValue io_uring_setup_flags[8 + 1] = {
    {"IORING_SETUP_IOPOLL", 1},
    {"IORING_SETUP_SQPOLL", 2},
    {"IORING_SQ_NEED_WAKEUP", 4},
    {"IORING_SETUP_SQ_AFF", 8},
    {"IORING_SETUP_CQSIZE", 0x10},
    {"IORING_SETUP_CLAMP", 0x20},
    {"IORING_SETUP_ATTACH_RW", 0x40},
    {"IORING_SETUP_R_DISABLED", 0x80},
    {nullptr, 0},
};

// The same names have other values in the tables of other calls: AT_EMPTY_PATH is 1 here and
// 0x1000 in fchownat_flags, newfstatat_flags and linkat_flags. Choose the table by the event's
// parameter, not by the flag name.
constexpr NameValue execveat_flags[2 + 1] = {
    {"AT_EMPTY_PATH", 1},
    {"AT_SYMLINK_NOFOLLOW", 2},
    {nullptr, 0},
};

// execve itself takes no flags argument; the names describe properties of the executable. They are
// separate bits, so 5 is EXE_WRITABLE with EXE_FROM_MEMFD.
constexpr NameValue execve_flags[4 + 1] = {
    {"EXE_WRITABLE", 1},
    {"EXE_UPPER_LAYER", 2},
    {"EXE_FROM_MEMFD", 4},
    {"EXE_LOWER_LAYER", 8},
    {nullptr, 0},
};

// The bit order differs from Linux, where RESOLVE_NO_XDEV is 1 and RESOLVE_BENEATH is 8. Here they
// are 0x10 and 1, so a raw 1 would be read as RESOLVE_BENEATH.
constexpr NameValue openat2_flags[6 + 1] = {
    {"RESOLVE_BENEATH", 1},
    {"RESOLVE_IN_ROOT", 2},
    {"RESOLVE_NO_MAGICLINKS", 4},
    {"RESOLVE_NO_SYMLINKS", 8},
    {"RESOLVE_NO_XDEV", 0x10},
    {"RESOLVE_CACHED", 0x20},
    {nullptr, 0},
};

// Values equal the kernel's. The rows are separate bits even though renameat2 rejects some
// combinations, so a failed call may show both RENAME_NOREPLACE and RENAME_EXCHANGE.
constexpr NameValue renameat2_flags[3 + 1] = {
    {"RENAME_NOREPLACE", 1},
    {"RENAME_EXCHANGE", 2},
    {"RENAME_WHITEOUT", 4},
    {nullptr, 0},
};

// In this table 0x400 means that symlinks are not followed, while in linkat_flags the same bit
// means that they are. newfstatat_flags puts AT_SYMLINK_NOFOLLOW at 0x100 instead, so these AT_
// tables must not be merged.
constexpr NameValue fchownat_flags[2 + 1] = {
    {"AT_SYMLINK_NOFOLLOW", 0x400},
    {"AT_EMPTY_PATH", 0x1000},
    {nullptr, 0},
};

// The same twelve permission rows as in mknod_mode, without the file types. For example, 0x9ed is
// octal 04755: S_ISUID (0x800), all three owner bits (0x1c0), then read and execute for group
// (0x28) and others (5).
constexpr NameValue chmod_mode[12 + 1] = {
    {"S_IXOTH", 1},
    {"S_IWOTH", 2},
    {"S_IROTH", 4},
    {"S_IXGRP", 8},
    {"S_IWGRP", 0x10},
    {"S_IRGRP", 0x20},
    {"S_IXUSR", 0x40},
    {"S_IWUSR", 0x80},
    {"S_IRUSR", 0x100},
    {"S_ISVTX", 0x200},
    {"S_ISGID", 0x400},
    {"S_ISUID", 0x800},
    {nullptr, 0},
};

// The highest bit comes first, so 0x1100 prints AT_EMPTY_PATH before AT_SYMLINK_NOFOLLOW.
constexpr NameValue newfstatat_flags[3 + 1] = {
    {"AT_EMPTY_PATH", 0x1000},
    {"AT_NO_AUTOMOUNT", 0x800},
    {"AT_SYMLINK_NOFOLLOW", 0x100},
    {nullptr, 0},
};

// AT_SYMLINK_FOLLOW asks for following, because linkat does not follow a final symlink by default.
constexpr NameValue linkat_flags[2 + 1] = {
    {"AT_SYMLINK_FOLLOW", 0x400},
    {"AT_EMPTY_PATH", 0x1000},
    {nullptr, 0},
};

// Without this bit the value is 0 and no row matches, which stands for the plain removal of a
// non-directory.
constexpr NameValue unlinkat_flags[1 + 1] = {
    {"AT_REMOVEDIR", 0x200},
    {nullptr, 0},
};

// Opposite outcomes have their own bits, whereas the x86 error code shows a missing page, a read
// or a supervisor access by a clear bit. For example, 0x16 is 2 + 4 + 0x10: page not present,
// write access, user fault. The error code for that same fault is 6, so the two forms are not
// interchangeable.
constexpr NameValue pf_flags[8 + 1] = {
    {"PROTECTION_VIOLATION", 1},
    {"PAGE_NOT_PRESENT", 2},
    {"WRITE_ACCESS", 4},
    {"READ_ACCESS", 8},
    {"USER_FAULT", 0x10},
    {"SUPERVISOR_FAULT", 0x20},
    {"RESERVED_PAGE", 0x40},
    {"INSTRUCTION_FETCH", 0x80},
    {nullptr, 0},
};

// F_OK applies only when the whole value is 0. A test such as (value & row) == row holds for a
// zero row whatever the value is, and would add F_OK to 6, which should read R_OK, W_OK.
constexpr NameValue access_flags[4 + 1] = {
    {"F_OK", 0},
    {"R_OK", 4},
    {"W_OK", 2},
    {"X_OK", 1},
    {nullptr, 0},
};

// Each command has its own bit although a call carries just one. Linux numbers IPC_RMID as 0; here
// it is 4, so 0 is left without a name and cannot be mistaken for a removal.
constexpr NameValue semctl_commands[13 + 1] = {
    {"IPC_STAT", 1},
    {"IPC_SET", 2},
    {"IPC_RMID", 4},
    {"IPC_INFO", 8},
    {"SEM_INFO", 0x10},
    {"SEM_STAT", 0x20},
    {"GETALL", 0x40},
    {"GETNCNT", 0x80},
    {"GETPID", 0x100},
    {"GETVAL", 0x200},
    {"GETZCNT", 0x400},
    {"SETALL", 0x800},
    {"SETVAL", 0x1000},
    {nullptr, 0},
};

// Only the two creation bits have names; any permission bits in the same value get none. With both
// set the value is 0x6000, and IPC_EXCL is listed first.
constexpr NameValue semget_flags[2 + 1] = {
    {"IPC_EXCL", 0x4000},
    {"IPC_CREAT", 0x2000},
    {nullptr, 0},
};

// Both flags are moved down from their higher Linux positions, so 3 means IPC_NOWAIT with
// SEM_UNDO.
constexpr NameValue semop_flags[2 + 1] = {
    {"IPC_NOWAIT", 1},
    {"SEM_UNDO", 2},
    {nullptr, 0},
};

// The "not used" case has its own bit, so a value of 0 has no name here.
constexpr NameValue quotactl_quota_fmts[4 + 1] = {
    {"QFMT_NOT_USED", 1},
    {"QFMT_VFS_OLD", 2},
    {"QFMT_VFS_V0", 4},
    {"QFMT_VFS_V1", 8},
    {nullptr, 0},
};

// Shifted from Linux, where USRQUOTA is 0 and GRPQUOTA is 1. A raw 1 means group quota but would
// be read here as user quota.
constexpr NameValue quotactl_types[2 + 1] = {
    {"USRQUOTA", 1},
    {"GRPQUOTA", 2},
    {nullptr, 0},
};

// One bit per command, from 1 to 0x4000, in place of the kernel's command codes. The Q_X rows
// continue the same sequence, so both families fit in 15 bits.
constexpr NameValue quotactl_cmds[15 + 1] = {
    {"Q_QUOTAON", 1},
    {"Q_QUOTAOFF", 2},
    {"Q_GETFMT", 4},
    {"Q_GETINFO", 8},
    {"Q_SETINFO", 0x10},
    {"Q_GETQUOTA", 0x20},
    {"Q_SETQUOTA", 0x40},
    {"Q_SYNC", 0x80},
    {"Q_XQUOTAON", 0x100},
    {"Q_XQUOTAOFF", 0x200},
    {"Q_XGETQUOTA", 0x400},
    {"Q_XSETQLIM", 0x800},
    {"Q_XGETQSTAT", 0x1000},
    {"Q_XQUOTARM", 0x2000},
    {"Q_XQUOTASYNC", 0x4000},
    {nullptr, 0},
};

// DQF_NONE is bit 1 and not the empty set, so a value of 0 matches no row.
constexpr NameValue quotactl_dqi_flags[2 + 1] = {
    {"DQF_NONE", 1},
    {"V1_DQF_RSQUASH", 2},
    {nullptr, 0},
};

// Same bits as the kernel's; 3 reads as SPLICE_F_MOVE plus SPLICE_F_NONBLOCK.
constexpr NameValue splice_flags[4 + 1] = {
    {"SPLICE_F_MOVE", 1},
    {"SPLICE_F_NONBLOCK", 2},
    {"SPLICE_F_MORE", 4},
    {"SPLICE_F_GIFT", 8},
    {nullptr, 0},
};

// Apart from the first two rows, the bits are packed differently from Linux. A private anonymous
// mapping is 2 + 8 = 0xa here, against 0x22 on x86, and a raw 0x22 would read as MAP_PRIVATE plus
// MAP_RENAME. MAP_FILE is 0 in Linux but has a bit of its own here.
constexpr NameValue mmap_flags[15 + 1] = {
    {"MAP_SHARED", 1},
    {"MAP_PRIVATE", 2},
    {"MAP_FIXED", 4},
    {"MAP_ANONYMOUS", 8},
    {"MAP_32BIT", 0x10},
    {"MAP_RENAME", 0x20},
    {"MAP_NORESERVE", 0x40},
    {"MAP_POPULATE", 0x80},
    {"MAP_NONBLOCK", 0x100},
    {"MAP_GROWSDOWN", 0x200},
    {"MAP_DENYWRITE", 0x400},
    {"MAP_EXECUTABLE", 0x800},
    {"MAP_INHERIT", 0x1000},
    {"MAP_FILE", 0x2000},
    {"MAP_LOCKED", 0x4000},
    {nullptr, 0},
};

// PROT_NONE stands for a value with no bits set, so it must be chosen by equality with 0. The
// growth flags are moved down from high Linux bits to 0x10 and 0x20.
constexpr NameValue prot_flags[8 + 1] = {
    {"PROT_READ", 1},
    {"PROT_WRITE", 2},
    {"PROT_EXEC", 4},
    {"PROT_SEM", 8},
    {"PROT_GROWSDOWN", 0x10},
    {"PROT_GROWSUP", 0x20},
    {"PROT_SAO", 0x40},
    {"PROT_NONE", 0},
    {nullptr, 0},
};

// Values descend without a gap, so a row's index is 0x26 minus its value. Zero is reserved for
// PTRACE_UNKNOWN, which moves the low requests up by one from Linux: PTRACE_TRACEME is 1 instead
// of 0 and PTRACE_CONT is 8 instead of 7. The larger kernel request numbers are folded into the
// same short range.
constexpr NameValue ptrace_requests[39 + 1] = {
    {"PTRACE_SINGLEBLOCK", 0x26},
    {"PTRACE_SYSEMU_SINGLESTEP", 0x25},
    {"PTRACE_SYSEMU", 0x24},
    {"PTRACE_ARCH_PRCTL", 0x23},
    {"PTRACE_SET_THREAD_AREA", 0x22},
    {"PTRACE_GET_THREAD_AREA", 0x21},
    {"PTRACE_OLDSETOPTIONS", 0x20},
    {"PTRACE_SETFPXREGS", 0x1f},
    {"PTRACE_GETFPXREGS", 0x1e},
    {"PTRACE_SETFPREGS", 0x1d},
    {"PTRACE_GETFPREGS", 0x1c},
    {"PTRACE_SETREGS", 0x1b},
    {"PTRACE_GETREGS", 0x1a},
    {"PTRACE_SETSIGMASK", 0x19},
    {"PTRACE_GETSIGMASK", 0x18},
    {"PTRACE_PEEKSIGINFO", 0x17},
    {"PTRACE_LISTEN", 0x16},
    {"PTRACE_INTERRUPT", 0x15},
    {"PTRACE_SEIZE", 0x14},
    {"PTRACE_SETREGSET", 0x13},
    {"PTRACE_GETREGSET", 0x12},
    {"PTRACE_SETSIGINFO", 0x11},
    {"PTRACE_GETSIGINFO", 0x10},
    {"PTRACE_GETEVENTMSG", 0xf},
    {"PTRACE_SETOPTIONS", 0xe},
    {"PTRACE_SYSCALL", 0xd},
    {"PTRACE_DETACH", 0xc},
    {"PTRACE_ATTACH", 0xb},
    {"PTRACE_SINGLESTEP", 0xa},
    {"PTRACE_KILL", 9},
    {"PTRACE_CONT", 8},
    {"PTRACE_POKEUSR", 7},
    {"PTRACE_POKEDATA", 6},
    {"PTRACE_POKETEXT", 5},
    {"PTRACE_PEEKUSR", 4},
    {"PTRACE_PEEKDATA", 3},
    {"PTRACE_PEEKTEXT", 2},
    {"PTRACE_TRACEME", 1},
    {"PTRACE_UNKNOWN", 0},
    {nullptr, 0},
};

// Not strictly descending: SO_RCVBUFFORCE (0x21) and SO_SNDBUFFORCE (0x20) sit between
// SO_KEEPALIVE and SO_RCVBUF, so a binary search would miss rows. Values 1 to 0x32 follow the
// common Linux numbering, but the three above it do not: SO_COOKIE is 57 in Linux and 0x35 here.
constexpr NameValue sockopt_options[54 + 1] = {
    {"SO_COOKIE", 0x35},
    {"SO_MEMINFO", 0x34},
    {"SO_PEERGROUPS", 0x33},
    {"SO_ATTACH_BPF", 0x32},
    {"SO_INCOMING_CPU", 0x31},
    {"SO_BPF_EXTENSIONS", 0x30},
    {"SO_MAX_PACING_RATE", 0x2f},
    {"SO_BUSY_POLL", 0x2e},
    {"SO_SELECT_ERR_QUEUE", 0x2d},
    {"SO_LOCK_FILTER", 0x2c},
    {"SO_NOFCS", 0x2b},
    {"SO_PEEK_OFF", 0x2a},
    {"SO_WIFI_STATUS", 0x29},
    {"SO_RXQ_OVFL", 0x28},
    {"SO_DOMAIN", 0x27},
    {"SO_PROTOCOL", 0x26},
    {"SO_TIMESTAMPING", 0x25},
    {"SO_MARK", 0x24},
    {"SO_TIMESTAMPNS", 0x23},
    {"SO_PASSSEC", 0x22},
    {"SO_PEERSEC", 0x1f},
    {"SO_ACCEPTCONN", 0x1e},
    {"SO_TIMESTAMP", 0x1d},
    {"SO_PEERNAME", 0x1c},
    {"SO_DETACH_FILTER", 0x1b},
    {"SO_ATTACH_FILTER", 0x1a},
    {"SO_BINDTODEVICE", 0x19},
    {"SO_SECURITY_ENCRYPTION_NETWORK", 0x18},
    {"SO_SECURITY_ENCRYPTION_TRANSPORT", 0x17},
    {"SO_SECURITY_AUTHENTICATION", 0x16},
    {"SO_SNDTIMEO", 0x15},
    {"SO_RCVTIMEO", 0x14},
    {"SO_SNDLOWAT", 0x13},
    {"SO_RCVLOWAT", 0x12},
    {"SO_PEERCRED", 0x11},
    {"SO_PASSCRED", 0x10},
    {"SO_REUSEPORT", 0xf},
    {"SO_BSDCOMPAT", 0xe},
    {"SO_LINGER", 0xd},
    {"SO_PRIORITY", 0xc},
    {"SO_NO_CHECK", 0xb},
    {"SO_OOBINLINE", 0xa},
    {"SO_KEEPALIVE", 9},
    {"SO_RCVBUFFORCE", 0x21},
    {"SO_SNDBUFFORCE", 0x20},
    {"SO_RCVBUF", 8},
    {"SO_SNDBUF", 7},
    {"SO_BROADCAST", 6},
    {"SO_DONTROUTE", 5},
    {"SO_ERROR", 4},
    {"SO_TYPE", 3},
    {"SO_REUSEADDR", 2},
    {"SO_DEBUG", 1},
    {"UNKNOWN", 0},
    {nullptr, 0},
};

// SOL_TCP is 2 here but 6 in Linux, and 0 means an unrecognised level, not the IP level that Linux
// numbers 0.
constexpr NameValue sockopt_levels[3 + 1] = {
    {"SOL_SOCKET", 1},
    {"SOL_TCP", 2},
    {"UNKNOWN", 0},
    {nullptr, 0},
};

// Zero is UNKNOWN, so F_DUPFD, which Linux numbers 0, is 1. The numbering has gaps, for example at
// 7, 0xb and 0xe, and the three F_OFD_ rows follow F_DUPFD out of order. Only a comparison of
// values finds the right row.
constexpr NameValue fcntl_commands[25 + 1] = {
    {"F_GETPIPE_SZ", 0x1d},
    {"F_SETPIPE_SZ", 0x1c},
    {"F_NOTIFY", 0x1b},
    {"F_DUPFD_CLOEXEC", 0x1a},
    {"F_CANCELLK", 0x19},
    {"F_GETLEASE", 0x18},
    {"F_SETLEASE", 0x17},
    {"F_GETOWN_EX", 0x16},
    {"F_SETOWN_EX", 0x15},
    {"F_GETSIG", 0xf},
    {"F_SETSIG", 0xd},
    {"F_GETOWN", 0xc},
    {"F_SETOWN", 0xa},
    {"F_SETLKW", 9},
    {"F_SETLK", 8},
    {"F_GETLK", 6},
    {"F_SETFL", 5},
    {"F_GETFL", 4},
    {"F_SETFD", 3},
    {"F_GETFD", 2},
    {"F_DUPFD", 1},
    {"F_OFD_GETLK", 0x1e},
    {"F_OFD_SETLK", 0x1f},
    {"F_OFD_SETLKW", 0x20},
    {"UNKNOWN", 0},
    {nullptr, 0},
};

// Zero is a real resource, RLIMIT_CPU, so the unknown case uses 0xff, outside the range 0 to 0xf.
constexpr NameValue rlimit_resources[17 + 1] = {
    {"RLIMIT_UNKNOWN", 0xff},
    {"RLIMIT_RTTIME", 0xf},
    {"RLIMIT_RTPRIO", 0xe},
    {"RLIMIT_NICE", 0xd},
    {"RLIMIT_MSGQUEUE", 0xc},
    {"RLIMIT_SIGPENDING", 0xb},
    {"RLIMIT_LOCKS", 0xa},
    {"RLIMIT_AS", 9},
    {"RLIMIT_MEMLOCK", 8},
    {"RLIMIT_NOFILE", 7},
    {"RLIMIT_NPROC", 6},
    {"RLIMIT_RSS", 5},
    {"RLIMIT_CORE", 4},
    {"RLIMIT_STACK", 3},
    {"RLIMIT_DATA", 2},
    {"RLIMIT_FSIZE", 1},
    {"RLIMIT_CPU", 0},
    {nullptr, 0},
};

// SHUT_RD occupies 0, so the unknown marker is 0xffff; a reader that keeps only one byte would see
// 0xff and find no row.
constexpr NameValue shutdown_how[4 + 1] = {
    {"SHUT_UNKNOWN", 0xffff},
    {"SHUT_RDWR", 2},
    {"SHUT_WR", 1},
    {"SHUT_RD", 0},
    {nullptr, 0},
};

// Linux also has SEEK_DATA (3) and SEEK_HOLE (4); neither has a row, so those values give no name.
constexpr NameValue lseek_whence[3 + 1] = {
    {"SEEK_END", 2},
    {"SEEK_CUR", 1},
    {"SEEK_SET", 0},
    {nullptr, 0},
};

// Names omit the kernel's MNT_ and UMOUNT_ prefixes, but the values are the kernel's.
constexpr NameValue umount_flags[4 + 1] = {
    {"FORCE", 1},
    {"DETACH", 2},
    {"EXPIRE", 4},
    {"NOFOLLOW", 8},
    {nullptr, 0},
};

// Kernel values with the MS_ prefix dropped; a recursive bind mount is 0x1000 + 0x4000 = 0x5000,
// BIND and REC. Bits 0x100 and 0x200 have no rows. NOUSER is the top bit of a 32-bit word, so
// values should stay unsigned: a signed copy would turn negative and set extra high bits when
// widened.
constexpr NameValue mount_flags[28 + 1] = {
    {"RDONLY", 1},
    {"NOSUID", 2},
    {"NODEV", 4},
    {"NOEXEC", 8},
    {"SYNCHRONOUS", 0x10},
    {"REMOUNT", 0x20},
    {"MANDLOCK", 0x40},
    {"DIRSYNC", 0x80},
    {"NOATIME", 0x400},
    {"NODIRATIME", 0x800},
    {"BIND", 0x1000},
    {"MOVE", 0x2000},
    {"REC", 0x4000},
    {"SILENT", 0x8000},
    {"POSIXACL", 0x10000},
    {"UNBINDABLE", 0x20000},
    {"PRIVATE", 0x40000},
    {"SLAVE", 0x80000},
    {"SHARED", 0x100000},
    {"RELATIME", 0x200000},
    {"KERNMOUNT", 0x400000},
    {"I_VERSION", 0x800000},
    {"STRICTATIME", 0x1000000},
    {"LAZYTIME", 0x2000000},
    {"NOSEC", 0x10000000},
    {"BORN", 0x20000000},
    {"ACTIVE", 0x40000000},
    {"NOUSER", 0x80000000},
    {nullptr, 0},
};

// POLLRDHUP is placed at 8, which moves the later events up one bit from their usual Linux
// positions. POLLHUP is 0x10 in Linux and 0x20 here, so a raw POLLHUP would read as POLLERR.
constexpr NameValue poll_flags[11 + 1] = {
    {"POLLIN", 1},
    {"POLLPRI", 2},
    {"POLLOUT", 4},
    {"POLLRDHUP", 8},
    {"POLLERR", 0x10},
    {"POLLHUP", 0x20},
    {"POLLNVAL", 0x40},
    {"POLLRDNORM", 0x80},
    {"POLLRDBAND", 0x100},
    {"POLLWRNORM", 0x200},
    {"POLLWRBAND", 0x400},
    {nullptr, 0},
};

// The first two rows are flags and the rest are exclusive operation numbers in the low bits.
// Remove 0x180 first, then compare the remainder for equality: 0x81 is FUTEX_PRIVATE_FLAG with
// FUTEX_WAKE, and 0x80 is FUTEX_PRIVATE_FLAG with FUTEX_WAIT, whose number is 0. Testing
// operations as bits would split FUTEX_WAKE_OP (5) into 4 and 1.
constexpr NameValue futex_operations[15 + 1] = {
    {"FUTEX_CLOCK_REALTIME", 0x100},
    {"FUTEX_PRIVATE_FLAG", 0x80},
    {"FUTEX_CMP_REQUEUE_PI", 0xc},
    {"FUTEX_WAIT_REQUEUE_PI", 0xb},
    {"FUTEX_WAKE_BITSET", 0xa},
    {"FUTEX_WAIT_BITSET", 9},
    {"FUTEX_TRYLOCK_PI", 8},
    {"FUTEX_UNLOCK_PI", 7},
    {"FUTEX_LOCK_PI", 6},
    {"FUTEX_WAKE_OP", 5},
    {"FUTEX_CMP_REQUEUE", 4},
    {"FUTEX_REQUEUE", 3},
    {"FUTEX_FD", 2},
    {"FUTEX_WAKE", 1},
    {"FUTEX_WAIT", 0},
    {nullptr, 0},
};

// The bits are laid out anew and can collide with raw ones: CLONE_NEWUSER is 0x10000000 in Linux,
// which here names CLONE_NEWCGROUP. A thread sharing memory, files, filesystem state and signal
// handlers with its creator has 0x8000 + 1 + 2 + 0x800 + 0x2000 = 0xa803.
constexpr NameValue clone_flags[27 + 1] = {
    {"CLONE_FILES", 1},
    {"CLONE_FS", 2},
    {"CLONE_IO", 4},
    {"CLONE_NEWIPC", 8},
    {"CLONE_NEWNET", 0x10},
    {"CLONE_NEWNS", 0x20},
    {"CLONE_NEWPID", 0x40},
    {"CLONE_NEWUTS", 0x80},
    {"CLONE_PARENT", 0x100},
    {"CLONE_PARENT_SETTID", 0x200},
    {"CLONE_PTRACE", 0x400},
    {"CLONE_SIGHAND", 0x800},
    {"CLONE_SYSVSEM", 0x1000},
    {"CLONE_THREAD", 0x2000},
    {"CLONE_UNTRACED", 0x4000},
    {"CLONE_VM", 0x8000},
    {"CLONE_INVERTED", 0x10000},
    {"NAME_CHANGED", 0x20000},
    {"CLOSED", 0x40000},
    {"CLONE_NEWUSER", 0x100000},
    {"CLONE_CHILD_CLEARTID", 0x800000},
    {"CLONE_CHILD_SETTID", 0x1000000},
    {"CLONE_SETTLS", 0x2000000},
    {"CLONE_STOPPED", 0x4000000},
    {"CLONE_VFORK", 0x8000000},
    {"CLONE_NEWCGROUP", 0x10000000},
    {"CLONE_CHILD_IN_PIDNS", 0x20000000},
    {nullptr, 0},
};

// LOCK_NB modifies a lock request, so 6 is a non-blocking exclusive lock. LOCK_NONE fits only a
// value of exactly 0.
constexpr NameValue flock_flags[5 + 1] = {
    {"LOCK_SH", 1},
    {"LOCK_EX", 2},
    {"LOCK_NB", 4},
    {"LOCK_UN", 8},
    {"LOCK_NONE", 0},
    {nullptr, 0},
};

// The layer bits start at 1 here; file_flags has its own layer rows at 0x8000 and 0x10000.
constexpr NameValue creat_flags[2 + 1] = {
    {"FD_UPPER_LAYER_CREAT", 1},
    {"FD_LOWER_LAYER_CREAT", 2},
    {nullptr, 0},
};

// Access modes are 1, 2 and 3, so O_RDWR equals O_WRONLY | O_RDONLY. It comes before both, letting
// a decoder that removes matched bits report it once instead of as two modes. O_RDONLY has a bit
// of its own, unlike in Linux where it is 0, so 0 can mean O_NONE. For example, 0x106 is O_TRUNC,
// O_CREAT and O_WRONLY.
constexpr NameValue file_flags[19 + 1] = {
    {"O_LARGEFILE", 0x800},
    {"O_DIRECTORY", 0x400},
    {"O_DIRECT", 0x200},
    {"O_TRUNC", 0x100},
    {"O_SYNC", 0x80},
    {"O_NONBLOCK", 0x40},
    {"O_EXCL", 0x20},
    {"O_DSYNC", 0x10},
    {"O_APPEND", 8},
    {"O_CREAT", 4},
    {"O_RDWR", 3},
    {"O_WRONLY", 2},
    {"O_RDONLY", 1},
    {"O_CLOEXEC", 0x1000},
    {"O_NONE", 0},
    {"O_TMPFILE", 0x2000},
    {"O_F_CREATED", 0x4000},
    {"FD_UPPER_LAYER", 0x8000},
    {"FD_LOWER_LAYER", 0x10000},
    {nullptr, 0},
};

// Two values have two names: 0x10 is AF_ROUTE and AF_NETLINK, and 1 is AF_LOCAL and AF_UNIX. A
// search that stops at the first match reports AF_ROUTE and AF_LOCAL, so swapping the rows changes
// the output. Nothing is listed for 0x1b and 0x1c, so the row index does not follow from the
// value.
constexpr NameValue socket_families[40 + 1] = {
    {"AF_NFC", 0x27},
    {"AF_ALG", 0x26},
    {"AF_CAIF", 0x25},
    {"AF_IEEE802154", 0x24},
    {"AF_PHONET", 0x23},
    {"AF_ISDN", 0x22},
    {"AF_RXRPC", 0x21},
    {"AF_IUCV", 0x20},
    {"AF_BLUETOOTH", 0x1f},
    {"AF_TIPC", 0x1e},
    {"AF_CAN", 0x1d},
    {"AF_LLC", 0x1a},
    {"AF_WANPIPE", 0x19},
    {"AF_PPPOX", 0x18},
    {"AF_IRDA", 0x17},
    {"AF_SNA", 0x16},
    {"AF_RDS", 0x15},
    {"AF_ATMSVC", 0x14},
    {"AF_ECONET", 0x13},
    {"AF_ASH", 0x12},
    {"AF_PACKET", 0x11},
    {"AF_ROUTE", 0x10},
    {"AF_NETLINK", 0x10},
    {"AF_KEY", 0xf},
    {"AF_SECURITY", 0xe},
    {"AF_NETBEUI", 0xd},
    {"AF_DECnet", 0xc},
    {"AF_ROSE", 0xb},
    {"AF_INET6", 0xa},
    {"AF_X25", 9},
    {"AF_ATMPVC", 8},
    {"AF_BRIDGE", 7},
    {"AF_NETROM", 6},
    {"AF_APPLETALK", 5},
    {"AF_IPX", 4},
    {"AF_AX25", 3},
    {"AF_INET", 2},
    {"AF_LOCAL", 1},
    {"AF_UNIX", 1},
    {"AF_UNSPEC", 0},
    {nullptr, 0},
};

// The index byte of a PTYPE_DYNAMIC value selects one of these entries.
constexpr ParamInfo keyctl_dynamic_param[2] = {
    /* 0 */ {"", PTYPE_S64, FMT_DEC, {nullptr}, 0},
    /* 1 */ {"", PTYPE_STRING, FMT_NONE, {nullptr}, 0},
};

// Position is the meaning: index 0 decodes as a descriptor and index 1 as a result code. Swapping
// them would misread the payload without any compile error.
constexpr ParamInfo bpf_dynamic_param[2] = {
    /* 0 */ {"", PTYPE_FD, FMT_DEC, {nullptr}, 0},
    /* 1 */ {"", PTYPE_RESULT, FMT_DEC, {nullptr}, 0},
};

// Index 0 is a 64-bit value shown in hexadecimal, suited to addresses and raw words; index 1 is
// shown as a signal.
constexpr ParamInfo ptrace_dynamic_param[2] = {
    /* 0 */ {"", PTYPE_U64, FMT_HEX, {nullptr}, 0},
    /* 1 */ {"", PTYPE_SIGNAL, FMT_DEC, {nullptr}, 0},
};

// Index 0 leaves the option as raw bytes and the others give it a type. The index travels in the
// event, so add new entries at the end; inserting one would shift the meaning of those after it.
constexpr ParamInfo sockopt_dynamic_param[5] = {
    /* 0 */ {"", PTYPE_BYTES, FMT_HEX, {nullptr}, 0},
    /* 1 */ {"", PTYPE_RESULT, FMT_DEC, {nullptr}, 0},
    /* 2 */ {"", PTYPE_U32, FMT_DEC, {nullptr}, 0},
    /* 3 */ {"", PTYPE_U64, FMT_DEC, {nullptr}, 0},
    /* 4 */ {"", PTYPE_DURATION, FMT_DEC, {nullptr}, 0},
};
// clang-format on

namespace {

// Only the last row has a null name, so a walk stops exactly at the end.
template <size_t N>
constexpr bool ends_with_terminator(const NameValue (&table)[N]) {
  // Written as i + 1 < N, the loop leaves out the last row, which is tested separately below.
  for (size_t i = 0; i + 1 < N; ++i) {
    // An early null name would hide the rows after it from a walk. This also catches a table with
    // fewer rows than its declared bound, because the language fills the remaining elements with
    // zeros and so creates a second null name.
    if (table[i].name == nullptr) return false;
  }
  // The null name is the real end mark, since ordinary rows may also have value 0; the value is
  // checked so that the end row has one fixed form.
  return table[N - 1].name == nullptr && table[N - 1].value == 0;
}

// The size check adds one for the terminator, so rows counts named entries only. Each assertion
// ends in its own semicolon, which lets the list macro place the expansions side by side.
#define QUORL_CHECK_NAME_TABLE(table, rows) \
  static_assert(sizeof(table) / sizeof(NameValue) == (rows) + 1); \
  static_assert(ends_with_terminator(table));
// Expands both checks for every table in the list at compile time, with no run-time cost. The row
// counts come from the list, so adding a row means changing the array bound and the list entry
// together, or the build stops here.
QUORL_NAME_TABLES(QUORL_CHECK_NAME_TABLE)
#undef QUORL_CHECK_NAME_TABLE

#define QUORL_CHECK_DYNAMIC_TABLE(table, entries) \
  static_assert(sizeof(table) / sizeof(ParamInfo) == (entries));
QUORL_DYNAMIC_PARAM_TABLES(QUORL_CHECK_DYNAMIC_TABLE)
#undef QUORL_CHECK_DYNAMIC_TABLE

}  // namespace
