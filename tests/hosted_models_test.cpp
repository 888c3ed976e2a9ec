// The hosted kernel's own models where they read without a lock: user
// memory (a page table walked lock-free and each thread's cached
// translations), per-CPU areas (one cache line never holds two CPUs'
// slots) and the metadata of open files (read through back pointers that
// the owning models clear when they go).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kernel/hosted/chardev.h"
#include "kernel/hosted/files.h"
#include "kernel/hosted/hosted.h"
#include "kernel/hosted/process.h"
#include "kernel/hosted/socket.h"

namespace {

constexpr uint64_t kPage = hosted::kPageSize;
constexpr uint64_t kA = 0x40000000;  // the page every case copies from first

std::string bytes(size_t n, char c) { return std::string(n, c); }

// A copy of n bytes at addr: what it returned and what arrived.
struct Copy {
  size_t left;
  std::string got;
};
Copy copy(hosted::AddressSpace& mm, uint64_t addr, size_t n, bool faults = false) {
  std::string buf(n, '\xee');
  size_t left = mm.copy_from(buf.data(), addr, n, faults);
  buf.resize(n - left);
  return {left, buf};
}

// A copy that fills this thread's translations, then a map change, then
// the same copy again: it must see the change, never the translation
// cached before it.
TEST(HostedUserMemory, TranslationsFollowMapChanges) {
  struct Case {
    const char* what;
    std::function<void(hosted::AddressSpace&)> change;
    uint64_t at;
    size_t n;
    bool faults;
    Copy want;
  };
  const std::string a = bytes(64, 'a'), b = bytes(64, 'b');
  // clang-format off
  const Case cases[] = {
      {"nothing changed", [](hosted::AddressSpace&) {}, kA, 64, false, {0, a}},
      {"unmapped", [](hosted::AddressSpace& mm) { mm.unmap(kA, kPage); }, kA, 64, false, {64, ""}},
      {"unmapped and mapped again: a fresh zeroed page",
       [](hosted::AddressSpace& mm) { mm.unmap(kA, kPage); mm.map(kA, kPage); },
       kA, 64, false, {0, bytes(64, '\0')}},
      {"unmapped, mapped and written",
       [&](hosted::AddressSpace& mm) {
         mm.unmap(kA, kPage);
         mm.map(kA, kPage);
         mm.poke(kA, b.data(), 64);
       },
       kA, 64, false, {0, b}},
      {"not resident, no-fault copy",
       [](hosted::AddressSpace& mm) { mm.set_state(kA, kPage, hosted::PageState::NotResident); },
       kA, 64, false, {64, ""}},
      {"not resident, faulting copy",
       [](hosted::AddressSpace& mm) { mm.set_state(kA, kPage, hosted::PageState::NotResident); },
       kA, 64, true, {0, a}},
      {"faulting bytes inside the page",
       [](hosted::AddressSpace& mm) { mm.fault_bytes(kA + 10, 4); },
       kA, 64, false, {54, a.substr(0, 10)}},
      {"the next page unmapped under a copy across the edge",
       [](hosted::AddressSpace& mm) { mm.unmap(kA + kPage, kPage); },
       kA + kPage - 16, 64, false, {48, a.substr(0, 16)}},
      {"another page unmapped", [](hosted::AddressSpace& mm) { mm.unmap(kA + 4 * kPage, kPage); },
       kA + kPage - 16, 64, false, {0, a}},
  };
  // clang-format on
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    hosted::AddressSpace mm;
    mm.map(kA, 2 * kPage);
    mm.map(kA + 4 * kPage, kPage);
    const std::string fill = bytes(2 * kPage, 'a');
    mm.poke(kA, fill.data(), fill.size());
    ASSERT_EQ(copy(mm, kA + 4 * kPage, 8).left, 0u);
    ASSERT_EQ(copy(mm, k.at, k.n).left, 0u);  // its translations cached now
    k.change(mm);
    const Copy got = copy(mm, k.at, k.n, k.faults);
    EXPECT_EQ(got.left, k.want.left);
    EXPECT_EQ(got.got, k.want.got);
    EXPECT_EQ(mm.copies_from(), 3u);  // every copy counts, failed ones too
  }
}

