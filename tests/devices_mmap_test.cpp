// Mapping a ring into the client: the info page, the double data area, and
// every request the mapping refuses.
#include <cstring>

#include "devices_support.h"

using namespace devices_support;

namespace {

// Exercises the driver's mmap handler through a simulated client, comparing the pointer the client
// gets with the kernel's own pointer to the same ring. Most tests open a ring, clear the log, map,
// and then check contents, protection flags and log lines together. A request of up to one page
// yields the shared info page, and one of twice the ring size yields the data area laid out twice
// in a row. The last test leaves that driver out and registers a two-page device of its own, to
// pin down the mapping rules that the other tests lean on. Its callback takes its input from
// globals.
constexpr int ERR = KERN_LEVEL_ERR;
constexpr int INFO = KERN_LEVEL_INFO;

class DevicesMmap : public DevicesTest {};

TEST_F(DevicesMmap, InfoPageIsSharedReadWrite) {
  // The two informational lines expected below need g_verbose set, and clearing the log after the
  // open keeps the open's own messages out of the comparison.
  g_verbose = true;
  Client& a = client(100);
  ASSERT_EQ(a.open(0), 0);
  RingInfo* kernel = consumer_ring(a.consumer(), 0)->info;
  hosted::log_clear();
  RingInfo* user = a.map_info(0);
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(logs(), (std::vector<std::string>{
                        line(INFO,
                             "quorl: mmap for consumer %p, CPU %d, start=%lu len=%ld "
                             "page_size=%lu\n",
                             a.task(), 0, (unsigned long)uintptr_t(user), 65536l, 65536ul),
                        "6 quorl: mapping the ring info\n"}));
  EXPECT_EQ(memcmp(user, kernel, kPage), 0);
  // The writes go both ways through two different addresses: head and n_evt from the kernel side,
  // then tail from the client side. A mapping that merely copied the page would pass the memcmp
  // above but fail here.
  kernel->head = 1234;
  kernel->n_evt = 7;
  EXPECT_EQ(user->head, 1234u);
  EXPECT_EQ(user->n_evt, 7u);
  user->tail = 34;  // the client moves tail
  EXPECT_EQ(kernel->tail, 34u);
  EXPECT_EQ(hosted::mapping_vma(user)->page_prot, KERN_PAGE_SHARED);

  // Any length up to a page is the info page (mmap rounds up to pages).
  void* small = nullptr;
  // This is a second mapping of a ring that is already mapped, so finding head at 1234 shows that
  // both lead to the same page.
  ASSERT_EQ(a.mmap(0, 100, PROT_READ, MAP_SHARED, 0, &small), 0);
  EXPECT_EQ(static_cast<RingInfo*>(small)->head, 1234u);
}

TEST_F(DevicesMmap, DataAreaIsMappedTwiceBackToBackAndStaysReadOnly) {
  Client& a = client(100);
  ASSERT_EQ(a.open(1), 0);
  uint8_t* kernel = consumer_ring(a.consumer(), 1)->buffer;
  // The term i * 7 alone repeats every 256 bytes, which would make all 64 KiB pages identical and
  // hide pages mapped in the wrong order. Adding i >> 16 shifts each page by its index: the first
  // byte is 0 in page 0 and 1 in page 1.
  for (uint32_t i = 0; i < kDim; i++) kernel[i] = uint8_t(i * 7 + (i >> 16));
  g_verbose = true;
  hosted::log_clear();
  const uint8_t* data = a.map_data(1);
  ASSERT_NE(data, nullptr);
  // Entry 0 is the general mmap line with the address and length, so the line naming the data
  // branch is entry 1.
  EXPECT_EQ(logs()[1], "6 quorl: mapping the data buffer\n");
  EXPECT_EQ(memcmp(data, kernel, kDim), 0);
  EXPECT_EQ(memcmp(data + kDim, kernel, kDim), 0);
  kernel[kDim - 1] = 0x5a;  // later writes show in both copies
  EXPECT_EQ(data[kDim - 1], 0x5a);
  EXPECT_EQ(data[2 * kDim - 1], 0x5a);

  const kern_vma* vma = hosted::mapping_vma(data);
  ASSERT_NE(vma, nullptr);
  EXPECT_EQ(vma->flags & (KERN_VM_WRITE | KERN_VM_MAYWRITE), 0u);
  EXPECT_EQ(vma->page_prot, KERN_PAGE_READONLY);  // read-only page tables as well
  // No later upgrade to write, on either copy.
  void* p = const_cast<uint8_t*>(data);
  EXPECT_NE(mprotect(p, 2 * kDim, PROT_READ | PROT_WRITE), 0);
  // The second attempt starts at kDim, the first page of the second copy, so a driver that
  // protected just the first half would be caught.
  EXPECT_NE(mprotect(static_cast<uint8_t*>(p) + kDim, kPage, PROT_WRITE), 0);
}

TEST_F(DevicesMmap, InfoPageHasTheProtectionTheMappingAskedFor) {
  Client& a = client(100);
  ASSERT_EQ(a.open(0), 0);
  RingInfo* kernel = consumer_ring(a.consumer(), 0)->info;
  void* ro = nullptr;
  // The raw mmap call is needed to ask for PROT_READ alone, because map_info produces a read-write
  // mapping.
  ASSERT_EQ(a.mmap(0, kPage, PROT_READ, MAP_SHARED, 0, &ro), 0);
  EXPECT_EQ(hosted::mapping_vma(ro)->page_prot, KERN_PAGE_READONLY);
  kernel->head = 99;
  EXPECT_EQ(static_cast<RingInfo*>(ro)->head, 99u);
  // Written through the page tables, a read-only mapping would move tail.
  const uint32_t tail = 1234;
  // A plain store through ro would fault and end the test. The copy helper reports failure as a
  // non-zero result instead, and the kernel's tail must then still be 0.
  EXPECT_NE(hosted::identity_copy_to(uint64_t(uintptr_t(&static_cast<RingInfo*>(ro)->tail)), &tail,
                                     sizeof tail),
            0u);
  EXPECT_EQ(kernel->tail, 0u);
  // A read-write mapping writes; a file open read-only maps read-only only.
  RingInfo* rw = a.map_info(0);
  ASSERT_NE(rw, nullptr);
  EXPECT_EQ(hosted::mapping_vma(rw)->page_prot, KERN_PAGE_SHARED);
  // The read-only mapping of the same page is still in place, so protection belongs to each
  // mapping and not to the ring.
  rw->tail = 56;
  EXPECT_EQ(kernel->tail, 56u);
}

TEST_F(DevicesMmap, MappingsAreNeitherExecutableNorInheritedNorDumped) {
  Client& a = client(100);
  ASSERT_EQ(a.open(0), 0);
  for (const void* p : {static_cast<const void*>(a.map_info(0)), static_cast<const void*>(a.map_data(0))}) {
    ASSERT_NE(p, nullptr);
    const unsigned long flags = hosted::mapping_vma(p)->flags;
    EXPECT_EQ(flags & (KERN_VM_EXEC | KERN_VM_MAYEXEC), 0u);  // no PROT_EXEC later either
    EXPECT_EQ(flags & KERN_VM_DONTCOPY, KERN_VM_DONTCOPY);      // not in a forked child
    EXPECT_EQ(flags & KERN_VM_DONTDUMP, KERN_VM_DONTDUMP);      // not in a core
    EXPECT_EQ(flags & KERN_VM_MAYSHARE, KERN_VM_MAYSHARE);
  }
}

// Places a record so that it starts in the last bytes of the ring and ends at its beginning, then
// reads it through the double mapping without joining two pieces.
TEST_F(DevicesMmap, RecordAcrossTheEndReadsContiguously) {
  Client& a = client(100);
  ASSERT_EQ(a.open(1), 0);
  RingInfo* info = a.map_info(1);
  const uint8_t* data = a.map_data(1);
  ASSERT_TRUE(info && data);
  // Both switches are set before the call is made: system call 5 must be selected and the exit
  // tracepoint enabled for the exit record expected below.
  ASSERT_EQ(a.ioctl(PPM_IOCTL_ENABLE_SYSCALL, 5), 0);
  ASSERT_EQ(a.ioctl(PPM_IOCTL_ENABLE_TP, TP_SYS_EXIT), 0);
  // An empty ring whose positions sit 10 bytes before the end.
  RingInfo* kernel = consumer_ring(a.consumer(), 1)->info;
  // Head and tail must move together, since the ring counts as empty only when they are equal.
  // Moving head alone would present kDim - 10 bytes of unwritten data as records.
  kernel->head = kDim - 10;
  info->tail = kDim - 10;

  auto worker = hosted::make_task(700);
  {
    // The call has to run on CPU 1, because ring 1 is the one that was opened and mapped.
    hosted::CpuScope on1(1, worker.get());
    hosted::syscall(5, {1, 2, 3}, 0);  // setxattr: generic, code 141
  }
  // The sum is 34 bytes: 10 fit before the end of the ring and 24 wrap to its start, so head ends
  // at 34 - 10 = 24.
  const uint32_t len = 26 + 2 * 2 + 2 + 2;
  EXPECT_EQ(info->head, len - 10);
  quorl::RingReader reader(info, data, kDim, true);
  quorl::Record r;
  ASSERT_EQ(reader.peek(&r), quorl::ReadStatus::Ok);
  EXPECT_EQ(r.bytes().data(), data + kDim - 10);  // in place, across the end
  EXPECT_EQ(r.len(), len);
  EXPECT_EQ(r.type(), PPME_SYSCALL_X);
  EXPECT_EQ(r.tid(), 700);
  uint16_t id, native;
  // The values are copied out with memcpy because a parameter's position inside a record gives no
  // guarantee of 16-bit alignment.
  memcpy(&id, r.param(0).data(), 2);
  memcpy(&native, r.param(1).data(), 2);
  EXPECT_EQ(id, 141);
  EXPECT_EQ(native, 5);
  // The kernel's tail is compared after release(), when it must have reached 24. It then equals
  // head, which is why the next peek reports Empty.
  reader.consume();
  reader.release();
  EXPECT_EQ(kernel->tail, len - 10);
  EXPECT_EQ(reader.peek(&r), quorl::ReadStatus::Empty);
}

// The refused sizes lie around the accepted ones: one copy, two pages, one page too many and twice
// too much. Wrong size, offset or write access gives -KERN_EIO, while private or executable
// mappings give -KERN_EINVAL.
TEST_F(DevicesMmap, RefusedRequestsMapNothingAndSayWhy) {
  struct Case {
    const char* what;
    size_t len;
    int prot;
    int flags;
    uint64_t offset;
    int open_flags;
    int result;
    // The one log line expected, or empty when the request must fail without the driver logging
    // anything.
    std::string line;
  };
  constexpr int RW = PROT_READ | PROT_WRITE;
  // These are the flags as the driver receives and prints them, so KERN_VM_MAYEXEC is included
  // even though a successful mapping ends up without it. A file opened read-only gives a different
  // set: its shared mapping carries KERN_VM_MAYSHARE but neither KERN_VM_SHARED nor
  // KERN_VM_MAYWRITE.
  constexpr unsigned long kSharedRw = KERN_VM_READ | KERN_VM_WRITE | KERN_VM_MAYREAD |
                                      KERN_VM_MAYWRITE | KERN_VM_MAYEXEC | KERN_VM_SHARED |
                                      KERN_VM_MAYSHARE;
  constexpr unsigned long kPrivateRw =
      KERN_VM_READ | KERN_VM_WRITE | KERN_VM_MAYREAD | KERN_VM_MAYWRITE | KERN_VM_MAYEXEC;
  // clang-format off
  const Case cases[] = {
    {"data writable", 2 * kDim,         RW,        MAP_SHARED, 0,         O_RDWR,   -KERN_EIO,
     line(ERR, "quorl: invalid mmap flags 0x%lx\n", kSharedRw)},
    {"one copy",      kDim,             PROT_READ, MAP_SHARED, 0,         O_RDWR,   -KERN_EIO,
     line(ERR, "quorl: Invalid mmap size %ld\n", long(kDim))},
    {"two pages",     2 * kPage,        PROT_READ, MAP_SHARED, 0,         O_RDWR,   -KERN_EIO,
     line(ERR, "quorl: Invalid mmap size %ld\n", long(2 * kPage))},
    {"2D + a page",   2 * kDim + kPage, PROT_READ, MAP_SHARED, 0,         O_RDWR,   -KERN_EIO,
     line(ERR, "quorl: Invalid mmap size %ld\n", long(2 * kDim + kPage))},
    {"4D",            4 * kDim,         PROT_READ, MAP_SHARED, 0,         O_RDWR,   -KERN_EIO,
     line(ERR, "quorl: Invalid mmap size %ld\n", long(4 * kDim))},
    {"info at page 1", kPage,           RW,        MAP_SHARED, kPage,     O_RDWR,   -KERN_EIO,
     line(ERR, "quorl: invalid pgoff %lu, must be 0\n", 1ul)},
    {"data at page 3", 2 * kDim,        PROT_READ, MAP_SHARED, 3 * kPage, O_RDWR,   -KERN_EIO,
     line(ERR, "quorl: invalid pgoff %lu, must be 0\n", 3ul)},
    // A private copy would keep the client's tail to itself; nothing runs.
    {"info private",  kPage,            RW,        MAP_PRIVATE, 0,        O_RDWR,   -KERN_EINVAL,
     line(ERR, "quorl: invalid mmap flags 0x%lx: the mapping must be shared\n", kPrivateRw)},
    {"data private",  2 * kDim,         PROT_READ, MAP_PRIVATE, 0,        O_RDWR,   -KERN_EINVAL,
     line(ERR, "quorl: invalid mmap flags 0x%lx: the mapping must be shared\n", kPrivateRw & ~KERN_VM_WRITE)},
    {"info executable", kPage,          RW | PROT_EXEC, MAP_SHARED, 0,    O_RDWR,   -KERN_EINVAL,
     line(ERR, "quorl: invalid mmap flags 0x%lx: the mapping must not be executable\n", kSharedRw | KERN_VM_EXEC)},
    {"data executable", 2 * kDim,       PROT_READ | PROT_EXEC, MAP_SHARED, 0, O_RDONLY, -KERN_EINVAL,
     line(ERR, "quorl: invalid mmap flags 0x%lx: the mapping must not be executable\n",
          KERN_VM_READ | KERN_VM_EXEC | KERN_VM_MAYREAD | KERN_VM_MAYEXEC | KERN_VM_MAYSHARE)},
    // The kernel's own checks, before the driver sees anything.
    {"unaligned offset", kPage,         PROT_READ, MAP_SHARED, 100,       O_RDWR,   -KERN_EINVAL, ""},
    {"no length",     0,                PROT_READ, MAP_SHARED, 0,         O_RDWR,   -KERN_EINVAL, ""},
    {"write, read-only file", kPage,    RW,        MAP_SHARED, 0,         O_RDONLY, -KERN_EACCES, ""},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Client& a = client(100);
    // The open mode is part of the case, since it decides which access the mapping may ask for.
    ASSERT_EQ(a.open(0, c.open_flags), 0);
    hosted::log_clear();
    void* p = nullptr;
    EXPECT_EQ(a.mmap(0, c.len, c.prot, c.flags, c.offset, &p), c.result);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(logs(), c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line});
    // The next request of the same client is served.
    EXPECT_NE(a.map_data(0), nullptr);
    drop_client(a);
  }
}

