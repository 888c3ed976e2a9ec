// Character-device regions, classes, class devices, cdevs and files.
#include "kernel/hosted/chardev.h"

#include <fcntl.h>

#include <cstdarg>
#include <cstdio>
#include <list>

#include "kernel/hosted/module.h"
#include "kernel/hosted/process.h"

// devnode may be null; when set, it chooses the mode of each node created in the class.
struct kern_class {
  std::string name;
  char* (*devnode)(const kern_device* dev, uint16_t* mode);
};

// cls points into g_classes, so a class has to outlive its devices; kern_class_destroy aborts
// otherwise.
struct kern_device {
  kern_class* cls;
  uint32_t devt;
  std::string name;
  uint16_t mode;
  void* drvdata;
};

// Until kern_cdev_add sets added, lookups pass this entry over. Afterwards it covers the numbers
// from dev up to, but not including, dev + count.
struct kern_cdev {
  const kern_file_operations* fops;
  bool added = false;
  uint32_t dev = 0;
  unsigned count = 0;
};

namespace hosted {
namespace {

// Size of g_fail_in, which is indexed by the value of Reg; a new kind needs a larger number here.
constexpr int kRegKinds = 6;
constexpr unsigned kFirstDynamicMajor = 254;  // the kernel hands them out downwards
constexpr unsigned kLastDynamicMajor = 234;

// Guards the tables and counters below. It is not recursive, so a function that takes it must not
// be called with it held. g_lockdown is atomic and read without it.
std::mutex g_mu;
int g_fail_in[kRegKinds];
std::vector<ChrdevRegion> g_regions;
// Lists, not vectors: the create and alloc functions hand out pointers to elements, which must
// stay put while others are added or erased.
std::list<kern_class> g_classes;
std::list<kern_device> g_devices;
std::list<kern_cdev> g_cdevs;
std::function<void(const std::string&)> g_on_node;  // under g_mu
std::atomic<Lockdown> g_lockdown{Lockdown::None};

// Needs g_mu held. One region takes the whole major, even if its minors leave room for another.
bool major_in_use(unsigned major) {
  for (const auto& r : g_regions)
    if (KERN_MAJOR(r.first) == major) return true;
  return false;
}

// The added cdev whose range covers devt; g_mu held.
kern_cdev* cdev_for(uint32_t devt) {
  // The lower bound is tested first because the unsigned subtraction would wrap below it. With
  // count 4, the offsets 0 to 3 match.
  for (auto& c : g_cdevs)
    if (c.added && devt >= c.dev && devt - c.dev < c.count) return &c;
  return nullptr;
}

}  // namespace

// Counts down to one planned failure. With 2 set, the first call leaves 1 and passes, the second
// reaches 0 and fails, and later calls pass again. It locks g_mu itself, so the registration
// functions call it before taking the lock.
bool registration_fails(Reg kind) {
  std::lock_guard<std::mutex> lock(g_mu);
  int& n = g_fail_in[int(kind)];
  return n > 0 && --n == 0;
}

// An nth of 1 fails the next registration of that kind; 0 cancels a planned failure.
void fail_registration(Reg kind, int nth) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_fail_in[int(kind)] = nth;
}

std::vector<ChrdevRegion> chrdev_regions() {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_regions;
}

std::vector<std::string> device_classes() {
  std::lock_guard<std::mutex> lock(g_mu);
  std::vector<std::string> out;
  for (const auto& c : g_classes) out.push_back(c.name);
  return out;
}

// Following d.cls is valid because a class cannot be destroyed while a device still uses it.
std::vector<DevNode> dev_nodes() {
  std::lock_guard<std::mutex> lock(g_mu);
  std::vector<DevNode> out;
  for (const auto& d : g_devices) out.push_back({d.name, d.cls->name, d.devt, d.mode});
  return out;
}

// Includes cdevs that were allocated but not yet added, so comparing it with cdevs_added shows
// half-finished registrations.
int cdevs_allocated() {
  std::lock_guard<std::mutex> lock(g_mu);
  return int(g_cdevs.size());
}

int cdevs_added() {
  std::lock_guard<std::mutex> lock(g_mu);
  int n = 0;
  for (const auto& c : g_cdevs) n += c.added;
  return n;
}

void set_lockdown(Lockdown level) { g_lockdown.store(level); }

void on_node_created(std::function<void(const std::string& name)> fn) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_on_node = std::move(fn);
}

// Relaxed order is enough, since the caller must already hold a reference.
void file_get(kern_file* file) { file->refs.fetch_add(1, std::memory_order_relaxed); }

