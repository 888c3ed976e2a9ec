// Kernel-side values of the 64-bit Arm Linux system-call ABI that the
// conversions read.
//
// The module cannot include the kernel's uapi headers, so the values are
// restated here, grouped by the header they come from. Where arm64 overrides
// the generic header (the O_DIRECTORY, O_NOFOLLOW, O_DIRECT and O_LARGEFILE
// open bits of <asm/fcntl.h>) the arm64 value is the one given. Names are the
// kernel's with a KERNEL_ prefix; the event-side values live in the
// conversion tables, not here.
#pragma once

#include <stdint.h>

// ---- <asm-generic/fcntl.h>, arm64 <asm/fcntl.h> ---------------------------
inline constexpr uint32_t KERNEL_O_ACCMODE = 0x3;
// The access mode is a two-bit number, not a set of flags. Mask with KERNEL_O_ACCMODE and compare:
// 0x80002 & 0x3 is 2, read-write. A bit test for O_RDONLY can never succeed because its value is
// 0.
inline constexpr uint32_t KERNEL_O_RDONLY = 0x0;
inline constexpr uint32_t KERNEL_O_WRONLY = 0x1;
inline constexpr uint32_t KERNEL_O_RDWR = 0x2;
inline constexpr uint32_t KERNEL_O_CREAT = 0x40;
inline constexpr uint32_t KERNEL_O_EXCL = 0x80;
inline constexpr uint32_t KERNEL_O_NOCTTY = 0x100;
inline constexpr uint32_t KERNEL_O_TRUNC = 0x200;
inline constexpr uint32_t KERNEL_O_APPEND = 0x400;
// KERNEL_SOCK_NONBLOCK and KERNEL_PIDFD_NONBLOCK are defined from this value, so a change here
// moves them too.
inline constexpr uint32_t KERNEL_O_NONBLOCK = 0x800;
// Also part of KERNEL_O_SYNC, so finding this bit alone does not tell the two apart; the composite
// has to be tested first.
inline constexpr uint32_t KERNEL_O_DSYNC = 0x1000;
inline constexpr uint32_t KERNEL_FASYNC = 0x2000;
// The generic header gives 0x4000 to O_DIRECT and 0x10000 to O_DIRECTORY, so values copied from an
// x86 table would swap the meaning of these bits.
inline constexpr uint32_t KERNEL_O_DIRECTORY = 0x4000;   // arm64
inline constexpr uint32_t KERNEL_O_NOFOLLOW = 0x8000;    // arm64
inline constexpr uint32_t KERNEL_O_DIRECT = 0x10000;     // arm64
inline constexpr uint32_t KERNEL_O_LARGEFILE = 0x20000;  // arm64
inline constexpr uint32_t KERNEL_O_NOATIME = 0x40000;
inline constexpr uint32_t KERNEL_O_CLOEXEC = 0x80000;
inline constexpr uint32_t KERNEL_O_SYNC_BIT = 0x100000;     // __O_SYNC
inline constexpr uint32_t KERNEL_O_PATH = 0x200000;
inline constexpr uint32_t KERNEL_O_TMPFILE_BIT = 0x400000;  // __O_TMPFILE
// The two composite requests: each is only present when all its bits are.
inline constexpr uint32_t KERNEL_O_SYNC = KERNEL_O_SYNC_BIT | KERNEL_O_DSYNC;
// Equals 0x404000. Test it as (flags & value) == value: a plain directory open has 0x4000 set and
// would pass a mere non-zero test.
inline constexpr uint32_t KERNEL_O_TMPFILE = KERNEL_O_TMPFILE_BIT | KERNEL_O_DIRECTORY;

