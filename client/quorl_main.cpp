// The quorl command: capture, schema, version, demo.
//
// Exit codes: 0 done; 1 a failure while capturing or writing; 2 a bad
// command line or setting; 3 no capture devices; 4 permission denied;
// 5 a module whose versions this quorl does not understand; 6 the module
// refused another client.
//
// Built with QUORL_POSIX_ONLY, the command has only the parts that need no
// hosted kernel and no module code: capture and version (a static binary
// for the machine that runs the real module).
#include <getopt.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "abi.h"
#include "capture.h"
#include "device.h"
#ifndef QUORL_POSIX_ONLY
#include "demo.h"
#include "schema_json.h"
#endif

namespace {

using namespace quorl;

// Scripts see these numbers, and kCaptureHelp repeats them in words, so a changed value has to be
// changed there too.
enum Exit : int {
  EXIT_OK = 0,
  EXIT_FAILED = 1,
  EXIT_USAGE = 2,
  EXIT_NO_DEVICES = 3,
  EXIT_PERMISSION = 4,
  EXIT_VERSION = 5,
  EXIT_BUSY = 6,
};

// BadConfig shares code 2 with command-line mistakes: a setting that parses here but is refused
// when the capture opens still counts as bad usage.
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
  // Reached only by a value that is none of the enumerators above. The switch has no default, so a
  // compiler can warn when a new kind lacks a case.
  return EXIT_FAILED;
}

// The conditionals sit between adjacent string literals, so the lines for schema and demo drop out
// of the text in the same builds in which main does not run them.
const char kUsage[] =
    "usage: quorl <command> [options]\n"
    "\n"
    "commands:\n"
    "  capture   record what the processes of this machine do, from the module's devices\n"
#ifndef QUORL_POSIX_ONLY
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

// Returns the exit code so that a caller can report and leave in one statement. cmd must be the
// command's word, since it also goes into the help hint.
int usage_error(const char* cmd, const std::string& message) {
  fprintf(stderr, "quorl %s: %s\n", cmd, message.c_str());
  fprintf(stderr, "Try 'quorl %s --help'.\n", cmd);
  return EXIT_USAGE;
}

// A whole decimal number within [lo, hi].
bool parse_uint(const char* s, uint64_t lo, uint64_t hi, uint64_t* out) {
  // An empty string has to be refused here: strtoull would give 0 with *end already at the NUL,
  // and "" would pass as a valid zero.
  if (!s || !*s) return false;
  char* end = nullptr;
  // strtoull sets errno on overflow but does not clear it on success, so a leftover error would
  // refuse a good number.
  errno = 0;
  unsigned long long v = strtoull(s, &end, 10);
  // *end catches trailing text such as "10k". The '-' is tested by hand because strtoull takes
  // "-1" and wraps it to 2^64-1 without an error. *out is written only after these tests pass, so
  // a refused value leaves it as it was.
  if (errno || *end || s[0] == '-' || v < lo || v > hi) return false;
  *out = v;
  return true;
}

