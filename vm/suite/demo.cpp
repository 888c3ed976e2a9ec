// The demonstration run: load the module, start the capture command as a
// user would (`quorl capture`, the static POSIX build), run a small workload
// of real processes, and let the command print what was recorded. It also
// writes the records to a capture file (-w), which goes out on the console
// as base64 between two marker lines, for the host to read back, convert
// and report on (vm/demo-files).
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "demo.h"
#include "harness.h"
#include "workload.h"

namespace vm {
namespace {

constexpr const char* kCaptureFile = "/tmp/demo.qrl";

// The file as base64 lines of 76 characters: "quorl-vm file: ...".
bool dump_file(const char* path) {
  FILE* f = fopen(path, "rb");
  if (!f) return false;
  static const char abc[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  unsigned char in[57];
  size_t n, total = 0;
  say("quorl-vm file begin\n");
  while ((n = fread(in, 1, sizeof in, f)) > 0) {
    char out[80];
    size_t o = 0;
    for (size_t i = 0; i < n; i += 3) {
      const unsigned v = unsigned(in[i]) << 16 | (i + 1 < n ? unsigned(in[i + 1]) << 8 : 0) |
                         (i + 2 < n ? unsigned(in[i + 2]) : 0);
      out[o++] = abc[v >> 18 & 63];
      out[o++] = abc[v >> 12 & 63];
      out[o++] = i + 1 < n ? abc[v >> 6 & 63] : '=';
      out[o++] = i + 2 < n ? abc[v & 63] : '=';
    }
    out[o] = 0;
    say("quorl-vm file: %s\n", out);
    total += n;
  }
  fclose(f);
  say("quorl-vm file end (%zu bytes)\n", total);
  return true;
}

}  // namespace

int demo() {
  say("quorl-vm demo: loading the module\n");
  int e = load_module("");
  if (e != 0) {
    say("quorl-vm demo: load failed: %s\n", strerror(e));
    return 1;
  }
  say("quorl-vm demo: /quorl capture -d 4 --stats -w %s --print\n", kCaptureFile);
  pid_t capture = fork();
  if (capture == 0) {
    execl("/quorl", "quorl", "capture", "-d", "4", "--stats", "-q", "-w", kCaptureFile, "--print",
          static_cast<char*>(nullptr));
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
  const bool dumped = dump_file(kCaptureFile);
  if (!dumped) say("quorl-vm demo: no capture file %s: %s\n", kCaptureFile, strerror(errno));
  return WIFEXITED(cstatus) && WEXITSTATUS(cstatus) == 0 && dumped ? 0 : 1;
}

}  // namespace vm
