// Conversions of kernel values into event values.
//
// Two kinds of check. The case tables give, for each conversion, inputs and
// the event value written out by hand: every listed bit or value, the dropped
// bits, the fallbacks and the special rules. The sweep feeds each conversion
// every single bit, every pair of bits and a range of small values, and checks
// each result against the name table the event parameter points at: the
// result must be a value (or a combination of bits) of that table, and every
// row of the table must be reached except the rows that this conversion is
// known never to produce.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "fillers/conversions.h"
#include "tables/name_tables.h"

namespace {

// A few rules evaluated by the compiler: the conversions are constant
// expressions, usable in static tables.
static_assert(convert_open_flags(0x404002) == 0x2403);
static_assert(convert_fd_create_flags(0x80000800) == 0);
static_assert(convert_futex_op(0x89) == 0x89);
static_assert(convert_mount_flags(0xc0ed0001) == 0x1);
static_assert(convert_socket_family(0x102) == 2);
static_assert(encode_dev_number(0x10310000) == 0x10010300);

struct Case {
  uint64_t in;
  uint64_t want;
};

template <typename R>
void expect_cases(const char* name, R (*convert)(uint64_t), std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<uint64_t>(convert(c.in)), c.want)
        << name << "(0x" << std::hex << c.in << ")";
  }
}

#define EXPECT_CASES(fn, ...) expect_cases(#fn, &fn, __VA_ARGS__)

// clang-format off

TEST(ConversionsTest, OpenFlags) {
  EXPECT_CASES(convert_open_flags, {
      // access mode: never 0, both bits read as read-only
      {0x0, 0x1}, {0x1, 0x2}, {0x2, 0x3}, {0x3, 0x1},
      // one bit each
      {0x40, 0x5},        // O_CREAT
      {0x80, 0x21},       // O_EXCL
      {0x200, 0x101},     // O_TRUNC
      {0x400, 0x9},       // O_APPEND
      {0x800, 0x41},      // O_NONBLOCK
      {0x1000, 0x11},     // O_DSYNC alone
      {0x10000, 0x201},   // O_DIRECT (arm64)
      {0x4000, 0x401},    // O_DIRECTORY (arm64), plain directory open
      {0x20000, 0x801},   // O_LARGEFILE (arm64)
      {0x80000, 0x1001},  // O_CLOEXEC
      // composite requests need both bits
      {0x101000, 0x91},   // O_SYNC shows O_DSYNC and O_SYNC
      {0x100000, 0x1},    // __O_SYNC alone
      {0x404002, 0x2403}, // O_TMPFILE | O_RDWR shows O_DIRECTORY and O_TMPFILE
      {0x400000, 0x1},    // __O_TMPFILE alone
      // dropped: O_NOCTTY, FASYNC, O_NOFOLLOW, O_NOATIME, O_PATH, unassigned, high half
      {0x100, 0x1}, {0x2000, 0x1}, {0x8000, 0x1}, {0x40000, 0x1}, {0x200000, 0x1},
      {0x800000, 0x1}, {0x80000000, 0x1}, {0xffffffff00000000, 0x1},
      // combinations
      {0x241, 0x106},     // O_WRONLY | O_CREAT | O_TRUNC
      {0x80042, 0x1007},  // O_RDWR | O_CREAT | O_CLOEXEC
      {0xffffffff, 0x3ffd},
      {0xfffffffffffffffc, 0x3ffd},
  });
}

TEST(ConversionsTest, OpenCreationModeOnlyWhenCreating) {
  struct ModeCase { uint64_t flags, mode, want; };
  for (const ModeCase& c : std::initializer_list<ModeCase>{
           {0x40, 0x1a4, 0x1a4},      // O_CREAT
           {0x404002, 0x1a4, 0x1a4},  // O_TMPFILE
           {0x4000, 0x1a4, 0},        // directory open takes no mode
           {0x400000, 0x1a4, 0},      // __O_TMPFILE without O_DIRECTORY
           {0x0, 0x1a4, 0},
           {0x241, 0x81ed, 0x1ed},    // type bits of the mode dropped
           {0x40, 0xffffffffffffffff, 0xfff},
       }) {
    EXPECT_EQ(convert_open_creation_mode(c.flags, c.mode), c.want)
        << std::hex << "flags 0x" << c.flags << " mode 0x" << c.mode;
  }
}

TEST(ConversionsTest, FileMode) {
  EXPECT_CASES(convert_file_mode, {
      {0x1, 0x1}, {0x2, 0x2}, {0x4, 0x4}, {0x8, 0x8}, {0x10, 0x10}, {0x20, 0x20},
      {0x40, 0x40}, {0x80, 0x80}, {0x100, 0x100},
      {0x200, 0x200}, {0x400, 0x400}, {0x800, 0x800},  // S_ISVTX, S_ISGID, S_ISUID
      {0xfff, 0xfff}, {0x81a4, 0x1a4}, {0x4000, 0x0}, {0xf000, 0x0},
      {0xffffffffffffffff, 0xfff},
  });
}