// ---- <linux/stat.h> --------------------------------------------------------
inline constexpr uint32_t KERNEL_S_IFMT = 0xf000;
// File types are whole values of the KERNEL_S_IFMT field and share bits: 0xc000 contains both
// 0x8000 and 0x4000. Mask and compare, as in 0xa1ff & 0xf000 = 0xa000, a symbolic link.
inline constexpr uint32_t KERNEL_S_IFSOCK = 0xc000;
inline constexpr uint32_t KERNEL_S_IFLNK = 0xa000;
inline constexpr uint32_t KERNEL_S_IFREG = 0x8000;
inline constexpr uint32_t KERNEL_S_IFBLK = 0x6000;
inline constexpr uint32_t KERNEL_S_IFDIR = 0x4000;
inline constexpr uint32_t KERNEL_S_IFCHR = 0x2000;
inline constexpr uint32_t KERNEL_S_IFIFO = 0x1000;
// Permission bits with S_ISUID, S_ISGID and S_ISVTX (the kernel's S_IALLUGO).
inline constexpr uint32_t KERNEL_S_IALLUGO = 0xfff;

// ---- <linux/openat2.h> -----------------------------------------------------
inline constexpr uint32_t KERNEL_RESOLVE_NO_XDEV = 0x1;
inline constexpr uint32_t KERNEL_RESOLVE_NO_MAGICLINKS = 0x2;
inline constexpr uint32_t KERNEL_RESOLVE_NO_SYMLINKS = 0x4;
inline constexpr uint32_t KERNEL_RESOLVE_BENEATH = 0x8;
inline constexpr uint32_t KERNEL_RESOLVE_IN_ROOT = 0x10;
inline constexpr uint32_t KERNEL_RESOLVE_CACHED = 0x20;

// ---- <linux/fcntl.h> AT_ flags ---------------------------------------------
inline constexpr uint32_t KERNEL_AT_SYMLINK_NOFOLLOW = 0x100;
inline constexpr uint32_t KERNEL_AT_REMOVEDIR = 0x200;
// A separate bit from AT_SYMLINK_NOFOLLOW because defaults differ by call: linkat does not follow
// a final link unless this is set, while calls such as fchownat follow unless the other is set.
inline constexpr uint32_t KERNEL_AT_SYMLINK_FOLLOW = 0x400;
inline constexpr uint32_t KERNEL_AT_NO_AUTOMOUNT = 0x800;
inline constexpr uint32_t KERNEL_AT_EMPTY_PATH = 0x1000;

// ---- <linux/mount.h> -------------------------------------------------------
// Old mount(2) callers put this magic in the high half of the flags word.
inline constexpr uint32_t KERNEL_MS_MGC_VAL = 0xc0ed0000;
// The high half may be dropped only when it equals the magic, since real mount flags live there
// too. 0xc0ed0001 masks to 0xc0ed0000, so the flags proper are 0x1.
inline constexpr uint32_t KERNEL_MS_MGC_MSK = 0xffff0000;
inline constexpr uint32_t KERNEL_UMOUNT_FLAGS = 0xf;  // MNT_FORCE .. UMOUNT_NOFOLLOW

// ---- <asm-generic/mman-common.h>, <asm-generic/mman.h>, arm64 <asm/mman.h> --
inline constexpr uint32_t KERNEL_PROT_READ = 0x1;
inline constexpr uint32_t KERNEL_PROT_WRITE = 0x2;
inline constexpr uint32_t KERNEL_PROT_EXEC = 0x4;
inline constexpr uint32_t KERNEL_PROT_SEM = 0x8;
// This bit requests branch target identification for the pages and the next one memory tagging;
// other architectures may give the same bits another meaning.
inline constexpr uint32_t KERNEL_PROT_BTI = 0x10;  // arm64
inline constexpr uint32_t KERNEL_PROT_MTE = 0x20;  // arm64
// This bit and the next are modifiers for mprotect that stretch the change to the end of a growing
// mapping; they grant no access themselves.
inline constexpr uint32_t KERNEL_PROT_GROWSDOWN = 0x1000000;
inline constexpr uint32_t KERNEL_PROT_GROWSUP = 0x2000000;

