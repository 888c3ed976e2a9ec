// The command line: each option lands in its setting, each letter with
// one meaning whatever follows it, colour follows the terminal, and the quorl
// command touches nothing (-o's file, -- CMD) before its capture runs.
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "command_line.h"
#include "quorl_command.h"

namespace {

using namespace quorl;
using namespace quorl::cli;

// The separator depends on whether the result is still empty, not on the index, so {"a", "b"}
// gives "a,b" but an empty first element leaves no trace: {"", "a"} gives plain "a". An empty list
// gives "", which is why describe() tests for empty before it prints.
std::string join(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& x : v) s += (s.empty() ? "" : ",") + x;
  return s;
}

// The numeric twin of join(), used for the process and thread id lists. A number never turns into
// an empty string, so here the empty test adds exactly one comma between two elements.
template <typename T>
std::string join_numbers(const std::vector<T>& v) {
  std::string s;
  for (T x : v) s += (s.empty() ? "" : ",") + std::to_string(x);
  return s;
}

// What a parse set, each setting that is not its default as "name=value".
std::string describe(const Args& a) {
  // The settings come out in the fixed order below, not in the order of the command line. An
  // expected string has to follow this order: {"-n5", "-Fq"} is described as "drop_failed=1
  // count=5 quiet=1".
  std::ostringstream s;
  // tellp() is 0 until something has been written, so the first setting gets no space before it
  // and each later one gets one.
  auto put = [&](const char* name, const std::string& v) { s << (s.tellp() ? " " : "") << name << "=" << v; };
  const CaptureConfig& c = a.config;
  if (!c.syscalls.empty()) put("syscalls", join(c.syscalls));
  if (!c.tracepoints.empty()) put("tracepoints", join(c.tracepoints));
  // The fields that are dereferenced here are tested for being set, not for their value, so an
  // explicit 0 would still be printed.
  if (c.snaplen) put("snaplen", std::to_string(*c.snaplen));
  if (c.fullcapture_ports)
    put("ports", std::to_string(c.fullcapture_ports->first) + "-" + std::to_string(c.fullcapture_ports->second));
  if (c.statsd_port) put("statsd", std::to_string(*c.statsd_port));
  // Three states: nothing is printed when neither option was given, so --no-lookahead ("off") can
  // be told apart from leaving the setting alone.
  if (c.lookahead) put("lookahead", *c.lookahead ? "on" : "off");
  // Zero counts as not set for the plain numbers, such as this ratio, the ring size, the count and
  // the duration. A zero that was really parsed into one of them would not show up in the
  // description.
  if (c.dropping_ratio) put("ratio", std::to_string(c.dropping_ratio));
  if (c.drop_failed) put("drop_failed", "1");
  if (c.ring_size) put("ring", std::to_string(c.ring_size));
  const FilterOptions& f = a.filter;
  if (!f.pids.empty()) put("pids", join_numbers(f.pids));
  if (!f.tids.empty()) put("tids", join_numbers(f.tids));
  if (!f.comms.empty()) put("comms", join(f.comms));
  if (!f.cgroups.empty()) put("cgroups", join(f.cgroups));
  if (f.follow) put("follow", "1");
  if (f.self) put("self", "1");
  const DisplayOptions& d = a.display;
  // Indexed by the enum's integer value, so the words must stay in the order of TimeFormat's
  // enumerators. A new enumerator needs a word here, or the lookup reads past the array. The
  // colour words below follow the same rule.
  const char* times[] = {"abs", "relative", "clock", "clock_us"};
  if (d.time != TimeFormat::Absolute) put("time", times[int(d.time)]);
  if (d.pair) put("pair", "1");
  if (d.strace) put("strace", "1");
  if (d.summary) put("summary", "1");
  // Only JSON shows as a format. The strace form lands in the display options instead, so
  // "--format strace" is described as "strace=1", and a later -j leaves just "format=json".
  if (a.format == OutputFormat::Json) put("format", "json");
  const char* colors[] = {"auto", "always", "never"};
  if (a.color != ColorMode::Auto) put("color", colors[int(a.color)]);
  if (a.count) put("count", std::to_string(a.count));
  // to_string prints a floating-point value with six decimals, hence "duration=0.500000" for "-d
  // 0.5".
  if (a.duration) put("duration", std::to_string(a.duration));
  if (!a.output.empty()) put("output", a.output);
  if (!a.write_path.empty()) put("write", a.write_path);
  // Compared with the default path, so giving --dev /dev explicitly looks the same as not giving
  // it.
  if (a.dev != "/dev") put("dev", a.dev);
  if (!a.to.empty()) put("to", a.to);
  if (a.print) put("print", "1");
  if (a.stats) put("stats", "1");
  if (a.quiet) put("quiet", "1");
  if (a.help) put("help", "1");
  // Operands are the plain words a command accepts, while the command is what follows "--" for
  // capture. For read, the words after "--" are operands: {"--", "-file"} gives "operands=-file".
  if (!a.operands.empty()) put("operands", join(a.operands));
  if (!a.command.empty()) put("command", join(a.command));
  return s.str();
}