TEST(ConversionsTest, MknodMode) {
  EXPECT_CASES(convert_mknod_mode, {
      {0x0, 0x8000},            // no type: regular file
      {0x1a4, 0x81a4},
      {0x81a4, 0x81a4},         // S_IFREG
      {0x11a4, 0x11a4},         // S_IFIFO
      {0x21b6, 0x21b6},         // S_IFCHR
      {0x61b0, 0x61b0},         // S_IFBLK
      {0xc1ff, 0xc1ff},         // S_IFSOCK
      {0x41ed, 0x1ed},          // S_IFDIR: no type bits
      {0xa1ff, 0x1ff},          // S_IFLNK: no type bits
      {0xe000, 0x0}, {0x3000, 0x0}, {0xf000, 0x0},  // unassigned types
      {0x8fff, 0x8fff},
      {0x10000, 0x8000},        // bits above the type dropped, type 0
      {0x12000, 0x2000},
  });
}

TEST(ConversionsTest, ResolveFlags) {
  EXPECT_CASES(convert_resolve_flags, {
      {0x1, 0x10},  // RESOLVE_NO_XDEV
      {0x2, 0x4},   // RESOLVE_NO_MAGICLINKS
      {0x4, 0x8},   // RESOLVE_NO_SYMLINKS
      {0x8, 0x1},   // RESOLVE_BENEATH
      {0x10, 0x2},  // RESOLVE_IN_ROOT
      {0x20, 0x20}, // RESOLVE_CACHED
      {0x3f, 0x3f}, {0x0, 0x0}, {0x40, 0x0}, {0xffffffffffffffc0, 0x0},
  });
}

TEST(ConversionsTest, DescriptorCreationFlagsAndBit31) {
  EXPECT_CASES(convert_fd_create_flags, {
      {0x0, 0x0}, {0x800, 0x40}, {0x80000, 0x1000}, {0x80800, 0x1040},
      {0x80000800, 0x0}, {0x80000000, 0x0}, {0x80080000, 0x0},  // bit 31: nothing
      {0x8000000000000800, 0x40},  // bit 63 is not bit 31 of the low half
      {0x10000, 0x0}, {0x1, 0x0}, {0x2, 0x0},  // O_DIRECT, EFD_SEMAPHORE, TFD_ bits dropped
  });
  EXPECT_CASES(convert_pipe2_flags, {
      {0x10000, 0x200}, {0x800, 0x40}, {0x80000, 0x1000}, {0x90800, 0x1240},
      {0x80010000, 0x0}, {0x80090800, 0x0},
      {0x80, 0x0}, {0x4000, 0x0},
  });
  EXPECT_CASES(convert_dup3_flags, {
      {0x80000, 0x1000}, {0x800, 0x0}, {0x10000, 0x0},
      {0x80080000, 0x1000},  // no bit-31 rule here
  });
  EXPECT_CASES(convert_socket_type_flags, {
      {0x1, 0x0},             // SOCK_STREAM: the type is not a flag
      {0x80001, 0x1000}, {0x802, 0x40}, {0x80803, 0x1040},
      {0x80080800, 0x1040},   // no bit-31 rule here
  });
}

TEST(ConversionsTest, TimerfdCreateKeepsOnlyNonblockInOneByte) {
  EXPECT_EQ(static_cast<uint8_t>(convert_fd_create_flags(0x80800)), 0x40);
}

TEST(ConversionsTest, SocketFamilyAndShutdown) {
  EXPECT_CASES(convert_socket_family, {
      {0, 0}, {1, 1}, {2, 2}, {10, 10}, {16, 16}, {17, 17}, {26, 26},
      {27, 0}, {28, 0},  // AF_IB, AF_MPLS have no row
      {29, 29}, {38, 38}, {39, 39},
      {40, 0}, {44, 0}, {255, 0},
      {0x102, 2}, {0xffffffff0000000a, 10},  // only the low byte counts
  });
  EXPECT_CASES(convert_shutdown_how, {
      {0, 0}, {1, 1}, {2, 2},
      {3, 0xffff}, {0xff, 0xffff},
      {0x101, 1}, {0x100, 0},  // only the low byte counts
  });
}

TEST(ConversionsTest, PathCallFlags) {
  EXPECT_CASES(convert_linkat_flags, {
      {0x400, 0x400}, {0x1000, 0x1000}, {0x1400, 0x1400},
      {0x100, 0x0}, {0x200, 0x0}, {0x800, 0x0},
  });
  EXPECT_CASES(convert_fchownat_flags, {
      {0x100, 0x400}, {0x1000, 0x1000}, {0x1100, 0x1400},
      {0x400, 0x0}, {0x800, 0x0},
  });
  EXPECT_CASES(convert_newfstatat_flags, {
      {0x100, 0x100}, {0x800, 0x800}, {0x1000, 0x1000}, {0x1900, 0x1900},
      {0x400, 0x0}, {0x200, 0x0}, {0x2000, 0x0},
  });
  EXPECT_CASES(convert_delete_module_flags, {
      {0x800, 0x2}, {0x200, 0x1}, {0xa00, 0x3}, {0x1, 0x0}, {0x400, 0x0},
  });
}