inline constexpr uint32_t KERNEL_MAP_SHARED = 0x1;
inline constexpr uint32_t KERNEL_MAP_PRIVATE = 0x2;
// Numerically MAP_SHARED | MAP_PRIVATE, so separate bit tests would report both. The sharing type
// has to be compared as a field before the flags above it are tested.
inline constexpr uint32_t KERNEL_MAP_SHARED_VALIDATE = 0x3;
inline constexpr uint32_t KERNEL_MAP_FIXED = 0x10;
inline constexpr uint32_t KERNEL_MAP_ANONYMOUS = 0x20;
inline constexpr uint32_t KERNEL_MAP_GROWSDOWN = 0x100;
inline constexpr uint32_t KERNEL_MAP_DENYWRITE = 0x800;
inline constexpr uint32_t KERNEL_MAP_EXECUTABLE = 0x1000;
inline constexpr uint32_t KERNEL_MAP_LOCKED = 0x2000;
inline constexpr uint32_t KERNEL_MAP_NORESERVE = 0x4000;
inline constexpr uint32_t KERNEL_MAP_POPULATE = 0x8000;
inline constexpr uint32_t KERNEL_MAP_NONBLOCK = 0x10000;
inline constexpr uint32_t KERNEL_MAP_STACK = 0x20000;
// With this flag, bits 26 and up carry the base-2 logarithm of the page size. For 2 MB pages that
// is 21 << 26 = 0x54000000, which is not a set of further flags.
inline constexpr uint32_t KERNEL_MAP_HUGETLB = 0x40000;
// Takes effect only together with MAP_SHARED_VALIDATE, so a valid request contains 0x80003.
inline constexpr uint32_t KERNEL_MAP_SYNC = 0x80000;
// Independent of MAP_FIXED: a caller may pass 0x100000 with bit 0x10 clear and still ask for an
// exact address.
inline constexpr uint32_t KERNEL_MAP_FIXED_NOREPLACE = 0x100000;

// MCL_ONFAULT expresses the same idea for mlockall but is bit 0x4, so the flags of mlock2 and
// mlockall cannot share one mapping.
inline constexpr uint32_t KERNEL_MLOCK_ONFAULT = 0x1;
inline constexpr uint32_t KERNEL_MCL_FLAGS = 0x7;  // MCL_CURRENT, MCL_FUTURE, MCL_ONFAULT

// ---- <linux/sched.h> -------------------------------------------------------
inline constexpr uint32_t KERNEL_CLONE_NEWTIME = 0x80;
// In clone the low byte of the flags word is the child's exit signal, 0x11 being SIGCHLD, so its
// flags start here. CLONE_NEWTIME lies inside that byte and must not be read from a clone flags
// word, only from calls such as clone3 and unshare.
inline constexpr uint32_t KERNEL_CLONE_VM = 0x100;
inline constexpr uint32_t KERNEL_CLONE_FS = 0x200;
inline constexpr uint32_t KERNEL_CLONE_FILES = 0x400;
inline constexpr uint32_t KERNEL_CLONE_SIGHAND = 0x800;
inline constexpr uint32_t KERNEL_CLONE_PIDFD = 0x1000;
inline constexpr uint32_t KERNEL_CLONE_PTRACE = 0x2000;
inline constexpr uint32_t KERNEL_CLONE_VFORK = 0x4000;
inline constexpr uint32_t KERNEL_CLONE_PARENT = 0x8000;
// The kernel accepts this only with CLONE_SIGHAND, which in turn needs CLONE_VM, so a thread's
// flags contain at least 0x10900.
inline constexpr uint32_t KERNEL_CLONE_THREAD = 0x10000;
// The namespace flags are not contiguous: this one and CLONE_NEWTIME sit away from the run from
// CLONE_NEWCGROUP to CLONE_NEWNET, so a single range of bits does not cover them.
inline constexpr uint32_t KERNEL_CLONE_NEWNS = 0x20000;
inline constexpr uint32_t KERNEL_CLONE_SYSVSEM = 0x40000;
inline constexpr uint32_t KERNEL_CLONE_SETTLS = 0x80000;
inline constexpr uint32_t KERNEL_CLONE_PARENT_SETTID = 0x100000;
inline constexpr uint32_t KERNEL_CLONE_CHILD_CLEARTID = 0x200000;
inline constexpr uint32_t KERNEL_CLONE_DETACHED = 0x400000;
inline constexpr uint32_t KERNEL_CLONE_UNTRACED = 0x800000;
inline constexpr uint32_t KERNEL_CLONE_CHILD_SETTID = 0x1000000;
inline constexpr uint32_t KERNEL_CLONE_NEWCGROUP = 0x2000000;
inline constexpr uint32_t KERNEL_CLONE_NEWUTS = 0x4000000;
inline constexpr uint32_t KERNEL_CLONE_NEWIPC = 0x8000000;
inline constexpr uint32_t KERNEL_CLONE_NEWUSER = 0x10000000;
inline constexpr uint32_t KERNEL_CLONE_NEWPID = 0x20000000;
inline constexpr uint32_t KERNEL_CLONE_NEWNET = 0x40000000;
// Occupies the sign bit of a 32-bit word. Widening the flags through a signed type would give
// 0xffffffff80000000, so they have to be zero-extended.
inline constexpr uint32_t KERNEL_CLONE_IO = 0x80000000;