// Address spaces made and dropped one after another (the allocator hands
// out the same memory again) at the same user address: each copy reads its
// own space, never a translation left by the one before.
TEST(HostedUserMemory, SpacesNeverShareTranslations) {
  for (int i = 0; i < 64; i++) {
    SCOPED_TRACE(i);
    auto mm = std::make_unique<hosted::AddressSpace>();
    if (i % 3 == 2) {  // nothing mapped at all
      EXPECT_EQ(copy(*mm, kA, 8).left, 8u);
      continue;
    }
    mm->map(kA, kPage);
    const std::string mine = bytes(8, char('A' + i % 26));
    mm->poke(kA, mine.data(), mine.size());
    const Copy got = copy(*mm, kA, 8);
    EXPECT_EQ(got.left, 0u);
    EXPECT_EQ(got.got, mine);
  }
}

// Copies on several threads while another maps, unmaps and changes the
// residency of pages of the same space: stable pages always read whole,
// changing ones read whole or not at all, and every copy is counted. Run
// under ThreadSanitizer too, which checks the table's publication.
TEST(HostedUserMemory, ConcurrentCopiesWhileMapsChange) {
  constexpr uint64_t kStable = 0x10000000, kToggled = 0x20000000, kChurned = 0x30000000,
                     kGrown = 0x7000000000;
  constexpr int kThreads = 4, kCopies = 20000;
  hosted::AddressSpace mm;
  mm.map(kStable, 2 * kPage);
  mm.map(kToggled, kPage);
  const std::string s = bytes(2 * kPage, 's'), t = bytes(kPage, 't');
  mm.poke(kStable, s.data(), s.size());
  mm.poke(kToggled, t.data(), t.size());

  std::atomic<int> running{kThreads};
  std::atomic<long> bad{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < kThreads; r++) {
    readers.emplace_back([&] {
      char buf[64];
      for (int i = 0; i < kCopies; i++) {
        // Across the edge of the two stable pages.
        if (mm.copy_from(buf, kStable + kPage - 32, 64, false) != 0 || buf[0] != 's' ||
            buf[63] != 's')
          bad++;
        const size_t toggled = mm.copy_from(buf, kToggled + 100, 64, false);
        if (toggled != 0 && toggled != 64) bad++;
        if (toggled == 0 && (buf[0] != 't' || buf[63] != 't')) bad++;
        const size_t churned = mm.copy_from(buf, kChurned, 64, false);
        if (churned != 0 && churned != 64) bad++;
        if (churned == 0 && (buf[0] != 0 || buf[63] != 0)) bad++;
      }
      running--;
    });
  }
  // An unmapped page stays allocated until the space goes: a bounded number
  // of map and unmap rounds, residency changes for as long as copies run.
  for (uint64_t i = 0; running.load() > 0; i++) {
    mm.set_state(kToggled, kPage,
                 i % 2 ? hosted::PageState::Resident : hosted::PageState::NotResident);
    if (i < 256 && i % 2) mm.unmap(kChurned, kPage);
    if (i < 256 && i % 2 == 0) mm.map(kChurned, kPage);
    if (i < 128) mm.map(kGrown + i * 4096 * kPage, kPage);  // new table nodes as copies walk
  }
  for (auto& th : readers) th.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(mm.copies_from(), uint64_t(kThreads) * kCopies * 3);
}

