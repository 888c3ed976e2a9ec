// Module load and unload, parameters, and consumers coming and going.
#include <functional>

#include "devices_support.h"

using namespace devices_support;
using hosted::Alloc;
using hosted::Reg;

namespace {

constexpr int ERR = KERN_LEVEL_ERR;
constexpr int INFO = KERN_LEVEL_INFO;
// The digit in front of each captured line is its log level: 6 is info and 3 is error. errors()
// filters on that first character.
const std::string kLoading = "6 quorl: driver loading, quorl 10.1.0+driver\n";

// Error-level lines only.
std::vector<std::string> errors(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines)
    if (l[0] == '3') out.push_back(l);
  return out;
}

// Starts each test with no module loaded, so the test does its own loads, with the parameters and
// injected faults it wants. TearDown then holds every test to the same end state: nothing
// registered, and the same allocation counts as before the first load.
class DevicesLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    fresh_kernel(4);
    // Taken after fresh_kernel, so whatever the hosted kernel itself holds counts as the starting
    // point and only the module's own leftovers show as a difference.
    baseline_ = allocations();
  }
  void TearDown() override {
    // A test that stops at a failed ASSERT can leave the module loaded. It has to be unloaded
    // before the checks below, which hold only for an unloaded module.
    if (hosted::module_loaded()) {
      EXPECT_EQ(hosted::module_unload(), 0);
    }
    EXPECT_EQ(allocations(), baseline_);
    EXPECT_EQ(registered(), (Registered{0, 0, 0, 0}));
    // g_verbose is a global that a load line can switch on, so it is put back for the tests that
    // compare exact log output.
    g_verbose = false;
  }
  std::vector<long> baseline_;
};

TEST_F(DevicesLoad, OneNodePerPossibleCpuAndNothingLeftAfterUnload) {
  hosted::set_cpu_online(3, false);  // possible but offline: still a device
  ASSERT_EQ(hosted::module_load(&g_ppm_module), 0);
  // logs() returns the lines since it was last read and empties the log. That is why the check
  // after the unload below expects the unload line alone.
  EXPECT_EQ(logs(), (std::vector<std::string>{kLoading}));

  auto nodes = hosted::dev_nodes();
  ASSERT_EQ(nodes.size(), 4u);
  // The minor number is the CPU number: device j has devt (major, j), and the single region
  // checked below starts at minor 0 and spans all four.
  for (unsigned j = 0; j < 4; j++) {
    EXPECT_EQ(nodes[j].name, node(j));
    EXPECT_EQ(nodes[j].class_name, "quorl");
    EXPECT_EQ(nodes[j].mode, 0400);
    EXPECT_EQ(nodes[j].devt, KERN_MKDEV(g_ppm_major, j));
  }
  auto regions = hosted::chrdev_regions();
  ASSERT_EQ(regions.size(), 1u);
  EXPECT_EQ(regions[0].first, KERN_MKDEV(g_ppm_major, 0));
  EXPECT_EQ(regions[0].count, 4u);
  EXPECT_EQ(regions[0].name, "quorl");
  EXPECT_EQ(hosted::device_classes(), (std::vector<std::string>{"quorl"}));
  EXPECT_EQ(hosted::cdevs_added(), 4);
  EXPECT_EQ(g_ppm_numdevs, 4u);
  // Loading only makes the devices. Probes are attached later, when a consumer enables a
  // tracepoint, so none may be registered yet.
  EXPECT_EQ(probes_registered(), 0);
  EXPECT_EQ(g_tracepoints_attached, 0u);

  // No parameters were given, so these are the defaults. A bool reads back as N, and 8388608 is 8
  // MiB for each CPU's buffer.
  EXPECT_EQ(hosted::module_param_read("verbose"), "N\n");
  EXPECT_EQ(hosted::module_param_read("max_consumers"), "5\n");
  EXPECT_EQ(hosted::module_param_read("g_buffer_bytes_dim"), "8388608\n");

  ASSERT_EQ(hosted::module_unload(), 0);
  EXPECT_EQ(logs(), (std::vector<std::string>{"6 quorl: driver unloading\n"}));
}

// Needs no fixture, because it reads only the static description in g_ppm_module and loads
// nothing.
TEST(DevicesModuleInfo, ParametersAndInformationStrings) {
  struct Param {
    const char* name;
    unsigned type;
    uint16_t perm;
    const char* description;
    // True when the parameter brings its own set callback. Only the buffer size does, since a
    // write to it must be validated; the other two rely on their type alone.
    bool own_setter;
  };
  // clang-format off
  const Param expected[] = {
    {"verbose", KERN_PARAM_BOOL, 0444, "Enable verbose logging", false},
    {"max_consumers", KERN_PARAM_UINT, 0444,
     "Maximum number of consumers that can simultaneously open the devices", false},
    {"g_buffer_bytes_dim", KERN_PARAM_ULONG, 0644,
     "This is the dimension of a single per-CPU buffer in bytes. Please note: this buffer will "
     "be mapped twice in the process virtual memory, so pay attention to its size.", true},
  };
  // clang-format on
  ASSERT_EQ(g_ppm_module.n_params, std::size(expected));
  // The ASSERT on the count above keeps expected[i] in range here.
  for (unsigned i = 0; i < g_ppm_module.n_params; i++) {
    const kern_module_param& p = g_ppm_module.params[i];
    EXPECT_STREQ(p.name, expected[i].name);
    EXPECT_EQ(p.type, expected[i].type);
    EXPECT_EQ(p.perm, expected[i].perm);
    EXPECT_STREQ(p.description, expected[i].description);
    EXPECT_EQ(p.set != nullptr, expected[i].own_setter);
  }
  // Collecting the tags in a map makes the comparison independent of the order in which the module
  // lists them.
  std::map<std::string, std::string> info;
  for (unsigned i = 0; i < g_ppm_module.n_info; i++)
    info[g_ppm_module.info[i].tag] = g_ppm_module.info[i].value;
  EXPECT_EQ(info, (std::map<std::string, std::string>{{"version", "10.1.0+driver"},
                                                      {"build_commit", "10.1.0+driver"},
                                                      {"api_version", "10.0.0"},
                                                      {"schema_version", "4.5.0"}}));
  EXPECT_STREQ(g_ppm_module.name, "quorl");
}

