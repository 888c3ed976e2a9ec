// Names of Linux error, signal and system-call numbers, for results, signal
// parameters, generic system-call events and selections by name.
//
// Error and signal names come from the C library (glibc 2.32 and later:
// strerrorname_np, strerrordesc_np, sigabbrev_np), which knows the numbers
// of the machine it runs on. The records carry AArch64's numbers, the
// generic ones; the hosts quorl is built for (AArch64 and x86-64) use the
// same, which the asserts below hold the build to. Without those functions
// (another C library) errors and signals print as numbers.
//
// System-call names are the native AArch64 ones of driver/tables/
// syscall_names.h, whatever the host.
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>

#include "decoder.h"
#include "tables/syscall_names.h"
#include "tables/syscall_table.h"

#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 32))
#define QUORL_LIBC_NAMES 1
#else
#define QUORL_LIBC_NAMES 0
#endif

namespace quorl {
namespace {

static_assert(EPERM == 1 && EAGAIN == 11 && EDEADLK == 35 && ENOSYS == 38 && ELOOP == 40 &&
                  ENOMSG == 42 && EBFONT == 59 && EOPNOTSUPP == 95 && EHWPOISON == 133,
              "the host's error numbers are not the generic ones the records carry");
static_assert(SIGBUS == 7 && SIGUSR1 == 10 && SIGSTKFLT == 16 && SIGCHLD == 17 && SIGIO == 29 &&
                  SIGSYS == 31,
              "the host's signal numbers are not the generic ones the records carry");

// Kernel-internal restart codes: user space never sees them, so no C
// library names them, but a system call exit that is about to be restarted
// carries them in its result.
// clang-format off
constexpr const char* kRestartNames[] = {
    /* 512 */ "ERESTARTSYS",
    /* 513 */ "ERESTARTNOINTR",
    /* 514 */ "ERESTARTNOHAND",
    /* 515 */ "ENOIOCTLCMD",
    /* 516 */ "ERESTART_RESTARTBLOCK",
};
// clang-format on
constexpr int64_t kRestartFirst = 512;
constexpr int64_t kRestarts = sizeof kRestartNames / sizeof kRestartNames[0];
static_assert(kRestarts == 5);

// Signals 1..31 ("SIGKILL"), built once: the C library gives them without
// the prefix.
constexpr int kSignals = 32;
struct SignalNames {
  char text[kSignals][16] = {};
  SignalNames() {
#if QUORL_LIBC_NAMES
    for (int sig = 1; sig < kSignals; ++sig) {
      const char* abbrev = sigabbrev_np(sig);
      // glibc names 29 by its alias POLL; the kernel and strace say IO.
      if (sig == SIGIO) abbrev = "IO";
      if (abbrev != nullptr && strlen(abbrev) + 4 <= sizeof text[sig]) {
        memcpy(text[sig], "SIG", 3);
        memcpy(text[sig] + 3, abbrev, strlen(abbrev) + 1);
      }
    }
#endif
  }
};

const SignalNames& signal_names() {
  static const SignalNames names;
  return names;
}

constexpr auto kSyscallByNumber = [] {
  struct {
    const char* name[SYSCALL_TABLE_SIZE] = {};
  } t;
  for (const SyscallName& s : g_syscall_names) t.name[s.nr] = s.name;
  return t;
}();

}  // namespace

const char* errno_name(int64_t err) {
  if (err >= kRestartFirst && err < kRestartFirst + kRestarts) return kRestartNames[err - kRestartFirst];
#if QUORL_LIBC_NAMES
  // Only positive numbers: the C library names 0 "0".
  if (err > 0 && err < kRestartFirst) return strerrorname_np(int(err));
#endif
  return nullptr;
}

const char* errno_description(int64_t err) {
#if QUORL_LIBC_NAMES
  if (err > 0 && err < kRestartFirst) return strerrordesc_np(int(err));
#endif
  return nullptr;
}

const char* signal_name(uint64_t sig) {
  if (sig == 0 || sig >= uint64_t(kSignals)) return nullptr;
  const char* name = signal_names().text[sig];
  return name[0] != 0 ? name : nullptr;
}

const char* syscall_name(uint64_t nr) {
  return nr < SYSCALL_TABLE_SIZE ? kSyscallByNumber.name[nr] : nullptr;
}

bool syscall_number(std::string_view name, uint32_t* nr) {
  for (const SyscallName& s : g_syscall_names) {
    if (name == s.name) {
      *nr = s.nr;
      return true;
    }
  }
  return false;
}

}  // namespace quorl
