// The command a capture runs (launch.h).
//
// Between fork and exec the child only calls what is safe after a fork in
// a threaded process: read, write, sigaction, sigprocmask, execvp, _exit.
// Everything it needs (the argv array) is made before the fork.
#include "launch.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorl {

namespace {

// The child notify_exit() watches, for the SIGCHLD handler. The handler
// goes in once, for whichever Launch watches last (g_owner), and the action
// it replaced comes back when that one goes.
volatile sig_atomic_t g_watch_pid = 0;
volatile int* volatile g_watch_flag = nullptr;
struct sigaction g_old_chld;
const Launch* g_owner = nullptr;

void on_sigchld(int sig, siginfo_t* info, void* ctx) {
  const int saved = errno;
  const pid_t pid = g_watch_pid;
  volatile int* flag = g_watch_flag;
  if (pid > 0 && flag) {
    // WNOWAIT: look, and leave the reaping to exited() and wait().
    siginfo_t si;
    memset(&si, 0, sizeof si);
    if (waitid(P_PID, id_t(pid), &si, WEXITED | WNOHANG | WNOWAIT) == 0 && si.si_pid == pid)
      *flag = 1;
  }
  // Whoever had SIGCHLD before still hears of it.
  if (g_old_chld.sa_flags & SA_SIGINFO) {
    if (g_old_chld.sa_sigaction && g_old_chld.sa_sigaction != on_sigchld)
      g_old_chld.sa_sigaction(sig, info, ctx);
  } else if (g_old_chld.sa_handler != SIG_DFL && g_old_chld.sa_handler != SIG_IGN) {
    g_old_chld.sa_handler(sig);
  }
  errno = saved;
}

void close_fd(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

}  // namespace

int shell_status(int wstatus) {
  if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
  return 1;
}

std::unique_ptr<Launch> Launch::start(const std::vector<std::string>& argv, std::string* error) {
  const std::string name = argv.empty() ? std::string() : argv[0];
  if (argv.empty()) {
    *error = "cannot run an empty command";
    return nullptr;
  }
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  // The go channel is a socket so that a byte sent to a child that died
  // already gives EPIPE, not SIGPIPE. Both channels are close-on-exec:
  // the command inherits neither, and the error channel's EOF is the sign
  // that the exec happened.
  int go[2], err[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, go) != 0) {
    *error = "cannot run " + name + ": " + strerror(errno);
    return nullptr;
  }
  if (pipe2(err, O_CLOEXEC) != 0) {
    *error = "cannot run " + name + ": " + strerror(errno);
    close(go[0]);
    close(go[1]);
    return nullptr;
  }
  const pid_t pid = fork();
  if (pid < 0) {
    *error = "cannot run " + name + ": " + strerror(errno);
    for (int fd : {go[0], go[1], err[0], err[1]}) close(fd);
    return nullptr;
  }
  if (pid == 0) {
    close(go[1]);
    close(err[0]);
    // What quorl changed for itself is not the command's: the blocked
    // signals and the ignored SIGPIPE. (Caught signals reset at exec.)
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl;
    memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &dfl, nullptr);
    char c;
    ssize_t n;
    do {
      n = read(go[0], &c, 1);
    } while (n < 0 && errno == EINTR);
    if (n != 1) _exit(127);  // quorl gave up on it
    execvp(args[0], args.data());
    const int e = errno;
    ssize_t w;
    do {
      w = write(err[1], &e, sizeof e);
    } while (w < 0 && errno == EINTR);
    _exit(127);
  }
  close(go[0]);
  close(err[1]);
  std::unique_ptr<Launch> l(new Launch());
  l->pid_ = pid;
  l->go_fd_ = go[1];
  l->error_fd_ = err[0];
  l->command_ = name;
  return l;
}

Launch::~Launch() {
  if (g_owner == this) {
    g_watch_pid = 0;
    g_watch_flag = nullptr;
    sigaction(SIGCHLD, &g_old_chld, nullptr);
    g_owner = nullptr;
  }
  close_fd(&go_fd_);  // an unreleased child reads EOF and leaves
  close_fd(&error_fd_);
  if (pid_ > 0 && status_ < 0) {
    if (released_) kill(pid_, SIGKILL);
    wait();
  }
}

bool Launch::release(std::string* error) {
  if (released_) return true;
  released_ = true;
  const char go = 'g';
  ssize_t n;
  do {
    n = send(go_fd_, &go, 1, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  close_fd(&go_fd_);
  // Until the exec: 4 bytes of errno when it failed, else EOF.
  int e = 0;
  size_t got = 0;
  while (got < sizeof e) {
    ssize_t r = read(error_fd_, reinterpret_cast<char*>(&e) + got, sizeof e - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += size_t(r);
  }
  close_fd(&error_fd_);
  if (got == sizeof e) {
    *error = "cannot run " + command_ + ": " + strerror(e);
    return false;
  }
  return true;
}

void Launch::finish(int wstatus) {
  status_ = shell_status(wstatus);
  if (g_owner == this) g_watch_pid = 0;  // the id may be reused now
}

bool Launch::exited() {
  if (status_ >= 0) return true;
  int ws;
  pid_t r;
  do {
    r = waitpid(pid_, &ws, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r != pid_) return false;
  finish(ws);
  return true;
}

int Launch::wait() {
  if (status_ >= 0) return status_;
  int ws;
  pid_t r;
  do {
    r = waitpid(pid_, &ws, 0);
  } while (r < 0 && errno == EINTR);
  if (r != pid_) return status_ = 1;  // not our child any more: nothing to tell
  finish(ws);
  return status_;
}

void Launch::notify_exit(volatile int* flag) {
  if (status_ >= 0) {
    *flag = 1;
    return;
  }
  // The handler reads both: the pid goes last, so it never pairs a new pid
  // with an old flag.
  g_watch_pid = 0;
  g_watch_flag = flag;
  if (!g_owner) {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = on_sigchld;
    sa.sa_flags = SA_SIGINFO | SA_RESTART | SA_NOCLDSTOP;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGCHLD, &sa, &g_old_chld);
  }
  g_owner = this;
  g_watch_pid = pid_;
  // It may have gone before the handler was there.
  siginfo_t si;
  memset(&si, 0, sizeof si);
  if (waitid(P_PID, id_t(pid_), &si, WEXITED | WNOHANG | WNOWAIT) == 0 && si.si_pid == pid_)
    *flag = 1;
}

}  // namespace quorl
