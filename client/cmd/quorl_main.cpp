// The quorl command: capture, read, convert, report, schema, version, demo.
//
// Exit codes: 0 done; 1 a failure while capturing or writing; 2 a bad
// command line or setting; 3 no capture devices; 4 permission denied;
// 5 a module whose versions this quorl does not understand; 6 the module
// refused another client.
//
// Built with QUORL_POSIX_ONLY, the command has only the parts that need no
// hosted kernel and no module code: capture (to lines or a capture file)
// and version (a static binary for the machine that runs the real module).
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "abi.h"
#include "command_line.h"
#include "launch.h"
#include "threads.h"
#include "capfile.h"
#include "loop.h"
#include "device.h"
#include "schema_json.h"
// QUORL_COMMIT: the commit this quorl is built from (CMake writes it at
// every build), "unknown" where no git was at hand.
#if __has_include("quorl_commit.h")
#include "quorl_commit.h"
#endif
#ifndef QUORL_COMMIT
#define QUORL_COMMIT "unknown"
#endif
#ifndef QUORL_POSIX_ONLY
#include "convert.h"
#include "demo.h"
#include "read.h"
#include "schema_fillers.h"
#endif

namespace {

using namespace quorl;

// The command built with the module's tables describes their filler rows
// too; the capture-only command describes the records alone.
std::string schema_document() {
#ifdef QUORL_POSIX_ONLY
  return quorl_schema_json();
#else
  return quorl_schema_json_with_fillers();
#endif
}

enum Exit : int {
  EXIT_OK = 0,
  EXIT_FAILED = 1,
  EXIT_USAGE = 2,
  EXIT_NO_DEVICES = 3,
  EXIT_PERMISSION = 4,
  EXIT_VERSION = 5,
  EXIT_BUSY = 6,
};

int exit_code(CaptureErrorKind kind) {
  switch (kind) {
    case CaptureErrorKind::None: return EXIT_OK;
    case CaptureErrorKind::NoDevices: return EXIT_NO_DEVICES;
    case CaptureErrorKind::Permission: return EXIT_PERMISSION;
    case CaptureErrorKind::Version: return EXIT_VERSION;
    case CaptureErrorKind::BadConfig: return EXIT_USAGE;
    case CaptureErrorKind::Busy: return EXIT_BUSY;
    case CaptureErrorKind::Device: return EXIT_FAILED;
  }
  return EXIT_FAILED;
}

const char kUsage[] =
    "usage: quorl <command> [options]\n"
    "\n"
    "commands:\n"
    "  capture   record what the processes of this machine do, from the module's devices\n"
#ifndef QUORL_POSIX_ONLY
    "  read      print the records of a capture file (capture -w) as capture prints them\n"
    "  convert   turn a capture file into CTF (babeltrace2, Trace Compass) or the Trace\n"
    "            Event Format (Perfetto, chrome://tracing)\n"
    "  report    write a capture file's timeline, processes and top calls as one HTML page\n"
    "  schema    print the event schema as one JSON document\n"
#endif
    "  version   print this quorl's versions and those of the loaded module\n"
#ifndef QUORL_POSIX_ONLY
    "  demo      run the module in the built-in hosted kernel on a small workload\n"
    "            and show what a capture of it sees\n"
#endif
    "  help      show this text\n"
    "\n"
    "'quorl <command> --help' describes a command's options.\n";

int usage_error(const char* cmd, const std::string& message) {
  fprintf(stderr, "quorl %s: %s\n", cmd, message.c_str());
  fprintf(stderr, "Try 'quorl %s --help'.\n", cmd);
  return EXIT_USAGE;
}

// Why writing standard output first failed. stdio keeps only an error
// flag, and errno is long overwritten when a command that writes much (the
// demo) ends; such commands write through watched_stdout(), which keeps it.
int g_stdout_errno = 0;

ssize_t write_stdout(void*, const char* buf, size_t n) {
  size_t done = 0;
  while (done < n) {
    const ssize_t r = write(STDOUT_FILENO, buf + done, n - done);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      if (g_stdout_errno == 0) g_stdout_errno = r < 0 ? errno : EIO;
      return done > 0 ? ssize_t(done) : -1;
    }
    done += size_t(r);
  }
  return ssize_t(n);
}