TEST(ConversionsTest, MountFlagsMagic) {
  EXPECT_CASES(convert_mount_flags, {
      {0xc0ed0001, 0x1},
      {0xc0edffff, 0xffff},
      {0xc0ed5021, 0x5021},
      {0x1c0ed0001, 0x1},         // the magic is looked for in the low half only
      {0xc0ee0001, 0xc0ee0001},   // not the magic: passes whole
      {0x1021, 0x1021},
      {0x80000000, 0x80000000},
      {0x100, 0x100},             // a bit without a row passes too
  });
}

TEST(ConversionsTest, ProtFlags) {
  EXPECT_CASES(convert_prot_flags, {
      {0x0, 0x0}, {0x1, 0x1}, {0x2, 0x2}, {0x4, 0x4}, {0x8, 0x8}, {0x7, 0x7},
      {0x1000000, 0x10}, {0x2000000, 0x20}, {0x3000007, 0x37},
      {0x10, 0x0}, {0x20, 0x0},  // PROT_BTI, PROT_MTE
      {0x40, 0x0}, {0xffffffff00000000, 0x0},
  });
}

TEST(ConversionsTest, MmapFlags) {
  EXPECT_CASES(convert_mmap_flags, {
      {0x1, 0x1}, {0x2, 0x2},
      {0x3, 0x3},          // MAP_SHARED_VALIDATE
      {0x10, 0x4},         // MAP_FIXED
      {0x20, 0x8},         // MAP_ANONYMOUS
      {0x4000, 0x40},      // MAP_NORESERVE
      {0x8000, 0x80},      // MAP_POPULATE
      {0x10000, 0x100},    // MAP_NONBLOCK
      {0x100, 0x200},      // MAP_GROWSDOWN
      {0x800, 0x400},      // MAP_DENYWRITE
      {0x1000, 0x800},     // MAP_EXECUTABLE
      {0x2000, 0x4000},    // MAP_LOCKED
      {0x22, 0xa}, {0x20022, 0xa},  // with MAP_STACK dropped
      {0x40000, 0x0}, {0x80000, 0x0}, {0x100000, 0x0},  // HUGETLB, SYNC, FIXED_NOREPLACE
      {0xfc000000, 0x0},   // huge-page size field
      {0x40, 0x0}, {0x80, 0x0}, {0x200, 0x0}, {0x400, 0x0},
  });
}

TEST(ConversionsTest, CloneFlags) {
  EXPECT_CASES(convert_clone_flags, {
      {0x400, 0x1}, {0x200, 0x2}, {0x80000000, 0x4}, {0x8000000, 0x8},
      {0x40000000, 0x10}, {0x20000, 0x20}, {0x20000000, 0x40}, {0x4000000, 0x80},
      {0x8000, 0x100}, {0x100000, 0x200}, {0x2000, 0x400}, {0x800, 0x800},
      {0x40000, 0x1000}, {0x10000, 0x2000}, {0x800000, 0x4000}, {0x100, 0x8000},
      {0x10000000, 0x100000}, {0x200000, 0x800000}, {0x1000000, 0x1000000},
      {0x80000, 0x2000000}, {0x4000, 0x8000000}, {0x2000000, 0x10000000},
      // dropped: CLONE_PIDFD, CLONE_DETACHED, CLONE_NEWTIME, exit signal, high half
      {0x1000, 0x0}, {0x400000, 0x0}, {0x80, 0x0}, {0x11, 0x0},
      {0x100000000, 0x0}, {0xffffffff00000000, 0x0},
      // a thread as pthread_create asks for it
      {0x3d0f00, 0x280ba03},
  });
}

TEST(ConversionsTest, PtraceRequest) {
  EXPECT_CASES(convert_ptrace_request, {
      {0, 0x1}, {1, 0x2}, {2, 0x3}, {3, 0x4}, {4, 0x5}, {5, 0x6}, {6, 0x7},
      {7, 0x8}, {8, 0x9}, {9, 0xa}, {16, 0xb}, {17, 0xc}, {24, 0xd},
      {0x4200, 0xe}, {0x4201, 0xf}, {0x4202, 0x10}, {0x4203, 0x11}, {0x4204, 0x12},
      {0x4205, 0x13}, {0x4206, 0x14}, {0x4207, 0x15}, {0x4208, 0x16}, {0x4209, 0x17},
      {0x420a, 0x18}, {0x420b, 0x19}, {31, 0x24}, {32, 0x25},
      // unknown: PTRACE_UNKNOWN
      {10, 0x0}, {12, 0x0}, {15, 0x0}, {25, 0x0}, {33, 0x0}, {0x420c, 0x0},
      {0x100000010, 0x0}, {0xffffffffffffffff, 0x0},  // compared as 64 bits
  });
}