TEST_F(DevicesMmap, AFailedRemapReturnsItsErrorAndLeavesNothingMapped) {
  // The first page of the info page, the first data page, the first page
  // of the second copy.
  const std::pair<size_t, int> cases[] = {{kPage, 1}, {2 * kDim, 1}, {2 * kDim, int(kDim / kPage) + 1}};
  for (auto [len, nth] : cases) {
    SCOPED_TRACE(nth);
    Client& a = client(100);
    ASSERT_EQ(a.open(0), 0);
    hosted::log_clear();
    hosted::fail_registration(hosted::Reg::Remap, nth);
    void* p = nullptr;
    EXPECT_EQ(a.mmap(0, len, PROT_READ, MAP_SHARED, 0, &p), -KERN_ENOMEM);
    EXPECT_EQ(logs(), (std::vector<std::string>{"3 quorl: remap_pfn_range failed (1)\n"}));
    // A complete data mapping now succeeds, so the injected failure hits one call and leaves the
    // client usable.
    EXPECT_NE(a.map_data(0), nullptr);
    // The failed mapping holds no file reference: the close releases.
    EXPECT_EQ(a.close(0), 0);
    EXPECT_EQ(consumer_count(), 0u);
    drop_client(a);
  }
}

TEST_F(DevicesMmap, AFileWithoutConsumerMapsNothing) {
  Client& a = client(100);
  // Another client holds ring 0 open, so a consumer does exist. The handler has to look for the
  // calling task's own consumer and not settle for whichever is there.
  ASSERT_EQ(a.open(0), 0);
  auto stranger = hosted::make_identity_task(999);
  kern_file* f = hosted::make_unopened_file(KERN_MKDEV(g_ppm_major, 0), stranger.get());
  hosted::log_clear();
  void* p = nullptr;
  {
    // The scope makes the stranger the current task on CPU 0 while the handler runs, and the log
    // line must name that task.
    hosted::CpuScope scope(0, stranger.get());
    EXPECT_EQ(hosted::dev_mmap(f, kPage, PROT_READ, MAP_SHARED, 0, &p), -KERN_EIO);
  }
  EXPECT_EQ(logs(), (std::vector<std::string>{
                        line(ERR, "quorl: mmap: unknown consumer %p\n", stranger.get())}));
  // The driver's open never ran for this file, so it is freed directly and not closed as an opened
  // one.
  hosted::free_unopened_file(f);
}

