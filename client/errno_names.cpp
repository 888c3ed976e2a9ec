// Names of Linux error and signal numbers, for results and signal
// parameters. The numbers are the generic ones (include/uapi/asm-generic/
// errno-base.h, errno.h and signal.h), which AArch64 uses; 41 and 58 have no
// name of their own there (only the aliases EWOULDBLOCK and EDEADLOCK).
#include <cstddef>

#include "decoder.h"

namespace quorl {
namespace {

// clang-format off
constexpr const char* kErrnoNames[] = {
    /*   0 */ nullptr,
    /*   1 */ "EPERM",
    /*   2 */ "ENOENT",
    /*   3 */ "ESRCH",
    /*   4 */ "EINTR",
    /*   5 */ "EIO",
    /*   6 */ "ENXIO",
    /*   7 */ "E2BIG",
    /*   8 */ "ENOEXEC",
    /*   9 */ "EBADF",
    /*  10 */ "ECHILD",
    /*  11 */ "EAGAIN",
    /*  12 */ "ENOMEM",
    /*  13 */ "EACCES",
    /*  14 */ "EFAULT",
    /*  15 */ "ENOTBLK",
    /*  16 */ "EBUSY",
    /*  17 */ "EEXIST",
    /*  18 */ "EXDEV",
    /*  19 */ "ENODEV",
    /*  20 */ "ENOTDIR",
    /*  21 */ "EISDIR",
    /*  22 */ "EINVAL",
    /*  23 */ "ENFILE",
    /*  24 */ "EMFILE",
    /*  25 */ "ENOTTY",
    /*  26 */ "ETXTBSY",
    /*  27 */ "EFBIG",
    /*  28 */ "ENOSPC",
    /*  29 */ "ESPIPE",
    /*  30 */ "EROFS",
    /*  31 */ "EMLINK",
    /*  32 */ "EPIPE",
    /*  33 */ "EDOM",
    /*  34 */ "ERANGE",
    /*  35 */ "EDEADLK",
    /*  36 */ "ENAMETOOLONG",
    /*  37 */ "ENOLCK",
    /*  38 */ "ENOSYS",
    /*  39 */ "ENOTEMPTY",
    /*  40 */ "ELOOP",
    /*  41 */ nullptr,
    /*  42 */ "ENOMSG",
    /*  43 */ "EIDRM",
    /*  44 */ "ECHRNG",
    /*  45 */ "EL2NSYNC",
    /*  46 */ "EL3HLT",
    /*  47 */ "EL3RST",
    /*  48 */ "ELNRNG",
    /*  49 */ "EUNATCH",
    /*  50 */ "ENOCSI",
    /*  51 */ "EL2HLT",
    /*  52 */ "EBADE",
    /*  53 */ "EBADR",
    /*  54 */ "EXFULL",
    /*  55 */ "ENOANO",
    /*  56 */ "EBADRQC",
    /*  57 */ "EBADSLT",
    /*  58 */ nullptr,
    /*  59 */ "EBFONT",
    /*  60 */ "ENOSTR",
    /*  61 */ "ENODATA",
    /*  62 */ "ETIME",
    /*  63 */ "ENOSR",
    /*  64 */ "ENONET",
    /*  65 */ "ENOPKG",
    /*  66 */ "EREMOTE",
    /*  67 */ "ENOLINK",
    /*  68 */ "EADV",
    /*  69 */ "ESRMNT",
    /*  70 */ "ECOMM",
    /*  71 */ "EPROTO",
    /*  72 */ "EMULTIHOP",
    /*  73 */ "EDOTDOT",
    /*  74 */ "EBADMSG",
    /*  75 */ "EOVERFLOW",
    /*  76 */ "ENOTUNIQ",
    /*  77 */ "EBADFD",
    /*  78 */ "EREMCHG",
    /*  79 */ "ELIBACC",
    /*  80 */ "ELIBBAD",
    /*  81 */ "ELIBSCN",
    /*  82 */ "ELIBMAX",
    /*  83 */ "ELIBEXEC",
    /*  84 */ "EILSEQ",
    /*  85 */ "ERESTART",
    /*  86 */ "ESTRPIPE",
    /*  87 */ "EUSERS",
    /*  88 */ "ENOTSOCK",
    /*  89 */ "EDESTADDRREQ",
    /*  90 */ "EMSGSIZE",
    /*  91 */ "EPROTOTYPE",
    /*  92 */ "ENOPROTOOPT",
    /*  93 */ "EPROTONOSUPPORT",
    /*  94 */ "ESOCKTNOSUPPORT",
    /*  95 */ "EOPNOTSUPP",
    /*  96 */ "EPFNOSUPPORT",
    /*  97 */ "EAFNOSUPPORT",
    /*  98 */ "EADDRINUSE",
    /*  99 */ "EADDRNOTAVAIL",
    /* 100 */ "ENETDOWN",
    /* 101 */ "ENETUNREACH",
    /* 102 */ "ENETRESET",
    /* 103 */ "ECONNABORTED",
    /* 104 */ "ECONNRESET",
    /* 105 */ "ENOBUFS",
    /* 106 */ "EISCONN",
    /* 107 */ "ENOTCONN",
    /* 108 */ "ESHUTDOWN",
    /* 109 */ "ETOOMANYREFS",
    /* 110 */ "ETIMEDOUT",
    /* 111 */ "ECONNREFUSED",
    /* 112 */ "EHOSTDOWN",
    /* 113 */ "EHOSTUNREACH",
    /* 114 */ "EALREADY",
    /* 115 */ "EINPROGRESS",
    /* 116 */ "ESTALE",
    /* 117 */ "EUCLEAN",
    /* 118 */ "ENOTNAM",
    /* 119 */ "ENAVAIL",
    /* 120 */ "EISNAM",
    /* 121 */ "EREMOTEIO",
    /* 122 */ "EDQUOT",
    /* 123 */ "ENOMEDIUM",
    /* 124 */ "EMEDIUMTYPE",
    /* 125 */ "ECANCELED",
    /* 126 */ "ENOKEY",
    /* 127 */ "EKEYEXPIRED",
    /* 128 */ "EKEYREVOKED",
    /* 129 */ "EKEYREJECTED",
    /* 130 */ "EOWNERDEAD",
    /* 131 */ "ENOTRECOVERABLE",
    /* 132 */ "ERFKILL",
    /* 133 */ "EHWPOISON",
};

// Kernel-internal restart codes: user space never sees them, but a system
// call exit that is about to be restarted carries them in its result.
constexpr const char* kRestartNames[] = {
    /* 512 */ "ERESTARTSYS",
    /* 513 */ "ERESTARTNOINTR",
    /* 514 */ "ERESTARTNOHAND",
    /* 515 */ "ENOIOCTLCMD",
    /* 516 */ "ERESTART_RESTARTBLOCK",
};

// Indexed by signal number, so position alone decides which name a number gets; the numbers in the
// comments are not checked by the compiler. Slot 0 is null because no signal has that number. The
// table ends at 31, which leaves the real-time signals without names.
constexpr const char* kSignalNames[] = {
    /*  0 */ nullptr,
    /*  1 */ "SIGHUP",
    /*  2 */ "SIGINT",
    /*  3 */ "SIGQUIT",
    /*  4 */ "SIGILL",
    /*  5 */ "SIGTRAP",
    /*  6 */ "SIGABRT",
    /*  7 */ "SIGBUS",
    /*  8 */ "SIGFPE",
    /*  9 */ "SIGKILL",
    /* 10 */ "SIGUSR1",
    /* 11 */ "SIGSEGV",
    /* 12 */ "SIGUSR2",
    /* 13 */ "SIGPIPE",
    /* 14 */ "SIGALRM",
    /* 15 */ "SIGTERM",
    /* 16 */ "SIGSTKFLT",
    /* 17 */ "SIGCHLD",
    /* 18 */ "SIGCONT",
    /* 19 */ "SIGSTOP",
    /* 20 */ "SIGTSTP",
    /* 21 */ "SIGTTIN",
    /* 22 */ "SIGTTOU",
    /* 23 */ "SIGURG",
    /* 24 */ "SIGXCPU",
    /* 25 */ "SIGXFSZ",
    /* 26 */ "SIGVTALRM",
    /* 27 */ "SIGPROF",
    /* 28 */ "SIGWINCH",
    /* 29 */ "SIGIO",
    /* 30 */ "SIGPWR",
    /* 31 */ "SIGSYS",
};
// clang-format on

static_assert(sizeof kErrnoNames / sizeof kErrnoNames[0] == 134);
// Five entries cover 512 to 516. The check catches an entry added or dropped by accident, which
// would shift the names after it, but two swapped entries would still pass.
static_assert(sizeof kRestartNames / sizeof kRestartNames[0] == 5);
// 31 signals plus the null slot 0 make 32, so the last valid index is 31.
static_assert(sizeof kSignalNames / sizeof kSignalNames[0] == 32);

}  // namespace

// Expects the positive error number: 2 gives "ENOENT", but a raw system call result of -2 gives
// null, so callers negate a failed result first. Null means that there is no name, and callers
// must handle it before printing. The returned text is a string literal, so it stays valid for the
// whole run and must not be freed.
const char* errno_name(int64_t err) {
  // The counts are held as int64_t so that the comparisons with err stay signed; against a plain
  // sizeof value a negative err would be converted to a huge unsigned number.
  constexpr int64_t kErrnos = sizeof kErrnoNames / sizeof kErrnoNames[0];
  // Taken from the table, so the upper bound below follows its length: 512 + 5 makes 517 the first
  // number outside it.
  constexpr int64_t kRestarts = sizeof kRestartNames / sizeof kRestartNames[0];
  // Covers 1 to 133. Being in range doesn't guarantee a name, since 41 and 58 return the null
  // stored in their slots.
  if (err > 0 && err < kErrnos) return kErrnoNames[err];
  // Subtracting 512 turns the code into a table index: 514 - 512 = 2 gives "ERESTARTNOHAND". Both
  // bounds are needed, because numbers from 134 to 511 also get this far and would index before
  // the start of the table.
  if (err >= 512 && err < 512 + kRestarts) return kRestartNames[err - 512];
  // Reached for zero, for negative numbers, for the gap between the two tables and for numbers
  // from 517 up.
  return nullptr;
}

// Takes the number unsigned, so one upper bound is enough: a negative value converted by the
// caller becomes very large and yields null. As with errno_name, null means no name and the text
// is static.
const char* signal_name(uint64_t sig) {
  // 9 gives "SIGKILL"; 0 is in range and returns the null in its slot; 32 is the first number to
  // fail the test.
  return sig < sizeof kSignalNames / sizeof kSignalNames[0] ? kSignalNames[sig] : nullptr;
}

}  // namespace quorl