// Empty items vanish and spaces are dropped wherever they stand: "openat, read,,7" gives "openat",
// "read" and "7". A list of only commas and spaces gives an empty vector, not an error.
std::vector<std::string> split(const char* list) {
  std::vector<std::string> out;
  std::string cur;
  // The loop has no end condition because the terminating NUL must go through the body as a
  // separator: it pushes the last item, and only then does the break leave.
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

// ---- capture -------------------------------------------------------------------

const char kCaptureHelp[] =
    "usage: quorl capture [options]\n"
    "\n"
    "Opens every capture device (/dev/quorl0, /dev/quorl1, ...; one per CPU), and prints\n"
    "each recorded event as one line, in timestamp order across CPUs, until a limit is\n"
    "reached or it is interrupted (Ctrl-C). Needs root: the devices are mode 0400.\n"
    "\n"
    "what to record (default: every system call and tracepoint):\n"
    "  -s, --syscalls LIST       system calls, comma separated: event names (openat, read,\n"
    "                            connect, ...), native numbers 0-511, or all\n"
    "  -t, --tracepoints LIST    sys_enter, sys_exit, sched_process_exit, sched_switch,\n"
    "                            signal_deliver, sched_process_fork, sched_process_exec,\n"
    "                            or all (with -s only: sys_enter and sys_exit, and the\n"
    "                            fork or exec tracepoint when a clone or exec call is asked)\n"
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
    "  -j, --json                JSON Lines instead of text (docs/decoding.md)\n"
    "  -o, --output FILE         write to FILE instead of standard output\n"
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

// Set by the signal handler and read by the capture loop through loop.stop. volatile makes each
// read go to memory, so the loop cannot keep working with an old value. The handler does nothing
// but this store; closing and reporting happen in cmd_capture once the loop has returned.
volatile int g_stop = 0;
void on_signal(int) { g_stop = 1; }

// Expects argv[0] to be the command word, since getopt_long skips the first element as the program
// name. The options are parsed completely before a file or device is opened, so the usage_error
// returns have nothing to clean up.
int cmd_capture(int argc, char** argv) {
  // Codes for options without a short letter start at 256, above the value of any option
  // character, so they cannot collide with a letter in the switch.
  enum {
    OPT_STATS = 256,
    OPT_PORTS,
    OPT_STATSD,
    OPT_LOOKAHEAD,
    OPT_NO_LOOKAHEAD,
    OPT_DEV,
    OPT_BUFSIZE,
    OPT_SELF,
  };
  // A long option with a short form carries that letter as its value, so one case serves both. The
  // null flag pointer makes getopt_long return the value, and the zeroed last entry ends the
  // table.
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
      {"stats", no_argument, nullptr, OPT_STATS},
      {"quiet", no_argument, nullptr, 'q'},
      {"dev", required_argument, nullptr, OPT_DEV},
      {"buffer-size", required_argument, nullptr, OPT_BUFSIZE},
      {"self", no_argument, nullptr, OPT_SELF},
      {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0},
  };
  CaptureConfig config;
  // The parsing below refuses 0 for both the count and the duration, so 0 in either one can only
  // mean that the option was not given.
  uint64_t count = 0;
  double duration = 0;
  OutputFormat format = OutputFormat::Text;
  const char* output = nullptr;
  bool stats = false, quiet = false, self = false;
  std::string dev = "/dev";
  uint64_t v;
  optind = 1;
  // Keeps getopt_long from printing its own messages, so that errors come out once, in the form of
  // usage_error.
  opterr = 0;
  int c;
  // The leading ':' in the option string makes a missing value come back as ':' instead of '?',
  // which lets the two mistakes have different messages.
  while ((c = getopt_long(argc, argv, ":s:t:S:r:Fn:d:jo:qh", opts, nullptr)) != -1) {
    switch (c) {
      case 's':
        // Items are appended, so "-s openat -s read" asks for the same as "-s openat,read". The
        // names are not checked here; they go to Capture::open as typed.
        for (auto& s : split(optarg)) config.syscalls.push_back(s);
        break;
      case 't':
        for (auto& s : split(optarg)) config.tracepoints.push_back(s);
        break;
      case 'S':
        // The limit comes from abi::kSnaplenMax, but the message and kCaptureHelp spell it out as
        // 65000; the three have to agree.
        if (!parse_uint(optarg, 0, abi::kSnaplenMax, &v))
          return usage_error("capture", std::string("bad snapshot length '") + optarg +
                                            "' (0 to 65000)");
        config.snaplen = uint32_t(v);
        break;
      case OPT_PORTS: {
        unsigned a, b;
        char extra;
        // The %c is there to detect trailing text: "80-90" converts two items and passes, "80-90x"
        // converts three and "80" only one, and both are refused. Equal ends are allowed, so
        // "80-80" names a single port.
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
      // The two lookahead options write the same field, so when both are given the last one wins.
      case OPT_LOOKAHEAD: config.lookahead = true; break;
      case OPT_NO_LOOKAHEAD: config.lookahead = false; break;
      case 'r':
        // v & (v - 1) clears the lowest set bit, so it is 0 only for a power of two: 8 & 7 is 0
        // and passes, 6 & 5 is 4 and is refused. Zero would pass this test as well, which is why
        // the lower bound is 1.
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
        // Written as !(duration > 0) rather than duration <= 0 because strtod accepts "nan", which
        // compares false either way and must be refused. The upper bound also refuses "inf".
        if (!*optarg || *end || !(duration > 0) || duration > 1e9)
          return usage_error("capture", std::string("bad duration '") + optarg + "' (seconds)");
        break;
      }
      case 'j': format = OutputFormat::Json; break;
      case 'o': output = optarg; break;
      case OPT_STATS: stats = true; break;
      case 'q': quiet = true; break;
      case OPT_DEV: dev = optarg; break;
      case OPT_SELF: self = true; break;
      case OPT_BUFSIZE:
        if (!parse_uint(optarg, 1, UINT32_MAX, &config.ring_size))
          return usage_error("capture", std::string("bad ring size '") + optarg + "'");
        break;
      case 'h': fputs(kCaptureHelp, stdout); return EXIT_OK;
      case ':':
        // A value can only be missing at the end of the command line, and by then optind has moved
        // past the option, so argv[optind - 1] is the option itself.
        return usage_error("capture", std::string("option '") + argv[optind - 1] +
                                          "' needs a value");
      default:
        return usage_error("capture", std::string("unknown option '") + argv[optind - 1] + "'");
    }
  }
  if (optind < argc)
    return usage_error("capture", std::string("unexpected argument '") + argv[optind] + "'");

  FILE* out = stdout;
  if (output) {
    // Opened before the devices, so a path that cannot be written is reported without starting a
    // capture. The 'e' asks for close-on-exec.
    out = fopen(output, "we");
    if (!out) {
      fprintf(stderr, "quorl capture: cannot write %s: %s\n", output, strerror(errno));
      return EXIT_FAILED;
    }
  }

  // Declared before cap, and therefore destroyed after it on each return path.
  auto devices = posix_device_system(dev);
  CaptureError error;
  std::unique_ptr<Capture> cap = Capture::open(*devices, config, &error);
  if (!cap) {
    fprintf(stderr, "quorl capture: %s\n", error.message.c_str());
    // Only a file opened here is closed; stdout is left alone.
    if (output) fclose(out);
    return exit_code(error.kind);
  }

  // Installed only once the capture is open: until then Ctrl-C keeps its default action and ends
  // the process at once. From here on it only asks the loop to stop, so the reports below still
  // get printed.
  struct sigaction sa = {};
  sa.sa_handler = on_signal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // With the signal ignored, writing to a closed pipe fails with EPIPE, which arrives in
  // res.write_errno. The default action would kill the process before the warnings and statistics.
  signal(SIGPIPE, SIG_IGN);

  LoopOptions loop;
  loop.format = format;
  loop.max_events = count;
  loop.max_seconds = duration;
  // The count is left off when the events themselves go to a terminal, where the two would mix.
  // The test is on out, so it also holds for a terminal named with -o.
  loop.live = !quiet && !isatty(fileno(out));
  loop.live_tty = isatty(STDERR_FILENO);
  loop.stop = &g_stop;
  if (!self) {
    // Asked of the opened capture, so it has to come after Capture::open. Any negative answer is
    // turned into -1, an id no thread has.
    long tid = cap->caller_tid();
    loop.skip_tid = tid >= 0 ? tid : -1;
  }
  LoopResult res = run_capture_loop(*cap, loop, out, stderr);
  int status = EXIT_OK;
  // A reader that went away (quorl capture | head) just ends the capture.
  if (res.write_errno && res.write_errno != EPIPE) {
    // Uses the error number saved in the result, because errno may have changed since the write
    // failed. The status is kept rather than returned, so warnings, statistics and closing still
    // follow.
    fprintf(stderr, "quorl capture: writing the events failed: %s\n", strerror(res.write_errno));
    status = EXIT_FAILED;
  }
  for (const std::string& w : cap->take_warnings()) fprintf(stderr, "quorl capture: %s\n", w.c_str());
  if (stats) {
    // Passed through "%s" so that a percent sign in the text is not read as a conversion. The
    // figures have to be fetched before cap.reset() below.
    fprintf(stderr, "%s", format_stats(cap->stats()).c_str());
    if (!cap->cpus_without_ring().empty()) {
      fprintf(stderr, "CPUs without a ring (offline when the capture started):");
      for (unsigned cpu : cap->cpus_without_ring()) fprintf(stderr, " %u", cpu);
      fprintf(stderr, "\n");
    }
    if (res.error_lines)
      fprintf(stderr, "records that did not decode: %llu\n", (unsigned long long)res.error_lines);
  }
  // Ends the capture at its last use instead of at return, so it is already gone when the output
  // file is flushed and closed.
  cap.reset();
  // Buffered events may reach the disk only in fclose, so a full disk can first show here. fclose
  // stands before the status test so that the file is closed even after an earlier failure, while
  // only the first failure is reported.
  if (output && fclose(out) != 0 && status == EXIT_OK) {
    fprintf(stderr, "quorl capture: writing %s failed: %s\n", output, strerror(errno));
    status = EXIT_FAILED;
  }
  return status;
}