// ---- <linux/ptrace.h>, arm64 <asm/ptrace.h> --------------------------------
inline constexpr uint32_t KERNEL_PTRACE_TRACEME = 0;
// Requests are numbers to compare, not bits. Since PTRACE_TRACEME is 0, zero cannot serve as a "no
// request" marker.
inline constexpr uint32_t KERNEL_PTRACE_PEEKTEXT = 1;
// At system-call level the peek requests store the word through the data pointer; returning it is
// the C library's work, so the call's result is not the word.
inline constexpr uint32_t KERNEL_PTRACE_PEEKDATA = 2;
inline constexpr uint32_t KERNEL_PTRACE_PEEKUSR = 3;
inline constexpr uint32_t KERNEL_PTRACE_POKETEXT = 4;
inline constexpr uint32_t KERNEL_PTRACE_POKEDATA = 5;
inline constexpr uint32_t KERNEL_PTRACE_POKEUSR = 6;
inline constexpr uint32_t KERNEL_PTRACE_CONT = 7;
inline constexpr uint32_t KERNEL_PTRACE_KILL = 8;
inline constexpr uint32_t KERNEL_PTRACE_SINGLESTEP = 9;
inline constexpr uint32_t KERNEL_PTRACE_ATTACH = 16;
inline constexpr uint32_t KERNEL_PTRACE_DETACH = 17;
inline constexpr uint32_t KERNEL_PTRACE_SYSCALL = 24;
inline constexpr uint32_t KERNEL_PTRACE_SYSEMU = 31;
inline constexpr uint32_t KERNEL_PTRACE_SYSEMU_SINGLESTEP = 32;
// The numbers jump from 32 to 0x4200 here, so a lookup indexed directly by request would be mostly
// empty.
inline constexpr uint32_t KERNEL_PTRACE_SETOPTIONS = 0x4200;
inline constexpr uint32_t KERNEL_PTRACE_GETEVENTMSG = 0x4201;
inline constexpr uint32_t KERNEL_PTRACE_GETSIGINFO = 0x4202;
inline constexpr uint32_t KERNEL_PTRACE_SETSIGINFO = 0x4203;
inline constexpr uint32_t KERNEL_PTRACE_GETREGSET = 0x4204;
inline constexpr uint32_t KERNEL_PTRACE_SETREGSET = 0x4205;
inline constexpr uint32_t KERNEL_PTRACE_SEIZE = 0x4206;
inline constexpr uint32_t KERNEL_PTRACE_INTERRUPT = 0x4207;
inline constexpr uint32_t KERNEL_PTRACE_LISTEN = 0x4208;
inline constexpr uint32_t KERNEL_PTRACE_PEEKSIGINFO = 0x4209;
inline constexpr uint32_t KERNEL_PTRACE_GETSIGMASK = 0x420a;
inline constexpr uint32_t KERNEL_PTRACE_SETSIGMASK = 0x420b;

