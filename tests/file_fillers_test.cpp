// File and path records read back through the ring: the open family with
// the descriptor's file as the calling task's table holds it (created mark,
// overlay layer, device and inode numbers), and the path and metadata calls
// with the argument shapes that need care.
#include <atomic>
#include <functional>

#include "fillers/conversions.h"
#include "fillers/file_helpers.h"
#include "fillers/fillers.h"
#include "kernel/hosted/files.h"
#include "kernel/hosted/socket.h"
#include "proc_records.h"

using hosted::FileSetup;
using hosted::Layer;
using namespace proc_records;
using namespace std::string_literals;

namespace {

constexpr uint64_t kStr = 0x10000000;  // user strings
constexpr uint64_t kHow = 0x20000000;  // open_how records
constexpr uint64_t kUnmapped = 0x50000000;
constexpr uint64_t kAtFdcwd64 = 0xffffffffffffff9cull;

// Kernel open flags (arm64).
constexpr uint64_t O_WRONLY_ = 0x1, O_RDWR_ = 0x2, O_CREAT_ = 0x40, O_DIRECTORY_ = 0x4000,
                   O_TMPFILE_ = 0x404000, O_CLOEXEC_ = 0x80000;
// Their file_flags values.
constexpr uint32_t F_RDONLY = 0x1, F_WRONLY = 0x2, F_RDWR = 0x3, F_CREAT = 0x4,
                   F_DIRECTORY = 0x400, F_CLOEXEC = 0x1000, F_TMPFILE = 0x2000;

class FileFillers : public RecordsTest {
 protected:
  void SetUp() override {
    RecordsTest::SetUp();
    start(hosted::TaskBuilder(600).comm("app"));
  }
  uint64_t how(uint64_t flags, uint64_t mode, uint64_t resolve) {
    task_->mm->map(kHow, 24);
    return poke(kHow, u64(flags) + u64(mode) + u64(resolve));
  }
  // The records of an enter event, and its only one.
  std::vector<Rec> run_enter(uint32_t code, const std::vector<uint64_t>& args) {
    sys_enter(c_->get(), code, 0, args);
    return drain(*c_);
  }
  Rec one_enter(uint32_t code, const std::vector<uint64_t>& args) {
    auto recs = run_enter(code, args);
    EXPECT_EQ(recs.size(), 1u);
    return recs.empty() ? Rec{} : recs[0];
  }
};

FileSetup file(uint64_t ino, uint32_t dev = KERN_MKDEV(8, 1)) {
  FileSetup f;
  f.path = "/data/f";
  f.ino = ino;
  f.dev = dev;
  return f;
}
FileSetup with(FileSetup f, std::function<void(FileSetup&)> edit) {
  edit(f);
  return f;
}

TEST_F(FileFillers, OpenatExitDescribesTheDescriptor) {
  struct Case {
    const char* what;
    bool install;  // fd 5 holds this file when the call returns
    FileSetup setup;
    uint64_t flags, mode;
    int64_t ret;
    uint32_t want_flags, want_mode, want_dev;
    uint64_t want_ino;
  };
  // clang-format off
  const Case cases[] = {
      {"failed: no lookup",          true,  with(file(9), [](FileSetup& f) { f.created = true; }),
       O_CREAT_ | O_WRONLY_, 0644, -2,  F_WRONLY | F_CREAT, 0644, 0, 0},
      {"created by this call",       true,  with(file(9), [](FileSetup& f) { f.created = true; }),
       O_CREAT_ | O_WRONLY_, 0100644, 5, F_WRONLY | F_CREAT | 0x4000, 0644, 0x801, 9},
      {"existing file, O_CREAT",     true,  file(9),
       O_CREAT_ | O_RDWR_, 0644, 5,     F_RDWR | F_CREAT, 0644, 0x801, 9},
      {"upper overlay layer",        true,  with(file(10), [](FileSetup& f) { f.layer = Layer::Upper; }),
       O_CLOEXEC_, 0, 5,                F_RDONLY | F_CLOEXEC | 0x8000, 0, 0x801, 10},
      {"lower overlay layer",        true,  with(file(11), [](FileSetup& f) { f.layer = Layer::Lower; }),
       0, 0, 5,                         F_RDONLY | 0x10000, 0, 0x801, 11},
      {"O_DIRECTORY, garbage mode",  true,  file(12),
       O_DIRECTORY_, 0xdeadbeef, 5,     F_RDONLY | F_DIRECTORY, 0, 0x801, 12},
      {"O_TMPFILE takes the mode",   true,  file(13),
       O_TMPFILE_ | O_RDWR_, 0600, 5,   F_RDWR | F_DIRECTORY | F_TMPFILE, 0600, 0x801, 13},
      {"minor above 255",            true,  file(14, KERN_MKDEV(259, 0x12345)),
       0, 0, 5,                         F_RDONLY, 0, 0x12310345, 14},
      {"inode without super block",  true,  with(file(15), [](FileSetup& f) { f.no_sb = true; }),
       0, 0, 5,                         F_RDONLY, 0, 0, 15},
      {"descriptor not open",        false, file(16),
       0, 0, 5,                         F_RDONLY, 0, 0, 0},
  };
  // clang-format on
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    hosted::fd_close(task_.get(), 5);
    if (k.install) hosted::fd_install(task_.get(), 5, k.setup);
    uint64_t name = put(kStr, "out.txt");
    Rec r = one(307, {kAtFdcwd64, name, k.flags, k.mode}, k.ret);
    expect_params(r, {{"fd", s64(k.ret)},
                      {"dirfd", s64(-100)},
                      {"name", "out.txt\0"s},
                      {"flags", u32(k.want_flags)},
                      {"mode", u32(k.want_mode)},
                      {"dev", u32(k.want_dev)},
                      {"ino", u64(k.want_ino)}});
  }
  // The lookup itself: the table's references are untouched afterwards.
  EXPECT_EQ(hosted::fd_file_refs(task_.get(), 5), 0);
  hosted::fd_install(task_.get(), 5, file(20));
  (void)one(307, {3, put(kStr, "x"), 0, 0}, 5);
  EXPECT_EQ(hosted::fd_file_refs(task_.get(), 5), 1);
}