// Standard output without a descriptor of its own (fileno() is -1).
[[maybe_unused]] FILE* watched_stdout() {
  static FILE* const f = [] {
    FILE* w = fopencookie(nullptr, "w", cookie_io_functions_t{nullptr, write_stdout, nullptr, nullptr});
    if (w && isatty(STDOUT_FILENO)) setvbuf(w, nullptr, _IOLBF, 0);
    return w ? w : stdout;
  }();
  return f;
}

// What a command wrote to out (standard output, or watched_stdout()), once
// it is all written: a full disk or a bad descriptor fails the command with
// a message. A reader that went away (quorl schema | head) does not.
int finish_output(const char* cmd, int status, FILE* out = stdout) {
  errno = 0;
  if (fflush(out) == 0 && !ferror(out)) return status;
  const int e = out != stdout && g_stdout_errno ? g_stdout_errno : errno ? errno : EIO;
  if (e == EPIPE) return status;
  fprintf(stderr, "quorl %s: writing the output failed: %s\n", cmd, strerror(e));
  return status == EXIT_OK ? EXIT_FAILED : status;
}


// Parses a command's words; on a usage error says so and gives the exit
// code in *status (and on --help prints the help: status 0 or 1).
bool parsed(cli::Command cmd, const char* name, int argc, char** argv, cli::Args* args, int* status) {
  const std::vector<std::string> words(argv, argv + argc);
  const std::string error = cli::parse(cmd, words, args);
  if (!error.empty()) {
    *status = usage_error(name, error);
    return false;
  }
  if (args->help) {
    FILE* out = watched_stdout();
    fputs(cli::help(cmd).c_str(), out);
    *status = finish_output(name, EXIT_OK, out);
    return false;
  }
  return true;
}

// ---- capture -------------------------------------------------------------------

volatile int g_stop = 0;
void on_signal(int) { g_stop = 1; }

// With a command: it has the terminal's Ctrl-C itself, and quorl stops when
// it exits; a SIGTERM to quorl alone is passed on to it.
volatile pid_t g_child = -1;
void on_signal_with_child(int sig) {
  if (sig == SIGTERM && g_child > 0) kill(g_child, SIGTERM);
}

