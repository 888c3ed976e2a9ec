// The machine's capture devices through the system calls a client makes on
// any Linux: open, ioctl, mmap, munmap, close. POSIX and Linux headers only,
// so that this path builds as a static binary for another machine.
#include "device.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quorl {
namespace {

class PosixFile final : public DeviceFile {
 public:
  // Takes ownership of fd, which the destructor closes; open() below passes only descriptors that
  // opened successfully.
  explicit PosixFile(int fd) : fd_(fd) {}
  ~PosixFile() override { ::close(fd_); }

  long ioctl(unsigned long cmd, unsigned long arg) override {
    long r = ::ioctl(fd_, cmd, arg);
    // The system call signals failure with -1 and leaves the reason in errno, so errno is read
    // here before another call can change it.
    return r < 0 ? -errno : r;
  }
  int map(size_t length, bool writable, void** addr) override {
    int prot = writable ? PROT_READ | PROT_WRITE : PROT_READ;
    void* p = ::mmap(nullptr, length, prot, MAP_SHARED, fd_, 0);
    // mmap reports failure as MAP_FAILED, not as null; *addr is then left untouched.
    if (p == MAP_FAILED) return -errno;
    *addr = p;
    return 0;
  }
  void unmap(void* addr, size_t length) override { ::munmap(addr, length); }
  int fd() const override { return fd_; }

 private:
  int fd_;
};

// "quorl" followed by decimal digits only.
bool node_number(const char* name, unsigned* out) {
  if (strncmp(name, "quorl", 5) != 0 || name[5] == '\0') return false;
  unsigned long v = 0;
  for (const char* p = name + 5; *p; p++) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + unsigned(*p - '0');
    // Checking after each digit keeps v from overflowing on long names: 1048576 passes, 1048577 is
    // refused.
    if (v > 1u << 20) return false;
  }
  *out = unsigned(v);
  return true;
}

class PosixSystem final : public DeviceSystem {
 public:
  PosixSystem(std::string dev_dir, std::string module_dir)
      : dev_dir_(std::move(dev_dir)), module_dir_(std::move(module_dir)) {}

  std::string where() const override { return dev_dir_; }

  std::vector<unsigned> nodes() override {
    std::vector<unsigned> out;
    DIR* d = opendir(dev_dir_.c_str());
    // An unreadable directory gives the same empty list as one without nodes; module_loaded()
    // helps tell the cases apart.
    if (!d) return out;
    while (dirent* e = readdir(d)) {
      unsigned n;
      if (node_number(e->d_name, &n)) out.push_back(n);
    }
    closedir(d);
    // readdir returns entries in no particular order, while the interface promises ascending
    // numbers.
    std::sort(out.begin(), out.end());
    return out;
  }

  int open(unsigned index, std::unique_ptr<DeviceFile>* out) override {
    std::string path = dev_dir_ + "/quorl" + std::to_string(index);
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    // On failure *out keeps its previous value.
    if (fd < 0) return -errno;
    *out = std::make_unique<PosixFile>(fd);
    return 0;
  }

  bool module_loaded() override {
    struct stat st;
    return stat(module_dir_.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }

  std::optional<uint64_t> ring_size() override {
    std::string path = module_dir_ + "/parameters/g_buffer_bytes_dim";
    FILE* f = fopen(path.c_str(), "re");
    if (!f) return std::nullopt;
    char buf[64] = {};
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[n] = '\0';
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so a stale value would
    // look like a failure.
    errno = 0;
    unsigned long long v = strtoull(buf, &end, 10);
    // Rejects overflow, text without leading digits, and zero. Text after the digits is ignored,
    // so "4096\n" yields 4096.
    if (errno != 0 || end == buf || v == 0) return std::nullopt;
    return uint64_t(v);
  }

  size_t page_size() const override { return size_t(sysconf(_SC_PAGESIZE)); }

 private:
  std::string dev_dir_;
  std::string module_dir_;
};

}  // namespace

// Only stores the two paths; a missing directory shows up later, when the returned object's
// methods are called.
std::unique_ptr<DeviceSystem> posix_device_system(const std::string& dev_dir,
                                                  const std::string& module_dir) {
  return std::make_unique<PosixSystem>(dev_dir, module_dir);
}

}  // namespace quorl
