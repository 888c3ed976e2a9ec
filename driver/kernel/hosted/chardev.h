// Hosted character devices: device-number regions, classes with a node
// callback, class devices (the nodes under /dev), cdevs with their file
// operations, open files, and mapping a device into the calling task.
//
// Opening a node by name goes the way the kernel goes: node -> device
// number -> the cdev added for it -> a reference on the operations' owner
// module -> a new file -> the driver's open. A file lives while its
// descriptor or any mapping of it holds a reference; the last reference
// calls release (in the context of the task that dropped it) and unpins
// the module.
//
// Mappings are real: dev_mmap reserves address space in this process and
// hands the driver a vma; kern_remap_pfn_range maps hosted vmalloc pages
// (memfd-backed) at the addresses it is given, so a client task whose
// user addresses are this process's own sees the pages it was given.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "kernel/hosted/hosted.h"

namespace hosted {
class ExeFile;   // hosted/process.h
class OpenFile;  // hosted/files.h
}  // namespace hosted

// The file models that own an inode or file, if any, point back from it so
// that the seam reads their metadata without a lookup: each owner sets its
// pointers when it is built and clears them when it goes (release stores;
// the seam's loads acquire). A reader holds the owner alive as the kernel's
// would (the descriptor table's lock, a file reference on an open file's
// slot, the address space's exe reference).
struct kern_inode {
  uint32_t rdev = 0;
  std::atomic<const hosted::ExeFile*> exe{nullptr};
  bool exe_upper = false;  // the overlay upper-layer inode of exe
  std::atomic<const hosted::OpenFile*> open_file{nullptr};
};

struct kern_file {
  kern_inode inode;
  std::atomic<const hosted::ExeFile*> exe{nullptr};
  std::atomic<const hosted::OpenFile*> open_file{nullptr};
  const kern_file_operations* fops = nullptr;
  void* private_data = nullptr;
  bool readable = false;
  bool writable = false;
  std::atomic<int> refs{1};
  kern_module* owner = nullptr;  // pinned while the file lives
};

struct kern_vma {
  uint64_t start;
  uint64_t end;
  unsigned long pgoff;
  unsigned long flags;  // KERN_VM_*
  // KERN_PAGE_SHARED or KERN_PAGE_READONLY: what mmap derived from the
  // flags (writable page tables only for a shared writable mapping), or
  // what the driver set.
  int page_prot;
  kern_file* file;
};

namespace hosted {

// ---- Fault injection ----------------------------------------------------------

enum class Reg {
  ChrdevRegion,  // kern_alloc_chrdev_region
  Class,         // kern_class_create
  CdevAlloc,     // kern_cdev_alloc
  CdevAdd,       // kern_cdev_add
  Device,        // kern_device_create
  Remap,         // kern_remap_pfn_range
};
// Makes the nth next registration of that kind fail (n = 1: the next one).
void fail_registration(Reg kind, int nth = 1);

// ---- What is registered ---------------------------------------------------------

struct ChrdevRegion {
  uint32_t first;
  unsigned count;
  std::string name;
};
struct DevNode {
  std::string name;
  std::string class_name;
  uint32_t devt;
  uint16_t mode;
};
std::vector<ChrdevRegion> chrdev_regions();
std::vector<std::string> device_classes();
std::vector<DevNode> dev_nodes();  // in creation order
// Character devices allocated and not deleted; of those, added.
int cdevs_allocated();
int cdevs_added();

// ---- Files -----------------------------------------------------------------------

// Opens /dev/<node> as the current task; flags are O_RDONLY, O_WRONLY or
// O_RDWR. 0 with *out set, or a negated error number (no such node:
// -ENOENT; no cdev for its number: -ENXIO; the driver's error).
int dev_open(const char* node, int flags, kern_file** out);
// Drops the descriptor's reference. Returns the driver's release result if
// this was the last reference, else 0 (the kernel's close ignores it).
int dev_close(kern_file* file);
// -ENOTTY without an ioctl operation, else the driver's result.
long dev_ioctl(kern_file* file, unsigned int cmd, unsigned long arg);
// A file for the cdev of devt that no open reached, with private data as
// given, for calling the driver's operations directly. Freed with
// free_unopened_file (no release).
kern_file* make_unopened_file(uint32_t devt, void* private_data, int flags = 02 /* O_RDWR */);
void free_unopened_file(kern_file* file);

// ---- Mappings ----------------------------------------------------------------------

// mmap(2) of the file into this process as the current task: prot is PROT_*,
// flags MAP_SHARED or MAP_PRIVATE, offset in bytes. 0 with *addr set, or a
// negated error number (the kernel's checks, then the driver's mmap; a
// failed driver mmap leaves nothing mapped).
int dev_mmap(kern_file* file, size_t length, int prot, int flags, uint64_t offset, void** addr);
// Unmaps a whole mapping made by dev_mmap; drops its file reference.
int dev_munmap(void* addr);
// The vma of a live mapping (its flags and page protection as the driver
// left them), or null.
const kern_vma* mapping_vma(const void* addr);

// memfd and size of the vmalloc area starting at addr (hosted/memory.cpp).
bool vm_area_of(const void* addr, int* fd, size_t* size);

// ---- Who may capture -------------------------------------------------------------
//
// kern_perfmon_capable reads the current task's credentials (hosted/process.h):
// CAP_PERFMON or CAP_SYS_ADMIN in the effective set, in the initial user
// namespace (a task in another one has no capability there).

constexpr int kCapSysAdmin = 21;
constexpr int kCapPerfmon = 38;

enum class Lockdown { None, Integrity, Confidentiality };
// The kernel's lockdown level; None after chardev_reset. Refusals log the
// lockdown module's line, as the kernel does.
void set_lockdown(Lockdown level);

// Called with the node's name right after each class device (node) is
// created, as udev learns of it; an empty function stops it. chardev_reset
// clears it.
void on_node_created(std::function<void(const std::string& name)> fn);

// ---- For the hosted kernel itself -----------------------------------------------

bool registration_fails(Reg kind);
void file_get(kern_file* file);
// Drops a reference; the last one releases. Returns release's result or 0.
int file_put(kern_file* file);
void mappings_reset();

// Forgets regions, classes, nodes, cdevs and pending faults; unmaps what is
// still mapped (between tests).
void chardev_reset();

}  // namespace hosted
