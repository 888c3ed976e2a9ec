// Conversions of a capture file for other tools, checked by those tools'
// own rules: the CTF directory as Debian's babeltrace2 reads it, against
// what quorl read prints; the Trace Event Format document against the
// structure its documentation gives, and a few slices the demo's workload
// must make.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <tuple>

#include "capfile.h"
#include "convert.h"
#include "demo.h"
#include "read.h"

using namespace quorl;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Records the demo's workload into a capture inside a temporary directory, converts that capture,
// and holds the result against an independent reading of the same file. The CTF test pairs
// babeltrace2's lines with the reader's JSON records by index, so both sides have to keep the same
// order and the same count. The Trace Event test first proves its structural checker on a document
// with planted faults, then runs it on the converted demo and looks up single slices by thread,
// name and arguments. The directory object is declared first in both tests, so it is destroyed
// last and deletes the tree once the readers opened in it are gone.
class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the six X's in place, so the template has to be a writable array and not
    // a pointer to a literal. The name it picks is new, which keeps test processes running side by
    // side out of each other's files.
    char tmpl[] = "/tmp/quorl-convert-XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  // The removal is recursive because a CTF conversion leaves a directory of several files, not a
  // single one.
  ~TempDir() { fs::remove_all(path_); }
  // Returns a string rather than a path so that the result can be joined into a command line.
  // Since / binds tighter than +, "cmd " + dir / "ctf" + " 2>&1" builds the path first and then
  // concatenates.
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

std::string demo_capture(const TempDir& dir) {
  DemoOptions o;
  o.summary = false;
  o.write_path = dir / "demo.qrl";
  // EXPECT rather than ASSERT, because ASSERT needs a function returning void. After a failed demo
  // the path still goes back, and the caller stops when the file does not open.
  EXPECT_EQ(run_demo(o, stdout, stderr), 0);
  return o.write_path;
}

std::unique_ptr<FileReader> open_file(const std::string& path) {
  FileError e;
  auto r = FileReader::open(path, &e);
  // The failure is recorded here with the reader's own message, but the null pointer is still
  // returned. Callers therefore check the result again with ASSERT_TRUE before they dereference
  // it.
  EXPECT_TRUE(r) << e.message;
  return r;
}

// quorl read -j, one parsed object per record.
std::vector<json> read_json(const std::string& path) {
  char* buf = nullptr;
  size_t len = 0;
  FILE* out = open_memstream(&buf, &len);
  ReadOptions o;
  o.path = path;
  o.format = OutputFormat::Json;
  EXPECT_EQ(run_read(o, out, stderr), 0);
  // Closing flushes the stream and gives buf and len their final values, so the text may be copied
  // only after this. The buffer then belongs to the caller, hence the free once the copy is made.
  fclose(out);
  std::vector<json> lines;
  std::string text(buf, len);
  free(buf);
  size_t at = 0;
  while (at < text.size()) {
    const size_t nl = text.find('\n', at);
    // The newline itself is left out of the parsed piece. For "{}\n[]\n", at = 0 finds nl = 2 and
    // parses "{}", at = 3 finds nl = 5 and parses "[]", and at = 6 ends the loop.
    lines.push_back(json::parse(text.substr(at, nl - at)));
    at = nl + 1;
  }
  return lines;
}

bool have(const char* tool) {
  // The shell's command -v exits with 0 when it finds the name. The name goes into the command
  // unquoted, so it has to be a plain word.
  return system((std::string("command -v ") + tool + " > /dev/null 2>&1").c_str()) == 0;
}

std::string run(const std::string& cmd, int* status) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  char b[65536];
  size_t n;
  while (p && (n = fread(b, 1, sizeof b, p)) > 0) out.append(b, n);
  // Reading to the end comes first, since a child with more output than the pipe holds cannot
  // finish until it is drained. If popen failed, st is -1, whose low seven bits are not zero, so
  // WIFEXITED is false and the status becomes -1, a value no exit code has.
  const int st = p ? pclose(p) : -1;
  *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