// ---- <asm-generic/resource.h> ----------------------------------------------
inline constexpr uint32_t KERNEL_RLIM_NLIMITS = 16;  // RLIMIT_CPU 0 .. RLIMIT_RTTIME 15

// ---- <linux/futex.h> -------------------------------------------------------
inline constexpr uint32_t KERNEL_FUTEX_CMD_BITS = 0x7f;
inline constexpr uint32_t KERNEL_FUTEX_CMP_REQUEUE_PI = 12;
inline constexpr uint32_t KERNEL_FUTEX_LOCK_PI2 = 13;
// This modifier and the next sit above the seven command bits and must be stripped before
// comparing: 0x18d & 0x7f is 13, FUTEX_LOCK_PI2 with both modifiers set.
inline constexpr uint32_t KERNEL_FUTEX_PRIVATE_FLAG = 0x80;
inline constexpr uint32_t KERNEL_FUTEX_CLOCK_REALTIME = 0x100;

// ---- <linux/ipc.h>, <linux/sem.h> ------------------------------------------
inline constexpr uint32_t KERNEL_IPC_CREAT = 0x200;
// The low nine bits of semget's flags hold permissions, which is why the IPC flags start above
// them: 0x7b6 is IPC_CREAT | IPC_EXCL with mode 0666 (0x1b6).
inline constexpr uint32_t KERNEL_IPC_EXCL = 0x400;
inline constexpr uint32_t KERNEL_IPC_NOWAIT = 0x800;
// Belongs, like IPC_NOWAIT, to the flags of a single semop operation, not to semget's flags word.
inline constexpr uint32_t KERNEL_SEM_UNDO = 0x1000;
inline constexpr uint32_t KERNEL_IPC_RMID = 0;
inline constexpr uint32_t KERNEL_IPC_SET = 1;
inline constexpr uint32_t KERNEL_IPC_STAT = 2;
inline constexpr uint32_t KERNEL_IPC_INFO = 3;
inline constexpr uint32_t KERNEL_GETPID = 11;
inline constexpr uint32_t KERNEL_GETVAL = 12;
inline constexpr uint32_t KERNEL_GETALL = 13;
inline constexpr uint32_t KERNEL_GETNCNT = 14;
inline constexpr uint32_t KERNEL_GETZCNT = 15;
inline constexpr uint32_t KERNEL_SETVAL = 16;
inline constexpr uint32_t KERNEL_SETALL = 17;
inline constexpr uint32_t KERNEL_SEM_STAT = 18;
inline constexpr uint32_t KERNEL_SEM_INFO = 19;
inline constexpr uint32_t KERNEL_SEM_STAT_ANY = 20;
// A modifier, not a command. Its bit lies above the command numbers 0 to 20, so 0x110 is SETVAL
// (16) with it set and matches no command until the bit is removed.
inline constexpr uint32_t KERNEL_IPC_64 = 0x100;

// ---- <linux/fs.h> SEEK_ ----------------------------------------------------
inline constexpr uint32_t KERNEL_SEEK_END = 2;  // SEEK_SET 0 .. SEEK_END 2
// Whence values are consecutive numbers, so a bound of KERNEL_SEEK_END leaves out this one and
// SEEK_HOLE.
inline constexpr uint32_t KERNEL_SEEK_DATA = 3;
inline constexpr uint32_t KERNEL_SEEK_HOLE = 4;