int cmd_capture(int argc, char** argv) {
  cli::Args a;
  int status = EXIT_OK;
  if (!parsed(cli::kCapture, "capture", argc, argv, &a, &status)) return status;

  // The command first, waiting: it inherits none of the devices.
  std::unique_ptr<Launch> child;
  if (!a.command.empty()) {
    std::string why;
    child = Launch::start(a.command, &why);
    if (!child) {
      fprintf(stderr, "quorl: %s\n", why.c_str());
      return EXIT_FAILED;
    }
  }

  auto devices = posix_device_system(a.dev);
  CaptureError error;
  std::unique_ptr<Capture> cap = Capture::open(*devices, a.config, &error);
  if (!cap) {
    fprintf(stderr, "quorl capture: %s\n", error.message.c_str());
    return exit_code(error.kind);
  }

  // Only now that the capture runs is -o's file opened (and emptied).
  FILE* out = stdout;
  if (!a.output.empty()) {
    out = fopen(a.output.c_str(), "we");
    if (!out) {
      fprintf(stderr, "quorl capture: cannot write %s: %s\n", a.output.c_str(), strerror(errno));
      return EXIT_FAILED;
    }
  }
  auto close_out = [&] {
    if (out != stdout && fclose(out) != 0 && status == EXIT_OK) {
      fprintf(stderr, "quorl capture: writing %s failed: %s\n", a.output.c_str(), strerror(errno));
      status = EXIT_FAILED;
    }
    out = stdout;
  };

  struct sigaction sa = {};
  sa.sa_handler = child ? on_signal_with_child : on_signal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);

  // Who is who: the module's thread list and /proc now, the records after.
  // The file's thread table names them as the lines do, so that reading it
  // prints what was printed.
  ThreadTable threads;
  std::vector<abi::ProcListEntry> list;
  if (cap->thread_list(&list) != 0) list.clear();
  threads.seed(list, "/proc");
  const std::vector<ThreadEntry> entries = capture_thread_table(*cap);
  for (const ThreadEntry& e : entries) {
    const ThreadInfo* known = threads.find(e.tid);
    ThreadInfo t = known ? *known : ThreadInfo{};
    t.tid = e.tid;
    t.pid = e.pid;
    t.ppid = e.ppid;
    t.comm = e.comm;
    threads.add(t);
  }
  FilterOptions filter = a.filter;
  const long self_pid = cap->command(abi::GET_CALLER_PID, 0);
  filter.self_pid = self_pid >= 0 ? self_pid : getpid();

  std::unique_ptr<FileWriter> file;
  if (!a.write_path.empty()) {
    std::string why;
    FileInfo info = capture_file_info(*cap, schema_document());
    info.capture_pid = filter.self_pid;
    file = FileWriter::create(a.write_path, info, entries, &why);
    if (!file) {
      fprintf(stderr, "quorl capture: %s\n", why.c_str());
      status = EXIT_FAILED;
      close_out();
      return status;
    }
  }

  if (child) {
    filter.pids.push_back(child->pid());
    filter.follow = true;
  }
  EventFilter events(filter);

  LoopOptions loop;
  loop.format = a.format;
  loop.display = a.display;
  loop.display.color = a.format == OutputFormat::Text && cli::resolve_color(a.color, fileno(out));
  // With failed calls' exits left out by the module, their enters go too.
  loop.display.drop_failed = a.config.drop_failed;
  loop.threads = &threads;
  loop.filter = &events;
  loop.max_events = a.count;
  loop.max_seconds = a.duration;
  loop.sink = file.get();
  loop.lines = a.print || a.display.summary;
  loop.live = !a.quiet && (file && !a.print ? true : !isatty(fileno(out)));
  loop.live_tty = isatty(STDERR_FILENO);
  loop.stop = &g_stop;
  if (!a.filter.self) {
    long tid = cap->caller_tid();
    loop.skip_tid = tid >= 0 ? tid : -1;
  }
  if (child) {
    g_child = child->pid();
    child->notify_exit(&g_stop);
    std::string why;
    if (!child->release(&why)) {
      fprintf(stderr, "quorl: %s\n", why.c_str());
      g_stop = 1;
    }
  }
  // The threads the table looks up while it captures go into the file,
  // named as the lines name them.
  std::vector<ThreadInfo> met;
  if (file) threads.record_lookups(&met);
  LoopResult res = run_capture_loop(*cap, loop, out, stderr);
  if (file) {
    const int file_errno = file->error();
    if (!file->finish(capture_end_info(*cap, *file, "/proc", &met))) {
      fprintf(stderr, "quorl capture: writing %s failed: %s\n", a.write_path.c_str(),
              strerror(file_errno ? file_errno : file->error()));
      status = EXIT_FAILED;
    }
    // The loop reports a failed file as a failed write; said above.
    if (file_errno && res.write_errno == file_errno) res.write_errno = 0;
  }
  // A reader that went away (quorl capture | head) just ends the capture.
  if (res.write_errno && res.write_errno != EPIPE) {
    fprintf(stderr, "quorl capture: writing the events failed: %s\n", strerror(res.write_errno));
    status = EXIT_FAILED;
  }
  for (const std::string& w : cap->take_warnings()) fprintf(stderr, "quorl capture: %s\n", w.c_str());
  if (a.stats) {
    fprintf(stderr, "%s", format_stats(cap->stats()).c_str());
    if (!cap->cpus_without_ring().empty()) {
      fprintf(stderr, "CPUs without a ring (offline when the capture started):");
      for (unsigned cpu : cap->cpus_without_ring()) fprintf(stderr, " %u", cpu);
      fprintf(stderr, "\n");
    }
    if (res.error_lines)
      fprintf(stderr, "records that did not decode: %llu\n", (unsigned long long)res.error_lines);
  }
  cap.reset();
  close_out();
  // The command's status is the capture's when the capture itself went well.
  if (child) {
    const int child_status = child->wait();
    g_child = -1;
    if (status == EXIT_OK) status = child_status;
  }
  return status;
}

// ---- version -------------------------------------------------------------------