// "a = 1, b = \"x, y\", c = 0x1f" as babeltrace2's text sink prints a
// structure's fields.
std::map<std::string, std::string> bt_fields(const std::string& s) {
  // Walks the string pair by pair. In "a = 1, b = 2" the first " = " is at 1, the name is "a", the
  // value starts at 4 and ends at the ", " at 5, and the next pair starts at 7. A name that occurs
  // twice keeps its last value.
  std::map<std::string, std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    const size_t eq = s.find(" = ", i);
    if (eq == std::string::npos) break;
    const std::string name = s.substr(i, eq - i);
    i = eq + 3;
    std::string value;
    if (i < s.size() && s[i] == '"') {
      // A quoted value runs to its closing quote, so a ", " inside it does not end it as it would
      // an unquoted one.
      for (i++; i < s.size() && s[i] != '"'; i++) {
        if (s[i] == '\\' && i + 1 < s.size()) {
          const char c = s[++i];
          // After a backslash the letters n, t and r stand for control characters; other
          // characters stand for themselves, which covers \" and \\.
          value += c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
        } else {
          value += s[i];
        }
      }
      i++;
    } else {
      const size_t end = s.find(", ", i);
      value = s.substr(i, end == std::string::npos ? std::string::npos : end - i);
      // i stops on the separator, not past it, so that the one test below steps over ", " after
      // quoted and bare values alike.
      i = end == std::string::npos ? s.size() : end;
    }
    out[name] = value;
    if (s.compare(i, 2, ", ") == 0) i += 2;
  }
  return out;
}

// babeltrace2 prints integers in their declared base: 0x1f, 017, 42, -2.
bool bt_int(const std::string& v, int64_t* out) {
  if (v.empty()) return false;
  // strtoull and strtoll report overflow through errno and leave it alone on success, so an old
  // value would look like a failure.
  errno = 0;
  char* end = nullptr;
  // The hexadecimal prefix is tested before the octal one because both start with 0: "0x1f" gives
  // 31 and "017" gives 15. A lone "0" is too short for either and is read as decimal. The unsigned
  // conversions are then cast, so 0xffffffffffffffff becomes -1 and can be compared with a signed
  // value.
  if (v.size() > 2 && v[0] == '0' && v[1] == 'x')
    *out = int64_t(strtoull(v.c_str() + 2, &end, 16));
  else if (v.size() > 1 && v[0] == '0')
    *out = int64_t(strtoull(v.c_str() + 1, &end, 8));
  else if (v[0] == '-')
    *out = strtoll(v.c_str(), &end, 10);
  else
    *out = int64_t(strtoull(v.c_str(), &end, 10));
  // The second test rejects a number with characters left over after it.
  return errno == 0 && *end == 0;
}

}  // namespace

