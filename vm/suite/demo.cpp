// The demonstration run: load the module, start the capture command as a
// user would (`quorl capture`, the static POSIX build), run a small workload
// of real processes, and let the command print what was recorded.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "demo.h"
#include "harness.h"
#include "workload.h"

namespace vm {

int demo() {
  say("quorl-vm demo: loading the module\n");
  int e = load_module("");
  if (e != 0) {
    say("quorl-vm demo: load failed: %s\n", strerror(e));
    return 1;
  }
  say("quorl-vm demo: /quorl capture -d 4 --stats\n");
  pid_t capture = fork();
  if (capture == 0) {
    execl("/quorl", "quorl", "capture", "-d", "4", "--stats", "-q", static_cast<char*>(nullptr));
    say("quorl-vm demo: cannot run /quorl: %s\n", strerror(errno));
    _exit(127);
  }
  sleep(1);  // the command has opened, mapped and configured every device
  int status = 0;
  int pid = run_workload({"basic"}, &status);
  say("quorl-vm demo: workload %d exited with %d\n", pid,
      WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  int cstatus = 0;
  waitpid(capture, &cstatus, 0);
  say("quorl-vm demo: quorl capture exited with %d\n",
      WIFEXITED(cstatus) ? WEXITSTATUS(cstatus) : -1);
  unload_module();
  return WIFEXITED(cstatus) && WEXITSTATUS(cstatus) == 0 ? 0 : 1;
}

}  // namespace vm
