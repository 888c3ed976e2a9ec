// `quorl capture -- CMD ARGS...`: the command the capture is about.
//
// The child is forked before the capture opens its devices (so it inherits
// none of them) and waits on a pipe until release(); the capture, by then
// running with a filter on the child's pid and its descendants, sees it
// from the execve on. The child stays in quorl's process group, so a Ctrl-C
// at the terminal reaches it too; the capture ends when it exits.
//
//   start()   fork; the child blocks reading the go pipe
//   release() one byte down the go pipe; the child execs (PATH searched)
//             and the close-on-exec error pipe says whether that worked
//   exited()  / notify_exit(): the child is done; wait(): its status
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace quorl {

class Launch {
 public:
  // A waiting child that will run argv[0] with argv. Null with *error set
  // ("cannot run CMD: <why>") when the pipes or the fork failed.
  static std::unique_ptr<Launch> start(const std::vector<std::string>& argv, std::string* error);
  // A child never released is killed and reaped.
  ~Launch();
  Launch(const Launch&) = delete;
  Launch& operator=(const Launch&) = delete;

  pid_t pid() const { return pid_; }
  const std::string& command() const { return command_; }

  // Lets the child exec, and waits until it has (or has failed to). False
  // with *error "cannot run CMD: <why>" when the exec failed: the child then
  // exits with 127, as a shell's does.
  [[nodiscard]] bool release(std::string* error);

  // Whether the child has exited, without waiting; reaps it when it has.
  bool exited();
  // Waits for the child to exit; its status as a shell gives it: the exit
  // code, or 128 + the signal that killed it.
  int wait();
  // The status once exited() or wait() saw the child go; -1 before.
  int status() const { return status_; }

  // From now on SIGCHLD sets *flag to 1 once this child has exited (stops
  // do not count); at once if it already has. The child is not reaped by
  // this, so exited() and wait() still see it. One child at a time (the
  // last to be watched); the SIGCHLD action from before comes back when it
  // goes.
  void notify_exit(volatile int* flag);

 private:
  Launch() = default;
  void finish(int wstatus);

  pid_t pid_ = -1;
  int go_fd_ = -1;     // write end: the child waits until a byte comes
  int error_fd_ = -1;  // read end: the exec's errno, or EOF once it execed
  bool released_ = false;
  int status_ = -1;
  std::string command_;
};

// The status a shell gives for a wait status: the exit code, or 128 + the
// signal that killed the process.
int shell_status(int wstatus);

}  // namespace quorl