// babeltrace2 reads the converted directory: every record is one event,
// with quorl read's name, direction, time, CPU and thread, and its numbers
// and strings.
TEST(ConvertCtf, Babeltrace2ReadsWhatQuorlReadPrints) {
  // Skipping returns from the test, so a host without the tool reports a skip and not a failure.
  if (!have("babeltrace2")) GTEST_SKIP() << "babeltrace2 is not installed (Debian: babeltrace2)";
  TempDir dir;
  const std::string path = demo_capture(dir);
  const std::vector<json> want = read_json(path);
  // A capture with hardly any records would let the comparisons below succeed on next to nothing.
  ASSERT_GT(want.size(), 60u);
  auto file = open_file(path);
  ASSERT_TRUE(file);
  std::string error;
  ASSERT_TRUE(convert_to_ctf(*file, dir / "ctf", &error)) << error;
  int status = 0;
  // The options make the time plain seconds and nanoseconds that can be turned back into one
  // integer. Standard error is merged in, so a warning from babeltrace2 adds a line and upsets the
  // line count checked below.
  const std::string text = run("babeltrace2 --clock-seconds --clock-gmt --no-delta " + dir / "ctf" +
                                   " 2>&1",
                               &status);
  ASSERT_EQ(status, 0) << text;
  // The groups are seconds, nine digits of nanoseconds, event name with its suffix, CPU, thread
  // and the fields. A word between the time and the name is allowed but not captured. The last
  // structure is optional, and group 6 is then empty, which yields an empty field map.
  const std::regex line_re(
      R"(^\[(\d+)\.(\d{9})\] (?:\S+ )?(\S+): \{ cpu_id = (\d+) \}, \{ tid = (-?\d+) \}(?:, \{ (.*) \})?$)");
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    const size_t nl = text.find('\n', at);
    lines.push_back(text.substr(at, nl - at));
    // On a last line without a newline, nl is npos: substr clamps the huge length to the end of
    // the text, and at is moved to the end to stop the loop.
    at = nl == std::string::npos ? text.size() : nl + 1;
  }
  ASSERT_EQ(lines.size(), want.size()) << text;
  size_t ints = 0, strings = 0;
  for (size_t i = 0; i < lines.size(); i++) {
    SCOPED_TRACE(lines[i]);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[i], m, line_re));
    const json& w = want[i];
    // The fraction has exactly nine digits, so it is a count of nanoseconds: "1700000000" and
    // "000000123" give 1700000000000000123.
    const uint64_t ts = std::stoull(m[1]) * 1000000000ull + std::stoull(m[2]);
    EXPECT_EQ(ts, w["ts"].get<uint64_t>());
    EXPECT_EQ(m[3].str(), w["name"].get<std::string>() + (w["dir"] == "exit" ? "_exit" : "_enter"));
    EXPECT_EQ(std::stoll(m[4]), w["cpu"].get<int64_t>());
    EXPECT_EQ(std::stoll(m[5]), w["tid"].get<int64_t>());
    const auto fields = bt_fields(m[6]);
    // The check runs one way: a parameter the reader prints has to be among babeltrace2's fields,
    // while extra fields there go unnoticed. Numbers are compared bare or inside an object's
    // "value" member, strings only under the five names listed below, and for other kinds of value
    // only the field's presence counts.
    for (const auto& [name, value] : w["params"].items()) {
      auto it = fields.find(name);
      ASSERT_NE(it, fields.end()) << name;
      int64_t got;
      if (value.is_number()) {
        ASSERT_TRUE(bt_int(it->second, &got)) << name << " = " << it->second;
        EXPECT_EQ(got, value.get<int64_t>()) << name;
        ints++;
      } else if (value.is_object() && value.contains("value") && value["value"].is_number()) {
        ASSERT_TRUE(bt_int(it->second, &got)) << name << " = " << it->second;
        EXPECT_EQ(got, value["value"].get<int64_t>()) << name;
        ints++;
      } else if (value.is_string() && (name == "name" || name == "exe" || name == "comm" ||
                                       name == "path" || name == "filename")) {
        EXPECT_EQ(it->second, value.get<std::string>()) << name;
        strings++;
      }
    }
  }
  // These floors show that the branches above really compared values instead of passing over them.
  EXPECT_GT(ints, 300u);
  EXPECT_GT(strings, 15u);

  // The metadata describes the clock and a stream for every CPU that recorded.
  const std::string meta = [&] {
    std::ifstream f(dir / "ctf/metadata");
    return std::string(std::istreambuf_iterator<char>(f), {});
  }();
  // Searching backwards from position 0 can match only at the start, so this tests the prefix.
  EXPECT_EQ(meta.rfind("/* CTF 1.8 */", 0), 0u);
  EXPECT_NE(meta.find("freq = 1000000000;"), std::string::npos);
  EXPECT_NE(meta.find("absolute = true;"), std::string::npos);
  for (unsigned cpu = 0; cpu < 4; cpu++) EXPECT_TRUE(fs::exists(dir / ("ctf/stream_" + std::to_string(cpu))));
}

