// Module entry and exit: parameters, information strings, the kernel
// tracepoints the probes attach to, and one capture device per possible CPU.
//
// Loading attaches nothing; probes follow the consumers (tracepoints.cpp).
// A failed load undoes every step it took, in reverse. Unloading needs no
// lock: the kernel refuses it while a device is open, and by then every
// consumer is gone.
#include "main/devices.h"
#include "main/tracepoints.h"
#include "ppm_events/snaplen.h"
#include "ppm_events/socket_encoding.h"

constinit unsigned int max_consumers = 5;
constinit unsigned long g_buffer_bytes_dim = 8 * 1024 * 1024;

constinit unsigned int g_ppm_major = 0;
constinit unsigned int g_ppm_numdevs = 0;
constinit kern_class* g_ppm_class = nullptr;
constinit CaptureDevice* g_ppm_devs = nullptr;
// owner is this module, known only once loaded (init_module sets it).
constinit kern_file_operations g_ppm_fops = {nullptr, ppm_open, ppm_release, ppm_mmap, ppm_ioctl};

namespace {

constexpr unsigned long kPage = KERN_PAGE_SIZE;
// Ring positions are 32-bit.
constexpr unsigned long kMaxBufferBytesDim = 1ul << 31;

// clang-format off
constinit const kern_module_param kParams[] = {
  /* 0 */ {"verbose", KERN_PARAM_BOOL, &g_verbose, 0444,
           "Enable verbose logging", nullptr},
  /* 1 */ {"max_consumers", KERN_PARAM_UINT, &max_consumers, 0444,
           "Maximum number of consumers that can simultaneously open the devices", nullptr},
  /* 2 */ {"g_buffer_bytes_dim", KERN_PARAM_ULONG, &g_buffer_bytes_dim, 0644,
           "This is the dimension of a single per-CPU buffer in bytes. Please note: this buffer "
           "will be mapped twice in the process virtual memory, so pay attention to its size.",
           set_g_buffer_bytes_dim},
};

constinit const kern_modinfo kInfo[] = {
  /* 0 */ {"version", PPM_DRIVER_VERSION},
  /* 1 */ {"build_commit", PPM_DRIVER_VERSION},
  /* 2 */ {"api_version", PPM_API_VERSION_STRING},
  /* 3 */ {"schema_version", PPM_SCHEMA_VERSION_STRING},
};
// clang-format on
static_assert(sizeof(kParams) / sizeof(kParams[0]) == 3);
static_assert(sizeof(kInfo) / sizeof(kInfo[0]) == 4);

bool same(const char* a, const char* b) {
  while (*a && *a == *b) a++, b++;
  return *a == *b;
}

// The probed tracepoints (PPM_TRACEPOINTS_PROBED), in the order a load
// checks that the kernel has them, with the line a missing one logs.
struct Needed {
  uint32_t id;
  const char* missing;
};
// clang-format off
constexpr Needed kNeeded[] = {
  /* 0 */ {TP_SYS_ENTER,          "quorl: failed to find sys_enter tracepoint\n"},
  /* 1 */ {TP_SYS_EXIT,           "quorl: failed to find sys_exit tracepoint\n"},
  /* 2 */ {TP_SCHED_PROCESS_EXIT, "quorl: failed to find sched_process_exit tracepoint\n"},
  /* 3 */ {TP_SCHED_SWITCH,       "quorl: failed to find sched_switch tracepoint\n"},
  /* 4 */ {TP_SIGNAL_DELIVER,     "quorl: failed to find signal_deliver tracepoint\n"},
  /* 5 */ {TP_SCHED_PROC_EXEC,    "quorl: failed to find 'sched_process_exec' tracepoint\n"},
  /* 6 */ {TP_SCHED_PROC_FORK,    "quorl: failed to find 'sched_process_fork' tracepoint\n"},
};
// clang-format on

constexpr bool needs_exactly_the_probed() {
  uint32_t seen = 0;
  for (const Needed& n : kNeeded) seen |= 1u << n.id;
  return seen == PPM_TRACEPOINTS_PROBED && sizeof(kNeeded) / sizeof(kNeeded[0]) == 7;
}
static_assert(needs_exactly_the_probed());

// What a load has created so far, for the unwinding.
struct Created {
  bool region;
  uint32_t first_dev;
  unsigned devices;  // devices 0 .. devices-1 have their cdev and node
};

void destroy_devices(const Created& done) {
  for (unsigned j = 0; j < done.devices; j++) {
    kern_device_destroy(g_ppm_class, g_ppm_devs[j].dev);
    kern_cdev_del(g_ppm_devs[j].cdev);
  }
  if (g_ppm_class != nullptr) kern_class_destroy(g_ppm_class);
  g_ppm_class = nullptr;
  if (done.region) kern_unregister_chrdev_region(done.first_dev, g_ppm_numdevs);
  if (g_ppm_devs != nullptr) kern_kfree(g_ppm_devs);
  g_ppm_devs = nullptr;
}

void free_state() {
  if (g_n_tracepoint_hit != nullptr) kern_free_percpu(g_n_tracepoint_hit);
  g_n_tracepoint_hit = nullptr;
  if (g_consumer_mutex != nullptr) kern_mutex_destroy(g_consumer_mutex);
  g_consumer_mutex = nullptr;
}

int create_devices(Created* done) {
  unsigned n = 0;
  for (unsigned cpu = 0; cpu < kern_nr_cpu_ids(); cpu++) n += kern_cpu_possible(cpu) ? 1 : 0;
  g_ppm_numdevs = n;

  uint32_t dev;
  if (kern_alloc_chrdev_region(&dev, 0, n, "quorl") < 0) {
    kern_printk(KERN_LEVEL_ERR, "quorl: could not allocate major number for %s\n", "quorl");
    return -KERN_ENOMEM;
  }
  done->region = true;
  done->first_dev = dev;

  g_ppm_class = kern_class_create("quorl", ppm_devnode);
  if (g_ppm_class == nullptr) {
    kern_printk(KERN_LEVEL_ERR, "quorl: can't allocate device class\n");
    return -KERN_EFAULT;
  }
  g_ppm_major = KERN_MAJOR(dev);

  g_ppm_devs = static_cast<CaptureDevice*>(kern_kmalloc(n * sizeof(CaptureDevice)));
  if (g_ppm_devs == nullptr) {
    kern_printk(KERN_LEVEL_ERR, "quorl: can't allocate devices\n");
    return -KERN_ENOMEM;
  }

  for (unsigned j = 0; j < n; j++) {
    CaptureDevice& d = g_ppm_devs[j];
    d.dev = KERN_MKDEV(g_ppm_major, j);
    d.cdev = kern_cdev_alloc(&g_ppm_fops);
    if (d.cdev == nullptr || kern_cdev_add(d.cdev, d.dev, 1) < 0) {
      kern_printk(KERN_LEVEL_ERR, "quorl: could not allocate chrdev for %s\n", "quorl");
      if (d.cdev != nullptr) kern_cdev_del(d.cdev);
      return -KERN_EFAULT;
    }
    if (kern_device_create(g_ppm_class, nullptr, d.dev, nullptr, "quorl%d", (int)j) == nullptr) {
      kern_printk(KERN_LEVEL_ERR, "quorl: error creating the device for  %s\n", "quorl");
      kern_cdev_del(d.cdev);
      return -KERN_EFAULT;
    }
    done->devices = j + 1;
  }
  return 0;
}

}  // namespace