int file_put(kern_file* file) {
  // Only the call that takes the count from 1 to 0 goes on to release the file; acquire-release
  // order lets it see what the other holders wrote.
  if (file->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return 0;
  int res = 0;
  if (file->fops && file->fops->release) res = file->fops->release(&file->inode, file);
  // Dropped after the release handler returns, because that handler belongs to the owner and must
  // stay available while it runs.
  if (file->owner) file->owner->refs.fetch_sub(1);
  delete file;
  return res;
}

// Finds the node by name, then the cdev by number, and pins the owner, all under g_mu; the file is
// built and opened after the lock is released. *out is set only on success.
int dev_open(const char* node, int flags, kern_file** out) {
  const kern_file_operations* fops = nullptr;
  uint32_t devt = 0;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    const kern_device* dev = nullptr;
    for (const auto& d : g_devices)
      if (d.name == node) dev = &d;
    if (!dev) return -KERN_ENOENT;
    devt = dev->devt;
    kern_cdev* cdev = cdev_for(devt);
    // A node can exist before its cdev is added or after it is deleted; opening it then gives
    // ENXIO, not ENOENT.
    if (!cdev) return -KERN_ENXIO;
    fops = cdev->fops;
    // try_module_get, before the lock goes, so the operations stay.
    if (fops->owner) fops->owner->refs.fetch_add(1);
  }
  auto* file = new kern_file;
  file->inode.rdev = devt;
  file->fops = fops;
  file->owner = fops->owner;
  // The access mode is a two-bit value, not a set of flags: O_RDONLY is 0, so each right is found
  // by ruling out the opposite mode. O_RDWR grants both.
  int acc = flags & O_ACCMODE;
  file->readable = acc != O_WRONLY;
  file->writable = acc != O_RDONLY;
  // Runs without g_mu, so the handler may call functions here that take it.
  int res = fops->open ? fops->open(&file->inode, file) : 0;
  if (res != 0) {
    // No release follows a failed open.
    if (file->owner) file->owner->refs.fetch_sub(1);
    delete file;
    return res;
  }
  *out = file;
  return 0;
}

int dev_close(kern_file* file) { return file_put(file); }

long dev_ioctl(kern_file* file, unsigned int cmd, unsigned long arg) {
  if (!file->fops || !file->fops->unlocked_ioctl) return -KERN_ENOTTY;
  return file->fops->unlocked_ioctl(file, cmd, arg);
}

// Builds a file without calling the open handler or taking a reference on the owner. Free it with
// free_unopened_file, as file_put could run a release that no open preceded. If no cdev covers
// devt, the lookup sets no operations.
kern_file* make_unopened_file(uint32_t devt, void* private_data, int flags) {
  auto* file = new kern_file;
  file->inode.rdev = devt;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    if (kern_cdev* cdev = cdev_for(devt)) file->fops = cdev->fops;
  }
  file->private_data = private_data;
  int acc = flags & O_ACCMODE;
  file->readable = acc != O_WRONLY;
  file->writable = acc != O_RDONLY;
  return file;
}

void free_unopened_file(kern_file* file) { delete file; }

void chardev_reset() {
  mappings_reset();
  std::lock_guard<std::mutex> lock(g_mu);
  for (int& f : g_fail_in) f = 0;
  g_regions.clear();
  // Devices go before classes because they point to them.
  g_devices.clear();
  g_classes.clear();
  g_cdevs.clear();
  g_on_node = nullptr;
  g_lockdown.store(Lockdown::None);
}

}  // namespace hosted

using namespace hosted;