namespace {

// The Trace Event Format, from its documentation ("Trace Event Format",
// the JSON Object Format and the event descriptions): what each phase
// requires and allows.
std::vector<std::string> trace_event_format_problems(const json& doc) {
  // Problems are collected instead of ending the check at the first, so a failing test prints the
  // whole list and the test of the checker can count them. Only a document that is not an object
  // returns at once.
  std::vector<std::string> p;
  if (!doc.is_object()) return {"the document is not an object"};
  const std::set<std::string> top = {"traceEvents", "displayTimeUnit", "otherData", "systemTraceEvents",
                                     "stackFrames", "samples", "powerTraceAsString",
                                     "controllerTraceDataKey"};
  for (const auto& [k, v] : doc.items())
    if (!top.count(k)) p.push_back("unknown top-level key " + k);
  if (!doc.contains("traceEvents") || !doc["traceEvents"].is_array()) p.push_back("no traceEvents array");
  if (doc.contains("displayTimeUnit") && doc["displayTimeUnit"] != "ms" && doc["displayTimeUnit"] != "ns")
    p.push_back("displayTimeUnit is neither ms nor ns");
  if (doc.contains("otherData") && !doc["otherData"].is_object()) p.push_back("otherData is not an object");
  const std::set<std::string> phases = {"B", "E", "X", "i", "I", "C", "b", "n", "e", "s", "t", "f",
                                        "P", "N", "O", "D", "M", "V", "v", "R", "c", "(", ")"};
  const std::set<std::string> metadata = {"process_name", "process_labels", "process_sort_index",
                                          "thread_name", "thread_sort_index"};
  size_t i = 0;
  for (const json& e : doc.value("traceEvents", json::array())) {
    // The index and the first 120 characters of the event identify it in a document of many
    // events.
    const std::string at = "event " + std::to_string(i++) + " " + e.dump().substr(0, 120) + ": ";
    if (!e.is_object()) {
      p.push_back(at + "not an object");
      continue;
    }
    // The rules below depend on the phase, so an event without a known one is reported once and
    // skipped.
    if (!e.contains("ph") || !e["ph"].is_string() || !phases.count(e["ph"].get<std::string>())) {
      p.push_back(at + "no known ph");
      continue;
    }
    const std::string ph = e["ph"];
    // Takes the type test as a pointer to a json member function. The key is looked for first,
    // because operator[] on a const object requires the key to exist.
    auto need = [&](const char* key, bool (json::*is)() const noexcept) {
      if (!e.contains(key) || !(e[key].*is)()) p.push_back(at + "needs " + key);
    };
    need("name", &json::is_string);
    need("pid", &json::is_number_integer);
    need("tid", &json::is_number_integer);
    if (e.contains("cat") && !e["cat"].is_string()) p.push_back(at + "cat is not a string");
    if (e.contains("args") && !e["args"].is_object()) p.push_back(at + "args is not an object");
    if (ph != "M") {
      need("ts", &json::is_number);
      // The presence and type tests are repeated so that a missing or mistyped ts is reported
      // once, by need, and not converted to a number here.
      if (e.contains("ts") && e["ts"].is_number() && e["ts"].get<double>() < 0) p.push_back(at + "ts < 0");
    }
    if (ph == "X") {
      need("dur", &json::is_number);
      if (e.contains("dur") && e["dur"].is_number() && e["dur"].get<double>() < 0) p.push_back(at + "dur < 0");
    }
    if ((ph == "i" || ph == "I") && e.contains("s") && e["s"] != "g" && e["s"] != "p" && e["s"] != "t")
      p.push_back(at + "instant scope is not g, p or t");
    // A category and an id are demanded because they are part of the key that pairs begin and end
    // in the second pass.
    if (ph == "b" || ph == "e" || ph == "n") {
      need("cat", &json::is_string);
      if (!e.contains("id") || !(e["id"].is_string() || e["id"].is_number_integer()))
        p.push_back(at + "async event without an id");
    }
    if (ph == "M") {
      if (!metadata.count(e.value("name", ""))) p.push_back(at + "unknown metadata name");
      const std::string n = e.value("name", "");
      if ((n == "process_name" || n == "thread_name") &&
          !(e.contains("args") && e["args"].contains("name") && e["args"]["name"].is_string()))
        p.push_back(at + n + " without args.name");
      if ((n == "process_sort_index" || n == "thread_sort_index") &&
          !(e.contains("args") && e["args"].contains("sort_index") &&
            e["args"]["sort_index"].is_number_integer()))
        p.push_back(at + n + " without args.sort_index");
    }
  }
  // Each async span opened is closed, at or after its start.
  std::map<std::tuple<std::string, int64_t, std::string>, double> open;
  // A second pass in document order, so a begin has to come before its end in the array as well as
  // not after it in time. Spans are keyed by category, id and name. Only integer ids are paired;
  // events with string ids are passed over.
  for (const json& e : doc.value("traceEvents", json::array())) {
    if (!e.is_object() || !e.contains("id") || !e["id"].is_number_integer()) continue;
    const auto key = std::make_tuple(e.value("cat", ""), e["id"].get<int64_t>(), e.value("name", ""));
    if (e.value("ph", "") == "b") open[key] = e.value("ts", 0.0);
    if (e.value("ph", "") == "e") {
      auto it = open.find(key);
      // An end without a begin and an end earlier than its begin give the same message. The second
      // kind is still erased below, so it is not counted again as a span left open.
      if (it == open.end() || it->second > e.value("ts", 0.0)) p.push_back("an async end without its begin");
      if (it != open.end()) open.erase(it);
    }
  }
  if (!open.empty()) p.push_back(std::to_string(open.size()) + " async spans never end");
  return p;
}

// Gives the first match in document order as a pointer into events, which stays valid only while
// the document lives, or null when nothing matches.
const json* find(const json& events, const std::function<bool(const json&)>& pred) {
  for (const json& e : events)
    if (pred(e)) return &e;
  return nullptr;
}

}  // namespace