// Works through a table: each row's words are parsed for one command, and either the description
// of the settings or the error text is compared as a single string. Because describe() prints
// whatever is not at its default, a row also fails when an option changes a setting it should have
// left alone.
TEST(CommandLine, EachOptionLandsInItsSetting) {
  // The rows pin down how words are split. Letters that take no value can be run together, so
  // "-r8" is -r and then an unknown "-8". A letter that takes a value uses the rest of its word or
  // else the whole next word, even one with a dash: "-o-weird" sets the output to "-weird", and
  // "-n -t" is a bad count '-t'.
  struct Case {
    Command cmd;
    // Only the words after the command's name, since the command itself is passed to parse()
    // separately.
    std::vector<std::string> words;
    const char* want;  // describe() of the result, or "error: " and the message
  };
  // clang-format off
  const Case cases[] = {
    // -t and -r: the time formats, whatever follows; the tracepoints and
    // the dropping ratio by their long names.
    {kCapture, {"-t"},                          "time=clock"},
    {kCapture, {"-tt"},                         "time=clock_us"},
    {kCapture, {"-t", "-t"},                    "time=clock_us"},
    {kCapture, {"-tt", "-F"},                   "drop_failed=1 time=clock_us"},
    {kCapture, {"-Ftt"},                        "drop_failed=1 time=clock_us"},
    {kCapture, {"-t", "sched_switch"},          "error: unexpected argument 'sched_switch'"},
    {kCapture, {"-tsched_switch"},              "syscalls=ched_switch time=clock"},  // as getopt: -t -s...
    {kCapture, {"--tracepoints", "sched_switch,sys_exit"}, "tracepoints=sched_switch,sys_exit"},
    {kCapture, {"--tracepoints=sched_switch", "-t"}, "tracepoints=sched_switch time=clock"},
    {kCapture, {"-t", "-n", "5"},               "time=clock count=5"},
    {kCapture, {"-t", "--", "ls", "-l"},        "time=clock command=ls,-l"},
    {kCapture, {"--", "-t", "--", "x"},         "command=-t,--,x"},
    {kCapture, {"-r"},                          "time=relative"},
    {kCapture, {"-r", "4"},                     "error: unexpected argument '4'"},
    {kCapture, {"-r8"},                         "error: unknown option '-8'"},
    {kCapture, {"--dropping-ratio", "4", "-r"}, "ratio=4 time=relative"},
    {kCapture, {"--dropping-ratio=8"},          "ratio=8"},
    {kCapture, {"-r", "-t"},                    "time=clock"},
    {kCapture, {"-t", "-r"},                    "time=relative"},
    {kCapture, {"--dropping-ratio", "3"},       "error: bad dropping ratio '3' (1, 2, 4, 8, 16, 32, 64 or 128)"},
    {kRead,    {"x.qcap", "-tt"},               "time=clock_us operands=x.qcap"},
    {kRead,    {"-t", "x.qcap"},                "time=clock operands=x.qcap"},
    {kRead,    {"-r", "x.qcap"},                "time=relative operands=x.qcap"},
    {kRead,    {"--tracepoints", "sched_switch", "x.qcap"}, "tracepoints=sched_switch operands=x.qcap"},
    {kRead,    {"--dropping-ratio", "4", "x"},  "error: unknown option '--dropping-ratio'"},
    {kDemo,    {"-r", "-t", "-t"},              "time=clock_us"},
    {kDemo,    {"--", "x"},                     "error: unexpected argument 'x'"},
    // Filters.
    {kCapture, {"-p", "12,34", "-p", "56"},     "pids=12,34,56"},
    {kCapture, {"--pid=7", "--tid", "8,9"},     "pids=7 tids=8,9"},
    {kCapture, {"--comm", "sh", "--comm=kworker/*", "-f"}, "comms=sh,kworker/* follow=1"},
    {kCapture, {"--cgroup", "/system.slice/*", "--self"}, "cgroups=/system.slice/* self=1"},
    {kCapture, {"-p", "x"},                     "error: bad process id 'x'"},
    {kCapture, {"-p", "0"},                     "error: bad process id '0'"},
    {kCapture, {"--tid", ","},                  "error: no thread id in ','"},
    {kCapture, {"--comm="},                     "error: no command name in ''"},
    {kDemo,    {"-p", "101", "--comm", "cp", "-f"}, "pids=101 comms=cp follow=1"},
    {kRead,    {"--self", "x"},                 "error: unknown option '--self'"},
    // Views and formats: the last word wins.
    {kCapture, {"--format", "strace", "--pair", "-c"}, "pair=1 strace=1 summary=1"},
    {kCapture, {"--format=json"},               "format=json"},
    {kCapture, {"--format", "strace", "-j"},    "format=json"},
    {kCapture, {"-j", "--format", "text"},      ""},
    {kCapture, {"--format", "xml"},             "error: unknown format 'xml' (text, json or strace)"},
    {kCapture, {"--summary", "--color=never"},  "summary=1 color=never"},
    {kCapture, {"--color", "always"},           "color=always"},
    {kCapture, {"--color", "sometimes"},        "error: bad colour mode 'sometimes' (auto, always or never)"},
    // What was there before, as before.
    {kCapture, {"-s", "openat,read", "-S", "256", "--lookahead", "--no-lookahead"},
     "syscalls=openat,read snaplen=256 lookahead=off"},
    {kCapture, {"--no-lookahead", "--lookahead"}, "lookahead=on"},
    {kCapture, {"--fullcapture-ports", "80-90", "--statsd-port", "9125", "--buffer-size", "65536"},
     "ports=80-90 statsd=9125 ring=65536"},
    {kCapture, {"-n", "1", "-n", "2", "-d", "0.5"}, "count=2 duration=0.500000"},
    {kCapture, {"-o", "out.txt", "-w", "f.qcap", "--print", "--stats", "-q", "--dev", "/tmp"},
     "output=out.txt write=f.qcap dev=/tmp print=1 stats=1 quiet=1"},
    {kCapture, {"-o-weird"},                    "output=-weird"},
    {kCapture, {"-o", "-weird"},                "output=-weird"},
    {kCapture, {"--print"},                     "error: --print goes with -w FILE"},
    {kCapture, {"stray"},                       "error: unexpected argument 'stray'"},
    {kCapture, {"-n"},                          "error: option '-n' needs a value"},
    {kCapture, {"--count"},                     "error: option '--count' needs a value"},
    {kCapture, {"-x"},                          "error: unknown option '-x'"},
    {kCapture, {"-Fx"},                         "error: unknown option '-x'"},
    {kCapture, {"--frob=3", "-n", "x"},         "error: unknown option '--frob=3'"},
    {kCapture, {"-Fn"},                         "error: option '-n' needs a value"},
    {kCapture, {"-n5", "-Fq"},                  "drop_failed=1 count=5 quiet=1"},
    {kCapture, {"-n", "-t"},                    "error: bad count '-t'"},
    {kCapture, {"-s", "", "-F"},                "error: no system call in ''"},
    {kCapture, {"--comm=", "-F"},               "error: no command name in ''"},
    {kCapture, {"-h", "stray"},                 "help=1"},
    {kRead,    {"x", "-z"},                     "error: unknown option '-z'"},
    {kRead,    {"--stats=yes", "x"},            "error: option '--stats' takes no value"},
    {kCapture, {"--json=1"},                    "error: option '--json' takes no value"},
    {kCapture, {"--syscalls="},                 "error: no system call in ''"},
    {kCapture, {"-h"},                          "help=1"},
    {kRead,    {"-s", "read", "-F", "x", "-o", "y"}, "syscalls=read drop_failed=1 output=y operands=x"},
    {kRead,    {"--", "-file"},                 "operands=-file"},
    {kConvert, {"in", "--to=ctf", "out"},       "to=ctf operands=in,out"},
    {kReport,  {"in", "-o", "page.html"},       "output=page.html operands=in"},
    {kSchema,  {"--json=0"},                    "error: option '--json' takes no value"},
    {kVersion, {"--dev", "/x"},                 "dev=/x"},
  };
  // clang-format on
  for (const Case& k : cases) {
    // Built only for the failure message, so that a failing row can be found by its words.
    std::string words;
    for (const std::string& w : k.words) words += " " + w;
    SCOPED_TRACE(words);
    // A fresh Args for each row, so that every setting starts from its default and nothing carries
    // over from the row before.
    Args a;
    // An empty return means success. On an error the contents of a are not looked at, so the rows
    // make no demand on what a failed parse leaves there.
    const std::string error = parse(k.cmd, k.words, &a);
    // The prefix keeps failures apart from results: {"-j", "--format", "text"} expects "", a
    // success with all defaults, which no error can equal.
    EXPECT_EQ(error.empty() ? describe(a) : "error: " + error, k.want);
  }
}