TEST_F(DevicesLoad, MissingTracepointFailsTheLoadWithItsLine) {
  // clang-format off
  const std::pair<const char*, const char*> cases[] = {
    {"sys_enter",          "quorl: failed to find sys_enter tracepoint\n"},
    {"sys_exit",           "quorl: failed to find sys_exit tracepoint\n"},
    {"sched_process_exit", "quorl: failed to find sched_process_exit tracepoint\n"},
    {"sched_switch",       "quorl: failed to find sched_switch tracepoint\n"},
    {"signal_deliver",     "quorl: failed to find signal_deliver tracepoint\n"},
    {"sched_process_exec", "quorl: failed to find 'sched_process_exec' tracepoint\n"},
    {"sched_process_fork", "quorl: failed to find 'sched_process_fork' tracepoint\n"},
  };
  // clang-format on
  for (auto [name, text] : cases) {
    SCOPED_TRACE(name);
    // A full load first, so stale tracepoints of an earlier load would show.
    ASSERT_EQ(hosted::module_load(&g_ppm_module), 0);
    ASSERT_EQ(hosted::module_unload(), 0);
    hosted::log_clear();
    // Only this one tracepoint is taken away, so the load must name exactly it and return
    // -KERN_ENOENT.
    hosted::tracepoint_remove(name);
    EXPECT_EQ(hosted::module_load(&g_ppm_module), -KERN_ENOENT);
    EXPECT_EQ(logs(), (std::vector<std::string>{kLoading, "3 " + std::string(text)}));
    EXPECT_FALSE(hosted::module_loaded());
    EXPECT_EQ(registered(), (Registered{0, 0, 0, 0}));
    EXPECT_EQ(allocations(), baseline_);
    // Brings the removed tracepoint back. Without this the full load that opens the next case
    // would fail.
    hosted::tracepoints_reset();
  }
}