// The checker finds what it is meant to find (a document with each kind of
// fault fails it), and the converted demo passes it and holds the slices,
// tracks and lifetimes its workload makes.
TEST(ConvertChrome, TheDocumentHasTheFormatsStructureAndTheWorkloadsSlices) {
  // The eight problems are: the unit "s", the first event's missing dur, the scope "x", a
  // thread_name without args.name, the span with id 7 that never ends, the phase "Q", and in the
  // last event both a pid that is a string and a dur of -1.
  const json broken = json::parse(R"({"traceEvents":[
      {"ph":"X","name":"a","pid":1,"tid":1,"ts":1},
      {"ph":"i","name":"b","pid":1,"tid":1,"ts":2,"s":"x"},
      {"ph":"M","name":"thread_name","pid":1,"tid":1},
      {"ph":"b","name":"c","cat":"k","pid":1,"tid":1,"ts":3,"id":7},
      {"ph":"Q","name":"d","pid":1,"tid":1,"ts":3},
      {"ph":"X","name":"e","pid":"1","tid":1,"ts":1,"dur":-1}],"displayTimeUnit":"s"})");
  EXPECT_EQ(trace_event_format_problems(broken).size(), 8u)
      << ::testing::PrintToString(trace_event_format_problems(broken));

  TempDir dir;
  const std::string path = demo_capture(dir);
  const std::vector<json> lines = read_json(path);
  size_t switches = 0;
  for (const json& l : lines) switches += l["name"] == "switch";
  const size_t records = lines.size();
  auto file = open_file(path);
  ASSERT_TRUE(file);
  std::string error;
  ASSERT_TRUE(convert_to_chrome_json(*file, dir / "trace.json", &error)) << error;
  std::ifstream f(dir / "trace.json");
  const json doc = json::parse(f);
  const std::vector<std::string> problems = trace_event_format_problems(doc);
  EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
  const json& ev = doc["traceEvents"];

  // Every record is in it once: a slice holds two, an instant or switch one.
  size_t slices = 0, instants = 0, cpu_slices = 0;
  for (const json& e : ev) {
    // Slices in the "sched" category are counted apart because they show a CPU's occupancy and do
    // not stand for an enter and exit pair.
    if (e["ph"] == "X" && e["cat"] != "sched") slices++;
    if (e["ph"] == "X" && e["cat"] == "sched") cpu_slices++;
    if (e["ph"] == "i") instants++;
  }
  EXPECT_GT(switches, 10u);
  // For example, 3 slices, 2 instants and 4 switches account for 2 * 3 + 2 + 4 = 12 records. A
  // dropped or doubled record upsets the sum.
  EXPECT_EQ(2 * slices + instants + switches, records);
  EXPECT_GT(cpu_slices, 10u);

  // cp opens /etc/hosts: enter and exit in one slice on its own track.
  const json* open = find(ev, [](const json& e) {
    return e["ph"] == "X" && e["name"] == "openat" && e["tid"] == 101 &&
           e["args"]["enter"]["name"] == "/etc/hosts";
  });
  ASSERT_TRUE(open);
  EXPECT_EQ((*open)["pid"], 101);
  EXPECT_EQ((*open)["args"]["exit"]["fd"], 3);
  EXPECT_EQ((*open)["cat"], "syscall");
  const json* failed = find(ev, [](const json& e) {
    return e["ph"] == "X" && e["name"] == "openat" && e["args"]["enter"]["name"] == "/etc/hosts.d/extra";
  });
  ASSERT_TRUE(failed);
  // The failed call keeps its "syscall" category and gains "failed"; the negative descriptor stays
  // in the exit's arguments.
  EXPECT_EQ((*failed)["cat"], "syscall,failed");
  EXPECT_EQ((*failed)["args"]["exit"]["fd"], -2);
  const json* connect = find(ev, [](const json& e) {
    return e["ph"] == "X" && e["name"] == "connect" && e["tid"] == 111 &&
           e["args"]["enter"]["addr"]["port"] == 8080;
  });
  ASSERT_TRUE(connect);
  // A call recorded at its exit only is an instant on its thread.
  const json* read = find(ev, [](const json& e) {
    return e["name"] == "read" && e["tid"] == 101 && e["args"]["exit"]["res"]["value"] == 48;
  });
  ASSERT_TRUE(read);
  EXPECT_EQ((*read)["ph"], "i");
  EXPECT_EQ((*read)["s"], "t");

  // Tracks named by process and command; cp's lifetime from its fork to its exit.
  auto named = [&](const char* what, int64_t pid, int64_t tid, const char* name) {
    return find(ev, [&](const json& e) {
      // Track names are metadata events: what says which kind of name it is, and the name itself
      // is in args.
      return e["ph"] == "M" && e["name"] == what && e["pid"] == pid && e["tid"] == tid &&
             e["args"]["name"] == name;
    });
  };
  EXPECT_TRUE(named("process_name", 100, 100, "sh"));
  EXPECT_TRUE(named("thread_name", 101, 101, "cp"));
  EXPECT_TRUE(named("thread_name", 111, 111, "cli"));
  // The lifetime is an async span whose id is the process id, so the same 101 finds its begin and
  // its end.
  const json* begin = find(ev, [](const json& e) { return e["ph"] == "b" && e["id"] == 101; });
  const json* end = find(ev, [](const json& e) { return e["ph"] == "e" && e["id"] == 101; });
  ASSERT_TRUE(begin && end);
  EXPECT_EQ((*begin)["args"]["ppid"], 100);
  EXPECT_EQ((*begin)["args"]["exe"], "cp");
  EXPECT_EQ((*begin)["args"]["started"], true);
  EXPECT_EQ((*begin)["args"]["exited"], true);
  // This is the clone record on the child's own thread, and its time is where the lifetime has to
  // begin.
  const json* fork = find(ev, [](const json& e) { return e["name"] == "clone" && e["tid"] == 101; });
  const json* exit = find(ev, [](const json& e) { return e["name"] == "procexit" && e["tid"] == 101; });
  ASSERT_TRUE(fork && exit);
  EXPECT_EQ((*begin)["ts"], (*fork)["ts"]);
  EXPECT_EQ((*end)["ts"], (*exit)["ts"]);
  // The CPU tracks: cp ran on CPU 1.
  EXPECT_TRUE(find(ev, [](const json& e) {
    return e["ph"] == "X" && e["cat"] == "sched" && e["tid"] == 1 && e["args"]["tid"] == 101 &&
           e["dur"].get<double>() > 0;
  }));
}