// Every CPU's slot of a per-CPU allocation on cache lines of its own,
// aligned as asked and zeroed, for sizes below, at and above a line.
TEST(HostedPerCpu, NoTwoCpusShareACacheLine) {
  constexpr uintptr_t kLine = 64;
  constexpr unsigned kCpus = 8;
  hosted::reset();
  hosted::set_nr_cpus(kCpus);
  const long live = hosted::live_allocations(hosted::Alloc::Percpu);
  const size_t sizes[] = {1, 8, 48, 63, 64, 65, 200};
  const size_t aligns[] = {1, 8, 16, 64};
  for (size_t size : sizes) {
    for (size_t align : aligns) {
      SCOPED_TRACE("size " + std::to_string(size) + " align " + std::to_string(align));
      void* p = kern_alloc_percpu(size, align);
      ASSERT_NE(p, nullptr);
      for (unsigned cpu = 0; cpu < kCpus; cpu++) {
        auto* slot = static_cast<uint8_t*>(kern_per_cpu_ptr(p, cpu));
        EXPECT_EQ(uintptr_t(slot) % align, 0u);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(slot), size), std::string(size, '\0'));
        if (cpu > 0) {
          auto* prev = static_cast<uint8_t*>(kern_per_cpu_ptr(p, cpu - 1));
          EXPECT_LT((uintptr_t(prev) + size - 1) / kLine, uintptr_t(slot) / kLine)
              << "CPUs " << cpu - 1 << " and " << cpu;
        }
        memset(slot, int(cpu + 1), size);
      }
      for (unsigned cpu = 0; cpu < kCpus; cpu++) {
        auto* slot = static_cast<char*>(kern_per_cpu_ptr(p, cpu));
        EXPECT_EQ(std::string(slot, size), std::string(size, char(cpu + 1))) << "CPU " << cpu;
      }
      kern_free_percpu(p);
    }
  }
  EXPECT_EQ(hosted::live_allocations(hosted::Alloc::Percpu), live);
  hosted::reset();
}

// A file held by a reference (kern_fget) past its descriptor: while the
// descriptor's open file lives the seam reads its metadata; once it has
// gone the file leads nowhere, as a file without those models reads.
TEST(HostedFiles, MetadataOfAFileWhoseOwnerIsGone) {
  hosted::reset();
  hosted::process_reset();
  auto task = hosted::TaskBuilder(700).comm("app").build();
  hosted::CpuScope scope(0, task.get());
  hosted::FileSetup setup;
  setup.path = "/srv/data/file";
  setup.dev = KERN_MKDEV(8, 3);
  setup.ino = 4711;
  setup.created = true;
  setup.layer = hosted::Layer::Upper;
  hosted::fd_install(task.get(), 4, setup);

  kern_file* f = kern_fget(4);
  ASSERT_NE(f, nullptr);
  char buf[64];
  kern_inode* inode = kern_file_inode(f);
  EXPECT_EQ(kern_file_f_mode(f), 0x3u | KERN_FMODE_CREATED);
  EXPECT_EQ(kern_inode_ino(inode), 4711u);
  kern_super_block* sb = kern_inode_sb(inode);
  ASSERT_NE(sb, nullptr);
  EXPECT_EQ(kern_sb_dev(sb), KERN_MKDEV(8, 3));
  kern_dentry* dentry = kern_file_dentry(f);
  ASSERT_NE(dentry, nullptr);
  kern_dentry* upper = kern_ovl_dentry_upper(dentry);
  ASSERT_NE(upper, nullptr);
  EXPECT_EQ(kern_inode_ino(kern_d_inode(upper)), 77u);  // the upper layer's inode
  EXPECT_EQ(kern_inode_sb(kern_d_inode(upper)), nullptr);
  const char* path = kern_d_path(f, buf, sizeof buf);
  ASSERT_NE(path, nullptr);
  EXPECT_STREQ(path, "/srv/data/file");

  hosted::fd_close(task.get(), 4);  // the open file and its dentry, super block, upper inode go
  EXPECT_EQ(hosted::file_refs(f), 1);
  EXPECT_EQ(kern_file_f_mode(f), 0x1u);  // readable, as the executable model opened it
  EXPECT_EQ(kern_inode_ino(inode), 0u);
  EXPECT_EQ(kern_inode_sb(inode), nullptr);
  EXPECT_EQ(kern_file_dentry(f), nullptr);
  EXPECT_EQ(kern_d_path(f, buf, sizeof buf), nullptr);
  int64_t sec = -1;
  long nsec = -1;
  kern_inode_get_mtime(inode, &sec, &nsec);
  EXPECT_EQ(sec, 0);
  EXPECT_EQ(nsec, 0);
  kern_fput(f);
  hosted::reset();
}

}  // namespace