// Every option the help shows is one the parser takes, and the other way
// round: both come from one table.
TEST(CommandLine, HelpShowsEveryOptionThatParses) {
  // Runs for each command, because the set of options differs: --self is known to capture but not
  // to read.
  for (Command cmd : {kCapture, kRead, kDemo, kVersion, kSchema, kConvert, kReport}) {
    const std::string text = help(cmd);
    // The first line of the help is enough to tell the commands apart in a failure message.
    SCOPED_TRACE(text.substr(0, text.find('\n')));
    // Option lines: "  -s, --syscalls LIST   system calls..." (names, a
    // value, then two spaces before the description).
    std::istringstream lines(text);
    std::string line;
    int shown = 0;
    while (std::getline(lines, line)) {
      // On a blank line this is npos, which is greater than 6, so the next line skips it before
      // line[first] could be read out of range.
      const size_t first = line.find_first_not_of(' ');
      // Option lines are indented by two to six columns and start with a dash. Prose and
      // continuation lines fail one of these tests and are skipped.
      if (first < 2 || first > 6 || line[first] != '-') continue;
      // Cuts the line at the first double space after the names, so "  -s, --syscalls LIST
      // system calls" leaves "-s, --syscalls LIST" and dashes in the description are not taken for
      // options. With no double space, the length is so large that substr takes the rest of the
      // line.
      std::istringstream left(line.substr(first, line.find("  ", first) - first));
      std::string name;
      while (left >> name) {
        // Skips the word for the value, such as LIST.
        if (name[0] != '-') continue;
        // The short name is followed by a comma: "-s," becomes "-s".
        if (name.back() == ',') name.pop_back();
        Args a;
        // The extra words serve as a value or as operands, whichever the option or command takes.
        // They need not be valid, because the check below looks only for "unknown option":
        // "--format 1" may fail with "unknown format" and still prove that the option is known.
        const std::string error = parse(cmd, {name, "1", "2"}, &a);
        EXPECT_EQ(error.find("unknown option"), std::string::npos) << name << ": " << error;
        shown++;
      }
    }
    // Without this, a change in the help's layout that made the loop skip every line would let the
    // test pass with nothing checked.
    EXPECT_GT(shown, 0);
  }
  // The long options of capture that the table has.
  for (const char* name : {"--syscalls", "--tracepoints", "--pid", "--tid", "--comm", "--cgroup",
                           "--follow", "--self", "--format", "--pair", "--summary", "--color"})
    EXPECT_NE(help(kCapture).find(std::string(name) + " "), std::string::npos) << name;
}