// ---- <asm-generic/fcntl.h>, <linux/fcntl.h> F_ commands --------------------
inline constexpr uint32_t KERNEL_F_DUPFD = 0;
inline constexpr uint32_t KERNEL_F_GETFD = 1;
inline constexpr uint32_t KERNEL_F_SETFD = 2;
inline constexpr uint32_t KERNEL_F_GETFL = 3;
inline constexpr uint32_t KERNEL_F_SETFL = 4;
inline constexpr uint32_t KERNEL_F_GETLK = 5;
inline constexpr uint32_t KERNEL_F_SETLK = 6;
inline constexpr uint32_t KERNEL_F_SETLKW = 7;
inline constexpr uint32_t KERNEL_F_SETOWN = 8;
inline constexpr uint32_t KERNEL_F_GETOWN = 9;
inline constexpr uint32_t KERNEL_F_SETSIG = 10;
inline constexpr uint32_t KERNEL_F_GETSIG = 11;
// The gap from 11 to 15 is deliberate: 12 to 14 are the large-file lock commands of 32-bit
// systems.
inline constexpr uint32_t KERNEL_F_SETOWN_EX = 15;
inline constexpr uint32_t KERNEL_F_GETOWN_EX = 16;
inline constexpr uint32_t KERNEL_F_OFD_GETLK = 36;
inline constexpr uint32_t KERNEL_F_OFD_SETLK = 37;
inline constexpr uint32_t KERNEL_F_OFD_SETLKW = 38;
inline constexpr uint32_t KERNEL_F_SETLEASE = 1024;
inline constexpr uint32_t KERNEL_F_GETLEASE = 1025;
inline constexpr uint32_t KERNEL_F_NOTIFY = 1026;
// 1027 and 1028 have no constant here, so commands above 1024 cannot be treated as an unbroken
// run.
inline constexpr uint32_t KERNEL_F_CANCELLK = 1029;
inline constexpr uint32_t KERNEL_F_DUPFD_CLOEXEC = 1030;
inline constexpr uint32_t KERNEL_F_SETPIPE_SZ = 1031;
inline constexpr uint32_t KERNEL_F_GETPIPE_SZ = 1032;
inline constexpr uint32_t KERNEL_F_ADD_SEALS = 1033;
inline constexpr uint32_t KERNEL_F_GET_SEALS = 1034;

// ---- <asm-generic/poll.h> --------------------------------------------------
inline constexpr uint32_t KERNEL_POLLIN = 0x1;
inline constexpr uint32_t KERNEL_POLLPRI = 0x2;
inline constexpr uint32_t KERNEL_POLLOUT = 0x4;
// The kernel reports POLLERR, POLLHUP and POLLNVAL in revents whether or not they were requested,
// so they may appear there without being in events.
inline constexpr uint32_t KERNEL_POLLERR = 0x8;
inline constexpr uint32_t KERNEL_POLLHUP = 0x10;
inline constexpr uint32_t KERNEL_POLLNVAL = 0x20;
inline constexpr uint32_t KERNEL_POLLRDNORM = 0x40;
inline constexpr uint32_t KERNEL_POLLRDBAND = 0x80;
inline constexpr uint32_t KERNEL_POLLWRNORM = 0x100;
inline constexpr uint32_t KERNEL_POLLWRBAND = 0x200;
inline constexpr uint32_t KERNEL_POLLMSG = 0x400;
// Not adjacent to POLLMSG: the other bits add up to 0x7ff, and a mask covering this one as well is
// 0x27ff.
inline constexpr uint32_t KERNEL_POLLRDHUP = 0x2000;