TEST(ConversionsTest, RlimitResource) {
  EXPECT_CASES(convert_rlimit_resource, {
      {0, 0}, {7, 7}, {15, 15},
      {16, 0xff}, {0xffffffff, 0xff}, {0xffffffffffffffff, 0xff},
      {0x100000007, 7},  // low 32 bits only
  });
}

TEST(ConversionsTest, FutexOperationWithFlagBits) {
  EXPECT_CASES(convert_futex_op, {
      {0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}, {8, 8},
      {9, 9}, {10, 10}, {11, 11}, {12, 12},
      {13, 0}, {0x7f, 0},             // FUTEX_LOCK_PI2 and beyond read FUTEX_WAIT
      {0x80, 0x80}, {0x100, 0x100}, {0x180, 0x180},
      {0x89, 0x89},                   // wait-bitset, private
      {0x8d, 0x80},                   // lock-pi2, private
      {0x18b, 0x18b},
      {0x200, 0x0}, {0x1ff, 0x180}, {0x1000001, 0x1},
  });
}

TEST(ConversionsTest, SemaphoreValues) {
  EXPECT_CASES(convert_semop_flags, {
      {0x800, 0x1}, {0x1000, 0x2}, {0x1800, 0x3},
      {0x1ff, 0x0}, {0x400, 0x0}, {0x2000, 0x0},
  });
  EXPECT_CASES(convert_semget_flags, {
      {0x200, 0x2000}, {0x400, 0x4000}, {0x600, 0x6000},
      {0x1ff, 0x0}, {0x7ff, 0x6000}, {0x800, 0x0},
  });
  EXPECT_CASES(convert_semctl_command, {
      {0, 0x4}, {1, 0x2}, {2, 0x1}, {3, 0x8},
      {11, 0x100}, {12, 0x200}, {13, 0x40}, {14, 0x80}, {15, 0x400},
      {16, 0x1000}, {17, 0x800}, {18, 0x20}, {19, 0x10},
      {4, 0}, {7, 0}, {10, 0}, {20, 0}, {21, 0},  // unlisted, SEM_STAT_ANY
      {0x102, 0}, {0x100, 0},                     // IPC_64 set
      {0x100000002, 0x1},                         // low 32 bits only
  });
}

TEST(ConversionsTest, LseekWhence) {
  EXPECT_CASES(convert_lseek_whence, {
      {0, 0}, {1, 1}, {2, 2},
      {3, 0}, {4, 0}, {5, 0},  // SEEK_DATA, SEEK_HOLE, invalid
      {0x100000001, 0},
  });
}

TEST(ConversionsTest, FcntlCommand) {
  EXPECT_CASES(convert_fcntl_command, {
      {0, 0x1}, {1, 0x2}, {2, 0x3}, {3, 0x4}, {4, 0x5}, {5, 0x6}, {6, 0x8},
      {7, 0x9}, {8, 0xa}, {9, 0xc}, {10, 0xd}, {11, 0xf}, {15, 0x15}, {16, 0x16},
      {36, 0x1e}, {37, 0x1f}, {38, 0x20},
      {1024, 0x17}, {1025, 0x18}, {1026, 0x1b}, {1029, 0x19}, {1030, 0x1a},
      {1031, 0x1c}, {1032, 0x1d},
      // UNKNOWN
      {12, 0}, {13, 0}, {14, 0}, {17, 0}, {35, 0}, {39, 0}, {1027, 0}, {1028, 0},
      {1033, 0}, {1034, 0},  // seals
      {0x100000001, 0},      // compared as 64 bits
  });
}

TEST(ConversionsTest, PollEvents) {
  EXPECT_CASES(convert_poll_events, {
      {0x1, 0x1}, {0x2, 0x2}, {0x4, 0x4}, {0x2000, 0x8}, {0x8, 0x10}, {0x10, 0x20},
      {0x20, 0x40}, {0x40, 0x80}, {0x80, 0x100}, {0x100, 0x200}, {0x200, 0x400},
      {0x400, 0x0}, {0x800, 0x0}, {0x1000, 0x0}, {0x4000, 0x0},  // POLLMSG and others
      {0xffff, 0x7ff},
  });
}

TEST(ConversionsTest, IoUringSetup) {
  EXPECT_CASES(convert_io_uring_setup_flags, {
      {0x1, 0x5},  // IOPOLL also shows IORING_SQ_NEED_WAKEUP
      {0x2, 0x2}, {0x3, 0x7}, {0x4, 0x8}, {0x8, 0x10}, {0x10, 0x20}, {0x20, 0x40},
      {0x40, 0x80}, {0x7f, 0xff},
      {0x80, 0x0}, {0x100, 0x0}, {0x10000, 0x0},  // newer setup bits
  });
  EXPECT_CASES(convert_io_uring_features, {
      {0x1, 0x1}, {0x2, 0x2}, {0x4, 0x4}, {0x8, 0x8}, {0x10, 0x10}, {0x20, 0x20},
      {0x40, 0x40}, {0x80, 0x80}, {0x200, 0x200}, {0x400, 0x400},
      {0x100, 0x0},  // ENTER_EXT_ARG not carried
      {0x1ff, 0xff}, {0x7ff, 0x6ff}, {0x800, 0x0}, {0x1000, 0x0},
  });
}

