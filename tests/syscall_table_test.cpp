// The routing table against the event and filler tables, plus exact rows.
//
// The table's own invariants (flag values, pairing, unique codes, zero
// ranges, counts) are static_asserts beside it. What only shows here is
// whether each row leads to its own call's events: a row moved to another
// pair still pairs up, but lands on another call's name.
#include <gtest/gtest.h>

#include <cstring>

#include "tables/event_table.h"
#include "tables/syscall_table.h"

namespace {

struct CallName {
  uint32_t nr;
  const char* name;  // event name of the call's exit code
};

// The calls with events of their own.
// clang-format off
constexpr CallName kCallNames[] = {
    {17, "getcwd"}, {19, "eventfd2"}, {20, "epoll_create1"}, {23, "dup"}, {24, "dup3"},
    {25, "fcntl"}, {26, "inotify_init1"}, {29, "ioctl"}, {32, "flock"}, {33, "mknodat"},
    {34, "mkdirat"}, {35, "unlinkat"}, {36, "symlinkat"}, {37, "linkat"}, {38, "renameat"},
    {39, "umount2"}, {40, "mount"}, {49, "chdir"}, {50, "fchdir"}, {51, "chroot"}, {52, "fchmod"},
    {53, "fchmodat"}, {54, "fchownat"}, {55, "fchown"}, {56, "openat"}, {57, "close"},
    {59, "pipe2"}, {60, "quotactl"}, {61, "getdents64"}, {62, "lseek"}, {63, "read"}, {64, "write"},
    {65, "readv"}, {66, "writev"}, {67, "pread"}, {68, "pwrite"}, {69, "preadv"}, {70, "pwritev"},
    {71, "sendfile"}, {73, "ppoll"}, {74, "signalfd4"}, {76, "splice"}, {79, "newfstatat"},
    {80, "fstat"}, {85, "timerfd_create"}, {91, "capset"}, {97, "unshare"}, {98, "futex"},
    {101, "nanosleep"}, {105, "init_module"}, {106, "delete_module"}, {117, "ptrace"},
    {129, "kill"}, {130, "tkill"}, {131, "tgkill"}, {143, "setregid"}, {144, "setgid"},
    {145, "setreuid"}, {146, "setuid"}, {147, "setresuid"}, {148, "getresuid"}, {149, "setresgid"},
    {150, "getresgid"}, {154, "setpgid"}, {157, "setsid"}, {163, "getrlimit"}, {164, "setrlimit"},
    {167, "prctl"}, {174, "getuid"}, {175, "geteuid"}, {176, "getgid"}, {177, "getegid"},
    {190, "semget"}, {191, "semctl"}, {193, "semop"}, {198, "socket"}, {199, "socketpair"},
    {200, "bind"}, {201, "listen"}, {202, "accept"}, {203, "connect"}, {204, "getsockname"},
    {205, "getpeername"}, {206, "sendto"}, {207, "recvfrom"}, {208, "setsockopt"},
    {209, "getsockopt"}, {210, "shutdown"}, {211, "sendmsg"}, {212, "recvmsg"}, {214, "brk"},
    {215, "munmap"}, {219, "keyctl"}, {220, "clone"}, {221, "execve"}, {222, "mmap"},
    {226, "mprotect"}, {228, "mlock"}, {229, "munlock"}, {230, "mlockall"}, {231, "munlockall"},
    {242, "accept4"}, {243, "recvmmsg"}, {261, "prlimit"}, {265, "open_by_handle_at"},
    {268, "setns"}, {269, "sendmmsg"}, {270, "process_vm_readv"}, {271, "process_vm_writev"},
    {273, "finit_module"}, {276, "renameat2"}, {277, "seccomp"}, {279, "memfd_create"},
    {280, "bpf"}, {281, "execveat"}, {282, "userfaultfd"}, {284, "mlock2"},
    {285, "copy_file_range"}, {425, "io_uring_setup"}, {426, "io_uring_enter"},
    {427, "io_uring_register"}, {431, "fsconfig"}, {434, "pidfd_open"}, {435, "clone3"},
    {436, "close_range"}, {437, "openat2"}, {438, "pidfd_getfd"},
};
// clang-format on
static_assert(sizeof(kCallNames) / sizeof(kCallNames[0]) == 127);

const char* call_name(uint32_t nr) {
  for (const CallName& c : kCallNames)
    if (c.nr == nr) return c.name;
  return nullptr;
}

// The only calls whose enter events are recorded.
bool enter_is_recorded(uint32_t nr) { return nr == 56 || nr == 203 || nr == 437; }

// Rows of events never produced have a null filler and id 0; f_sys_autofill
// alone has id 0, so either field marks a produced event.
bool has_filler(uint32_t code) {
  return g_ppm_events[code].filler != nullptr || g_ppm_events[code].filler_id != 0;
}

TEST(SyscallTable, EveryRowLeadsToItsCallsEvents) {
  for (uint32_t nr = 0; nr < SYSCALL_TABLE_SIZE; ++nr) {
    SCOPED_TRACE(testing::Message() << "syscall " << nr);
    const SyscallEntry& e = g_syscall_table[nr];
    const char* name = call_name(nr);
    ASSERT_EQ((e.flags & UF_USED) != 0, name != nullptr);
    if (!name) continue;
    ASSERT_LT(e.exit_event, PPM_EVENT_MAX);
    const EventInfo& x = g_event_info[e.exit_event];
    const EventInfo& en = g_event_info[e.enter_event];
    EXPECT_STREQ(x.name, name);
    EXPECT_NE(x.category & EC_SYSCALL, 0u);
    EXPECT_EQ(x.flags & (EF_UNUSED | EF_OLD_VERSION), 0u);
    EXPECT_TRUE(has_filler(e.exit_event));
    // The enter slot is the same call's, or a free slot for calls recorded
    // on exit only.
    if (strcmp(en.name, "NA") != 0) {
      EXPECT_STREQ(en.name, name);
    }
    EXPECT_EQ(has_filler(e.enter_event), enter_is_recorded(nr));
  }
}

struct Row {
  uint32_t nr;
  SyscallEntry entry;
};

// clang-format off
constexpr Row kRows[] = {
    { 29, {0x5, 170, 171,  34}},  // ioctl
    { 56, {0x3, 306, 307, 197}},  // openat
    { 57, {0x3,   4,   5,   6}},  // close
    { 63, {0x1,   6,   7,   3}},  // read
    {172, {0x0,   0,   0,  16}},  // getpid
    {203, {0x1,  22,  23, 243}},  // connect
    {219, {0x1, 452, 453, 191}},  // keyctl
    {300, {0x0,   0,   0,   0}},
    {436, {0x3, 450, 451, 392}},  // close_range
    {437, {0x1, 326, 327, 322}},  // openat2
    {466, {0x0,   0,   0, 444}},  // removexattrat, the last call
    {467, {0x0,   0,   0,   0}},
};
// clang-format on

TEST(SyscallTable, ExactRows) {
  for (const Row& r : kRows) {
    SCOPED_TRACE(testing::Message() << "syscall " << r.nr);
    const SyscallEntry& e = g_syscall_table[r.nr];
    EXPECT_EQ(e.flags, r.entry.flags);
    EXPECT_EQ(e.enter_event, r.entry.enter_event);
    EXPECT_EQ(e.exit_event, r.entry.exit_event);
    EXPECT_EQ(e.syscall_code, r.entry.syscall_code);
  }
}

// keyctl and close_range are recorded on exit only: their enter codes are
// free slots of the event table.
TEST(SyscallTable, ExitOnlyCallsHaveFreeEnterSlots) {
  for (uint32_t nr : {219u, 436u}) {
    const EventInfo& en = g_event_info[g_syscall_table[nr].enter_event];
    EXPECT_STREQ(en.name, "NA") << nr;
    EXPECT_EQ(en.flags, uint32_t{EF_UNUSED}) << nr;
  }
}

// The non-zero count and the zero tail are static_asserts beside the map.
TEST(Ia32Map, Entries) {
  struct Case {
    uint32_t ia32, x64;
  };
  // clang-format off
  constexpr Case kCases[] = {
      {0, 219}, {1, 60}, {2, 57}, {3, 0}, {4, 1}, {5, 2}, {6, 3},
      {7, IA32_NO_SYSCALL}, {8, 85},
      {102, IA32_NO_SYSCALL},  // socketcall
      {195, 4},                // stat64 -> stat
      {222, IA32_NO_SYSCALL},  // unused number
      {295, 257},              // openat
      {359, 41},               // socket
      {422, 202},              // futex_time64 -> futex
      {439, 439},              // faccessat2
      {440, 0},                // past the covered numbering
  };
  // clang-format on
  for (const Case& c : kCases) EXPECT_EQ(g_ia32_64_map[c.ia32], c.x64) << "ia32 " << c.ia32;
}

}  // namespace