extern "C" constinit const kern_module_desc g_ppm_module = {
    "quorl", init_module, cleanup_module, kParams, 3, kInfo, 4,
};

int set_g_buffer_bytes_dim(const char* val, const kern_param* kp) {
  (void)kp;
  unsigned long long v;
  if (kern_kstrtoull(val, 10, &v) != 0) {
    kern_printk(KERN_LEVEL_ERR, "quorl: parsing of 'g_buffer_bytes_dim' failed!\n");
    return -KERN_EINVAL;
  }
  if (!(v > 2 * kPage && (v & ((v - 1) | (kPage - 1))) == 0)) {
    kern_printk(KERN_LEVEL_ERR,
                "quorl: the specified per-CPU ring buffer dimension (%lu) is not allowed! Please "
                "use a power of 2 and a multiple of the actual page_size (%lu)!\n",
                (unsigned long)v, kPage);
    return -KERN_EINVAL;
  }
  if (v > kMaxBufferBytesDim) {
    kern_printk(KERN_LEVEL_ERR,
                "quorl: the specified per-CPU ring buffer dimension (%lu) is too large! The "
                "maximum is %lu\n",
                (unsigned long)v, kMaxBufferBytesDim);
    return -KERN_EINVAL;
  }
  // The number just checked, not a second parse of the text: the kernel's
  // unsigned-long setter reads "0262144" as octal.
  write_once(g_buffer_bytes_dim, (unsigned long)v);
  return 0;
}