// Makes one step of the load fail at a time, then checks the error code, the log line, and that
// everything built before that step was undone. A second, undisturbed load proves that no name or
// number stayed taken.
TEST_F(DevicesLoad, EveryFailingStepUnwindsCompletely) {
  struct Case {
    const char* what;
    // Arms the fault just before the load. The number passed counts calls from one, so 3 hits the
    // device of CPU 2, when devices 0 and 1 already exist and must be removed again, while 1 hits
    // device 0.
    std::function<void()> inject;
    int result;
    const char* line;
  };
  // clang-format off
  const Case cases[] = {
    {"region",        [] { hosted::fail_registration(Reg::ChrdevRegion); }, -KERN_ENOMEM,
     "quorl: could not allocate major number for quorl\n"},
    {"class",         [] { hosted::fail_registration(Reg::Class); },        -KERN_EFAULT,
     "quorl: can't allocate device class\n"},
    {"records",       [] { hosted::fail_alloc(Alloc::Kmalloc); },           -KERN_ENOMEM,
     "quorl: can't allocate devices\n"},
    {"cdev 2 alloc",  [] { hosted::fail_registration(Reg::CdevAlloc, 3); }, -KERN_EFAULT,
     "quorl: could not allocate chrdev for quorl\n"},
    {"cdev 2 add",    [] { hosted::fail_registration(Reg::CdevAdd, 3); },   -KERN_EFAULT,
     "quorl: could not allocate chrdev for quorl\n"},
    {"device 2",      [] { hosted::fail_registration(Reg::Device, 3); },    -KERN_EFAULT,
     "quorl: error creating the device for  quorl\n"},
    {"device 0",      [] { hosted::fail_registration(Reg::Device, 1); },    -KERN_EFAULT,
     "quorl: error creating the device for  quorl\n"},
    {"hit counters",  [] { hosted::fail_alloc(Alloc::Percpu); },            -KERN_ENOMEM,
     "quorl: can't allocate the consumer lock and hit counters\n"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.inject();
    EXPECT_EQ(hosted::module_load(&g_ppm_module), c.result);
    EXPECT_EQ(logs(), (std::vector<std::string>{kLoading, "3 " + std::string(c.line)}));
    EXPECT_FALSE(hosted::module_loaded());
    EXPECT_EQ(registered(), (Registered{0, 0, 0, 0}));
    EXPECT_EQ(allocations(), baseline_);
    // Disarms the fault before the retry, which must run without any injected failure.
    hosted::clear_faults();
    // Nothing in the way of the next load.
    ASSERT_EQ(hosted::module_load(&g_ppm_module), 0);
    EXPECT_EQ(hosted::dev_nodes().size(), 4u);
    ASSERT_EQ(hosted::module_unload(), 0);
    // Drops the lines of the good load and unload, so that the next case's logs() holds only its
    // own.
    hosted::log_clear();
  }
}

// Runs the cases one after another on the same module globals. A value from one load must not leak
// into the next: after max_consumers=32 the following case expects 5 again, and after a dimension
// of 1048576 the next expects 8388608.
TEST_F(DevicesLoad, LoadLineParameters) {
  struct Case {
    const char* params;
    int result;
    // Shows where a load was refused. A bad dimension is caught while the parameters are parsed,
    // so the loading line is missing; max_consumers=33 parses as a number and is refused only
    // after the loading line was printed.
    std::vector<std::string> lines;
    // This and the next two fields are compared only after a successful load.
    bool verbose;
    unsigned max;
    unsigned long dim;
  };
  // 1000000 lies between 2^19 (524288) and 2^20 (1048576), so it is no power of two. The hosted
  // kernel's page size is 65536.
  const std::string refused =
      "3 quorl: the specified per-CPU ring buffer dimension (1000000) is not allowed! Please use "
      "a power of 2 and a multiple of the actual page_size (65536)!\n";
  // clang-format off
  const Case cases[] = {
    {"",                                       0, {kLoading}, false, 5, 8388608},
    {"verbose",                                0, {kLoading}, true, 5, 8388608},
    {"verbose=0 max_consumers=2 g_buffer_bytes_dim=1048576",
                                               0, {kLoading}, false, 2, 1048576},
    {"max_consumers=32",                       0, {kLoading}, false, 32, 8388608},
    {"no_such_parameter=1",                    0, {kLoading}, false, 5, 8388608},
    {"g_buffer_bytes_dim=1000000",  -KERN_EINVAL, {refused}, false, 5, 8388608},
    {"max_consumers=abc",           -KERN_EINVAL, {}, false, 5, 8388608},
    {"g_buffer_bytes_dim",          -KERN_EINVAL, {}, false, 5, 8388608},
    {"max_consumers=33",            -KERN_EINVAL,
     {kLoading, "3 quorl: max_consumers 33 is above the limit of 32\n"}, false, 33, 8388608},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    EXPECT_EQ(hosted::module_load(&g_ppm_module, c.params), c.result);
    EXPECT_EQ(logs(), c.lines);
    EXPECT_EQ(hosted::module_loaded(), c.result == 0);
    if (c.result == 0) {
      EXPECT_EQ(g_verbose, c.verbose);
      EXPECT_EQ(max_consumers, c.max);
      EXPECT_EQ(g_buffer_bytes_dim, c.dim);
      EXPECT_EQ(hosted::dev_nodes().size(), 4u);
      ASSERT_EQ(hosted::module_unload(), 0);
      // The unload has just logged its own line, which would otherwise turn up in the next case's
      // comparison.
      hosted::log_clear();
    } else {
      EXPECT_EQ(registered(), (Registered{0, 0, 0, 0}));
    }
  }
}

// ---- With the module loaded ---------------------------------------------------------

class DevicesLifecycle : public DevicesTest {};

// A size must be a power of two, a multiple of the page size and large enough. 262144 is four
// pages and passes; 131072 is a power of two and two pages, yet is refused; 393216 is six pages
// but no power of two. 2147483648 (2^31) is the largest allowed, so 2^32 gets its own message, and
// 2^64 does not fit an unsigned long and fails as a parse error. One trailing newline is accepted,
// a trailing space is not.
TEST_F(DevicesLifecycle, RingSizeParameterAcceptsOnlyPowersOfTwoAbovePages) {
  struct Case {
    const char* text;
    int result;
    unsigned long stored;  // what a read shows afterwards
    std::string line;
  };
  // The message repeats the rejected number, so the expected line is built from the text that was
  // written.
  auto refused = [](const char* v) {
    return std::string("3 quorl: the specified per-CPU ring buffer dimension (") + v +
           ") is not allowed! Please use a power of 2 and a multiple of the actual page_size "
           "(65536)!\n";
  };
  const std::string parse = "3 quorl: parsing of 'g_buffer_bytes_dim' failed!\n";
  // clang-format off
  const Case cases[] = {
    {"1048576",              0,            1048576,    ""},
    {"262144\n",             0,            262144,     ""},
    {"+524288",              0,            524288,     ""},
    {"0262144",              0,            262144,     ""},  // decimal, not octal
    {"2147483648",           0,            2147483648, ""},
    {"1000000",              -KERN_EINVAL, kDim,       refused("1000000")},
    {"65536",                -KERN_EINVAL, kDim,       refused("65536")},
    {"131072",               -KERN_EINVAL, kDim,       refused("131072")},
    {"0",                    -KERN_EINVAL, kDim,       refused("0")},
    {"393216",               -KERN_EINVAL, kDim,       refused("393216")},
    {"4294967296",           -KERN_EINVAL, kDim,
     "3 quorl: the specified per-CPU ring buffer dimension (4294967296) is too large! The "
     "maximum is 2147483648\n"},
    {"abc",                  -KERN_EINVAL, kDim,       parse},
    {"",                     -KERN_EINVAL, kDim,       parse},
    {"-262144",              -KERN_EINVAL, kDim,       parse},
    {"0x40000",              -KERN_EINVAL, kDim,       parse},
    {"262144 ",              -KERN_EINVAL, kDim,       parse},
    {"18446744073709551616", -KERN_EINVAL, kDim,       parse},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Sets a known valid value before each case, so that a refused write can be seen to leave the
    // stored value as it was.
    ASSERT_EQ(hosted::module_param_write("g_buffer_bytes_dim", "262144"), 0);
    EXPECT_EQ(hosted::module_param_write("g_buffer_bytes_dim", c.text), c.result);
    EXPECT_EQ(hosted::module_param_read("g_buffer_bytes_dim"), std::to_string(c.stored) + "\n");
    // An empty line in the table stands for no log output at all, which is what an accepted write
    // gives.
    EXPECT_EQ(logs(), c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line});
  }
  ASSERT_EQ(hosted::module_param_write("g_buffer_bytes_dim", "262144"), 0);
  // Both parameters have mode 0444, so they can be set on the load line but not written
  // afterwards.
  EXPECT_EQ(hosted::module_param_write("verbose", "1"), -KERN_EACCES);
  EXPECT_EQ(hosted::module_param_write("max_consumers", "9"), -KERN_EACCES);
}