TEST(ConversionsTest, QuotaControl) {
  EXPECT_CASES(convert_quotactl_command, {
      {0x80000200, 0x1}, {0x80000300, 0x2}, {0x80000400, 0x4}, {0x80000500, 0x8},
      {0x80000600, 0x10}, {0x80000700, 0x20}, {0x80000800, 0x40}, {0x80000100, 0x80},
      {0x580100, 0x100}, {0x580200, 0x200}, {0x580300, 0x400}, {0x580400, 0x800},
      {0x580500, 0x1000}, {0x580600, 0x2000}, {0x580700, 0x4000},
      {0x80000201, 0x1}, {0x805802ff, 0x0}, {0x580201, 0x200},  // the type byte is ignored
      {0x180000200, 0x1},  // low 32 bits only
      {0x80000900, 0}, {0x80000000, 0}, {0x580800, 0}, {0x580000, 0}, {0x0, 0},
      {0x800002, 0},       // sub-command not shifted: not a command
  });
  EXPECT_CASES(convert_quotactl_type, {
      {0x80000200, 0x1}, {0x80000201, 0x2}, {0x80000202, 0x0},  // PRJQUOTA
      {0x800002ff, 0x0}, {0x0, 0x1}, {0x1, 0x2}, {0x100, 0x1},
  });
  EXPECT_CASES(convert_quota_format, {
      {1, 0x2}, {2, 0x4}, {3, 0x1}, {4, 0x8},
      {0, 0x1}, {5, 0x1}, {0xffffffff, 0x1}, {0x100000001, 0x1},
  });
}

TEST(ConversionsTest, DeviceNumbers) {
  struct DevCase { uint32_t in, want; };
  for (const DevCase& c : std::initializer_list<DevCase>{
           {0x800001, 0x801},            // major 8, minor 1
           {0x10310000, 0x10010300},     // major 259, minor 65536
           {0x0, 0x0},
           {0xfff, 0xf000ff},            // minor 0xfff
           {0xfff00000, 0xfff00},        // major 0xfff
           {0xffffffff, 0xffffffff},
       }) {
    EXPECT_EQ(encode_dev_number(c.in), c.want) << std::hex << "0x" << c.in;
  }
  // The shuffle is its own inverse: the mknod fillers rely on it to turn
  // the caller's user-space number into the kernel layout.
  for (uint64_t x = 0; x <= 0xffffffffu; x += 0x10001) {
    uint32_t dev = static_cast<uint32_t>(x);
    ASSERT_EQ(encode_dev_number(encode_dev_number(dev)), dev) << std::hex << dev;
  }
}

TEST(ConversionsTest, MaskedPassThroughs) {
  EXPECT_CASES(convert_close_range_flags, {{0x7, 0x6}, {0x2, 0x2}, {0x4, 0x4}, {0x1, 0x0},
                                           {0x8, 0x0}});
  EXPECT_CASES(convert_unlinkat_flags, {{0x200, 0x200}, {0x100, 0x0}, {0xfff, 0x200}});
  EXPECT_CASES(convert_access_mode, {{0x0, 0x0}, {0x7, 0x7}, {0x8, 0x0}, {0xf, 0x7}});
  EXPECT_CASES(convert_flock_operation, {{0x5, 0x5}, {0xf, 0xf}, {0x10, 0x0}, {0x18, 0x8}});
  EXPECT_CASES(convert_splice_flags, {{0x17, 0x7}, {0xf, 0xf}, {0x10, 0x0}});
  EXPECT_CASES(convert_umount2_flags, {{0xf, 0xf}, {0x10, 0x0}, {0x1f, 0xf}});
  EXPECT_CASES(convert_mlock2_flags, {{0x1, 0x1}, {0x2, 0x0}, {0x3, 0x1}});
  EXPECT_CASES(convert_mlockall_flags, {{0x7, 0x7}, {0x8, 0x0}, {0xf, 0x7}});
  // MFD_NOEXEC_SEAL and MFD_EXEC are newer than the table
  EXPECT_CASES(convert_memfd_create_flags, {{0x7, 0x7}, {0x8, 0x0}, {0x10, 0x0}});
  EXPECT_CASES(convert_finit_module_flags, {{0x7, 0x7}, {0x8, 0x0}});
  EXPECT_CASES(convert_io_uring_enter_flags, {{0xf, 0xf}, {0x10, 0x0}, {0x13, 0x3}});
  EXPECT_CASES(convert_epoll_create1_flags, {{0x80000, 0x1}, {0x1, 0x0}, {0x800, 0x0}});
  EXPECT_CASES(convert_pidfd_open_flags, {{0x800, 0x1}, {0x1, 0x0}, {0x80000, 0x0}});
  EXPECT_CASES(convert_capability_set, {
      {0xffffffffffffffff, 0x1ffffffffff}, {1ull << 40, 1ull << 40}, {1ull << 41, 0x0},
      {0x1, 0x1}});
}