extern "C" {

int kern_alloc_chrdev_region(uint32_t* dev, unsigned int baseminor, unsigned int count,
                             const char* name) {
  if (registration_fails(Reg::ChrdevRegion)) return -KERN_EBUSY;
  std::lock_guard<std::mutex> lock(g_mu);
  // Tries the 21 majors from 254 down to 234 and takes the first free one; when all are in use the
  // call ends in EBUSY.
  for (unsigned major = kFirstDynamicMajor; major >= kLastDynamicMajor; major--) {
    if (major_in_use(major)) continue;
    *dev = KERN_MKDEV(major, baseminor);
    g_regions.push_back({*dev, count, name});
    return 0;
  }
  return -KERN_EBUSY;
}

void kern_unregister_chrdev_region(uint32_t first, unsigned int count) {
  std::lock_guard<std::mutex> lock(g_mu);
  // Both the start and the count must match, so a region can only be given back whole.
  for (auto it = g_regions.begin(); it != g_regions.end(); ++it)
    if (it->first == first && it->count == count) {
      g_regions.erase(it);
      return;
    }
  abort();  // not a region that was reserved
}

kern_class* kern_class_create(const char* name,
                              char* (*devnode)(const kern_device* dev, uint16_t* mode)) {
  if (registration_fails(Reg::Class)) return nullptr;
  std::lock_guard<std::mutex> lock(g_mu);
  for (const auto& c : g_classes)
    if (c.name == name) return nullptr;  // -EEXIST in the kernel
  g_classes.push_back({name, devnode});
  return &g_classes.back();
}

void kern_class_destroy(kern_class* cls) {
  std::lock_guard<std::mutex> lock(g_mu);
  for (const auto& d : g_devices)
    if (d.cls == cls) abort();  // devices must go first
  for (auto it = g_classes.begin(); it != g_classes.end(); ++it)
    if (&*it == cls) {
      g_classes.erase(it);
      return;
    }
  abort();
}

kern_device* kern_device_create(kern_class* cls, kern_device* parent, uint32_t devt,
                                void* drvdata, const char* fmt, ...) {
  (void)parent;
  if (registration_fails(Reg::Device)) return nullptr;
  char name[64];
  va_list ap;
  va_start(ap, fmt);
  // Names longer than 63 characters are cut to fit, and the duplicate test below sees the cut
  // name.
  vsnprintf(name, sizeof name, fmt, ap);
  va_end(ap);
  kern_device* dev;
  std::function<void(const std::string&)> on_node;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    // Both name and number must be unique, which lets dev_open find at most one device for a name.
    for (const auto& d : g_devices)
      if (d.name == name || d.devt == devt) return nullptr;
    g_devices.push_back({cls, devt, name, 0, drvdata});
    dev = &g_devices.back();
    // devtmpfs asks the class for the node's mode; 0 means the default.
    uint16_t mode = 0;
    // Called with g_mu held, so the callback must not call back into functions that lock it.
    if (cls->devnode) cls->devnode(dev, &mode);
    dev->mode = mode ? mode : 0600;
    // Copied under the lock but called after it is released, so the callback can open the new node
    // at once.
    on_node = g_on_node;
  }
  // The node is there: anyone may open it from now on.
  if (on_node) on_node(name);
  return dev;
}

// Unlike the other removal functions, this one returns quietly when nothing matches.
void kern_device_destroy(kern_class* cls, uint32_t devt) {
  std::lock_guard<std::mutex> lock(g_mu);
  for (auto it = g_devices.begin(); it != g_devices.end(); ++it)
    if (it->cls == cls && it->devt == devt) {
      g_devices.erase(it);
      return;
    }
}

kern_cdev* kern_cdev_alloc(const kern_file_operations* fops) {
  if (registration_fails(Reg::CdevAlloc)) return nullptr;
  std::lock_guard<std::mutex> lock(g_mu);
  g_cdevs.push_back({fops});
  return &g_cdevs.back();
}

// From here on dev_open can reach the operations, so whatever they rely on must be ready before
// this call.
int kern_cdev_add(kern_cdev* cdev, uint32_t dev, unsigned int count) {
  if (registration_fails(Reg::CdevAdd)) return -KERN_ENOMEM;
  std::lock_guard<std::mutex> lock(g_mu);
  cdev->added = true;
  cdev->dev = dev;
  cdev->count = count;
  return 0;
}

// Stops new opens only. Files already open keep their own pointer to the operations and go on
// working.
void kern_cdev_del(kern_cdev* cdev) {
  std::lock_guard<std::mutex> lock(g_mu);
  for (auto it = g_cdevs.begin(); it != g_cdevs.end(); ++it)
    if (&*it == cdev) {
      g_cdevs.erase(it);
      return;
    }
  abort();
}

int kern_perfmon_capable(void) {
  if (current_task() == nullptr) return 0;
  const kern_cred* cred = model(current_task()).cred.get();
  // A credential without a user namespace counts as being in the initial one; capabilities held in
  // another namespace do not count.
  const bool init_ns = cred->user_ns == nullptr || cred->user_ns == init_user_ns();
  return init_ns && ((cred->cap_effective >> kCapPerfmon) & 1 ||
                     (cred->cap_effective >> kCapSysAdmin) & 1);
}

int kern_tracing_locked_down(void) {
  // Other levels return 0 without a message; only confidentiality refuses and logs the task's
  // name.
  if (g_lockdown.load() != Lockdown::Confidentiality) return 0;
  char comm[16];
  kern_get_task_comm(comm, current_task());
  kern_printk(5, "Lockdown: %s: use of tracefs is restricted; see man kernel_lockdown.7\n", comm);
  return 1;
}

unsigned int kern_iminor(const kern_inode* inode) { return KERN_MINOR(inode->rdev); }
// Points into the file itself, so it is valid only as long as the file is.
kern_inode* kern_file_inode(const kern_file* file) { return const_cast<kern_inode*>(&file->inode); }
void* kern_file_private_data(const kern_file* file) { return file->private_data; }
void kern_file_set_private_data(kern_file* file, void* data) { file->private_data = data; }

}  // extern "C"