// A consumer takes the dimension once, when it is created. A later write to the parameter changes
// only what the next new consumer gets, so both sizes are in use side by side here.
TEST_F(DevicesLifecycle, RingSizeChangeReachesOnlyLaterConsumers) {
  Client& a = client(100);
  ASSERT_EQ(a.open(0), 0);
  ASSERT_EQ(hosted::module_param_write("g_buffer_bytes_dim", "524288"), 0);
  EXPECT_EQ(a.consumer()->buffer_bytes_dim, kDim);
  void* p;
  hosted::log_clear();
  // A data mapping covers the buffer twice. 2 * 524288 = 1048576 would fit the new parameter
  // value, but a's ring still has the old size, so the length is wrong for it.
  EXPECT_EQ(a.mmap(0, 2 * 524288, PROT_READ, MAP_SHARED, 0, &p), -KERN_EIO);
  EXPECT_EQ(logs(), (std::vector<std::string>{"3 quorl: Invalid mmap size 1048576\n"}));
  EXPECT_NE(a.map_data(0, kDim), nullptr);

  Client& b = client(200);
  ASSERT_EQ(b.open(0), 0);
  EXPECT_EQ(b.consumer()->buffer_bytes_dim, 524288u);
  EXPECT_NE(b.map_data(0, 524288), nullptr);
}

TEST_F(DevicesLifecycle, UnloadIsRefusedWhileAFileOrAMappingOfItLives) {
  Client& a = client(100);
  ASSERT_EQ(a.open(0), 0);
  EXPECT_EQ(hosted::module_unload(), -KERN_EBUSY);
  EXPECT_EQ(hosted::dev_nodes().size(), 4u);

  // A mapping keeps the file, so the release waits for the unmap.
  RingInfo* info = a.map_info(0);
  ASSERT_NE(info, nullptr);
  kern_file* f = a.take(0);
  hosted::CpuScope scope(0, a.task());
  // The close succeeds for the caller, yet the consumer is still counted and the unload still
  // refused until the unmap below drops the last hold on the file.
  EXPECT_EQ(hosted::dev_close(f), 0);
  EXPECT_EQ(consumer_count(), 1u);
  EXPECT_EQ(hosted::module_unload(), -KERN_EBUSY);
  ASSERT_EQ(hosted::dev_munmap(info), 0);
  EXPECT_EQ(consumer_count(), 0u);
  EXPECT_EQ(hosted::module_unload(), 0);
}

// Consumers are told apart by the task that opens the device, so two tasks on the same device get
// separate ids, info pages and buffers.
TEST_F(DevicesLifecycle, TwoTasksMakeTwoConsumersWithTheirOwnRings) {
  Client& a = client(100);
  Client& b = client(200);
  ASSERT_EQ(a.open(0), 0);
  ASSERT_EQ(b.open(0), 0);
  Consumer* ca = a.consumer();
  Consumer* cb = b.consumer();
  ASSERT_TRUE(ca && cb);
  EXPECT_NE(ca, cb);
  EXPECT_EQ(ca->id, 0u);
  EXPECT_EQ(cb->id, 1u);
  EXPECT_NE(consumer_ring(ca, 0)->info, consumer_ring(cb, 0)->info);
  EXPECT_NE(consumer_ring(ca, 0)->buffer, consumer_ring(cb, 0)->buffer);
  // Each consumer pins its key.
  EXPECT_EQ(hosted::task_usage(a.task()), 2);
  a.close_all();
  EXPECT_EQ(hosted::task_usage(a.task()), 1);
}