// ---- version -------------------------------------------------------------------

int cmd_version(int argc, char** argv) {
  std::string dev = "/dev";
  // Starts at 0 because main passes argv + 2, which leaves out the command word that cmd_capture
  // needs.
  for (int i = 0; i < argc; i++) {
    if (!strcmp(argv[i], "--help") || !strcmp(argv[i], "-h")) {
      puts("usage: quorl version [--dev DIR]\n\n"
           "Prints the versions this quorl understands and, when the module is loaded, the\n"
           "module's own (this opens one capture device: root is needed for that part).");
      return EXIT_OK;
    }
    if (!strcmp(argv[i], "--dev") && i + 1 < argc) {
      dev = argv[++i];
      continue;
    }
    return usage_error("version", std::string("unknown option '") + argv[i] + "'");
  }
  // Printed before any device is touched, so these versions appear even when the module is not
  // loaded.
  printf("quorl: module API %s, schema %s\n", abi::version_text(abi::kApiVersion).c_str(),
         abi::version_text(abi::kSchemaVersion).c_str());
  auto devices = posix_device_system(dev);
  Versions v;
  CaptureError error;
  // A module that cannot be read is an answer here, not a failure: the reason goes to stdout and
  // the exit code stays 0. The same holds for a version that is not understood, so a script has to
  // read the text.
  if (!read_module_versions(*devices, &v, &error)) {
    printf("module: %s\n", error.message.c_str());
    return EXIT_OK;
  }
  printf("module: %s, API %s, schema %s (%s)\n", v.driver.c_str(), abi::version_text(v.api).c_str(),
         abi::version_text(v.schema).c_str(),
         versions_understood(v) ? "understood" : "NOT understood by this quorl");
  return EXIT_OK;
}