// quorl's own version: the module's it is released with, without the
// module's "+driver".
std::string quorl_version() {
  const std::string v = PPM_DRIVER_VERSION;
  return v.substr(0, v.find('+'));
}

int cmd_version(int argc, char** argv) {
  cli::Args a;
  int status = EXIT_OK;
  if (!parsed(cli::kVersion, "version", argc, argv, &a, &status)) return status;
  if (!a.operands.empty()) return usage_error("version", "unexpected argument '" + a.operands[0] + "'");
  printf("quorl %s (commit %s)\n", quorl_version().c_str(), QUORL_COMMIT);
  printf("quorl: module API %s, schema %s\n", abi::version_text(abi::kApiVersion).c_str(),
         abi::version_text(abi::kSchemaVersion).c_str());
  auto devices = posix_device_system(a.dev);
  Versions v;
  CaptureError error;
  if (!read_module_versions(*devices, &v, &error)) {
    status = finish_output("version", EXIT_OK);
    fprintf(stderr, "quorl version: %s\n", error.message.c_str());
    return status != EXIT_OK ? status : exit_code(error.kind);
  }
  printf("module: %s, API %s, schema %s (%s)\n", v.driver.c_str(), abi::version_text(v.api).c_str(),
         abi::version_text(v.schema).c_str(),
         versions_understood(v) ? "understood" : "NOT understood by this quorl");
  return finish_output("version", versions_understood(v) ? EXIT_OK : EXIT_VERSION);
}

#ifndef QUORL_POSIX_ONLY

// ---- read, convert, report ---------------------------------------------------------

int cmd_read(int argc, char** argv) {
  cli::Args a;
  int status = EXIT_OK;
  if (!parsed(cli::kRead, "read", argc, argv, &a, &status)) return status;
  if (a.operands.size() != 1)
    return usage_error("read", a.operands.empty() ? "which file? (quorl read FILE)"
                                                  : "unexpected argument '" + a.operands[1] + "'");
  ReadOptions o;
  o.path = a.operands[0];
  o.config = a.config;
  o.drop_failed = a.config.drop_failed;
  o.format = a.format;
  o.max_events = a.count;
  o.max_seconds = a.duration;
  o.stats = a.stats;
  o.filter = a.filter;
  o.display = a.display;
  FILE* out = stdout;
  if (!a.output.empty() && !(out = fopen(a.output.c_str(), "we"))) {
    fprintf(stderr, "quorl read: cannot write %s: %s\n", a.output.c_str(), strerror(errno));
    return EXIT_FAILED;
  }
  o.display.color = a.format == OutputFormat::Text && cli::resolve_color(a.color, fileno(out));
  o.display.drop_failed = o.drop_failed;
  signal(SIGPIPE, SIG_IGN);
  status = run_read(o, out, stderr);
  if (out != stdout && fclose(out) != 0 && status == EXIT_OK) {
    fprintf(stderr, "quorl read: writing %s failed: %s\n", a.output.c_str(), strerror(errno));
    status = EXIT_FAILED;
  }
  return status;
}

int open_capture_file(const char* cmd, const std::string& path, std::unique_ptr<FileReader>* out) {
  FileError error;
  *out = FileReader::open(path, &error);
  if (!*out) {
    fprintf(stderr, "quorl %s: %s\n", cmd, error.message.c_str());
    return error.kind == FileErrorKind::Version ? EXIT_VERSION : EXIT_FAILED;
  }
  for (const std::string& w : (*out)->take_warnings())
    fprintf(stderr, "quorl %s: warning: %s\n", cmd, w.c_str());
  return EXIT_OK;
}

int cmd_convert(int argc, char** argv) {
  cli::Args a;
  int status = EXIT_OK;
  if (!parsed(cli::kConvert, "convert", argc, argv, &a, &status)) return status;
  if (a.operands.size() != 2 || a.to.empty())
    return usage_error("convert", "quorl convert FILE --to ctf|chrome-json OUT");
  if (a.to != "ctf" && a.to != "chrome-json")
    return usage_error("convert", "unknown format '" + a.to + "' (ctf or chrome-json)");
  std::unique_ptr<FileReader> file;
  if (int r = open_capture_file("convert", a.operands[0], &file)) return r;
  std::string error;
  const bool ok = a.to == "ctf" ? convert_to_ctf(*file, a.operands[1], &error)
                                : convert_to_chrome_json(*file, a.operands[1], &error);
  for (const std::string& w : file->take_warnings())
    fprintf(stderr, "quorl convert: warning: %s\n", w.c_str());
  if (!ok) {
    fprintf(stderr, "quorl convert: %s\n", error.c_str());
    return EXIT_FAILED;
  }
  return EXIT_OK;
}