// Sets (or unsets, with null) an environment variable for one scope.
class EnvVar {
 public:
  // The pointer is kept, not a copy, so the name must outlive the object, as the string literals
  // used here do.
  EnvVar(const char* name, const char* value) : name_(name) {
    const char* old = getenv(name);
    had_ = old != nullptr;
    // Copied at once, because the text getenv() points to may be changed or freed by the setenv()
    // or unsetenv() that follows.
    if (had_) old_ = old;
    // Null and "" differ: null removes the variable, "" sets it to an empty value. The colour test
    // relies on that for NO_COLOR.
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  // Puts the environment back as it was, which includes unsetting a variable that did not exist
  // before.
  ~EnvVar() { had_ ? setenv(name_, old_.c_str(), 1) : unsetenv(name_); }

 private:
  const char* name_;
  // An old value of "" and no old value would look the same in old_ alone.
  bool had_;
  std::string old_;
};

// Uses a real pseudo-terminal, so that the answer does not depend on where the test's own output
// goes. Always and Never decide alone. Auto needs a terminal, a TERM that is set and is not
// "dumb", and a NO_COLOR that is unset or empty.
TEST(CommandLine, ColourOnlyOnATerminalThatWantsIt) {
  int master = -1, tty = -1;
  ASSERT_EQ(openpty(&master, &tty, nullptr, nullptr, nullptr), 0);
  const int file = open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(file, 0);
  struct Case {
    ColorMode mode;
    // Chooses the descriptor passed in: the terminal side of the pair, or /dev/null, which is not
    // a terminal.
    bool terminal;
    // Here and in no_color, null means the variable is unset for the row.
    const char* term;
    const char* no_color;
    bool want;
  };
  // clang-format off
  const Case cases[] = {
    {ColorMode::Auto,   true,  "xterm", nullptr, true},
    {ColorMode::Auto,   false, "xterm", nullptr, false},
    {ColorMode::Auto,   true,  "dumb",  nullptr, false},
    {ColorMode::Auto,   true,  nullptr, nullptr, false},
    {ColorMode::Auto,   true,  "xterm", "1",     false},
    {ColorMode::Auto,   true,  "xterm", "",      true},   // set but empty: as unset
    {ColorMode::Always, false, "dumb",  "1",     true},
    {ColorMode::Never,  true,  "xterm", nullptr, false},
  };
  // clang-format on
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(int(k.mode)) + (k.terminal ? " tty " : " file ") +
                 (k.term ? k.term : "(no TERM)") + (k.no_color ? " NO_COLOR" : ""));
    // Both objects live until the end of the iteration, so each row starts from the original
    // environment, whatever the row before it set.
    EnvVar term("TERM", k.term), no_color("NO_COLOR", k.no_color);
    // EXPECT rather than ASSERT, so that a failing row neither hides the later ones nor skips the
    // close calls.
    EXPECT_EQ(resolve_color(k.mode, k.terminal ? tty : file), k.want);
  }
  close(file);
  close(tty);
  close(master);
}