#ifndef QUORL_POSIX_ONLY

// ---- schema --------------------------------------------------------------------

int cmd_schema(int argc, char** argv) {
  for (int i = 0; i < argc; i++) {
    if (!strcmp(argv[i], "--help") || !strcmp(argv[i], "-h")) {
      puts("usage: quorl schema [--json]\n\nPrints the event schema as JSON.");
      return EXIT_OK;
    }
    // --json is accepted but changes nothing, since JSON is the only form this command prints.
    if (strcmp(argv[i], "--json") != 0)
      return usage_error("schema", std::string("unknown option '") + argv[i] + "'");
  }
  std::string doc = quorl_schema_json();
  fwrite(doc.data(), 1, doc.size(), stdout);
  return ferror(stdout) ? EXIT_FAILED : EXIT_OK;
}

// ---- demo ----------------------------------------------------------------------

int cmd_demo(int argc, char** argv) {
  DemoOptions options;
  for (int i = 0; i < argc; i++) {
    if (!strcmp(argv[i], "--help") || !strcmp(argv[i], "-h")) {
      puts("usage: quorl demo [--json]\n\n"
           "Starts the hosted kernel (the module's kernel interface implemented in this\n"
           "process) with four CPUs, loads the module into it, runs a small workload of\n"
           "simulated processes (a shell that forks and runs cp, a TCP and Unix socket\n"
           "server and client, a process killed by a signal, context switches), captures\n"
           "it through the capture library on the hosted devices and prints the decoded\n"
           "events, then the rings' counters, tracepoint hits, the thread list and the\n"
           "kernel log. Needs no root and no module.\n\n"
           "  -j, --json   the events as JSON Lines (the rest goes to stderr)");
      return EXIT_OK;
    }
    if (!strcmp(argv[i], "--json") || !strcmp(argv[i], "-j")) {
      options.format = OutputFormat::Json;
      continue;
    }
    return usage_error("demo", std::string("unknown option '") + argv[i] + "'");
  }
  // Whatever nonzero value run_demo returns becomes exit code 1.
  return run_demo(options, stdout, stderr) == 0 ? EXIT_OK : EXIT_FAILED;
}

#endif

}  // namespace

int main(int argc, char** argv) {
  // A missing command is a usage error, so the text goes to stderr with code 2; asking for help
  // prints the same text to stdout with code 0.
  if (argc < 2) {
    fputs(kUsage, stderr);
    return EXIT_USAGE;
  }
  std::string cmd = argv[1];
  if (cmd == "capture") return cmd_capture(argc - 1, argv + 1);
  if (cmd == "version" || cmd == "--version") return cmd_version(argc - 2, argv + 2);
#ifndef QUORL_POSIX_ONLY
  if (cmd == "schema") return cmd_schema(argc - 2, argv + 2);
  if (cmd == "demo") return cmd_demo(argc - 2, argv + 2);
#else
  // Names the commands this build leaves out, so that they get an explanation instead of being
  // called unknown.
  if (cmd == "schema" || cmd == "demo") {
    fprintf(stderr, "quorl: '%s' is not part of this build (a capture-only build for a machine "
                    "with the module)\n", cmd.c_str());
    return EXIT_USAGE;
  }
#endif
  if (cmd == "help" || cmd == "--help" || cmd == "-h") {
    fputs(kUsage, stdout);
    return EXIT_OK;
  }
  fprintf(stderr, "quorl: unknown command '%s'\n", cmd.c_str());
  fputs(kUsage, stderr);
  return EXIT_USAGE;
}