TEST(ConversionsTest, UnmaskedPassThroughs) {
  EXPECT_CASES(convert_renameat2_flags, {{0x7, 0x7}, {0x8, 0x8},
                                         {0xffffffffffffffff, 0xffffffffffffffff}});
  EXPECT_CASES(convert_prctl_option, {{0xf, 0xf}, {0x59616d61, 0x59616d61}, {0x10000000f, 0xf}});
  EXPECT_CASES(convert_keyctl_operation, {{0x20, 0x20}, {0x21, 0x21}, {0x100000021, 0x21}});
  EXPECT_CASES(convert_fsconfig_command, {{0x7, 0x7}, {0x8, 0x8}, {0x100000003, 0x3}});
  EXPECT_CASES(convert_io_uring_register_opcode, {{0x15, 0x15}, {0x16, 0x16}, {0x100000016, 0x16}});
  EXPECT_CASES(convert_bpf_command, {
      {0x0, 0x0}, {0x23, 0x23}, {0x100000005, 0x5},
      {0xffffffff, 0xffffffffffffffff},   // -1 stays -1
      {0x80000000, 0xffffffff80000000},
  });
}

// clang-format on

// ---- the sweep against the name tables ----------------------------------------

std::vector<NameValue> rows_of(const NameValue* table) {
  std::vector<NameValue> rows;
  for (const NameValue* r = table; r->name != nullptr; ++r) rows.push_back(*r);
  return rows;
}

// How a result is read against its table. Bits inside `field` form one
// enumerated value that must equal a row; bits outside it are a set of
// single-bit rows. A pure bit table has field 0, a pure enumeration all ones.
struct Sweep {
  const char* name;
  uint64_t (*convert)(uint64_t);
  const NameValue* table;
  uint64_t field;
  bool zero_is_empty;       // 0 is the empty flag set though no row names it
  uint64_t unnamed_ok;      // bits carried on purpose without a row
  bool only;                // `rows` lists every row reached, not the unreached
  std::set<std::string> rows;
  std::vector<uint64_t> extra_inputs;
};

#define CONV(fn) \
  #fn, [](uint64_t v) { return static_cast<uint64_t>(fn(v)); }

constexpr uint64_t kBits = 0;
constexpr uint64_t kEnum = ~uint64_t{0};

std::vector<uint64_t> quotactl_inputs() {
  std::vector<uint64_t> in;
  for (uint64_t base : {0x800000u, 0x5800u}) {
    for (uint64_t sub = base; sub <= base + 0x10; ++sub) {
      for (uint64_t type = 0; type < 4; ++type) in.push_back(sub << 8 | type);
    }
  }
  return in;
}