// ---- <linux/io_uring.h> ----------------------------------------------------
inline constexpr uint32_t KERNEL_IORING_SETUP_IOPOLL = 0x1;
inline constexpr uint32_t KERNEL_IORING_SETUP_SQPOLL = 0x2;
// Meaningful only with IORING_SETUP_SQPOLL, because it pins the polling thread that flag creates;
// a valid combination contains 0x6.
inline constexpr uint32_t KERNEL_IORING_SETUP_SQ_AFF = 0x4;
inline constexpr uint32_t KERNEL_IORING_SETUP_CQSIZE = 0x8;
inline constexpr uint32_t KERNEL_IORING_SETUP_CLAMP = 0x10;
inline constexpr uint32_t KERNEL_IORING_SETUP_ATTACH_WQ = 0x20;
inline constexpr uint32_t KERNEL_IORING_SETUP_R_DISABLED = 0x40;
// Feature bits reuse the numbers of the setup flags but travel the other way: the kernel fills
// them in for the caller. 0x1 is IOPOLL in one word and SINGLE_MMAP in the other, so each needs
// its own conversion.
inline constexpr uint32_t KERNEL_IORING_FEAT_SINGLE_MMAP = 0x1;
inline constexpr uint32_t KERNEL_IORING_FEAT_NODROP = 0x2;
inline constexpr uint32_t KERNEL_IORING_FEAT_SUBMIT_STABLE = 0x4;
inline constexpr uint32_t KERNEL_IORING_FEAT_RW_CUR_POS = 0x8;
inline constexpr uint32_t KERNEL_IORING_FEAT_CUR_PERSONALITY = 0x10;
inline constexpr uint32_t KERNEL_IORING_FEAT_FAST_POLL = 0x20;
inline constexpr uint32_t KERNEL_IORING_FEAT_POLL_32BITS = 0x40;
inline constexpr uint32_t KERNEL_IORING_FEAT_SQPOLL_NONFIXED = 0x80;
inline constexpr uint32_t KERNEL_IORING_FEAT_ENTER_EXT_ARG = 0x100;
inline constexpr uint32_t KERNEL_IORING_FEAT_NATIVE_WORKERS = 0x200;
inline constexpr uint32_t KERNEL_IORING_FEAT_RSRC_TAGS = 0x400;
inline constexpr uint32_t KERNEL_IORING_ENTER_FLAGS = 0xf;  // GETEVENTS .. EXT_ARG

// ---- <linux/quota.h>, <linux/dqblk_xfs.h> ----------------------------------
// quotactl's command word: sub-command above bit 8, quota type below.
inline constexpr uint32_t KERNEL_SUBCMDSHIFT = 8;
// Selects the quota type. Q_SETQUOTA for groups is (0x800008 << 8) | 1 = 0x80000801: the mask
// gives 1, and an unsigned shift right by 8 gives 0x800008. A signed shift would usually drag in
// the top bit and yield 0xff800008.
inline constexpr uint32_t KERNEL_SUBCMDMASK = 0xff;
inline constexpr uint32_t KERNEL_Q_SYNC = 0x800001;
inline constexpr uint32_t KERNEL_Q_QUOTAON = 0x800002;
inline constexpr uint32_t KERNEL_Q_QUOTAOFF = 0x800003;
inline constexpr uint32_t KERNEL_Q_GETFMT = 0x800004;
inline constexpr uint32_t KERNEL_Q_GETINFO = 0x800005;
inline constexpr uint32_t KERNEL_Q_SETINFO = 0x800006;
inline constexpr uint32_t KERNEL_Q_GETQUOTA = 0x800007;
inline constexpr uint32_t KERNEL_Q_SETQUOTA = 0x800008;
// The XFS commands carry the letter X (0x58) in their second byte, which keeps them apart from the
// 0x8000xx group above.
inline constexpr uint32_t KERNEL_Q_XQUOTAON = 0x5801;
inline constexpr uint32_t KERNEL_Q_XQUOTAOFF = 0x5802;
inline constexpr uint32_t KERNEL_Q_XGETQUOTA = 0x5803;
inline constexpr uint32_t KERNEL_Q_XSETQLIM = 0x5804;
inline constexpr uint32_t KERNEL_Q_XGETQSTAT = 0x5805;
inline constexpr uint32_t KERNEL_Q_XQUOTARM = 0x5806;
inline constexpr uint32_t KERNEL_Q_XQUOTASYNC = 0x5807;
inline constexpr uint32_t KERNEL_USRQUOTA = 0;
inline constexpr uint32_t KERNEL_GRPQUOTA = 1;
inline constexpr uint32_t KERNEL_PRJQUOTA = 2;
// quotactl's id argument holds one of these formats only for Q_QUOTAON; for Q_GETQUOTA and
// Q_SETQUOTA the same argument is a user, group or project id.
inline constexpr uint32_t KERNEL_QFMT_VFS_OLD = 1;
inline constexpr uint32_t KERNEL_QFMT_VFS_V0 = 2;
inline constexpr uint32_t KERNEL_QFMT_OCFS2 = 3;
inline constexpr uint32_t KERNEL_QFMT_VFS_V1 = 4;

