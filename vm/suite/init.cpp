// /init of the test VM: mounts what the suite needs, runs it against the
// module, prints the verdict and powers the machine off; with "demo" on the
// kernel command line (after "--") it shows a capture instead. The same
// binary is the workload ("/init workload ...") and, outside the VM, runs
// the suite alone ("init suite", as root on a machine whose module is at
// $QUORL_KO).
#include <sys/mount.h>
#include <sys/reboot.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "cases.h"
#include "demo.h"
#include "harness.h"
#include "workload.h"

namespace {

void mount_or_say(const char* src, const char* dir, const char* type) {
  mkdir(dir, 0755);
  if (mount(src, dir, type, 0, nullptr) != 0 && errno != EBUSY)
    vm::say("init: mount %s on %s: %s\n", type, dir, strerror(errno));
}

int suite() {
  vm::say("quorl-vm: suite start, %u possible CPUs\n", vm::possible_cpus());
  int failed = vm::run_all(vm::all_cases());
  vm::say("quorl-vm: verdict %s\n", failed == 0 ? "PASS" : "FAIL");
  return failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && strcmp(argv[1], "workload") == 0) return vm::workload_main(argc, argv);
  if (getpid() != 1) {
    if (argc >= 2 && strcmp(argv[1], "suite") == 0) return suite();
    vm::say("usage: %s suite | workload MODE...\n", argv[0]);
    return 2;
  }
  mount_or_say("devtmpfs", "/dev", "devtmpfs");
  mount_or_say("proc", "/proc", "proc");
  mount_or_say("sysfs", "/sys", "sysfs");
  mount_or_say("tmpfs", "/tmp", "tmpfs");
  if (argc >= 2 && strcmp(argv[1], "demo") == 0)
    vm::demo();
  else
    suite();
  sync();
  reboot(RB_POWER_OFF);
  // Not reached; PID 1 must not return.
  for (;;) pause();
}