std::vector<Sweep> sweeps() {
  // The mount word passes whole: MS_NOSYMFOLLOW (0x100), bit 0x200,
  // MS_SUBMOUNT, MS_NOREMOTELOCK and the high half have no row.
  constexpr uint64_t kMountUnnamed = 0xffffffff0c000300;
  return {
      {CONV(convert_open_flags), file_flags, 0x3, false, 0, false,
       {"O_NONE", "O_F_CREATED", "FD_UPPER_LAYER", "FD_LOWER_LAYER"}, {}},
      {CONV(convert_file_mode), chmod_mode, kBits, false, 0, false, {}, {}},
      {CONV(convert_mknod_mode), mknod_mode, 0xf000, true, 0, false, {}, {}},
      {CONV(convert_resolve_flags), openat2_flags, kBits, false, 0, false, {}, {}},
      {CONV(convert_fd_create_flags), file_flags, 0x3, false, 0, true,
       {"O_NONE", "O_NONBLOCK", "O_CLOEXEC"}, {}},
      {CONV(convert_pipe2_flags), file_flags, 0x3, false, 0, true,
       {"O_NONE", "O_NONBLOCK", "O_DIRECT", "O_CLOEXEC"}, {}},
      {CONV(convert_dup3_flags), file_flags, 0x3, false, 0, true, {"O_NONE", "O_CLOEXEC"}, {}},
      {CONV(convert_socket_type_flags), file_flags, 0x3, false, 0, true,
       {"O_NONE", "O_NONBLOCK", "O_CLOEXEC"}, {}},
      {CONV(convert_socket_family), socket_families, kEnum, false, 0, false, {}, {}},
      {CONV(convert_shutdown_how), shutdown_how, kEnum, false, 0, false, {}, {}},
      {CONV(convert_linkat_flags), linkat_flags, kBits, false, 0, false, {}, {}},
      {CONV(convert_fchownat_flags), fchownat_flags, kBits, false, 0, false, {}, {}},
      {CONV(convert_newfstatat_flags), newfstatat_flags, kBits, false, 0, false, {}, {}},
      {CONV(convert_mount_flags), mount_flags, kBits, false, kMountUnnamed, false, {}, {}},
      {CONV(convert_delete_module_flags), delete_module_flags, kBits, false, 0, false, {}, {}},
      {CONV(convert_prot_flags), prot_flags, kBits, false, 0, false, {"PROT_SAO"}, {}},
      {CONV(convert_mmap_flags), mmap_flags, kBits, false, 0, false,
       {"MAP_32BIT", "MAP_RENAME", "MAP_INHERIT", "MAP_FILE"}, {}},
      {CONV(convert_clone_flags), clone_flags, kBits, false, 0, false,
       {"CLONE_INVERTED", "NAME_CHANGED", "CLOSED", "CLONE_STOPPED", "CLONE_CHILD_IN_PIDNS"}, {}},
      {CONV(convert_ptrace_request), ptrace_requests, kEnum, false, 0, false,
       {"PTRACE_SINGLEBLOCK", "PTRACE_ARCH_PRCTL", "PTRACE_SET_THREAD_AREA",
        "PTRACE_GET_THREAD_AREA", "PTRACE_OLDSETOPTIONS", "PTRACE_SETFPXREGS",
        "PTRACE_GETFPXREGS", "PTRACE_SETFPREGS", "PTRACE_GETFPREGS", "PTRACE_SETREGS",
        "PTRACE_GETREGS"},
       {}},
      {CONV(convert_rlimit_resource), rlimit_resources, kEnum, false, 0, false, {}, {}},
      {CONV(convert_futex_op), futex_operations, 0x7f, false, 0, false, {}, {}},
      {CONV(convert_semop_flags), semop_flags, kBits, false, 0, false, {}, {}},
      {CONV(convert_semget_flags), semget_flags, kBits, false, 0, false, {}, {}},
      {CONV(convert_semctl_command), semctl_commands, kEnum, true, 0, false, {}, {}},
      {CONV(convert_lseek_whence), lseek_whence, kEnum, false, 0, false, {}, {}},
      {CONV(convert_fcntl_command), fcntl_commands, kEnum, false, 0, false, {}, {}},
      {CONV(convert_poll_events), poll_flags, kBits, false, 0, false, {}, {}},
      {CONV(convert_io_uring_setup_flags), io_uring_setup_flags, kBits, false, 0, false, {}, {}},
      {CONV(convert_io_uring_features), io_uring_setup_feats, kBits, false, 0, false,
       {"IORING_FEAT_ENTER_EXT_ARG"}, {}},
      {CONV(convert_quotactl_command), quotactl_cmds, kEnum, true, 0, false, {},
       quotactl_inputs()},
      {CONV(convert_quotactl_type), quotactl_types, kEnum, true, 0, false, {}, {}},
      {CONV(convert_quota_format), quotactl_quota_fmts, kEnum, false, 0, false, {}, {}},
      {CONV(convert_close_range_flags), close_range_flags, kBits, false, 0, false, {}, {}},
      {CONV(convert_unlinkat_flags), unlinkat_flags, kBits, false, 0, false, {}, {}},
      {CONV(convert_access_mode), access_flags, kBits, false, 0, false, {}, {}},
      {CONV(convert_flock_operation), flock_flags, kBits, false, 0, false, {}, {}},
      {CONV(convert_splice_flags), splice_flags, kBits, false, 0, false, {}, {}},
      {CONV(convert_umount2_flags), umount_flags, kBits, false, 0, false, {}, {}},
      {CONV(convert_mlock2_flags), mlock2_flags, kBits, false, 0, false, {}, {}},
      {CONV(convert_mlockall_flags), mlockall_flags, kBits, false, 0, false, {}, {}},
      {CONV(convert_memfd_create_flags), memfd_create_flags, kBits, false, 0, false, {}, {}},
      {CONV(convert_finit_module_flags), finit_module_flags, kBits, false, 0, false, {}, {}},
      {CONV(convert_io_uring_enter_flags), io_uring_enter_flags, kBits, false, 0, false, {}, {}},
      {CONV(convert_epoll_create1_flags), epoll_create1_flags, kBits, false, 0, false, {}, {}},
      {CONV(convert_pidfd_open_flags), pidfd_open_flags, kBits, false, 0, false, {}, {}},
  };
}

std::vector<uint64_t> common_inputs() {
  std::vector<uint64_t> in;
  for (uint64_t v = 0; v <= 0x10000; ++v) in.push_back(v);
  for (int i = 0; i < 64; ++i) {
    for (int j = i; j < 64; ++j) in.push_back((uint64_t{1} << i) | (uint64_t{1} << j));
  }
  in.push_back(~uint64_t{0});
  return in;
}