int cmd_report(int argc, char** argv) {
  cli::Args a;
  int status = EXIT_OK;
  if (!parsed(cli::kReport, "report", argc, argv, &a, &status)) return status;
  if (a.operands.size() > 1) return usage_error("report", "unexpected argument '" + a.operands[1] + "'");
  if (a.operands.empty() || a.output.empty()) return usage_error("report", "quorl report FILE -o REPORT.html");
  std::unique_ptr<FileReader> file;
  if (int r = open_capture_file("report", a.operands[0], &file)) return r;
  std::string error;
  const bool ok = write_report(*file, a.output, &error);
  for (const std::string& w : file->take_warnings())
    fprintf(stderr, "quorl report: warning: %s\n", w.c_str());
  if (!ok) {
    fprintf(stderr, "quorl report: %s\n", error.c_str());
    return EXIT_FAILED;
  }
  return EXIT_OK;
}

// ---- schema --------------------------------------------------------------------

int cmd_schema(int argc, char** argv) {
  cli::Args a;
  int status = EXIT_OK;
  if (!parsed(cli::kSchema, "schema", argc, argv, &a, &status)) return status;
  if (!a.operands.empty()) return usage_error("schema", "unexpected argument '" + a.operands[0] + "'");
  std::string doc = schema_document();
  FILE* out = watched_stdout();
  fwrite(doc.data(), 1, doc.size(), out);
  return finish_output("schema", EXIT_OK, out);
}

// ---- demo ----------------------------------------------------------------------

int cmd_demo(int argc, char** argv) {
  cli::Args a;
  int status = EXIT_OK;
  if (!parsed(cli::kDemo, "demo", argc, argv, &a, &status)) return status;
  DemoOptions options;
  options.format = a.format;
  options.config = a.config;
  options.filter = a.filter;
  options.display = a.display;
  options.write_path = a.write_path;
  options.print = a.print;
  FILE* out = watched_stdout();
  options.display.color = a.format == OutputFormat::Text && cli::resolve_color(a.color, STDOUT_FILENO);
  options.display.drop_failed = a.config.drop_failed;
  const int r = run_demo(options, out, stderr);
  return finish_output("demo", r == 0 ? EXIT_OK : r == 2 ? EXIT_USAGE : EXIT_FAILED, out);
}

#endif

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fputs(kUsage, stderr);
    return EXIT_USAGE;
  }
  std::string cmd = argv[1];
  if (cmd == "capture") return cmd_capture(argc - 2, argv + 2);
  if (cmd == "version" || cmd == "--version") return cmd_version(argc - 2, argv + 2);
#ifndef QUORL_POSIX_ONLY
  if (cmd == "schema") return cmd_schema(argc - 2, argv + 2);
  if (cmd == "read") return cmd_read(argc - 2, argv + 2);
  if (cmd == "convert") return cmd_convert(argc - 2, argv + 2);
  if (cmd == "report") return cmd_report(argc - 2, argv + 2);
  if (cmd == "demo") return cmd_demo(argc - 2, argv + 2);
#else
  if (cmd == "schema" || cmd == "demo" || cmd == "read" || cmd == "convert" || cmd == "report") {
    fprintf(stderr, "quorl: '%s' is not part of this build (a capture-only build for a machine "
                    "with the module)\n", cmd.c_str());
    return EXIT_USAGE;
  }
#endif
  if (cmd == "help" || cmd == "--help" || cmd == "-h") {
    fputs(kUsage, stdout);
    return finish_output("help", EXIT_OK);
  }
  fprintf(stderr, "quorl: unknown command '%s'\n", cmd.c_str());
  fputs(kUsage, stderr);
  return EXIT_USAGE;
}