// ---- the quorl command ----------------------------------------------------------------

using quorl_command::quorl_binary;
using quorl_command::Ran;
using quorl_command::run_quorl;
using quorl_command::slurp;

class QuorlCommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so a missing binary gives this
    // one message instead of a string of misleading ones.
    ASSERT_TRUE(std::filesystem::exists(quorl_binary())) << "build the quorl target";
    // The process id in the name keeps test processes that run at the same time out of each
    // other's folder.
    dir_ = std::filesystem::temp_directory_path() / ("quorl-cl-" + std::to_string(getpid()));
    // Creates the test folder as well as the empty "nodev" in it, which the tests pass to --dev as
    // a folder with no capture devices.
    std::filesystem::create_directories(dir_ / "nodev");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

// A capture that cannot start has touched nothing: -o's file keeps what it
// had, and the command after -- never ran.
TEST_F(QuorlCommandLine, NothingIsTouchedBeforeTheCaptureRuns) {
  const std::string kept = (dir_ / "kept.txt").string(), ran = (dir_ / "ran").string();
  // The temporary stream is closed at the end of this statement, so the text is on disk before
  // quorl is started.
  std::ofstream(kept) << "yesterday's capture\n";
  const std::string nodev = (dir_ / "nodev").string();
  Ran r = run_quorl({"capture", "--dev", nodev, "-o", kept});
  EXPECT_EQ(r.status, 3) << r.err;
  // rfind() with position 0 matches only at the start, so this checks the prefix and leaves the
  // rest of the message free.
  EXPECT_EQ(r.err.rfind("quorl capture: no capture devices", 0), 0u) << r.err;
  EXPECT_EQ(slurp(kept), "yesterday's capture\n");

  // The shell would create the file through its redirection, even if echo wrote nothing. That the
  // file is absent below shows the command was not started.
  r = run_quorl({"capture", "--dev", nodev, "-o", kept, "--", "sh", "-c", "echo > " + ran});
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_EQ(slurp(kept), "yesterday's capture\n");
  EXPECT_FALSE(std::filesystem::exists(ran));
}

