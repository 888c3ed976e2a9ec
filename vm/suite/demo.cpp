// The demonstration run: load the module, start the capture command as a
// user would (`quorl capture`, the static POSIX build), run a small workload
// of real processes, and let the command print what was recorded. It also
// writes the records to a capture file (-w), which goes out on the console
// as base64 between two marker lines, for the host to read back, convert
// and report on (vm/demo-files). Then the command runs the workload itself
// (quorl capture -- CMD): as lines, with --pair and with -c; those lines go
// out indented ("  | "), apart from the machine capture's.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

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

// Runs /quorl with args, its standard output to out_path; the exit code,
// or -1.
int run_quorl(const std::vector<std::string>& args, const char* out_path, pid_t* pid_out = nullptr,
              bool wait_for_it = true) {
  pid_t pid = fork();
  if (pid == 0) {
    if (out_path) {
      int fd = open(out_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0 || dup2(fd, 1) < 0) _exit(126);
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>("quorl"));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv("/quorl", argv.data());
    say("quorl-vm demo: cannot run /quorl: %s\n", strerror(errno));
    _exit(127);
  }
  if (pid_out) *pid_out = pid;
  if (!wait_for_it) return 0;
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::string command_text(const std::vector<std::string>& args) {
  std::string s = "/quorl";
  for (const std::string& a : args) s += " " + a;
  return s;
}

// The lines of a file; with prefix, each goes to the console behind it.
std::vector<std::string> lines_of(const char* path, const char* prefix = nullptr) {
  std::vector<std::string> out;
  FILE* f = fopen(path, "r");
  if (!f) return out;
  char buf[8192];
  while (fgets(buf, sizeof buf, f)) {
    std::string line(buf);
    if (prefix) say("%s%s", prefix, line.c_str());
    if (!line.empty() && line.back() == '\n') line.pop_back();
    out.push_back(line);
  }
  fclose(f);
  return out;
}

// Lines about the capture's own process: its records (the thread column)
// and the switches to it.
size_t own_lines(const std::vector<std::string>& lines, pid_t self) {
  const std::string tid = std::to_string(self), next = " next=" + tid;
  size_t n = 0;
  for (const std::string& l : lines) {
    size_t a = l.find(' '), b = a == std::string::npos ? a : l.find(' ', a + 1);
    size_t c = b == std::string::npos ? b : l.find(' ', b + 1);
    const bool own_tid = c != std::string::npos && l.compare(b + 1, c - b - 1, tid) == 0;
    const size_t at = l.find(next);
    const bool to_self =
        at != std::string::npos && (at + next.size() == l.size() || !isdigit(l[at + next.size()]));
    n += own_tid || to_self;
  }
  return n;
}

// The capture of the whole machine while the basic workload runs, 4 s.
int capture_machine(const std::vector<std::string>& args, const char* out_path, size_t* own,
                    size_t* total) {
  say("quorl-vm demo: %s\n", command_text(args).c_str());
  pid_t capture = -1;
  run_quorl(args, out_path, &capture, false);
  sleep(1);  // the command has opened, mapped and configured every device
  int status = 0;
  int pid = run_workload({"basic"}, &status);
  say("quorl-vm demo: workload %d exited with %d\n", pid,
      WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  int cstatus = 0;
  waitpid(capture, &cstatus, 0);
  const int code = WIFEXITED(cstatus) ? WEXITSTATUS(cstatus) : -1;
  say("quorl-vm demo: quorl capture exited with %d\n", code);
  const std::vector<std::string> lines = lines_of(out_path);
  *own = own_lines(lines, capture);
  *total = lines.size();
  return code;
}

}  // namespace

int demo() {
  say("quorl-vm demo: loading the module\n");
  int e = load_module("");
  if (e != 0) {
    say("quorl-vm demo: load failed: %s\n", strerror(e));
    return 1;
  }
  bool ok = true;

  // The whole machine, with the capture's own activity shown (--self), and
  // then as it is by default: left out.
  size_t self_own = 0, self_total = 0, own = 0, total = 0;
  ok &= capture_machine({"capture", "-d", "4", "-q", "--self"}, "/tmp/self.txt", &self_own,
                        &self_total) == 0;
  ok &= capture_machine({"capture", "-d", "4", "--stats", "-q", "-w", kCaptureFile, "--print"},
                        "/tmp/lines.txt", &own, &total) == 0;
  // Its lines as it printed them, for the host to compare with the file.
  lines_of("/tmp/lines.txt", "");
  say("quorl-vm demo: the capture's own activity (its records, switches to it): %zu of %zu lines "
      "with --self, %zu of %zu without\n",
      self_own, self_total, own, total);

  // One command and its children, from its first instruction: as lines,
  // each call's enter and exit joined, and as a summary.
  const std::vector<std::string> cmd = {"--", "/init", "workload", "basic"};
  for (std::vector<std::string> args : {std::vector<std::string>{"capture", "-q"},
                                         std::vector<std::string>{"capture", "-q", "--pair"},
                                         std::vector<std::string>{"capture", "-q", "-c"}}) {
    args.insert(args.end(), cmd.begin(), cmd.end());
    say("quorl-vm demo: %s\n", command_text(args).c_str());
    const int code = run_quorl(args, "/tmp/cmd.txt");
    const size_t n = lines_of("/tmp/cmd.txt", "  | ").size();
    say("quorl-vm demo: %zu lines; exited with %d (the workload's own status)\n", n, code);
    ok &= code == 0 && n > 0;
  }

  unload_module();
  const bool dumped = dump_file(kCaptureFile);
  if (!dumped) say("quorl-vm demo: no capture file %s: %s\n", kCaptureFile, strerror(errno));
  return ok && dumped ? 0 : 1;
}

}  // namespace vm