// ---- <linux/socket.h>, <linux/net.h> ---------------------------------------
inline constexpr uint32_t KERNEL_AF_IB = 27;
inline constexpr uint32_t KERNEL_AF_MPLS = 28;
inline constexpr uint32_t KERNEL_AF_VSOCK = 40;
// Passed inside the type argument of socket, above the type number: 0x80801 is SOCK_STREAM (1)
// with this flag and SOCK_CLOEXEC.
inline constexpr uint32_t KERNEL_SOCK_NONBLOCK = KERNEL_O_NONBLOCK;
inline constexpr uint32_t KERNEL_SOCK_CLOEXEC = KERNEL_O_CLOEXEC;
inline constexpr uint32_t KERNEL_SHUT_RDWR = 2;  // SHUT_RD 0, SHUT_WR 1

// ---- <linux/kdev_t.h> ------------------------------------------------------
inline constexpr uint32_t KERNEL_MINORBITS = 20;
// Equals 0xfffff. This is the kernel's internal device layout: major 8, minor 1 is 0x800001, where
// >> 20 gives 8 and the mask gives 1.
inline constexpr uint32_t KERNEL_MINORMASK = (1u << KERNEL_MINORBITS) - 1;

// ---- flag words that pass with a mask --------------------------------------
inline constexpr uint32_t KERNEL_CLOSE_RANGE_UNSHARE = 0x2;
inline constexpr uint32_t KERNEL_CLOSE_RANGE_CLOEXEC = 0x4;
// F_OK is 0, so a masked value of 0 is a plain existence check, not a missing argument.
inline constexpr uint32_t KERNEL_ACCESS_MODE = 0x7;  // X_OK 1, W_OK 2, R_OK 4
// LOCK_NB (4) only modifies the operation it is combined with: 0x6 is a non-blocking LOCK_EX.
inline constexpr uint32_t KERNEL_FLOCK_OPS = 0xf;    // LOCK_SH, LOCK_EX, LOCK_NB, LOCK_UN
inline constexpr uint32_t KERNEL_SPLICE_FLAGS = 0xf; // SPLICE_F_MOVE .. SPLICE_F_GIFT
// The mask also removes the huge-page size that may accompany MFD_HUGETLB in the bits from 26 up.
inline constexpr uint32_t KERNEL_MFD_FLAGS = 0x7;    // MFD_CLOEXEC, MFD_ALLOW_SEALING, MFD_HUGETLB
inline constexpr uint32_t KERNEL_MODULE_INIT_FLAGS = 0x7;  // IGNORE_MODVERSIONS .. COMPRESSED_FILE
inline constexpr uint32_t KERNEL_EPOLL_CLOEXEC = KERNEL_O_CLOEXEC;
inline constexpr uint32_t KERNEL_PIDFD_NONBLOCK = KERNEL_O_NONBLOCK;
// The highest capability number, not a count: 0 to 40 makes 41 capabilities, so a full set needs a
// 64-bit mask, (1 << 41) - 1 computed in 64 bits.
inline constexpr uint32_t KERNEL_CAP_LAST_CAP = 40;
