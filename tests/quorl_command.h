// Runs the quorl command built beside the test binary, as a user would.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace quorl_command {

inline std::string quorl_binary() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "quorl";
}

inline std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

struct Ran {
  int status;
  std::string out, err;
};

// Runs quorl with args; as_nobody drops root first (when there is root).
// stdout_to: a file for standard output instead of one read back.
inline Ran run_quorl(const std::vector<std::string>& args, bool as_nobody = false,
                     const char* stdout_to = nullptr) {
  char out_path[] = "/tmp/quorl-out-XXXXXX", err_path[] = "/tmp/quorl-err-XXXXXX";
  const int out_fd = mkstemp(out_path), err_fd = mkstemp(err_path);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(stdout_to ? open(stdout_to, O_WRONLY) : out_fd, 1);
    dup2(err_fd, 2);
    if (as_nobody && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(99);
    std::vector<char*> argv;
    std::string bin = quorl_binary();
    argv.push_back(bin.data());
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(bin.c_str(), argv.data());
    _exit(98);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  close(out_fd);
  close(err_fd);
  Ran r{WIFEXITED(st) ? WEXITSTATUS(st) : -1, slurp(out_path), slurp(err_path)};
  unlink(out_path);
  unlink(err_path);
  return r;
}

}  // namespace quorl_command
