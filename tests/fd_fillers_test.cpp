// Descriptor, multiplexing and io_uring records read back through the
// ring.
#include "kernel/hosted/files.h"
#include "proc_records.h"

using namespace proc_records;
using namespace std::string_literals;

namespace {

constexpr uint64_t kUser = 0x10000000;  // pipe pairs, poll arrays, masks, params
constexpr uint64_t kUnmapped = 0x50000000;

class FdFillers : public RecordsTest {
 protected:
  void SetUp() override {
    RecordsTest::SetUp();
    start(hosted::TaskBuilder(900).comm("srv"));
    task_->mm->map(kUser, 4 * KERN_PAGE_SIZE);
  }
};

TEST_F(FdFillers, PipesFindTheirInode) {
  hosted::fd_install_pipe(task_.get(), 3, 4, 777);
  const uint64_t pair = poke(kUser, u32(3) + u32(4));
  const uint64_t closed_pair = poke(kUser + 8, u32(9) + u32(10));  // nothing open there
  const uint64_t negative = poke(kUser + 16, u32(uint32_t(-1)) + u32(4));
  check({
      {"pipe", 61, {pair}, 0,
       {{"res", s64(0)}, {"fd1", s64(3)}, {"fd2", s64(4)}, {"ino", u64(777)}}},
      {"pipe: unreadable pair", 61, {kUnmapped}, 0,
       {{"res", s64(0)}, {"fd1", s64(-1)}, {"fd2", s64(-1)}, {"ino", u64(0)}}},
      {"pipe failed: no lookup", 61, {pair}, -24,
       {{"res", s64(-24)}, {"fd1", s64(3)}, {"fd2", s64(4)}, {"ino", u64(0)}}},
      {"pipe: descriptor not open", 61, {closed_pair}, 0,
       {{"res", s64(0)}, {"fd1", s64(9)}, {"fd2", s64(10)}, {"ino", u64(0)}}},
      {"pipe: negative first descriptor", 61, {negative}, 0,
       {{"res", s64(0)}, {"fd1", s64(-1)}, {"fd2", s64(4)}, {"ino", u64(0)}}},
      {"pipe2: O_CLOEXEC | O_DIRECT", 393, {pair, 0x80000 | 0x10000}, 0,
       {{"res", s64(0)}, {"fd1", s64(3)}, {"fd2", s64(4)}, {"ino", u64(777)},
        {"flags", u32(0x1200)}}},
      {"pipe2: negative flags", 393, {pair, 0x80000000}, 0,
       {{"res", s64(0)}, {"fd1", s64(3)}, {"fd2", s64(4)}, {"ino", u64(777)},
        {"flags", u32(0)}}},
  });
  EXPECT_EQ(hosted::fd_file_refs(task_.get(), 3), 1);
}

TEST_F(FdFillers, DescriptorCalls) {
  // clang-format off
  check({
      {"eventfd: flags always 0",  63, {5, 0x800}, 3,
       {{"res", s64(3)}, {"initval", u64(5)}, {"flags", u32(0)}}},
      {"eventfd2: O_NONBLOCK",    397, {5, 0x800}, 3,
       {{"res", s64(3)}, {"flags", le(0x40, 2)}, {"initval", u64(5)}}},
      {"inotify_init",            139, {}, 0x100000004ll,
       {{"res", s64(4)}, {"flags", u8(0)}}},
      {"inotify_init1: cloexec",  395, {0x80000}, 4,
       {{"res", s64(4)}, {"flags", le(0x1000, 2)}}},
      {"signalfd: mask 0",        127, {0xffffffffull, kUser, 8}, 5,
       {{"res", s64(5)}, {"fd", s64(-1)}, {"mask", u32(0)}, {"flags", u8(0)}}},
      {"signalfd4: mask 0",       399, {0xffffffffull, kUser, 8, 0x800}, 5,
       {{"res", s64(5)}, {"flags", le(0x40, 2)}, {"fd", s64(-1)}, {"mask", u32(0)}}},
      {"timerfd_create",          137, {0x101, 0x80000 | 0x800}, 6,
       {{"res", s64(6)}, {"clockid", u8(1)}, {"flags", u8(0x40)}}},
      {"epoll_create",            375, {0xffffffffull}, -22,
       {{"res", s64(-22)}, {"size", u32(0xffffffff)}}},
      {"epoll_create1: cloexec",  377, {0x80000}, 7,
       {{"res", s64(7)}, {"flags", u32(0x1)}}},
      {"epoll_create1: other",    377, {0x800}, 7,
       {{"res", s64(7)}, {"flags", u32(0)}}},
      {"epoll_wait",              79,  {7, kUser, 0xffffffff00000040ull, 100}, 2,
       {{"res", s64(2)}, {"maxevents", s64(64)}}},
      {"dup failed",              367, {3}, -9,
       {{"res", s64(-9)}, {"oldfd", s64(3)}}},
      {"dup2",                    363, {3, 10}, 10,
       {{"res", s64(10)}, {"oldfd", s64(3)}, {"newfd", s64(10)}}},
      {"dup3: O_CLOEXEC",         365, {3, 10, 0x80000}, 10,
       {{"res", s64(10)}, {"oldfd", s64(3)}, {"newfd", s64(10)}, {"flags", u32(0x1000)}}},
      {"close",                   5,   {0xffffffff00000003ull}, 0,
       {{"res", s64(0)}, {"fd", s64(3)}}},
      {"close_range",             451, {3, 0xffffffff, 0x7}, 0,
       {{"res", s64(0)}, {"first", u32(3)}, {"last", u32(0xffffffff)}, {"flags", u32(0x6)}}},
      {"fcntl: F_DUPFD_CLOEXEC",  151, {3, 1030, 10}, 11,
       {{"res", s64(11)}, {"fd", s64(3)}, {"cmd", u8(0x1a)}, {"arg", u64(10)}}},
      {"fcntl: unknown command",  151, {3, 1033, 0}, -22,
       {{"res", s64(-22)}, {"fd", s64(3)}, {"cmd", u8(0)}, {"arg", u64(0)}}},
      {"flock",                   243, {3, 0x16}, 0,
       {{"res", s64(0)}, {"fd", s64(3)}, {"operation", u32(0x6)}}},
      {"ioctl",                   171, {3, 0x5401, kUser}, -25,
       {{"res", s64(-25)}, {"fd", s64(3)}, {"request", u64(0x5401)}, {"argument", u64(kUser)}}},
      {"lseek: SEEK_END",         87,  {3, uint64_t(-16), 2}, 100,
       {{"res", s64(100)}, {"fd", s64(3)}, {"offset", u64(uint64_t(-16))}, {"whence", u8(2)}}},
      {"lseek: SEEK_HOLE",        87,  {3, 0, 4}, 0,
       {{"res", s64(0)}, {"fd", s64(3)}, {"offset", u64(0)}, {"whence", u8(0)}}},
      {"io_uring_enter",          341, {0xffffffff00000009ull, 8, 1, 0x1f, kUser}, 8,
       {{"res", s64(8)}, {"fd", s64(9)}, {"to_submit", u32(8)}, {"min_complete", u32(1)},
        {"flags", u32(0xf)}, {"sig", u32(uint32_t(kUser))}}},
      {"io_uring_register",       343, {9, 0x100000002ull, kUser, 4}, 0,
       {{"res", s64(0)}, {"fd", s64(9)}, {"opcode", le(2, 2)}, {"arg", u64(kUser)},
        {"nr_args", u32(4)}}},
  });
  // clang-format on
}

TEST_F(FdFillers, PollAndPpoll) {
  // {fd 3: POLLIN back}, {fd 4: POLLHUP back}
  const uint64_t fds =
      poke(kUser, u32(3) + le(0x1, 2) + le(0x1, 2) + u32(4) + le(0x5, 2) + le(0x10, 2));
  const std::string list = le(2, 2) + s64(3) + le(0x1, 2) + s64(4) + le(0x20, 2);
  const uint64_t ts = poke(kUser + 0x100, u64(1) + u64(500));
  const uint64_t usr1 = poke(kUser + 0x200, u64(1ull << 9 | 1ull << 40));  // SIGUSR1 and signal 41
  check({
      {"poll", 81, {fds, 2, uint64_t(-1)}, 2,
       {{"res", s64(2)}, {"fds", list}, {"timeout", s64(-1)}}},
      {"poll: unreadable array", 81, {kUnmapped, 2, 100}, -14,
       {{"res", s64(-14)}, {"fds", le(0, 2)}, {"timeout", s64(100)}}},
      {"ppoll: no mask", 255, {fds, 2, ts, 0}, 2,
       {{"res", s64(2)}, {"fds", list}, {"timeout", u64(1000000500)}, {"sigmask", u32(0)}}},
      {"ppoll: SIGUSR1", 255, {fds, 2, 0, usr1}, 0,
       {{"res", s64(0)}, {"fds", list}, {"timeout", u64(0)}, {"sigmask", u32(0x200)}}},
      {"ppoll: unreadable mask", 255, {fds, 2, kUnmapped, kUnmapped}, 0,
       {{"res", s64(0)}, {"fds", list}, {"timeout", u64(0)}, {"sigmask", u32(0)}}},
  });
  // More descriptors than the scratch page holds: no event, counted full.
  EXPECT_EQ(sys_exit(c_->get(), 81, 0, {fds, 3641, 0}, 0), 0);
  EXPECT_EQ(c_->info()->n_dr_buf, 1u);
}

TEST_F(FdFillers, IoUringSetupReadsTheAnswers) {
  std::string p = u32(128) + u32(256) + u32(0x1) + u32(3) + u32(1000) + u32(0x3);
  p.resize(120, '\x5a');
  const uint64_t params = poke(kUser, p);
  check({
      {"IOPOLL", 339, {0x100000080ull, params}, 5,
       {{"res", s64(5)}, {"entries", u32(0x80)}, {"sq_entries", u32(128)},
        {"cq_entries", u32(256)}, {"flags", u32(0x5)}, {"sq_thread_cpu", u32(3)},
        {"sq_thread_idle", u32(1000)}, {"features", u32(0x3)}}},
      {"unreadable parameters", 339, {64, kUnmapped}, -14,
       {{"res", s64(-14)}, {"entries", u32(64)}, {"sq_entries", u32(0)}, {"cq_entries", u32(0)},
        {"flags", u32(0)}, {"sq_thread_cpu", u32(0)}, {"sq_thread_idle", u32(0)},
        {"features", u32(0)}}},
  });
}

}  // namespace
