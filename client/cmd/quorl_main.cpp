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
#include <getopt.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "abi.h"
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

// An option getopt_long refused: "--json=1" is a known switch given a value.
std::string bad_option(const option* opts, const char* arg) {
  const char* eq = strchr(arg, '=');
  if (arg[0] == '-' && arg[1] == '-' && eq != nullptr) {
    const std::string name(arg + 2, eq);
    for (const option* o = opts; o->name != nullptr; o++)
      if (o->has_arg == no_argument && name == o->name)
        return "option '--" + name + "' takes no value";
  }
  return std::string("unknown option '") + arg + "'";
}

// The same for commands that read their few switches by hand.
[[maybe_unused]] std::string bad_switch(const char* arg, std::initializer_list<const char*> switches) {
  const char* eq = strchr(arg, '=');
  for (const char* sw : switches)
    if (eq != nullptr && std::string(arg, eq) == sw)
      return std::string("option '") + sw + "' takes no value";
  return std::string("unknown option '") + arg + "'";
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

// A whole decimal number within [lo, hi].
bool parse_uint(const char* s, uint64_t lo, uint64_t hi, uint64_t* out) {
  if (!s || !*s) return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long v = strtoull(s, &end, 10);
  if (errno || *end || s[0] == '-' || v < lo || v > hi) return false;
  *out = v;
  return true;
}

std::vector<std::string> split(const char* list) {
  std::vector<std::string> out;
  std::string cur;
  for (const char* p = list;; p++) {
    if (*p == ',' || *p == '\0') {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
      if (!*p) break;
    } else if (*p != ' ') {
      cur += *p;
    }
  }
  return out;
}

// A list option's names; an empty list ('' or ',') selects nothing, which
// is a mistake rather than "the default".
bool add_names(const char* list, std::vector<std::string>* out) {
  std::vector<std::string> names = split(list);
  if (names.empty()) return false;
  out->insert(out->end(), names.begin(), names.end());
  return true;
}

// ---- capture -------------------------------------------------------------------

const char kCaptureHelp[] =
    "usage: quorl capture [options]\n"
    "\n"
    "Opens every capture device (/dev/quorl0, /dev/quorl1, ...; one per CPU), and prints\n"
    "each recorded event as one line, in timestamp order across CPUs, until a limit is\n"
    "reached or it is interrupted (Ctrl-C). Needs root: the devices are mode 0400, and the\n"
    "module admits only CAP_PERFMON or CAP_SYS_ADMIN in the initial user namespace.\n"
    "\n"
    "what to record (default: every system call and tracepoint but the page faults):\n"
    "  -s, --syscalls LIST       system calls, comma separated: their names (getpid,\n"
    "                            openat, ...), event names, native numbers 0-511, or all\n"
    "  -t, --tracepoints LIST    sys_enter, sys_exit, sched_process_exit, sched_switch,\n"
    "                            signal_deliver, sched_process_fork, sched_process_exec,\n"
    "                            page_fault_user, page_fault_kernel (these two only by\n"
    "                            name), or all (with -s only: sys_enter and sys_exit, and\n"
    "                            the fork or exec tracepoint when a clone or exec call is\n"
    "                            asked)\n"
    "  -S, --snaplen N           bytes kept of each data buffer (0-65000; module default 80)\n"
    "      --fullcapture-ports A-B  keep whole buffers on these ports\n"
    "      --statsd-port N       the port of statsd traffic (module default 8125)\n"
    "      --lookahead, --no-lookahead  protocol-aware snapshot lengths\n"
    "  -r, --dropping-ratio N    sampling: keep 1/N of each second (N = 1, 2, 4 ... 128)\n"
    "  -F, --drop-failed         leave out system calls that failed\n"
    "\n"
    "when to stop:\n"
    "  -n, --count N             after N events\n"
    "  -d, --duration S          after S seconds (may have a fraction)\n"
    "\n"
    "output:\n"
    "  -j, --json                JSON Lines instead of text (see OUTPUT in quorl(1))\n"
    "  -o, --output FILE         write to FILE instead of standard output\n"
    "  -w, --write FILE          write the records themselves to FILE, a capture file for\n"
    "                            'quorl read', 'quorl convert' and 'quorl report'; no lines\n"
    "                            are printed then, unless --print\n"
    "      --print               with -w: print the lines as well\n"
    "      --stats               per-CPU counters and drop figures at the end (stderr)\n"
    "  -q, --quiet               no live count on stderr (shown when the output is not a\n"
    "                            terminal)\n"
    "      --self                keep the events of quorl's own thread (left out: its\n"
    "                            writes of the output would be captured in turn)\n"
    "\n"
    "devices:\n"
    "      --dev DIR             where the nodes are (default /dev)\n"
    "      --buffer-size BYTES   the ring size, when /sys/module/quorl/parameters/\n"
    "                            g_buffer_bytes_dim cannot be read\n"
    "\n"
    "exit codes: 0 done, 1 failure, 2 bad option, 3 no devices (is the module loaded?),\n"
    "4 permission denied, 5 version mismatch, 6 the module refused another client.\n";

volatile int g_stop = 0;
void on_signal(int) { g_stop = 1; }

int cmd_capture(int argc, char** argv) {
  enum {
    OPT_STATS = 256,
    OPT_PORTS,
    OPT_STATSD,
    OPT_LOOKAHEAD,
    OPT_NO_LOOKAHEAD,
    OPT_DEV,
    OPT_BUFSIZE,
    OPT_SELF,
    OPT_PRINT,
  };
  static const option opts[] = {
      {"syscalls", required_argument, nullptr, 's'},
      {"tracepoints", required_argument, nullptr, 't'},
      {"snaplen", required_argument, nullptr, 'S'},
      {"fullcapture-ports", required_argument, nullptr, OPT_PORTS},
      {"statsd-port", required_argument, nullptr, OPT_STATSD},
      {"lookahead", no_argument, nullptr, OPT_LOOKAHEAD},
      {"no-lookahead", no_argument, nullptr, OPT_NO_LOOKAHEAD},
      {"dropping-ratio", required_argument, nullptr, 'r'},
      {"drop-failed", no_argument, nullptr, 'F'},
      {"count", required_argument, nullptr, 'n'},
      {"duration", required_argument, nullptr, 'd'},
      {"json", no_argument, nullptr, 'j'},
      {"output", required_argument, nullptr, 'o'},
      {"write", required_argument, nullptr, 'w'},
      {"print", no_argument, nullptr, OPT_PRINT},
      {"stats", no_argument, nullptr, OPT_STATS},
      {"quiet", no_argument, nullptr, 'q'},
      {"dev", required_argument, nullptr, OPT_DEV},
      {"buffer-size", required_argument, nullptr, OPT_BUFSIZE},
      {"self", no_argument, nullptr, OPT_SELF},
      {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0},
  };
  CaptureConfig config;
  uint64_t count = 0;
  double duration = 0;
  OutputFormat format = OutputFormat::Text;
  const char* output = nullptr;
  const char* write_path = nullptr;
  bool stats = false, quiet = false, self = false, print = false;
  std::string dev = "/dev";
  uint64_t v;
  optind = 1;
  opterr = 0;
  int c;
  while ((c = getopt_long(argc, argv, ":s:t:S:r:Fn:d:jo:w:qh", opts, nullptr)) != -1) {
    switch (c) {
      case 's':
        if (!add_names(optarg, &config.syscalls))
          return usage_error("capture", std::string("no system call in '") + optarg + "'");
        break;
      case 't':
        if (!add_names(optarg, &config.tracepoints))
          return usage_error("capture", std::string("no tracepoint in '") + optarg + "'");
        break;
      case 'S':
        if (!parse_uint(optarg, 0, abi::kSnaplenMax, &v))
          return usage_error("capture", std::string("bad snapshot length '") + optarg +
                                            "' (0 to 65000)");
        config.snaplen = uint32_t(v);
        break;
      case OPT_PORTS: {
        unsigned a, b;
        char extra;
        if (sscanf(optarg, "%u-%u%c", &a, &b, &extra) != 2 || a > 65535 || b > 65535 || a > b)
          return usage_error("capture", std::string("bad port range '") + optarg +
                                            "' (START-END, ports 0 to 65535)");
        config.fullcapture_ports = {uint16_t(a), uint16_t(b)};
        break;
      }
      case OPT_STATSD:
        if (!parse_uint(optarg, 0, 65535, &v))
          return usage_error("capture", std::string("bad port '") + optarg + "'");
        config.statsd_port = uint16_t(v);
        break;
      case OPT_LOOKAHEAD: config.lookahead = true; break;
      case OPT_NO_LOOKAHEAD: config.lookahead = false; break;
      case 'r':
        if (!parse_uint(optarg, 1, abi::kSamplingRatioMax, &v) || (v & (v - 1)))
          return usage_error("capture", std::string("bad dropping ratio '") + optarg +
                                            "' (1, 2, 4, 8, 16, 32, 64 or 128)");
        config.dropping_ratio = uint32_t(v);
        break;
      case 'F': config.drop_failed = true; break;
      case 'n':
        if (!parse_uint(optarg, 1, UINT64_MAX, &count))
          return usage_error("capture", std::string("bad count '") + optarg + "'");
        break;
      case 'd': {
        char* end = nullptr;
        duration = strtod(optarg, &end);
        if (!*optarg || *end || !(duration > 0) || duration > 1e9)
          return usage_error("capture", std::string("bad duration '") + optarg + "' (seconds)");
        break;
      }
      case 'j': format = OutputFormat::Json; break;
      case 'o': output = optarg; break;
      case 'w': write_path = optarg; break;
      case OPT_PRINT: print = true; break;
      case OPT_STATS: stats = true; break;
      case 'q': quiet = true; break;
      case OPT_DEV: dev = optarg; break;
      case OPT_SELF: self = true; break;
      case OPT_BUFSIZE:
        if (!parse_uint(optarg, 1, UINT32_MAX, &config.ring_size))
          return usage_error("capture", std::string("bad ring size '") + optarg + "'");
        break;
      case 'h':
        fputs(kCaptureHelp, stdout);
        return finish_output("capture", EXIT_OK);
      case ':':
        return usage_error("capture", std::string("option '") + argv[optind - 1] +
                                          "' needs a value");
      default:
        return usage_error("capture", bad_option(opts, argv[optind - 1]));
    }
  }
  if (optind < argc)
    return usage_error("capture", std::string("unexpected argument '") + argv[optind] + "'");
  if (print && !write_path) return usage_error("capture", "--print goes with -w FILE");

  FILE* out = stdout;
  if (output) {
    out = fopen(output, "we");
    if (!out) {
      fprintf(stderr, "quorl capture: cannot write %s: %s\n", output, strerror(errno));
      return EXIT_FAILED;
    }
  }

  auto devices = posix_device_system(dev);
  CaptureError error;
  std::unique_ptr<Capture> cap = Capture::open(*devices, config, &error);
  if (!cap) {
    fprintf(stderr, "quorl capture: %s\n", error.message.c_str());
    if (output) fclose(out);
    return exit_code(error.kind);
  }

  struct sigaction sa = {};
  sa.sa_handler = on_signal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);

  std::unique_ptr<FileWriter> file;
  if (write_path) {
    std::string why;
    file = FileWriter::create(write_path, capture_file_info(*cap, schema_document()),
                              capture_thread_table(*cap), &why);
    if (!file) {
      fprintf(stderr, "quorl capture: %s\n", why.c_str());
      if (output) fclose(out);
      return EXIT_FAILED;
    }
  }

  LoopOptions loop;
  loop.format = format;
  loop.max_events = count;
  loop.max_seconds = duration;
  loop.sink = file.get();
  loop.lines = print;
  loop.live = !quiet && (file && !print ? true : !isatty(fileno(out)));
  loop.live_tty = isatty(STDERR_FILENO);
  loop.stop = &g_stop;
  if (!self) {
    long tid = cap->caller_tid();
    loop.skip_tid = tid >= 0 ? tid : -1;
  }
  LoopResult res = run_capture_loop(*cap, loop, out, stderr);
  int status = EXIT_OK;
  if (file) {
    const int file_errno = file->error();
    if (!file->finish(capture_end_info(*cap, *file))) {
      fprintf(stderr, "quorl capture: writing %s failed: %s\n", write_path,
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
  if (stats) {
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
  if (output && fclose(out) != 0 && status == EXIT_OK) {
    fprintf(stderr, "quorl capture: writing %s failed: %s\n", output, strerror(errno));
    status = EXIT_FAILED;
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
  std::string dev = "/dev";
  for (int i = 0; i < argc; i++) {
    if (!strcmp(argv[i], "--help") || !strcmp(argv[i], "-h")) {
      puts("usage: quorl version [--dev DIR]\n\n"
           "Prints this quorl's version and commit, the module versions it understands and\n"
           "the loaded module's own (this opens one capture device: root is needed for that\n"
           "part). Exits 0 when the loaded module is one this quorl understands, else as a\n"
           "capture would: 3 no devices (is the module loaded?), 4 permission denied, 5 a\n"
           "module whose versions this quorl does not understand.");
      return finish_output("version", EXIT_OK);
    }
    if (!strcmp(argv[i], "--dev") && i + 1 < argc) {
      dev = argv[++i];
      continue;
    }
    return usage_error("version", std::string("unknown option '") + argv[i] + "'");
  }
  printf("quorl %s (commit %s)\n", quorl_version().c_str(), QUORL_COMMIT);
  printf("quorl: module API %s, schema %s\n", abi::version_text(abi::kApiVersion).c_str(),
         abi::version_text(abi::kSchemaVersion).c_str());
  auto devices = posix_device_system(dev);
  Versions v;
  CaptureError error;
  if (!read_module_versions(*devices, &v, &error)) {
    const int status = finish_output("version", EXIT_OK);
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

const char kReadHelp[] =
    "usage: quorl read FILE [options]\n"
    "\n"
    "Prints the records of a capture file (quorl capture -w, quorl demo -w) one line each,\n"
    "in timestamp order across CPUs, exactly as the capture would have printed them. The\n"
    "file's own event schema decodes them, so a file from another build reads too.\n"
    "\n"
    "which records (as quorl capture selects them; default: all):\n"
    "  -s, --syscalls LIST       system calls: their names, event names, native numbers\n"
    "                            0-511, or all\n"
    "  -t, --tracepoints LIST    the tracepoints whose records to keep, or all\n"
    "  -F, --drop-failed         leave out system calls that failed\n"
    "  -n, --count N             the first N records that pass\n"
    "  -d, --duration S          the first S seconds from the file's first record\n"
    "\n"
    "output:\n"
    "  -j, --json                JSON Lines instead of text (see OUTPUT in quorl(1))\n"
    "  -o, --output FILE         write to FILE instead of standard output\n"
    "      --stats               the rings' counters from the file's end, and what was read\n"
    "\n"
    "A file cut short reads up to its last complete block, a damaged block is skipped;\n"
    "both are said on stderr. exit codes: 0 done, 1 the file cannot be read or writing\n"
    "failed, 2 bad option, 5 a capture file of a newer format.\n";

int cmd_read(int argc, char** argv) {
  enum { OPT_STATS = 256 };
  static const option opts[] = {
      {"syscalls", required_argument, nullptr, 's'},
      {"tracepoints", required_argument, nullptr, 't'},
      {"drop-failed", no_argument, nullptr, 'F'},
      {"count", required_argument, nullptr, 'n'},
      {"duration", required_argument, nullptr, 'd'},
      {"json", no_argument, nullptr, 'j'},
      {"output", required_argument, nullptr, 'o'},
      {"stats", no_argument, nullptr, OPT_STATS},
      {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0},
  };
  ReadOptions o;
  const char* output = nullptr;
  optind = 1;
  opterr = 0;
  int c;
  while ((c = getopt_long(argc, argv, ":s:t:Fn:d:jo:h", opts, nullptr)) != -1) {
    switch (c) {
      case 's':
        if (!add_names(optarg, &o.config.syscalls))
          return usage_error("read", std::string("no system call in '") + optarg + "'");
        break;
      case 't':
        if (!add_names(optarg, &o.config.tracepoints))
          return usage_error("read", std::string("no tracepoint in '") + optarg + "'");
        break;
      case 'F': o.drop_failed = true; break;
      case 'n':
        if (!parse_uint(optarg, 1, UINT64_MAX, &o.max_events))
          return usage_error("read", std::string("bad count '") + optarg + "'");
        break;
      case 'd': {
        char* end = nullptr;
        o.max_seconds = strtod(optarg, &end);
        if (!*optarg || *end || !(o.max_seconds > 0) || o.max_seconds > 1e9)
          return usage_error("read", std::string("bad duration '") + optarg + "' (seconds)");
        break;
      }
      case 'j': o.format = OutputFormat::Json; break;
      case 'o': output = optarg; break;
      case OPT_STATS: o.stats = true; break;
      case 'h':
        fputs(kReadHelp, stdout);
        return finish_output("read", EXIT_OK);
      case ':':
        return usage_error("read", std::string("option '") + argv[optind - 1] + "' needs a value");
      default:
        return usage_error("read", bad_option(opts, argv[optind - 1]));
    }
  }
  if (optind + 1 != argc)
    return usage_error("read", optind == argc ? "which file? (quorl read FILE)"
                                              : std::string("unexpected argument '") +
                                                    argv[optind + 1] + "'");
  o.path = argv[optind];
  FILE* out = stdout;
  if (output && !(out = fopen(output, "we"))) {
    fprintf(stderr, "quorl read: cannot write %s: %s\n", output, strerror(errno));
    return EXIT_FAILED;
  }
  signal(SIGPIPE, SIG_IGN);
  int status = run_read(o, out, stderr);
  if (output && fclose(out) != 0 && status == EXIT_OK) {
    fprintf(stderr, "quorl read: writing %s failed: %s\n", output, strerror(errno));
    status = EXIT_FAILED;
  }
  return status;
}

const char kConvertHelp[] =
    "usage: quorl convert FILE --to FORMAT OUT\n"
    "\n"
    "Turns a capture file into a format other tools open:\n"
    "  --to ctf DIR              Common Trace Format 1.8: DIR/metadata and one stream per\n"
    "                            CPU (babeltrace2, Trace Compass)\n"
    "  --to chrome-json FILE     the Trace Event Format (Perfetto's UI, chrome://tracing): a\n"
    "                            track per thread, a slice per call whose enter and exit\n"
    "                            were both recorded, switches and process lifetimes\n"
    "exit codes: 0 done, 1 failure, 2 bad option, 5 a capture file of a newer format.\n";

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
  std::vector<std::string> args;
  std::string to;
  for (int i = 0; i < argc; i++) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      fputs(kConvertHelp, stdout);
      return finish_output("convert", EXIT_OK);
    }
    if (a == "--to" && i + 1 < argc) {
      to = argv[++i];
    } else if (a.rfind("--to=", 0) == 0) {
      to = a.substr(5);
    } else if (!a.empty() && a[0] == '-') {
      return usage_error("convert", "unknown option '" + a + "'");
    } else {
      args.push_back(a);
    }
  }
  if (args.size() != 2 || to.empty())
    return usage_error("convert", "quorl convert FILE --to ctf|chrome-json OUT");
  if (to != "ctf" && to != "chrome-json")
    return usage_error("convert", "unknown format '" + to + "' (ctf or chrome-json)");
  std::unique_ptr<FileReader> file;
  if (int r = open_capture_file("convert", args[0], &file)) return r;
  std::string error;
  const bool ok = to == "ctf" ? convert_to_ctf(*file, args[1], &error)
                              : convert_to_chrome_json(*file, args[1], &error);
  for (const std::string& w : file->take_warnings())
    fprintf(stderr, "quorl convert: warning: %s\n", w.c_str());
  if (!ok) {
    fprintf(stderr, "quorl convert: %s\n", error.c_str());
    return EXIT_FAILED;
  }
  return EXIT_OK;
}

int cmd_report(int argc, char** argv) {
  std::string in, out;
  for (int i = 0; i < argc; i++) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      puts("usage: quorl report FILE -o REPORT.html\n\n"
           "Writes one self-contained HTML page (no network, no external scripts) about a\n"
           "capture file: a timeline of its threads (calls, switches, process starts and\n"
           "exits) to zoom and scroll, the process tree, the top calls by count and by\n"
           "error, and the drop counters.");
      return finish_output("report", EXIT_OK);
    }
    if ((a == "-o" || a == "--output") && i + 1 < argc) {
      out = argv[++i];
    } else if (!a.empty() && a[0] == '-') {
      return usage_error("report", "unknown option '" + a + "'");
    } else if (in.empty()) {
      in = a;
    } else {
      return usage_error("report", "unexpected argument '" + a + "'");
    }
  }
  if (in.empty() || out.empty()) return usage_error("report", "quorl report FILE -o REPORT.html");
  std::unique_ptr<FileReader> file;
  if (int r = open_capture_file("report", in, &file)) return r;
  std::string error;
  const bool ok = write_report(*file, out, &error);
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
  for (int i = 0; i < argc; i++) {
    if (!strcmp(argv[i], "--help") || !strcmp(argv[i], "-h")) {
      puts("usage: quorl schema [--json]\n\nPrints the event schema as JSON.");
      return finish_output("schema", EXIT_OK);
    }
    if (strcmp(argv[i], "--json") != 0) return usage_error("schema", bad_switch(argv[i], {"--json"}));
  }
  std::string doc = schema_document();
  FILE* out = watched_stdout();
  fwrite(doc.data(), 1, doc.size(), out);
  return finish_output("schema", EXIT_OK, out);
}

// ---- demo ----------------------------------------------------------------------

int cmd_demo(int argc, char** argv) {
  DemoOptions options;
  for (int i = 0; i < argc; i++) {
    if (!strcmp(argv[i], "--help") || !strcmp(argv[i], "-h")) {
      puts("usage: quorl demo [--json] [-w FILE [--print]]\n\n"
           "Starts the hosted kernel (the module's kernel interface implemented in this\n"
           "process) with four CPUs, loads the module into it, runs a small workload of\n"
           "simulated processes (a shell that forks and runs cp, a TCP and Unix socket\n"
           "server and client, a process killed by a signal, context switches), captures\n"
           "it through the capture library on the hosted devices and prints the decoded\n"
           "events, then the rings' counters, tracepoint hits, the thread list and the\n"
           "kernel log. Needs no root and no module.\n\n"
           "  -j, --json   the events as JSON Lines (the rest goes to stderr)\n"
           "  -w FILE      write the records to the capture file FILE instead of printing\n"
           "               them (then try quorl read, convert and report on it)\n"
           "  --print      with -w: print them as well");
      return finish_output("demo", EXIT_OK);
    }
    if (!strcmp(argv[i], "--json") || !strcmp(argv[i], "-j")) {
      options.format = OutputFormat::Json;
      continue;
    }
    if ((!strcmp(argv[i], "-w") || !strcmp(argv[i], "--write")) && i + 1 < argc) {
      options.write_path = argv[++i];
      continue;
    }
    if (!strcmp(argv[i], "--print")) {
      options.print = true;
      continue;
    }
    return usage_error("demo", bad_switch(argv[i], {"--json", "-j", "--print"}));
  }
  FILE* out = watched_stdout();
  return finish_output("demo", run_demo(options, out, stderr) == 0 ? EXIT_OK : EXIT_FAILED, out);
}

#endif

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fputs(kUsage, stderr);
    return EXIT_USAGE;
  }
  std::string cmd = argv[1];
  if (cmd == "capture") return cmd_capture(argc - 1, argv + 1);
  if (cmd == "version" || cmd == "--version") return cmd_version(argc - 2, argv + 2);
#ifndef QUORL_POSIX_ONLY
  if (cmd == "schema") return cmd_schema(argc - 2, argv + 2);
  if (cmd == "read") return cmd_read(argc - 1, argv + 1);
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