TEST_F(FileFillers, LookupWithoutATable) {
  hosted::fd_install(task_.get(), 3, file(33));
  EXPECT_EQ(lookup_fd_file_info(3).ino, 33u);
  EXPECT_EQ(lookup_fd_file_info(3).dev, 0x801u);
  EXPECT_EQ(lookup_fd_file_info(-1).ino, 0u);
  const unsigned cap = hosted::fd_capacity(task_.get());
  hosted::fd_install(task_.get(), int(cap) + 1, file(34));  // grows the table
  EXPECT_EQ(lookup_fd_file_info(cap + 1).ino, 34u);
  auto kthread = hosted::TaskBuilder(2).kernel_thread().build();
  hosted::CpuScope on(0, kthread.get());
  ASSERT_EQ(kern_task_files(kthread.get()), nullptr);
  const FdFileInfo none = lookup_fd_file_info(3);
  EXPECT_EQ(none.ino, 0u);
  EXPECT_EQ(none.dev, 0u);
  EXPECT_EQ(none.layer, 0);
  EXPECT_FALSE(none.created);
}

TEST_F(FileFillers, OpenFamilyRecords) {
  hosted::fd_install(task_.get(), 4, with(file(40), [](FileSetup& f) {
                       f.layer = Layer::Upper;
                       f.created = true;
                     }));
  hosted::fd_install(task_.get(), 6, with(file(60), [](FileSetup& f) { f.path = "/srv/handle"; }));
  hosted::fd_install(task_.get(), 7, with(file(70), [](FileSetup& f) { f.path_fails = true; }));
  hosted::fd_install(task_.get(), 0, with(file(1), [](FileSetup& f) { f.path = "/dev/pts/0"; }));
  const uint64_t name = put(kStr, "a");
  struct Case {
    const char* what;
    uint32_t code;
    bool enter;
    std::vector<uint64_t> args;
    int64_t ret;
    Expected want;
  };
  const Case cases[] = {
      {"openat enter", 306, true, {kAtFdcwd64, name, O_CREAT_ | O_WRONLY_, 0100755}, 0,
       {{"dirfd", s64(-100)}, {"name", "a\0"s}, {"flags", u32(F_WRONLY | F_CREAT)},
        {"mode", u32(0755)}}},
      {"open enter", 2, true, {name, O_DIRECTORY_, 0777}, 0,
       {{"name", "a\0"s}, {"flags", u32(F_RDONLY | F_DIRECTORY)}, {"mode", u32(0)}}},
      {"open exit", 3, false, {name, O_CREAT_, 0600}, 4,
       {{"fd", s64(4)}, {"name", "a\0"s}, {"flags", u32(F_RDONLY | F_CREAT | 0x4000 | 0x8000)},
        {"mode", u32(0600)}, {"dev", u32(0x801)}, {"ino", u64(40)}}},
      {"creat enter", 58, true, {name, 0100640}, 0, {{"name", "a\0"s}, {"mode", u32(0640)}}},
      {"creat exit: layer in creat_flags", 59, false, {name, 0640}, 4,
       {{"fd", s64(4)}, {"name", "a\0"s}, {"mode", u32(0640)}, {"dev", u32(0x801)},
        {"ino", u64(40)}, {"creat_flags", le(1, 2)}}},
      {"creat exit failed", 59, false, {name, 0640}, -13,
       {{"fd", s64(-13)}, {"name", "a\0"s}, {"mode", u32(0640)}, {"dev", u32(0)},
        {"ino", u64(0)}, {"creat_flags", le(0, 2)}}},
      {"open_by_handle_at: path", 337, false, {0xffffffff00000003ull, 0, O_RDWR_}, 6,
       {{"fd", s64(6)}, {"mountfd", s64(3)}, {"flags", u32(F_RDWR)}, {"path", "/srv/handle\0"s},
        {"dev", u32(0x801)}, {"ino", u64(60)}}},
      {"open_by_handle_at: descriptor 0", 337, false, {3, 0, 0}, 0,
       {{"fd", s64(0)}, {"mountfd", s64(3)}, {"flags", u32(F_RDONLY)}, {"path", ""},
        {"dev", u32(0x801)}, {"ino", u64(1)}}},
      {"open_by_handle_at: no path", 337, false, {3, 0, 0}, 7,
       {{"fd", s64(7)}, {"mountfd", s64(3)}, {"flags", u32(F_RDONLY)}, {"path", ""},
        {"dev", u32(0x801)}, {"ino", u64(70)}}},
      {"open_by_handle_at: failed", 337, false, {3, 0, 0}, -1,
       {{"fd", s64(-1)}, {"mountfd", s64(3)}, {"flags", u32(F_RDONLY)}, {"path", ""},
        {"dev", u32(0)}, {"ino", u64(0)}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    expect_params(k.enter ? one_enter(k.code, k.args) : one(k.code, k.args, k.ret), k.want);
  }
  EXPECT_EQ(hosted::fd_file_refs(task_.get(), 6), 1);  // the path's reference was dropped
}

TEST_F(FileFillers, Openat2ReadsTheOpenHow) {
  hosted::fd_install(task_.get(), 8, with(file(80), [](FileSetup& f) { f.created = true; }));
  const uint64_t name = put(kStr, "b");
  // RESOLVE_NO_XDEV | RESOLVE_BENEATH, their resolve-flag values.
  const uint64_t h = how(O_CREAT_ | O_RDWR_, 0100600, 0x01 | 0x08);
  const uint32_t resolve = convert_resolve_flags(0x09);
  ASSERT_NE(resolve, 0u);
  expect_params(one_enter(326, {5, name, h, 24}),
                {{"dirfd", s64(5)}, {"name", "b\0"s}, {"flags", u32(F_RDWR | F_CREAT)},
                 {"mode", u32(0600)}, {"resolve", u32(resolve)}});
  expect_params(one(327, {5, name, h, 24}, 8),
                {{"fd", s64(8)}, {"dirfd", s64(5)}, {"name", "b\0"s},
                 {"flags", u32(F_RDWR | F_CREAT | 0x4000)}, {"mode", u32(0600)},
                 {"resolve", u32(resolve)}, {"dev", u32(0x801)}, {"ino", u64(80)}});
  // An unreadable open_how drops both events, counted as a user-memory drop.
  EXPECT_TRUE(run_enter(326, {5, name, kUnmapped, 24}).empty());
  EXPECT_TRUE(run(327, {5, name, kUnmapped, 24}, 8).empty());
  EXPECT_EQ(c_->info()->n_dr_pf, 2u);
}

TEST_F(FileFillers, PathAndMetadataCalls) {
  const uint64_t p1 = put(kStr, "/old");
  const uint64_t p2 = put(kStr + 0x100, "/new");
  // clang-format off
  check({
      {"linkat: AT_FDCWD sign-extended", 311, {kAtFdcwd64, p1, 0x00000000ffffff9cull, p2, 0x400}, 0,
       {{"res", s64(0)}, {"olddir", s64(-100)}, {"oldpath", "/old\0"s}, {"newdir", s64(-100)},
        {"newpath", "/new\0"s}, {"flags", u32(convert_linkat_flags(0x400))}}},
      {"linkat: other dirs go whole", 311, {0x100000005ull, p1, 7, p2, 0}, -17,
       {{"res", s64(-17)}, {"olddir", u64(0x100000005ull)}, {"oldpath", "/old\0"s},
        {"newdir", s64(7)}, {"newpath", "/new\0"s}, {"flags", u32(0)}}},
      {"renameat", 177, {0xffffffff00000003ull, p1, 4, p2}, 0,
       {{"res", s64(0)}, {"olddirfd", s64(3)}, {"oldpath", "/old\0"s}, {"newdirfd", s64(4)},
        {"newpath", "/new\0"s}}},
      {"renameat2: flags unchanged", 319, {3, p1, 4, p2, 0x7}, 0,
       {{"res", s64(0)}, {"olddirfd", s64(3)}, {"oldpath", "/old\0"s}, {"newdirfd", s64(4)},
        {"newpath", "/new\0"s}, {"flags", u32(0x7)}}},
      {"symlinkat", 181, {p1, kAtFdcwd64, p2}, 0,
       {{"res", s64(0)}, {"target", "/old\0"s}, {"linkdirfd", s64(-100)}, {"linkpath", "/new\0"s}}},
      {"unlinkat: only AT_REMOVEDIR", 303, {3, p1, 0x201}, 0,
       {{"res", s64(0)}, {"dirfd", s64(3)}, {"name", "/old\0"s}, {"flags", u32(0x200)}}},
      {"mkdir: mode as passed", 277, {p1, 0xf1ff}, 0,
       {{"res", s64(0)}, {"path", "/old\0"s}, {"mode", u32(0xf1ff)}}},
      {"mkdirat", 305, {3, p1, 0x41ed}, -2,
       {{"res", s64(-2)}, {"dirfd", s64(3)}, {"path", "/old\0"s}, {"mode", u32(0x41ed)}}},
      {"chmod: low 12 bits", 315, {p1, 0104755}, 0,
       {{"res", s64(0)}, {"filename", "/old\0"s}, {"mode", u32(04755)}}},
      {"fchmod", 317, {0xffffffff00000009ull, 0170777}, 0,
       {{"res", s64(0)}, {"fd", s64(9)}, {"mode", u32(0777)}}},
      {"fchmodat", 313, {kAtFdcwd64, p1, 01644}, -1,
       {{"res", s64(-1)}, {"dirfd", s64(-100)}, {"filename", "/old\0"s}, {"mode", u32(01644)}}},
      {"chown", 379, {p1, 0x100000003e8ull, 0xffffffffull}, 0,
       {{"res", s64(0)}, {"path", "/old\0"s}, {"uid", u32(1000)}, {"gid", u32(0xffffffff)}}},
      {"lchown", 381, {p1, 0, 5}, 0,
       {{"res", s64(0)}, {"path", "/old\0"s}, {"uid", u32(0)}, {"gid", u32(5)}}},
      {"fchown", 383, {4, 7, 8}, 0,
       {{"res", s64(0)}, {"fd", s64(4)}, {"uid", u32(7)}, {"gid", u32(8)}}},
      {"fchownat: AT_SYMLINK_NOFOLLOW", 385, {3, p1, 1, 2, 0x100}, 0,
       {{"res", s64(0)}, {"dirfd", s64(3)}, {"pathname", "/old\0"s}, {"uid", u32(1)},
        {"gid", u32(2)}, {"flags", u32(0x400)}}},
      {"fchownat: AT_EMPTY_PATH", 385, {3, p1, 1, 2, 0x1000}, 0,
       {{"res", s64(0)}, {"dirfd", s64(3)}, {"pathname", "/old\0"s}, {"uid", u32(1)},
        {"gid", u32(2)}, {"flags", u32(0x1000)}}},
      {"access: mode bits only", 265, {p1, 0xff}, 0,
       {{"res", s64(0)}, {"name", "/old\0"s}, {"mode", u32(0x7)}}},
      {"mknod: no type is a regular file", 415, {p1, 0, 0}, 0,
       {{"res", s64(0)}, {"path", "/old\0"s}, {"mode", u32(0x8000)}, {"dev", u32(0)}}},
      {"mknod: character device", 415, {p1, 0x2180, 0x801}, 0,
       {{"res", s64(0)}, {"path", "/old\0"s}, {"mode", u32(0x2180)}, {"dev", u32(0x800001)}}},
      {"mknodat", 417, {3, p1, 0x2180, 0x801}, 0,
       {{"res", s64(0)}, {"dirfd", s64(3)}, {"path", "/old\0"s}, {"mode", u32(0x2180)},
        {"dev", u32(0x800001)}}},
      {"newfstatat: flags from a3", 419, {3, p1, 0x1234, 0x100}, 0,
       {{"res", s64(0)}, {"dirfd", s64(3)}, {"path", "/old\0"s},
        {"flags", u32(convert_newfstatat_flags(0x100))}}},
      {"getcwd", 93, {p1, 100}, 5, {{"res", s64(5)}, {"path", "/old\0"s}}},
      {"getcwd failed: no path", 93, {p1, 1}, -34, {{"res", s64(-34)}, {"path", ""}}},
      {"fstat", 71, {0xffffffff00000003ull}, 0, {{"res", s64(0)}, {"fd", s64(3)}}},
      {"getdents", 237, {4}, 96, {{"res", s64(96)}, {"fd", s64(4)}}},
      {"getdents64", 239, {4}, 0, {{"res", s64(0)}, {"fd", s64(4)}}},
      {"fchdir", 97, {0xffffffffull}, -9, {{"res", s64(-9)}, {"fd", s64(-1)}}},
      {"mount", 257, {p1, p2, p2, 0x1}, 0,
       {{"res", s64(0)}, {"dev", "/old\0"s}, {"dir", "/new\0"s}, {"type", "/new\0"s},
        {"flags", u32(convert_mount_flags(0x1))}}},
      {"umount", 387, {p1}, -1, {{"res", s64(-1)}, {"name", "/old\0"s}}},
      {"umount2: four flag bits", 391, {p1, 0x1f}, 0,
       {{"res", s64(0)}, {"name", "/old\0"s}, {"flags", u32(0xf)}}},
      {"unreadable path: empty, still recorded", 277, {kUnmapped, 0755}, 0,
       {{"res", s64(0)}, {"path", ""}, {"mode", u32(0755)}}},
  });
  // clang-format on
}

// Another thread of the process keeps replacing the descriptor while
// openat exits are recorded: every record sees one whole file, never a mix
// or a freed one.
TEST_F(FileFillers, LookupRacesWithReplacement) {
  hosted::fd_install(task_.get(), 5, file(100));
  const uint64_t name = put(kStr, "r");
  std::atomic<bool> stop{false};
  hosted::CpuThread other(1, task_.get(), [&] {
    for (uint64_t i = 0; !stop.load(); i++)
      hosted::fd_install(task_.get(), 5, i % 2 ? file(100) : file(200, KERN_MKDEV(9, 2)));
  });
  for (int i = 0; i < 300; i++) {
    ASSERT_EQ(sys_exit(c_->get(), 307, 0, {3, name, 0, 0}, 5), 1);
    for (const Rec& r : drain(*c_)) {
      const bool first = r.u("ino") == 100 && r.u("dev") == 0x801;
      const bool second = r.u("ino") == 200 && r.u("dev") == 0x902;
      EXPECT_TRUE(first || second) << r.u("ino") << " " << r.u("dev");
    }
  }
  stop = true;
  other.join();
}

}  // namespace