// Checks one result; marks the rows it shows in `reached`. Returns an empty
// string when the result is readable, else why not.
std::string read_result(const Sweep& s, const std::vector<NameValue>& rows, uint64_t v,
                        std::vector<bool>& reached) {
  uint64_t in_field = v & s.field;
  uint64_t bits = v & ~s.field;
  if (s.field != 0) {
    bool named = false;
    for (size_t i = 0; i < rows.size(); ++i) {
      if ((rows[i].value & ~s.field) == 0 && rows[i].value == in_field) {
        reached[i] = true;
        named = true;
      }
    }
    if (!named && !(in_field == 0 && s.zero_is_empty)) return "value has no row";
  }
  uint64_t covered = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    uint64_t r = rows[i].value;
    if (r == 0 || (r & s.field) != 0) continue;
    if ((bits & r) == r) {
      reached[i] = true;
      covered |= r;
    }
  }
  if ((bits & ~covered & ~s.unnamed_ok) != 0) return "bits without a row";
  if (v == 0) {
    for (size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].value == 0) reached[i] = true;
    }
  }
  return "";
}

TEST(ConversionsTest, EveryResultIsInItsNameTableAndEveryRowIsReached) {
  const std::vector<uint64_t> inputs = common_inputs();
  for (const Sweep& s : sweeps()) {
    SCOPED_TRACE(s.name);
    const std::vector<NameValue> rows = rows_of(s.table);
    std::vector<bool> reached(rows.size(), false);
    int failures = 0;
    auto feed = [&](uint64_t in) {
      uint64_t v = s.convert(in);
      std::string why = read_result(s, rows, v, reached);
      if (!why.empty() && failures++ < 5) {
        ADD_FAILURE() << std::hex << "input 0x" << in << " gives 0x" << v << ": " << why;
      }
    };
    for (uint64_t in : inputs) feed(in);
    for (uint64_t in : s.extra_inputs) feed(in);

    for (const std::string& n : s.rows) {
      bool known = false;
      for (const NameValue& r : rows) known |= n == r.name;
      EXPECT_TRUE(known) << "no row named " << n;
    }
    for (size_t i = 0; i < rows.size(); ++i) {
      bool listed = s.rows.count(rows[i].name) != 0;
      bool want = s.only ? listed : !listed;
      EXPECT_EQ(reached[i], want) << (want ? "never produced: " : "produced: ") << rows[i].name;
    }
  }
}

// The unmasked pass-throughs carry the kernel's number whatever it is; their
// tables must therefore hold the kernel's numbers, each row mapping to itself.
TEST(ConversionsTest, UnmaskedPassThroughTablesMapToThemselves) {
  struct Identity {
    const char* name;
    uint64_t (*convert)(uint64_t);
    const NameValue* table;
  };
  const Identity identities[] = {
      {CONV(convert_renameat2_flags), renameat2_flags},
      {CONV(convert_prctl_option), prctl_options},
      {CONV(convert_keyctl_operation), keyctl_operations},
      {CONV(convert_fsconfig_command), fsconfig_cmds},
      {CONV(convert_io_uring_register_opcode), io_uring_register_opcodes},
      {CONV(convert_bpf_command), bpf_commands},
  };
  for (const Identity& id : identities) {
    for (const NameValue& r : rows_of(id.table)) {
      EXPECT_EQ(id.convert(r.value), r.value) << id.name << " " << r.name;
    }
  }
}

// The event bits that fillers add on top of a conversion are the values of
// the rows that carry their names.
TEST(ConversionsTest, AddedEventBitsMatchTheirRows) {
  struct Named {
    const NameValue* table;
    const char* row;
    uint32_t value;
  };
  const Named added[] = {
      {file_flags, "O_F_CREATED", PPM_O_F_CREATED},
      {file_flags, "FD_UPPER_LAYER", PPM_FD_UPPER_LAYER},
      {file_flags, "FD_LOWER_LAYER", PPM_FD_LOWER_LAYER},
      {creat_flags, "FD_UPPER_LAYER_CREAT", PPM_FD_UPPER_LAYER_CREAT},
      {creat_flags, "FD_LOWER_LAYER_CREAT", PPM_FD_LOWER_LAYER_CREAT},
      {clone_flags, "CLONE_INVERTED", PPM_CL_CLONE_INVERTED},
      {clone_flags, "NAME_CHANGED", PPM_CL_NAME_CHANGED},
      {clone_flags, "CLOSED", PPM_CL_CLOSED},
      {clone_flags, "CLONE_STOPPED", PPM_CL_CLONE_STOPPED},
      {clone_flags, "CLONE_CHILD_IN_PIDNS", PPM_CL_CHILD_IN_PIDNS},
  };
  for (const Named& n : added) {
    int found = 0;
    for (const NameValue& r : rows_of(n.table)) {
      if (std::string(r.name) == n.row) {
        ++found;
        EXPECT_EQ(r.value, n.value) << n.row;
      }
    }
    EXPECT_EQ(found, 1) << n.row;
  }
}

}  // namespace