// ---- The hosted kernel's mapping model, with a minimal driver ----------------------

void* g_area = nullptr;
// The mmap callback has no parameter for the protection, so the test sets this before each
// mapping.
int g_prot = KERN_PAGE_VMA;

// Looks up the frame of each page separately, because memory from kern_vmalloc is contiguous in
// virtual addresses but not necessarily in physical frames. The first failing remap ends the loop
// and its error becomes the result of the mmap.
int map_two_pages(kern_file*, kern_vma* vma) {
  for (int i = 0; i < 2; i++) {
    int res = kern_remap_pfn_range(vma, kern_vma_start(vma) + i * kPage,
                                   kern_vmalloc_to_pfn(static_cast<uint8_t*>(g_area) + i * kPage),
                                   kPage, g_prot);
    if (res != 0) return res;
  }
  return 0;
}

const kern_file_operations kTwoPages = {nullptr, nullptr, nullptr, map_two_pages, nullptr};

// Checks how file mode, requested protection and the driver's page protection combine. The private
// case fails because a copy-on-write mapping accepts a remap only when a single call covers the
// whole range, and this driver maps one page per call.
TEST(HostedMm, PageByPageRemapFollowsTheKernelsRules) {
  fresh_kernel(1);
  g_area = kern_vmalloc(2 * kPage);
  memset(g_area, 0x11, 2 * kPage);
  uint32_t dev;
  ASSERT_EQ(kern_alloc_chrdev_region(&dev, 0, 1, "two"), 0);
  kern_class* cls = kern_class_create("two", nullptr);
  kern_cdev* cdev = kern_cdev_alloc(&kTwoPages);
  ASSERT_EQ(kern_cdev_add(cdev, dev, 1), 0);
  ASSERT_NE(kern_device_create(cls, nullptr, dev, nullptr, "two%d", 0), nullptr);
  EXPECT_EQ(hosted::dev_nodes().at(0).mode, 0600);  // no node callback: the default
  auto client = hosted::make_identity_task(1);
  hosted::CpuScope scope(0, client.get());

  struct Case {
    int driver_prot;  // what the driver maps the frames with
    int open_flags, prot, flags, result;
    // Separate from upgrade because a read-only mapping of a read-write file refuses the immediate
    // write and still allows a later mprotect.
    bool writable;  // written at once, through the page tables
    bool upgrade;   // a later mprotect to write succeeds
  };
  // clang-format off
  const Case cases[] = {
    {KERN_PAGE_VMA,    O_RDWR,   PROT_READ | PROT_WRITE, MAP_SHARED,  0,             true,  true},
    {KERN_PAGE_VMA,    O_RDWR,   PROT_READ,              MAP_SHARED,  0,             false, true},
    {KERN_PAGE_VMA,    O_RDONLY, PROT_READ,              MAP_SHARED,  0,             false, false},
    {KERN_PAGE_VMA,    O_RDWR,   PROT_READ,              MAP_PRIVATE, -KERN_EINVAL,  false, false},  // copy-on-write
    {KERN_PAGE_VMA,    O_RDONLY, PROT_READ | PROT_WRITE, MAP_SHARED,  -KERN_EACCES,  false, false},
    // A writable entry is written through whatever the mapping asked for.
    {KERN_PAGE_SHARED, O_RDWR,   PROT_READ,              MAP_SHARED,  0,             true,  true},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(&c - cases);
    g_prot = c.driver_prot;
    kern_file* f = nullptr;
    ASSERT_EQ(hosted::dev_open("two0", c.open_flags, &f), 0);
    void* p = nullptr;
    EXPECT_EQ(hosted::dev_mmap(f, 2 * kPage, c.prot, c.flags, 0, &p), c.result);
    if (c.result == 0) {
      // Offset kPage + 1 lies in the second page, so this also proves that the callback's second
      // remap took effect.
      EXPECT_EQ(static_cast<uint8_t*>(p)[kPage + 1], 0x11);
      const uint8_t byte = 0x33;
      EXPECT_EQ(hosted::identity_copy_to(uint64_t(uintptr_t(p)) + 5, &byte, 1) == 0, c.writable);
      EXPECT_EQ(static_cast<uint8_t*>(g_area)[5] == 0x33, c.writable);
      // Restores the fill byte for the next case. Otherwise the 0x33 written by the first case
      // would still be there in the second, which expects that no write got through.
      static_cast<uint8_t*>(g_area)[5] = 0x11;
      EXPECT_EQ(mprotect(p, 2 * kPage, PROT_READ | PROT_WRITE) == 0, c.upgrade);
      if (c.upgrade) {
        static_cast<uint8_t*>(p)[3] = 0x22;  // writes reach the kernel's page
        EXPECT_EQ(static_cast<uint8_t*>(g_area)[3], 0x22);
      }
      EXPECT_EQ(hosted::dev_munmap(p), 0);
    }
    hosted::dev_close(f);
  }
  // Teardown runs against the order of setup, and the pages are freed last, once no device can map
  // them.
  kern_device_destroy(cls, dev);
  kern_cdev_del(cdev);
  kern_class_destroy(cls);
  kern_unregister_chrdev_region(dev, 1);
  kern_vfree(g_area);
  g_prot = KERN_PAGE_VMA;
}

}  // namespace