void visit_tracepoint(kern_tracepoint* tp, void* priv) {
  (void)priv;
  const char* name = kern_tracepoint_name(tp);
  for (const Needed& n : kNeeded)
    if (same(name, kmod_prog_names[n.id])) {
      g_tracepoints[n.id] = tp;
      return;
    }
}

char* ppm_devnode(const kern_device* dev, uint16_t* mode) {
  (void)dev;
  if (mode != nullptr) *mode = 0400;
  return nullptr;
}

int init_module() {
  kern_printk(KERN_LEVEL_INFO, "quorl: driver loading, quorl %s\n", PPM_DRIVER_VERSION);
  const unsigned limit = read_once(max_consumers);
  if (limit > PPM_MAX_CONSUMERS_LIMIT) {
    kern_printk(KERN_LEVEL_ERR, "quorl: max_consumers %u is above the limit of %u\n", limit,
                PPM_MAX_CONSUMERS_LIMIT);
    return -KERN_EINVAL;
  }

  for (kern_tracepoint*& tp : g_tracepoints) tp = nullptr;
  kern_for_each_tracepoint(visit_tracepoint, nullptr);
  for (const Needed& n : kNeeded)
    if (g_tracepoints[n.id] == nullptr) {
      kern_printk(KERN_LEVEL_ERR, n.missing);
      return -KERN_ENOENT;
    }

  // Before any device or probe: every record's socket identities use it.
  sock_id_key_init();

  g_consumer_mutex = kern_mutex_create();
  g_n_tracepoint_hit = static_cast<uint64_t*>(kern_alloc_percpu(sizeof(uint64_t), 8));
  if (g_consumer_mutex == nullptr || g_n_tracepoint_hit == nullptr) {
    kern_printk(KERN_LEVEL_ERR, "quorl: can't allocate the consumer lock and hit counters\n");
    free_state();
    return -KERN_ENOMEM;
  }

  // Everything an open needs is ready before the first device is added: a
  // device can be opened from then on (a node made by hand needs no class
  // device), and nothing may fail after it.
  g_ppm_fops.owner = kern_this_module();
  g_tracepoints_attached = 0;
  for (uint32_t& r : g_tracepoints_refs) r = 0;
  if (dpi_lookahead_init() != 0) {
    kern_printk(KERN_LEVEL_ERR, "quorl: initializing lookahead-based snaplen failed\n");
    free_state();
    return -KERN_EFAULT;
  }

  Created done{};
  int res = create_devices(&done);
  if (res != 0) {
    destroy_devices(done);
    free_state();
    return res;
  }
  return 0;
}

void cleanup_module() {
  kern_printk(KERN_LEVEL_INFO, "quorl: driver unloading\n");
  destroy_devices({true, KERN_MKDEV(g_ppm_major, 0), g_ppm_numdevs});
  // No probe started before the last detachment is still running after this.
  kern_tracepoint_synchronize_unregister();
  free_state();
}