TEST_F(DevicesLifecycle, OneTaskOpeningEveryDeviceMakesOneConsumer) {
  Client& a = client(100);
  EXPECT_EQ(a.open_all(), (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(consumer_count(), 1u);
  // The first open builds the rings of all online CPUs, not just the one opened. The log therefore
  // holds one line for the consumer and two per CPU, nine in all, and the other three opens add
  // nothing.
  std::vector<std::string> expected = {line(INFO, "quorl: adding new consumer %p\n", a.task())};
  for (unsigned cpu = 0; cpu < 4; cpu++) {
    expected.push_back(line(INFO, "quorl: initializing ring buffer for CPU %u\n", cpu));
    expected.push_back(line(INFO, "quorl: CPU buffer initialized, size=%lu\n", 262144ul));
  }
  EXPECT_EQ(logs(), expected);
  for (unsigned cpu = 0; cpu < 4; cpu++) EXPECT_TRUE(consumer_ring(a.consumer(), cpu)->open);

  // Verbose: the joins and opens are told.
  g_verbose = true;
  // Only ring 2 is closed, so the consumer lives on and the open below joins it instead of making
  // a new one.
  a.close(2);
  hosted::log_clear();
  ASSERT_EQ(a.open(2), 0);
  EXPECT_EQ(logs(), (std::vector<std::string>{
                        line(INFO, "quorl: found already existent consumer %p\n", a.task()),
                        line(INFO, "quorl: opening ring %d, consumer %p\n", 2, a.task())}));
}

TEST_F(DevicesLifecycle, TheSixthConsumerIsRefused) {
  std::vector<Client*> cs;
  for (int i = 0; i < 5; i++) {
    cs.push_back(&client(100 + i));
    ASSERT_EQ(cs.back()->open(0), 0);
  }
  Client& sixth = client(200);
  // Taken once the sixth client exists, so the comparison covers nothing but the refused open.
  const auto before = allocations();
  hosted::log_clear();
  // Device 1 is still free, as the others opened only device 0. The limit counts consumers, not
  // opens of one device.
  EXPECT_EQ(sixth.open(1), -KERN_EBUSY);
  EXPECT_EQ(logs(), (std::vector<std::string>{"3 quorl: maximum number of consumers reached\n"}));
  EXPECT_EQ(allocations(), before);
  EXPECT_EQ(consumer_count(), 5u);

  // Frees one slot in the middle. The ids in use are then 0, 1, 3 and 4, so the newcomer gets 2.
  cs[2]->close_all();
  EXPECT_EQ(sixth.open(1), 0);
  EXPECT_EQ(sixth.consumer()->id, 2u);
}

// A consumer's id is its bit in g_tracepoints_refs. If a new id were taken from the number of
// consumers, d would get 2 and share c's bit, and c leaving would drop d's claim on the tracepoint
// too. Reusing the lowest free id keeps every bit with one owner.
TEST_F(DevicesLifecycle, IdsStayDistinctWhateverOrderConsumersLeaveIn) {
  Client& a = client(100);
  Client& b = client(200);
  Client& c = client(300);
  for (Client* x : {&a, &b, &c}) {
    ASSERT_EQ(x->open(0), 0);
    ASSERT_EQ(x->ioctl(PPM_IOCTL_ENABLE_TP, TP_SYS_EXIT), 0);
  }
  EXPECT_EQ(g_tracepoints_refs[TP_SYS_EXIT], 0b111u);

  b.close_all();  // the middle one
  EXPECT_EQ(g_tracepoints_refs[TP_SYS_EXIT], 0b101u);
  Client& d = client(400);
  ASSERT_EQ(d.open(0), 0);
  EXPECT_EQ(d.consumer()->id, 1u);  // not 2: that one is c's
  ASSERT_EQ(d.ioctl(PPM_IOCTL_ENABLE_TP, TP_SYS_EXIT), 0);
  EXPECT_EQ(g_tracepoints_refs[TP_SYS_EXIT], 0b111u);

  c.close_all();
  EXPECT_EQ(g_tracepoints_refs[TP_SYS_EXIT], 0b011u);
  a.close_all();
  // Only d's bit, id 1, is left. One probe serves all consumers and stays attached until the mask
  // reaches zero.
  EXPECT_EQ(g_tracepoints_refs[TP_SYS_EXIT], 0b010u);
  EXPECT_EQ(hosted::tracepoint_probe_count("sys_exit"), 1);
  d.close_all();
  EXPECT_EQ(g_tracepoints_refs[TP_SYS_EXIT], 0u);
  EXPECT_EQ(hosted::tracepoint_probe_count("sys_exit"), 0);
}

TEST_F(DevicesLifecycle, OfflineCpuDeviceGivesEnodevAndLeavesNoConsumerBehind) {
  // Ends the load made by the fixture so that the module can be loaded again with room for a
  // single consumer. A consumer left behind by the failed open would then block b's open below.
  TearDown();
  load(4, "max_consumers=1 g_buffer_bytes_dim=262144");
  // Set after the load, so the device node for CPU 2 exists but a consumer created from now on
  // gets no ring for it.
  hosted::set_cpu_online(2, false);
  Client& a = client(100);
  Client& b = client(200);

  // The open first creates the consumer with rings for CPUs 0, 1 and 3, then finds none for CPU 2.
  // As no ring of the consumer is open, it is taken down again, which the deallocating line shows.
  EXPECT_EQ(a.open(2), -KERN_ENODEV);
  std::vector<std::string> expected = {line(INFO, "quorl: adding new consumer %p\n", a.task())};
  for (unsigned cpu : {0u, 1u, 3u}) {
    expected.push_back(line(INFO, "quorl: initializing ring buffer for CPU %u\n", cpu));
    expected.push_back(line(INFO, "quorl: CPU buffer initialized, size=%lu\n", 262144ul));
  }
  expected.push_back(line(INFO, "quorl: deallocating consumer %p\n", a.task()));
  EXPECT_EQ(logs(), expected);
  EXPECT_EQ(consumer_count(), 0u);
  EXPECT_EQ(allocations(), loaded_);
  EXPECT_EQ(hosted::task_usage(a.task()), 1);

  // It took no slot: another task gets the only one.
  ASSERT_EQ(b.open(0), 0);
  b.close_all();

  // A live consumer stays when one of its opens fails.
  ASSERT_EQ(a.open(0), 0);
  EXPECT_EQ(a.open(2), -KERN_ENODEV);
  EXPECT_NE(a.consumer(), nullptr);
  // A CPU coming online later has no ring in this consumer...
  hosted::set_cpu_online(2, true);
  EXPECT_EQ(a.open(2), -KERN_ENODEV);
  // Both the tracepoint and the syscall must be enabled, or the syscall below would not get as far
  // as looking for a ring.
  ASSERT_EQ(a.ioctl(PPM_IOCTL_ENABLE_TP, TP_SYS_EXIT), 0);
  ASSERT_EQ(a.ioctl(PPM_IOCTL_ENABLE_SYSCALL, 0), 0);
  auto worker = hosted::make_task(500);
  {
    hosted::CpuScope on2(2, worker.get());
    hosted::syscall(0, {1, 2}, 0);
  }
  // ...and the capture path notes it for the hot-plug event.
  EXPECT_EQ(a.consumer()->hotplug_cpu, 2);
}

TEST_F(DevicesLifecycle, OpeningTheSameDeviceTwiceIsRefused) {
  Client& a = client(100);
  ASSERT_EQ(a.open(0), 0);
  kern_file* first = a.file(0);
  hosted::log_clear();
  kern_file* second = nullptr;
  {
    hosted::CpuScope scope(0, a.task());
    // The consumer is found through the opening task, so this runs as a's task; from another task
    // it would simply create a second consumer.
    EXPECT_EQ(hosted::dev_open("quorl0", O_RDWR, &second), -KERN_EBUSY);
  }
  EXPECT_EQ(logs(), (std::vector<std::string>{line(
                        ERR,
                        "quorl: invalid operation: attempting to open device %d multiple times "
                        "for consumer %p\n",
                        0, a.task())}));
  // The refused open must not disturb the first one: the file is the same, still answers an ioctl,
  // and the ring is still marked open.
  EXPECT_EQ(a.file(0), first);
  EXPECT_EQ(a.ioctl(PPM_IOCTL_GET_CALLER_TID), 100);
  EXPECT_TRUE(consumer_ring(a.consumer(), 0)->open);
}

TEST_F(DevicesLifecycle, ReopenResetsTheRingAndAllSettingsButKeepsTracepoints) {
  Client& a = client(100);
  ASSERT_EQ(a.open(0), 0);
  ASSERT_EQ(a.open(1), 0);
  // From here on the settings are moved away from their defaults, so that the checks after the
  // reopen can tell a reset from a value that never changed.
  ASSERT_EQ(a.ioctl(PPM_IOCTL_ENABLE_TP, TP_SYS_EXIT), 0);
  ASSERT_EQ(a.ioctl(PPM_IOCTL_ENABLE_SYSCALL, 0), 0);
  ASSERT_EQ(a.ioctl(PPM_IOCTL_SET_SNAPLEN, 1000), 0);
  ASSERT_EQ(a.ioctl(PPM_IOCTL_SET_STATSD_PORT, 9), 0);
  ASSERT_EQ(a.ioctl(PPM_IOCTL_ENABLE_DROPPING_MODE, 8), 0);
  ASSERT_EQ(a.ioctl(PPM_IOCTL_SET_FULLCAPTURE_PORT_RANGE, 0x00500010), 0);
  ASSERT_EQ(a.ioctl(PPM_IOCTL_ENABLE_LOOKAHEAD_SNAPLEN), 0);
  ASSERT_EQ(a.ioctl(PPM_IOCTL_ENABLE_DROP_FAILED), 0);
  ASSERT_EQ(a.ioctl(PPM_IOCTL_DISABLE_DROPPING_MODE), 0);
  auto worker = hosted::make_task(500);
  {
    hosted::CpuScope on1(1, worker.get());
    // Only the exit side is enabled, so each syscall gives one event and ring 1 ends up with
    // three.
    for (int i = 0; i < 3; i++) hosted::syscall(0, {1, 2}, 0);
  }
  Consumer* c = a.consumer();
  RingInfo* info1 = consumer_ring(c, 1)->info;
  ASSERT_GT(info1->head, 0u);
  ASSERT_EQ(info1->n_evt, 3u);
  // Moves the read position by hand, as nothing reads the ring here. A tail that was still zero
  // could not show the reset.
  info1->tail = 34;

  // Ring 0 stays open, so closing ring 1 does not free the consumer and the reopen meets the same
  // object.
  ASSERT_EQ(a.close(1), 0);
  ASSERT_EQ(a.open(1), 0);
  EXPECT_EQ(a.consumer(), c);
  EXPECT_EQ(info1->head, 0u);
  EXPECT_EQ(info1->tail, 0u);
  // Walks the counters as an array: n_evt is the first of fifteen 64-bit values that must lie next
  // to each other in RingInfo. Moving or adding a counter there means adapting this loop.
  const uint64_t* counter = &info1->n_evt;
  for (int i = 0; i < 15; i++) EXPECT_EQ(counter[i], 0u) << i;
  EXPECT_EQ(consumer_ring(c, 1)->nevents, 0u);
  EXPECT_EQ(c->settings.snaplen, 80u);
  EXPECT_EQ(c->settings.sampling_ratio, 1u);
  EXPECT_EQ(c->sampling_interval, 0u);
  EXPECT_EQ(c->dropping_mode, 0u);
  EXPECT_FALSE(c->settings.lookahead_snaplen);
  EXPECT_FALSE(c->drop_failed);
  EXPECT_EQ(c->settings.statsd_port, 8125);
  EXPECT_EQ(c->settings.fullcapture_port_range_start, 0);
  EXPECT_EQ(c->settings.fullcapture_port_range_end, 0);
  // The reopen clears the syscall mask but keeps tp_set, so a consumer has to enable its syscalls
  // again while its tracepoints stay attached.
  for (uint64_t w : c->syscalls_mask) EXPECT_EQ(w, 0u);
  EXPECT_EQ(c->tp_set, 1u << TP_SYS_EXIT);
  // Ring 0 stayed open throughout.
  EXPECT_TRUE(consumer_ring(c, 0)->open);
}

TEST_F(DevicesLifecycle, ClosingTheLastRingFreesTheConsumerAndDetachesItsProbes) {
  g_verbose = true;
  Client& a = client(100);
  ASSERT_EQ(a.open(0), 0);
  ASSERT_EQ(a.open(1), 0);
  ASSERT_EQ(a.ioctl(PPM_IOCTL_ENABLE_TP, TP_SYS_EXIT), 0);
  ASSERT_EQ(a.ioctl(PPM_IOCTL_ENABLE_SYSCALL, 0), 0);
  auto worker = hosted::make_task(500);
  {
    hosted::CpuScope on0(0, worker.get());
    hosted::syscall(0, {}, 0);
    hosted::syscall(0, {}, 0);
  }
  hosted::log_clear();
  // After the ring and the consumer come fifteen %llu fields. The calls below must pass fifteen
  // values of type unsigned long long, the first being the event count.
  const char* stats =
      "quorl: closing ring %d, consumer:%p evt:%llu, dr_buf:%llu, dr_buf_clone_fork_x:%llu, "
      "dr_buf_execve_x:%llu, dr_buf_connect_e:%llu, dr_buf_connect_x:%llu, dr_buf_open_e:%llu, "
      "dr_buf_open_x:%llu, dr_buf_dir_file_x:%llu, dr_buf_other_x:%llu, "
      "dr_buf_close_exit:%llu, dr_buf_proc_exit:%llu, dr_pf:%llu, pr:%llu, cs:%llu\n";
  ASSERT_EQ(a.close(0), 0);
  // Two syscalls ran on CPU 0, so ring 0 reports evt 2 and zeros for the rest. Ring 1 saw none and
  // reports zeros throughout.
  EXPECT_EQ(logs(), (std::vector<std::string>{line(INFO, stats, 0, a.task(), 2ull, 0ull, 0ull,
                                                   0ull, 0ull, 0ull, 0ull, 0ull, 0ull, 0ull, 0ull,
                                                   0ull, 0ull, 0ull, 0ull)}));
  // Ring 1 is still open, so the consumer and its probe must outlive this close.
  EXPECT_EQ(consumer_count(), 1u);
  EXPECT_EQ(hosted::tracepoint_probe_count("sys_exit"), 1);

  ASSERT_EQ(a.close(1), 0);
  EXPECT_EQ(logs(), (std::vector<std::string>{
                        line(INFO, stats, 1, a.task(), 0ull, 0ull, 0ull, 0ull, 0ull, 0ull, 0ull,
                             0ull, 0ull, 0ull, 0ull, 0ull, 0ull, 0ull, 0ull),
                        line(INFO, "quorl: deallocating consumer %p\n", a.task()),
                        line(INFO, "quorl: consumer %p | requested tp set: %d\n", a.task(), 0),
                        line(INFO, "quorl: consumer %p | set tp set: %d\n", a.task(), 0)}));
  EXPECT_EQ(consumer_count(), 0u);
  EXPECT_EQ(hosted::tracepoint_probe_count("sys_exit"), 0);
  EXPECT_EQ(g_tracepoints_attached, 0u);
  EXPECT_EQ(tracepoint_hits_total(), 0u);
  EXPECT_EQ(allocations(), loaded_);

  // A new open by the same task starts afresh.
  ASSERT_EQ(a.open(0), 0);
  // Unlike a reopen while another ring is open, this is a new consumer: no tracepoint carries over
  // and id 0 is free again.
  EXPECT_EQ(a.consumer()->tp_set, 0u);
  EXPECT_EQ(a.consumer()->id, 0u);
}

// A consumer that leaves waits for running probes only when its leaving
// took a probe off; unloading always waits.
TEST_F(DevicesLifecycle, ReleaseWaitsForProbesOnlyAfterADetach) {
  // Runs a step and returns how many times the hosted kernel was asked to wait for running probes
  // during it.
  auto waits = [](auto&& step) {
    const uint64_t before = hosted::tracepoint_unregister_syncs();
    step();
    return hosted::tracepoint_unregister_syncs() - before;
  };
  Client& a = client(100);
  Client& b = client(200);
  ASSERT_EQ(a.open(0), 0);
  EXPECT_EQ(waits([&] { EXPECT_EQ(a.close(0), 0); }), 0u);  // it held nothing

  ASSERT_EQ(a.open(0), 0);
  ASSERT_EQ(b.open(0), 0);
  ASSERT_EQ(a.ioctl(PPM_IOCTL_ENABLE_TP, TP_SYS_EXIT), 0);
  ASSERT_EQ(b.ioctl(PPM_IOCTL_ENABLE_TP, TP_PAGE_FAULT_USER), 0);
  // This close takes the sys_exit probe off without waiting. The wait comes with b's close, which
  // leaves no tracepoint attached.
  EXPECT_EQ(waits([&] { EXPECT_EQ(a.close(0), 0); }), 0u);  // b's id keeps one attached
  EXPECT_EQ(hosted::tracepoint_probe_count("sys_exit"), 0);
  EXPECT_EQ(waits([&] { EXPECT_EQ(b.close(0), 0); }), 1u);  // a's probe, now nothing is left

  ASSERT_EQ(a.open(0), 0);
  ASSERT_EQ(a.ioctl(PPM_IOCTL_ENABLE_TP, TP_SCHED_SWITCH), 0);
  // The disable request detaches the last probe and does the waiting itself, so the close that
  // follows has nothing left to wait for.
  EXPECT_EQ(waits([&] { EXPECT_EQ(a.ioctl(PPM_IOCTL_DISABLE_TP, TP_SCHED_SWITCH), 0); }), 1u);
  EXPECT_EQ(waits([&] { EXPECT_EQ(a.close(0), 0); }), 0u);

  EXPECT_EQ(waits([&] { EXPECT_EQ(hosted::module_unload(), 0); }), 1u);
}

TEST_F(DevicesLifecycle, OpenFailsCleanlyWhenMemoryRunsOut) {
  // Allocation order: the consumer (vmalloc 1), the ring array (percpu),
  // then per online CPU: scratch page, data area, info page.
  struct Case {
    Alloc kind;
    // Counts allocations of that kind from one. Vmalloc 1 is the consumer and each CPU then takes
    // two, so 2 and 3 belong to CPU 0, 6 is the data area of CPU 2 and 9 the info page of CPU 3,
    // the last one, with everything before it to be given back.
    int nth;
    std::vector<std::string> lines;
  };
  // A failing ring logs two errors: what could not be allocated, then for which CPU.
  auto ring_fail = [](const char* what, unsigned cpu) {
    return std::vector<std::string>{
        std::string("3 ") + what, line(ERR, "quorl: can't initialize the ring buffer for CPU %u\n", cpu)};
  };
  const char* storage = "quorl: Error allocating the string storage\n";
  const char* memory = "quorl: Error allocating ring memory\n";
  // clang-format off
  const Case cases[] = {
    {Alloc::Vmalloc, 1, {"3 quorl: can't allocate consumer\n"}},
    {Alloc::Percpu,  1, {"3 quorl: can't allocate the ring buffer array\n"}},
    {Alloc::Pages,   1, ring_fail(storage, 0)},
    {Alloc::Vmalloc, 2, ring_fail(memory, 0)},
    {Alloc::Vmalloc, 3, ring_fail(memory, 0)},
    {Alloc::Pages,   3, ring_fail(storage, 2)},
    {Alloc::Vmalloc, 6, ring_fail(memory, 2)},
    {Alloc::Vmalloc, 9, ring_fail(memory, 3)},
  };
  // clang-format on
  Client& a = client(100);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nth);
    hosted::fail_alloc(c.kind, c.nth);
    // Device 1 is opened although the failures hit CPUs 0, 2 and 3, because creating a consumer
    // builds the rings of all online CPUs.
    EXPECT_EQ(a.open(1), -KERN_ENOMEM);
    // Info lines are left out, since rings that were set up before the failure have already logged
    // theirs and their number differs from case to case.
    EXPECT_EQ(errors(logs()), c.lines);
    EXPECT_EQ(consumer_count(), 0u);
    EXPECT_EQ(allocations(), loaded_);
    EXPECT_EQ(hosted::task_usage(a.task()), 1);
    hosted::clear_faults();
    ASSERT_EQ(a.open(1), 0);
    a.close_all();
    hosted::log_clear();
  }
}