// The demo records what its options select, as a capture would.
TEST_F(QuorlCommandLine, TheDemoTakesTheCaptureSelection) {
  Ran r = run_quorl({"demo", "-s", "openat", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream lines(r.out);
  std::string line;
  // Counted because the check in the loop would also hold for no output at all.
  int n = 0;
  while (std::getline(lines, line)) {
    n++;
    EXPECT_NE(line.find("\"name\":\"openat\""), std::string::npos) << line;
  }
  EXPECT_EQ(n, 6);  // cp's three openat calls, enter and exit
}

// A selection or setting the capture refuses is a usage error for the demo
// as for capture: exit 2 and the same message. capture checks these before
// it looks for devices, so a folder without any serves it.
TEST_F(QuorlCommandLine, TheDemoRefusesWhatCaptureRefuses) {
  // Exit status 2 also shows the order of the checks: had capture got as far as looking for
  // devices, this folder would have made it exit with 3, as in the test above.
  const std::string nodev = (dir_ / "nodev").string();
  // The second entry mixes a good name with a bad number: one valid item must not save the list.
  const std::vector<std::vector<std::string>> refused = {
      {"-s", "nosuchcall"},
      {"-s", "openat,600"},
      {"--tracepoints", "nosuchtracepoint"},
  };
  for (const std::vector<std::string>& options : refused) {
    SCOPED_TRACE(::testing::PrintToString(options));
    // The two command lines differ only in the command and in the folder for capture, so the
    // messages can be compared.
    std::vector<std::string> capture{"capture", "--dev", nodev}, demo{"demo"};
    capture.insert(capture.end(), options.begin(), options.end());
    demo.insert(demo.end(), options.begin(), options.end());
    const Ran c = run_quorl(capture), d = run_quorl(demo);
    EXPECT_EQ(c.status, 2) << c.err;
    EXPECT_EQ(d.status, 2) << d.err;
    // Fatal, because the substr() below assumes this prefix of 15 characters and would throw on a
    // shorter message.
    ASSERT_EQ(c.err.rfind("quorl capture: ", 0), 0u) << c.err;
    // The message must match to the last character once the command's name is exchanged.
    EXPECT_EQ(d.err, "quorl demo: " + c.err.substr(15));
    // A refused demo prints no records before it gives up.
    EXPECT_EQ(d.out, "");
  }
}

// And shows the threads its options name, as a capture would.
TEST_F(QuorlCommandLine, TheDemoShowsTheThreadsAskedFor) {
  Ran r = run_quorl({"demo", "--comm", "cp", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream lines(r.out);
  std::string line;
  int n = 0;
  while (std::getline(lines, line)) {
    n++;
    // cp's own records, and the switch to it (from the idle task).
    const bool cp = line.find("\"tid\":101,\"pid\":101,\"comm\":\"cp\"") != std::string::npos;
    // The comma after the number ends the match, so a thread such as 1010 would not pass for 101.
    EXPECT_TRUE(cp || line.find("\"next\":101,") != std::string::npos) << line;
  }
  // Only a lower bound: it rules out an empty or nearly empty output without fixing the length of
  // the demo.
  EXPECT_GT(n, 10);
}

// With -F the module leaves out failed calls' exits; --pair then leaves out
// their enters too, rather than showing a call that seems never to return.
TEST_F(QuorlCommandLine, FailedCallsLeaveNoEnterBehindWithDropFailed) {
  // The run without -F is the control: it shows that the failed call really is in the demo.
  // Otherwise its absence with -F would prove nothing.
  for (const bool drop_failed : {false, true}) {
    std::vector<std::string> args{"demo", "--pair"};
    if (drop_failed) args.push_back("-F");
    Ran r = run_quorl(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const bool failed_shown = r.out.find("/etc/hosts.d/extra") != std::string::npos;
    EXPECT_EQ(failed_shown, !drop_failed) << r.out;
    // A successful call must be shown in both runs, so -F cannot pass by dropping every openat.
    // The closing quote after "/etc/hosts" keeps the failed path, which starts with the same text,
    // from matching.
    EXPECT_NE(r.out.find("<> openat dirfd=-100(AT_FDCWD) name=\"/etc/hosts\""), std::string::npos)
        << r.out;
  }
}

}  // namespace
