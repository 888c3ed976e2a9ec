// The option table of every command, its parser and its help texts.
//
// CLI11 parses the words as given (short groups, attached values,
// --name=value, "--") and keeps each option's values in the order given;
// the table's own checks read the values, and CLI11's errors are said in
// quorl's words ("option '-n' needs a value"). Each letter means one
// thing, as in strace and perf trace: -r relative time, -t and -tt the
// time of day; the tracepoints and the dropping ratio are long options.
#include "command_line.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

#include "abi.h"

namespace quorl::cli {
namespace {

// ---- values ------------------------------------------------------------------------

// A whole decimal number within [lo, hi].
bool parse_uint(const std::string& s, uint64_t lo, uint64_t hi, uint64_t* out) {
  // The empty word is refused here because strtoull would read it as 0 with nothing left over,
  // which passes wherever lo is 0. A leading minus is refused because strtoull accepts it and
  // wraps, so "-1" would come back as the largest 64-bit value.
  if (s.empty() || s[0] == '-') return false;
  char* end = nullptr;
  // strtoull sets errno on overflow but does not clear it on success, so a value left by an
  // earlier call would make a good number look out of range.
  errno = 0;
  unsigned long long v = strtoull(s.c_str(), &end, 10);
  // A character left at end means trailing text, as in "12x". On any failure out is not written,
  // so the caller's value stands.
  if (errno || *end || v < lo || v > hi) return false;
  *out = v;
  return true;
}

// Cuts a comma-separated list into its items. Spaces are dropped wherever they stand and empty
// items are skipped, so "a, b,,c" gives a, b and c, and "," gives nothing.
std::vector<std::string> split(const std::string& list) {
  std::vector<std::string> out;
  std::string cur;
  // The index runs one past the end, where a comma is made up, so that the last item is stored by
  // the same branch as the others.
  for (size_t i = 0; i <= list.size(); i++) {
    const char c = i < list.size() ? list[i] : ',';
    if (c == ',') {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else if (c != ' ') {
      cur += c;
    }
  }
  return out;
}

// A list option's names; an empty list ('' or ',') selects nothing, which
// is a mistake rather than "the default".
bool add_names(const std::string& list, std::vector<std::string>* out) {
  // The names are appended to what out already holds, so an option given twice adds up: "-s openat
  // -s read" selects both.
  std::vector<std::string> names = split(list);
  if (names.empty()) return false;
  out->insert(out->end(), names.begin(), names.end());
  return true;
}

// PID[,PID...]: thread or process ids, each 1 or more.
std::string add_ids(const std::string& list, const char* what, std::vector<int64_t>* out) {
  // Each id is stored as soon as it has been read, so a list that fails halfway leaves its earlier
  // ids in out. The returned message makes parse give up, and the arguments are then not meant to
  // be used.
  std::vector<std::string> ids = split(list);
  if (ids.empty()) return std::string("no ") + what + " in '" + list + "'";
  for (const std::string& id : ids) {
    uint64_t v;
    // The upper bound keeps an id within a positive 32-bit signed number, and starting at 1
    // refuses 0.
    if (!parse_uint(id, 1, INT32_MAX, &v)) return std::string("bad ") + what + " '" + id + "'";
    out->push_back(int64_t(v));
  }
  return "";
}

// Reads a positive number of seconds, with a fraction if wanted: "0.5" is taken, "5s" is refused
// for the letter left over. out is written even when the value is refused, so only an empty return
// makes it valid.
std::string seconds(const std::string& s, double* out) {
  char* end = nullptr;
  *out = strtod(s.c_str(), &end);
  // Written as !(x > 0) rather than x <= 0 so that "nan", which strtod accepts, is refused too:
  // every comparison with NaN is false. The upper limit also catches "inf".
  if (s.empty() || *end || !(*out > 0) || *out > 1e9) return "bad duration '" + s + "' (seconds)";
  return "";
}

// ---- the table ---------------------------------------------------------------------

enum Group : uint8_t { kRecord, kThreads, kStop, kOutput, kDevices, kGroups };

using Apply = std::string (*)(Args&, const std::string& value);

// Help texts may name {tracepoints}: every tracepoint name, comma separated.
struct Row {
  // A mask of Command bits. One option name may stand in several rows with different help texts,
  // as -s does, but their masks must not overlap: parse would then add the same name twice to one
  // CLI11 app, which throws.
  unsigned commands;
  Group group;
  const char* names;  // as CLI11 takes them: "-s,--syscalls"
  const char* value;  // the value's name in the help; null: a switch
  const char* help;
  // Called by parse once per occurrence, in the order given, with the empty word for a switch. It
  // stores the value in Args and returns an empty string, or returns the message to show.
  Apply apply;
};

// The commands that print records and so share the filter and output options.
constexpr unsigned kCRD = kCapture | kRead | kDemo;
constexpr unsigned kAll = kCRD | kVersion | kSchema | kConvert | kReport;

// clang-format off
const Row kRows[] = {
  // what to record (capture, demo), which records (read)
  {kCapture | kDemo, kRecord, "-s,--syscalls", "LIST",
   "system calls, comma separated: their names (getpid, openat, ...), event names, native "
   "numbers 0-511, or all",
   [](Args& a, const std::string& v) -> std::string {
     return add_names(v, &a.config.syscalls) ? "" : "no system call in '" + v + "'"; }},
  {kRead, kRecord, "-s,--syscalls", "LIST",
   "system calls: their names, event names, native numbers 0-511, or all",
   [](Args& a, const std::string& v) -> std::string {
     return add_names(v, &a.config.syscalls) ? "" : "no system call in '" + v + "'"; }},
  {kCapture | kDemo, kRecord, "--tracepoints", "LIST",
   "{tracepoints} (page_fault_user and page_fault_kernel only by name), or all "
   "(with -s only: sys_enter and sys_exit, and the fork or exec tracepoint when a clone or exec "
   "call is asked)",
   [](Args& a, const std::string& v) -> std::string {
     return add_names(v, &a.config.tracepoints) ? "" : "no tracepoint in '" + v + "'"; }},
  {kRead, kRecord, "--tracepoints", "LIST",
   "the tracepoints whose records to keep: {tracepoints}, or all",
   [](Args& a, const std::string& v) -> std::string {
     return add_names(v, &a.config.tracepoints) ? "" : "no tracepoint in '" + v + "'"; }},
  {kCapture, kRecord, "-S,--snaplen", "N",
   "bytes kept of each data buffer (0-65000; module default 80)",
   [](Args& a, const std::string& v) -> std::string {
     uint64_t n;
     // The limit is the module's own, from abi.h, but the message and the help text spell it out,
     // so the three must change together.
     if (!parse_uint(v, 0, abi::kSnaplenMax, &n)) return "bad snapshot length '" + v + "' (0 to 65000)";
     a.config.snaplen = uint32_t(n);
     return ""; }},
  {kCapture, kRecord, "--fullcapture-ports", "A-B", "keep whole buffers on these ports",
   [](Args& a, const std::string& v) -> std::string {
     unsigned lo, hi;
     char extra;
     // The trailing %c exists only to detect leftover text: "80-90" converts two fields and
     // passes, "80-90x" converts three and is refused, as is "80" with one.
     if (sscanf(v.c_str(), "%u-%u%c", &lo, &hi, &extra) != 2 || lo > 65535 || hi > 65535 || lo > hi)
       return "bad port range '" + v + "' (START-END, ports 0 to 65535)";
     a.config.fullcapture_ports = {uint16_t(lo), uint16_t(hi)};
     return ""; }},
  {kCapture, kRecord, "--statsd-port", "N", "the port of statsd traffic (module default 8125)",
   [](Args& a, const std::string& v) -> std::string {
     uint64_t n;
     if (!parse_uint(v, 0, 65535, &n)) return "bad port '" + v + "'";
     a.config.statsd_port = uint16_t(n);
     return ""; }},
  {kCapture, kRecord, "--lookahead", nullptr, "protocol-aware snapshot lengths",
   [](Args& a, const std::string&) -> std::string { a.config.lookahead = true; return ""; }},
  {kCapture, kRecord, "--no-lookahead", nullptr, "none",
   [](Args& a, const std::string&) -> std::string { a.config.lookahead = false; return ""; }},
  {kCapture, kRecord, "--dropping-ratio", "N",
   "sampling: keep 1/N of each second (N = 1, 2, 4 ... 128)",
   [](Args& a, const std::string& v) -> std::string {
     uint64_t n;
     // n & (n - 1) clears the lowest set bit, so it is 0 only for a power of two: 8 & 7 is 0,
     // while 6 & 5 is 4. Zero would pass this test as well, which is why the range starts at 1; a
     // ratio of 0 means that dropping mode is off.
     if (!parse_uint(v, 1, abi::kSamplingRatioMax, &n) || (n & (n - 1)))
       return "bad dropping ratio '" + v + "' (1, 2, 4, 8, 16, 32, 64 or 128)";
     a.config.dropping_ratio = uint32_t(n);
     return ""; }},
  {kCRD, kRecord, "-F,--drop-failed", nullptr, "leave out system calls that failed",
   [](Args& a, const std::string&) -> std::string { a.config.drop_failed = true; return ""; }},

  // which threads are shown
  {kCRD, kThreads, "-p,--pid", "PID[,PID...]", "the threads of these processes",
   [](Args& a, const std::string& v) { return add_ids(v, "process id", &a.filter.pids); }},
  {kCRD, kThreads, "--tid", "TID[,TID...]", "these threads",
   [](Args& a, const std::string& v) { return add_ids(v, "thread id", &a.filter.tids); }},
  {kCRD, kThreads, "--comm", "COMM",
   "threads whose command name is COMM, or matches it as a glob ('kworker/*'); may be repeated",
   [](Args& a, const std::string& v) -> std::string {
     if (v.empty()) return "no command name in ''";
     a.filter.comms.push_back(v);
     return ""; }},
  {kCRD, kThreads, "--cgroup", "PATH",
   "threads in the cgroup PATH of the unified hierarchy, or one that matches it as a glob "
   "('/system.slice/*'); may be repeated",
   [](Args& a, const std::string& v) -> std::string {
     if (v.empty()) return "no cgroup in ''";
     a.filter.cgroups.push_back(v);
     return ""; }},
  {kCRD, kThreads, "-f,--follow", nullptr,
   "the children of shown processes as well, from their first record on, and theirs",
   [](Args& a, const std::string&) -> std::string { a.filter.follow = true; return ""; }},
  {kCapture, kThreads, "--self", nullptr,
   "the capture's own process as well (left out, and the switches to and from its threads: its "
   "writes of the output would be captured in turn)",
   [](Args& a, const std::string&) -> std::string { a.filter.self = true; return ""; }},

  // when to stop (capture), how much (read)
  {kCapture, kStop, "-n,--count", "N", "after N events",
   [](Args& a, const std::string& v) -> std::string {
     return parse_uint(v, 1, UINT64_MAX, &a.count) ? "" : "bad count '" + v + "'"; }},
  {kRead, kStop, "-n,--count", "N", "the first N records that pass",
   [](Args& a, const std::string& v) -> std::string {
     return parse_uint(v, 1, UINT64_MAX, &a.count) ? "" : "bad count '" + v + "'"; }},
  {kCapture, kStop, "-d,--duration", "S", "after S seconds (may have a fraction)",
   [](Args& a, const std::string& v) { return seconds(v, &a.duration); }},
  {kRead, kStop, "-d,--duration", "S", "the first S seconds from the file's first record",
   [](Args& a, const std::string& v) { return seconds(v, &a.duration); }},

  // output
  {kCRD, kOutput, "-j,--json", nullptr, "JSON Lines instead of text (see OUTPUT in quorl(1))",
   [](Args& a, const std::string&) -> std::string {
     // Both fields are set, here and in --format, so whichever option comes last decides:
     // "--format strace --json" gives JSON.
     a.format = OutputFormat::Json;
     a.display.strace = false;
     return ""; }},
  {kCRD, kOutput, "--format", "FORMAT",
   "text (the default), json (as --json) or strace: lines that read like strace's, "
   "sh[100] openat(AT_FDCWD, \"/etc/hosts\", O_RDONLY) = 3, a call's enter and exit joined",
   [](Args& a, const std::string& v) -> std::string {
     if (v != "text" && v != "json" && v != "strace")
       return "unknown format '" + v + "' (text, json or strace)";
     // strace is not an OutputFormat of its own. It is the text format with a display flag, so
     // choosing text or json must also clear that flag.
     a.format = v == "json" ? OutputFormat::Json : OutputFormat::Text;
     a.display.strace = v == "strace";
     return ""; }},
  {kCRD, kOutput, "--pair", nullptr, "a call's enter and exit as one line, with its duration",
   [](Args& a, const std::string&) -> std::string { a.display.pair = true; return ""; }},
  {kCRD, kOutput, "-c,--summary", nullptr,
   "instead of the lines, each system call's count, errors and times at the end",
   [](Args& a, const std::string&) -> std::string { a.display.summary = true; return ""; }},
  {kCRD, kOutput, "-r", nullptr, "each line's time as seconds since the line before",
   [](Args& a, const std::string&) -> std::string { a.display.time = TimeFormat::Relative; return ""; }},
  {kCRD, kOutput, "-t", nullptr, "each line's time as the time of day; -tt with microseconds",
   [](Args& a, const std::string&) -> std::string {
     // CLI11 reads -tt as two occurrences of -t, so this runs twice: the first sets Clock, the
     // second finds Clock and moves on to ClockMicro. A third goes back to Clock, and a -r in
     // between starts the count again.
     a.display.time = a.display.time == TimeFormat::Clock ? TimeFormat::ClockMicro : TimeFormat::Clock;
     return ""; }},
  {kCRD, kOutput, "--color", "WHEN",
   "auto (the default: on a terminal whose TERM is not dumb, unless NO_COLOR is set), always or "
   "never",
   [](Args& a, const std::string& v) -> std::string {
     if (v == "auto") a.color = ColorMode::Auto;
     else if (v == "always") a.color = ColorMode::Always;
     else if (v == "never") a.color = ColorMode::Never;
     else return "bad colour mode '" + v + "' (auto, always or never)";
     return ""; }},
  {kCapture, kOutput, "-o,--output", "FILE",
   "write to FILE instead of standard output (opened once the capture has started: one that "
   "cannot start leaves FILE as it was)",
   [](Args& a, const std::string& v) -> std::string { a.output = v; return ""; }},
  {kRead, kOutput, "-o,--output", "FILE", "write to FILE instead of standard output",
   [](Args& a, const std::string& v) -> std::string { a.output = v; return ""; }},
  {kCapture, kOutput, "-w,--write", "FILE",
   "write the records themselves to FILE, a capture file for 'quorl read', 'quorl convert' and "
   "'quorl report'; no lines are printed then, unless --print",
   [](Args& a, const std::string& v) -> std::string { a.write_path = v; return ""; }},
  {kDemo, kOutput, "-w,--write", "FILE",
   "write the records to the capture file FILE instead of printing them (then try quorl read, "
   "convert and report on it)",
   [](Args& a, const std::string& v) -> std::string { a.write_path = v; return ""; }},
  {kCapture | kDemo, kOutput, "--print", nullptr, "with -w: print the lines as well",
   [](Args& a, const std::string&) -> std::string { a.print = true; return ""; }},
  {kCapture, kOutput, "--stats", nullptr, "per-CPU counters and drop figures at the end (stderr)",
   [](Args& a, const std::string&) -> std::string { a.stats = true; return ""; }},
  {kRead, kOutput, "--stats", nullptr, "the rings' counters from the file's end, and what was read",
   [](Args& a, const std::string&) -> std::string { a.stats = true; return ""; }},
  {kCapture, kOutput, "-q,--quiet", nullptr,
   "no live count on stderr (shown when the output is not a terminal)",
   [](Args& a, const std::string&) -> std::string { a.quiet = true; return ""; }},
  {kSchema, kOutput, "--json", nullptr, "as JSON (the only form there is)",
   [](Args& a, const std::string&) -> std::string { a.json_schema = true; return ""; }},
  {kConvert, kOutput, "--to", "FORMAT", "ctf or chrome-json",
   [](Args& a, const std::string& v) -> std::string { a.to = v; return ""; }},
  {kReport, kOutput, "-o,--output", "REPORT", "the page to write",
   [](Args& a, const std::string& v) -> std::string { a.output = v; return ""; }},

  // devices
  {kCapture | kVersion, kDevices, "--dev", "DIR", "where the nodes are (default /dev)",
   [](Args& a, const std::string& v) -> std::string { a.dev = v; return ""; }},
  {kCapture, kDevices, "--buffer-size", "BYTES",
   "the ring size, when /sys/module/quorl/parameters/g_buffer_bytes_dim cannot be read",
   [](Args& a, const std::string& v) -> std::string {
     // Zero is refused because in CaptureConfig it stands for the module's own ring size.
     return parse_uint(v, 1, UINT32_MAX, &a.config.ring_size) ? "" : "bad ring size '" + v + "'"; }},

  {kAll, kGroups, "-h,--help", nullptr, "show this text",
   [](Args& a, const std::string&) -> std::string { a.help = true; return ""; }},
};
// clang-format on

// ---- help texts ----------------------------------------------------------------------

struct CommandText {
  Command cmd;
  const char* name;
  const char* usage;   // the top, up to the options
  // The headings, indexed by Group, so their order must follow that enum. A null entry makes
  // help() leave out the whole group with its options; a row whose group has no heading for its
  // command is parsed but not listed.
  const char* groups[kGroups];
  const char* footer;
};

// Kept apart because capture, read and demo show the same heading. It is already broken into lines
// by hand: help() wraps the options' descriptions but not the headings.
const char kThreadsGroup[] =
    "which threads are shown (default: all but quorl's own). This filtering happens here, in\n"
    "quorl: the module records every process of the machine, and ring space is shared by all\n"
    "of them whatever is shown. A thread is shown when -p, --tid, --comm or --cgroup names it\n"
    "(any of them); a switch when the thread it leaves or the one it comes to is shown.";

// Capture must stay first, since text_of falls back to the first entry.
const CommandText kTexts[] = {
    {kCapture, "capture",
     "usage: quorl capture [options]\n"
     "       quorl capture [options] -- CMD [ARG...]\n"
     "\n"
     "Opens every capture device (/dev/quorl0, /dev/quorl1, ...; one per CPU), and prints\n"
     "each recorded event as one line, in timestamp order across CPUs, until a limit is\n"
     "reached or it is interrupted (Ctrl-C). Needs root: the devices are mode 0400, and the\n"
     "module admits only CAP_PERFMON or CAP_SYS_ADMIN in the initial user namespace.\n"
     "\n"
     "With -- CMD, runs CMD and shows it and its descendants from its first instruction,\n"
     "until it exits; quorl then exits with CMD's status.\n",
     {"what to record (default: every system call and tracepoint but the page faults):",
      kThreadsGroup, "when to stop:", "output:", "devices:"},
     "exit codes: 0 done, 1 failure, 2 bad option, 3 no devices (is the module loaded?),\n"
     "4 permission denied, 5 version mismatch, 6 the module refused another client; with\n"
     "-- CMD, CMD's own (127: it could not be run).\n"},
    {kRead, "read",
     "usage: quorl read FILE [options]\n"
     "\n"
     "Prints the records of a capture file (quorl capture -w, quorl demo -w) one line each,\n"
     "in timestamp order across CPUs, exactly as the capture would have printed them. The\n"
     "file's own event schema decodes them, so a file from another build reads too.\n",
     {"which records (as quorl capture selects them; default: all):", kThreadsGroup, "how much:",
      "output:", nullptr},
     "A file cut short reads up to its last complete block, a damaged block is skipped;\n"
     "both are said on stderr. exit codes: 0 done, 1 the file cannot be read or writing\n"
     "failed, 2 bad option, 5 a capture file of a newer format.\n"},
    {kDemo, "demo",
     "usage: quorl demo [options]\n"
     "\n"
     "Starts the hosted kernel (the module's kernel interface implemented in this\n"
     "process) with four CPUs, loads the module into it, runs a small workload of\n"
     "simulated processes (a shell that forks and runs cp, a TCP and Unix socket\n"
     "server and client, a process killed by a signal, context switches), captures\n"
     "it through the capture library on the hosted devices and prints the decoded\n"
     "events, then the rings' counters, tracepoint hits, the thread list and the\n"
     "kernel log. Needs no root and no module. It takes the options of quorl capture\n"
     "that choose what is recorded and shown, so each can be tried here.\n",
     {"what to record (default: every system call and tracepoint but the page faults):",
      kThreadsGroup, nullptr, "output (with --json, the rest goes to stderr):", nullptr},
     ""},
    {kVersion, "version",
     "usage: quorl version [--dev DIR]\n"
     "\n"
     "Prints this quorl's version and commit, the module versions it understands and\n"
     "the loaded module's own (this opens one capture device: root is needed for that\n"
     "part).\n",
     {nullptr, nullptr, nullptr, nullptr, "options:"},
     "Exits 0 when the loaded module is one this quorl understands, else as a capture\n"
     "would: 3 no devices (is the module loaded?), 4 permission denied, 5 a module whose\n"
     "versions this quorl does not understand.\n"},
    {kSchema, "schema",
     "usage: quorl schema [--json]\n"
     "\n"
     "Prints the event schema as one JSON document: every event with its parameters, the\n"
     "name tables, the dynamic-parameter tables and the system-call routing table.\n",
     {nullptr, nullptr, nullptr, "options:", nullptr},
     ""},
    {kConvert, "convert",
     "usage: quorl convert FILE --to FORMAT OUT\n"
     "\n"
     "Turns a capture file into a format other tools open:\n"
     "  --to ctf DIR              Common Trace Format 1.8: DIR/metadata and one stream per\n"
     "                            CPU (babeltrace2, Trace Compass)\n"
     "  --to chrome-json FILE     the Trace Event Format (Perfetto's UI, chrome://tracing): a\n"
     "                            track per thread, a slice per call whose enter and exit\n"
     "                            were both recorded, switches and process lifetimes\n",
     {nullptr, nullptr, nullptr, "options:", nullptr},
     "exit codes: 0 done, 1 failure, 2 bad option, 5 a capture file of a newer format.\n"},
    {kReport, "report",
     "usage: quorl report FILE -o REPORT.html\n"
     "\n"
     "Writes one self-contained HTML page (no network, no external scripts) about a\n"
     "capture file: a timeline of its threads (calls, switches, process starts and\n"
     "exits) to zoom and scroll, the process tree, the top calls by count and by\n"
     "error, and the drop counters.\n",
     {nullptr, nullptr, nullptr, "options:", nullptr},
     ""},
};

// A command without an entry of its own gets capture's text, so the reference is always valid.
const CommandText& text_of(Command cmd) {
  for (const CommandText& t : kTexts)
    if (t.cmd == cmd) return t;
  return kTexts[0];
}

constexpr size_t kWidth = 90;     // of a help line
constexpr size_t kColumn = 28;    // where an option's description starts

// "-s,--syscalls" -> "-s, --syscalls"; "-r" -> "-r"; "--pair" -> "    --pair".
std::string shown_names(const Row& r) {
  // The names as a reader sees them, with the value's name behind them.
  std::string names = r.names;
  // The search resumes two characters on, past the ", " just written. Starting again at the same
  // place would find the same comma for ever.
  for (size_t at = names.find(','); at != std::string::npos; at = names.find(',', at + 2))
    names.replace(at, 1, ", ");
  // Four spaces are the width of "-s, ", so long names line up whether or not there is a letter
  // before them.
  if (names.rfind("--", 0) == 0) names = "    " + names;
  if (r.value) names += std::string(" ") + r.value;
  return names;
}

// Fills in the tracepoint names from abi.h, so the help follows that list. Only the first
// {tracepoints} in a text is replaced.
std::string expand(const char* help) {
  std::string s = help;
  const size_t at = s.find("{tracepoints}");
  if (at != std::string::npos) {
    std::string names;
    for (const char* tp : abi::kTracepointNames) names += (names.empty() ? "" : ", ") + std::string(tp);
    s.replace(at, strlen("{tracepoints}"), names);
  }
  return s;
}

// Appends text at column col, wrapped at kWidth; the first line continues
// out (which ends at column col or before).
void wrap(std::string& out, const std::string& text, size_t col) {
  // The length of the last line in out, counted from the character after the last newline, or from
  // the start if there is none.
  size_t line = out.size() - (out.rfind('\n') == std::string::npos ? 0 : out.rfind('\n') + 1);
  out.append(line < col ? col - line : 0, ' ');
  line = std::max(line, col);
  size_t at = 0;
  bool first = true;
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    const size_t word = end - at;
    // The 1 is the space before the word. The test is skipped for the first word of a line, so a
    // word too long for the width is put out whole on a line of its own instead of causing endless
    // breaks. With column 28 and width 90, a line holds 62 characters of text.
    if (!first && line + 1 + word > kWidth) {
      out += '\n';
      out.append(col, ' ');
      line = col;
      // The next word opens a new line, so it gets no space before it.
      first = true;
    }
    if (!first) {
      out += ' ';
      line++;
    }
    out.append(text, at, word);
    line += word;
    first = false;
    at = end + 1;
  }
  out += '\n';
}

}  // namespace

// Builds the text from the command's usage, one block per group that has a heading, and its
// footer. The options come from the same table that parse reads, in table order.
std::string help(Command cmd) {
  const CommandText& t = text_of(cmd);
  std::string out = t.usage;
  // The loop ends before kGroups itself, so a row with that group, the one for -h, is accepted by
  // parse but never listed.
  for (int g = 0; g < kGroups; g++) {
    if (!t.groups[g]) continue;
    out += "\n";
    out += t.groups[g];
    out += "\n";
    for (const Row& r : kRows) {
      if (!(r.commands & cmd) || r.group != g) continue;
      // --no-lookahead shares --lookahead's line.
      if (strcmp(r.names, "--no-lookahead") == 0) continue;
      std::string left = "  " + shown_names(r);
      if (strcmp(r.names, "--lookahead") == 0) left += ", --no-lookahead";
      out += left;
      // Names that reach too near the description column push the description right instead of
      // running into it. "      --fullcapture-ports A-B" is 29 characters long, so its text starts
      // and wraps at column 31; "  -p, --pid PID[,PID...]" is 24 and is padded to 28.
      if (left.size() + 2 > kColumn) out += "  ";
      wrap(out, expand(r.help), left.size() + 2 > kColumn ? left.size() + 2 : kColumn);
    }
  }
  if (*t.footer) out += std::string("\n") + t.footer;
  return out;
}

// Returns an empty string, or the message for the user. It works in stages: register the command's
// rows with CLI11, let CLI11 split the words, turn its errors into quorl's, then run each row's
// apply and check what is left over. CLI11 only collects strings; nothing reaches out before the
// apply loop. On an error there, out may be partly filled.
std::string parse(Command cmd, const std::vector<std::string>& words, Args* out) {
  CLI::App app;
  // Removes CLI11's built-in -h and --help, which would clash with the table's own row and throw
  // instead of setting Args::help.
  app.set_help_flag();
  std::map<const CLI::Option*, const Row*> rows;
  for (const Row& r : kRows) {
    if (!(r.commands & cmd)) continue;
    // Without extra arguments an option takes one value per occurrence and leaves the next word
    // alone. Disabling the override makes "--json=1" an error rather than a way to set a switch.
    CLI::Option* o = r.value ? app.add_option(r.names)->allow_extra_args(false)
                             : app.add_flag(r.names)->disable_flag_override();
    // Keeps the value of every repeat. The apply loop below picks them by index, so a policy that
    // keeps one value or refuses repeats would break it.
    o->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    rows[o] = &r;
  }
  // capture and demo take no operands: the first word that is no option
  // ends the options (capture: "-- CMD ARG..."); the others take them
  // anywhere, and all words after "--".
  const bool takes_command = cmd == kCapture || cmd == kDemo;
  // Stays null for capture and demo, where no parsed option can then match it.
  CLI::Option* operands = nullptr;
  if (takes_command)
    app.prefix_command();
  else
    operands = app.add_option("operands")->expected(0, -1)->allow_extra_args()->multi_option_policy(
        CLI::MultiOptionPolicy::TakeAll);

  // CLI11 reads "--name=" as "--name" and takes the next word for its
  // value; an empty value given so is the empty word, and its option's
  // check names it.
  std::vector<std::string> given;
  for (size_t i = 0; i < words.size(); i++) {
    const std::string& w = words[i];
    // True when the first '=' is also the last character, so "--output=a=" is left as it is. The
    // length test asks for at least one letter in the name.
    const bool empty_value = w.size() > 3 && w.rfind("--", 0) == 0 && w.find('=') == w.size() - 1;
    const CLI::Option* o = empty_value ? app.get_option_no_throw(w.substr(0, w.size() - 1)) : nullptr;
    // Only options that take a value are split. A switch such as "--json=" goes through unchanged,
    // and so does an unknown name, for which the lookup gives null.
    if (o && rows.count(o) && rows[o]->value) {
      given.push_back(w.substr(0, w.size() - 1));
      // "--comm=" thus becomes the two words "--comm" and "", and the row's check answers "no
      // command name in ''".
      given.emplace_back();
    } else {
      given.push_back(w);
    }
    // What follows belongs to the command to run or is an operand, so it is copied untouched: a
    // "--comm=" there must reach CMD as one word.
    if (w == "--") {
      given.insert(given.end(), words.begin() + long(i) + 1, words.end());
      break;
    }
  }

  // A long option's name as it was given: "--count" of "--count=5".
  auto name_in = [](const std::string& word) { return word.substr(0, word.find('=')); };
  // Names the first leftover word that is not "--". A long option is shown as written, a short one
  // by its letter alone: "-x9" is reported as '-x'.
  auto unknown = [&](const std::vector<std::string>& extras) -> std::string {
    for (const std::string& w : extras)
      if (w != "--") return "unknown option '" + (w.rfind("--", 0) == 0 ? w : w.substr(0, 2)) + "'";
    return "unknown option";
  };
  // parse takes this vector by reference and removes the words it uses, so after an exception its
  // size tells how many were not reached. The handler below relies on that to find the last word
  // used.
  std::vector<std::string> args(given.rbegin(), given.rend());  // CLI11 takes them from the back
  try {
    app.parse(args);
  } catch (const CLI::ExtrasError&) {
    return unknown(app.remaining());
  } catch (const CLI::ArgumentMismatch&) {
    // A switch given a value (only "--name=value" can), or a last word
    // that wants one ("-n", "--count", "-Fn": in a group of letters, the
    // one that wants a value is the last).
    const std::string& word = given[given.size() - 1 - args.size()];
    // For "-Fn" the name becomes "-n", for "--json=1" it becomes "--json". With the words "-F -n"
    // both are used up, args is empty, and the last word given is the one at fault.
    const std::string name = word.rfind("--", 0) == 0 ? name_in(word) : "-" + word.substr(word.size() - 1);
    const CLI::Option* o = app.get_option_no_throw(name);
    // The same exception covers both mistakes; the row tells them apart, since a switch has no
    // value name.
    if (o && rows.count(o) && !rows[o]->value) return "option '" + name + "' takes no value";
    return "option '" + name + "' needs a value";
  } catch (const CLI::ParseError& e) {
    return e.what();
  }

  // What capture and demo left: unknown options, then one word that is
  // none (and all after it), or "--" and the command.
  const std::vector<std::string> rest = takes_command ? app.remaining() : std::vector<std::string>{};
  // Checked before any value is applied, so an unknown option is reported ahead of a bad value. A
  // lone "-" is not an option and is refused further down as an unexpected argument.
  if (!rest.empty() && rest[0] != "--" && rest[0].size() > 1 && rest[0][0] == '-') return unknown(rest);

  // In the order given, each occurrence with its own value.
  std::map<const CLI::Option*, size_t> seen;
  // Order matters because rows overwrite or build on each other's fields, as -t, -r, --json and
  // --format do. The list has an entry per occurrence, so for "-s openat -p 1 -s read" the counter
  // gives -s the index 0 and then 1.
  for (const CLI::Option* o : app.parse_order()) {
    const size_t n = seen[o]++;
    if (o == operands) {
      // Operands are kept in order, and their number is not checked here.
      out->operands.push_back(o->results()[n]);
      continue;
    }
    const std::string error = rows[o]->apply(*out, rows[o]->value ? o->results()[n] : "");
    // The first bad value ends the parsing; later options are not applied.
    if (!error.empty()) return error;
  }
  // Help is returned before the checks on leftovers, so "quorl capture -h ls" shows the text. A
  // bad value or an unknown option still comes first.
  if (out->help) return "";

  if (!rest.empty()) {
    // A command must be announced by "--": "quorl capture ls" is refused, naming 'ls'.
    if (rest[0] != "--") return "unexpected argument '" + rest[0] + "'";
    // The demo runs no command, so it accepts a bare "--" with nothing behind it.
    if (cmd == kDemo && rest.size() > 1) return "unexpected argument '" + rest[1] + "'";
    // Drops the "--" itself. If nothing follows it, the command stays empty, just as when no "--"
    // was given.
    out->command.assign(rest.begin() + 1, rest.end());
  }
  // Tested after the whole loop, since -w may come after --print.
  if (out->print && out->write_path.empty()) return "--print goes with -w FILE";
  return "";
}

// Always and Never decide at once, without looking at the environment or the descriptor.
bool resolve_color(ColorMode mode, int fd) {
  if (mode != ColorMode::Auto) return mode == ColorMode::Always;
  const char* no_color = getenv("NO_COLOR");
  // An empty NO_COLOR counts as not set; any other value, even "0", turns colour off.
  if (no_color && *no_color) return false;
  const char* term = getenv("TERM");
  // A missing or empty TERM is treated like "dumb", so colour needs both a terminal and a named
  // type.
  return isatty(fd) && term && *term && strcmp(term, "dumb") != 0;
}

}  // namespace quorl::cli