TEST_F(DevicesLifecycle, BadOpensAndReleasesLeaveTheModuleWorking) {
  Client& a = client(100);
  ASSERT_EQ(a.open(0), 0);
  auto stranger = hosted::make_identity_task(999);
  hosted::log_clear();

  // No node for a CPU beyond the last.
  kern_file* f = nullptr;
  {
    hosted::CpuScope scope(0, stranger.get());
    EXPECT_EQ(hosted::dev_open("quorl4", O_RDWR, &f), -KERN_ENOENT);
  }
  // A device number beyond the last CPU reached directly.
  {
    hosted::CpuScope scope(0, stranger.get());
    // Minor 7 has no device node with four CPUs, so the file is made by hand and passed straight
    // to ppm_open, which must check the minor itself.
    kern_file* far = hosted::make_unopened_file(KERN_MKDEV(g_ppm_major, 7), nullptr);
    EXPECT_EQ(ppm_open(kern_file_inode(far), far), -KERN_ENODEV);
    hosted::free_unopened_file(far);
  }
  EXPECT_EQ(consumer_count(), 1u);
  // Empties the log so that the first case below sees only its own line.
  logs();

  struct Case {
    unsigned minor;
    // Stored in the file and used by the release to find the consumer. With a key that matches
    // none, the release stops there, even for minor 0, which a has open. With a's key it goes on
    // to the ring, which is not open for minor 1 and does not exist for minor 7.
    void* key;
    std::string line;
  };
  const Case cases[] = {
      {0, stranger.get(), line(ERR, "quorl: release: unknown consumer %p\n", stranger.get())},
      {0, nullptr, line(ERR, "quorl: release: unknown consumer %p\n", (void*)nullptr)},
      {1, a.task(),
       line(ERR, "quorl: attempting to close unopened device %d for consumer %p\n", 1, a.task())},
      {7, a.task(),
       line(ERR, "quorl: attempting to close unopened device %d for consumer %p\n", 7, a.task())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.minor);
    kern_file* never = hosted::make_unopened_file(KERN_MKDEV(g_ppm_major, c.minor), c.key);
    // Called directly, because a file that was never opened would not reach the release through a
    // normal close.
    EXPECT_EQ(ppm_release(kern_file_inode(never), never), -KERN_EBUSY);
    hosted::free_unopened_file(never);
    EXPECT_EQ(logs(), (std::vector<std::string>{c.line}));
  }
  // The client's own ring is untouched and works.
  EXPECT_TRUE(consumer_ring(a.consumer(), 0)->open);
  EXPECT_EQ(a.ioctl(PPM_IOCTL_SET_SNAPLEN, 100), 0);
  ASSERT_EQ(a.open(1), 0);
  EXPECT_EQ(consumer_count(), 1u);
}

}  // namespace
