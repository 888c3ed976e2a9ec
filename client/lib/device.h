// The capture devices as the library sees them: one node "quorl%d" per CPU,
// opened, controlled with ioctl and mapped. Two backends sit behind the same
// interface: the machine's own devices through open/ioctl/mmap on /dev
// (posix_device_system), and the in-process hosted kernel
// (hosted_device_system, hosted_device.h), where the client is a task of
// that kernel.
//
// Every call returns 0 (ioctl: a non-negative result) or a negated errno
// value, as the device operations themselves do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorl {

// One open device file. Closing it (destruction) needs its mappings gone.
class DeviceFile {
 public:
  virtual ~DeviceFile() = default;
  [[nodiscard]] virtual long ioctl(unsigned long cmd, unsigned long arg) = 0;
  // A shared mapping at offset 0: read-write when writable, else read-only.
  [[nodiscard]] virtual int map(size_t length, bool writable, void** addr) = 0;
  virtual void unmap(void* addr, size_t length) = 0;
  // The file descriptor behind it (to poll it, or map it otherwise); -1
  // when there is none (the hosted kernel's devices).
  virtual int fd() const { return -1; }
};

// The devices of one machine.
class DeviceSystem {
 public:
  virtual ~DeviceSystem() = default;
  // Where the nodes are looked for, for messages ("/dev").
  virtual std::string where() const = 0;
  // The numbers of the "quorl%d" nodes present, ascending.
  virtual std::vector<unsigned> nodes() = 0;
  // Opens node quorl<index> for reading and writing.
  [[nodiscard]] virtual int open(unsigned index, std::unique_ptr<DeviceFile>* out) = 0;
  // Whether the module is loaded at all (to tell a missing module from
  // missing nodes).
  virtual bool module_loaded() = 0;
  // The module's g_buffer_bytes_dim parameter, if it can be read.
  virtual std::optional<uint64_t> ring_size() = 0;
  // The module's page size: the unit of the ring-information mapping.
  virtual size_t page_size() const = 0;
};

// The machine's devices: nodes in dev_dir, the module's state under
// module_dir (its parameters in module_dir/parameters).
std::unique_ptr<DeviceSystem> posix_device_system(const std::string& dev_dir = "/dev",
                                                  const std::string& module_dir =
                                                      "/sys/module/quorl");

}  // namespace quorl
