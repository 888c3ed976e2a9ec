// The writer's views: a call's enter and exit joined (interleaved threads,
// calls without their exit, the exits the module drops for failed calls),
// strace-style lines, the per-call summary, the time columns, the process
// beside the thread, and colour.
#include <gtest/gtest.h>

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "decoder_records.h"
#include "loop.h"
#include "threads.h"
#include "view.h"

namespace {

using namespace decoder_records;
using quorl::DisplayOptions;
using quorl::OutputFormat;
using quorl::TimeFormat;

// Nanoseconds since the epoch, an exact number of seconds, so the text views print it as
// 1700000000.000000000 and an offset of 2 * kUs shows up as .000002000.
constexpr uint64_t kT0 = 1700000000000000000ull;
// One microsecond in nanoseconds. Strace durations and relative times print six decimals, so
// offsets in whole kUs come out without rounding: 12 * kUs becomes <0.000012>.
constexpr uint64_t kUs = 1000;

// Parameters are added in the event's own order, since a record carries values without names. The
// flags are the event's encoding, not the kernel's: the expected lines show 0x1001 as
// O_RDONLY|O_CLOEXEC.
Bytes openat_e(uint64_t ts, int64_t tid, const std::string& path) {
  return RecordBuilder(306, ts, tid).param(s64(-100)).param(cstr(path)).param(u32(0x1001))
      .param(u32(0)).build();
}
// The exit starts with the result and then repeats what the enter carried, followed by the device
// and inode. That is why a joined text line shows the path twice, and why an exit without its
// enter can still be printed with its arguments. A negative res is an errno, so -2 reads as
// ENOENT.
Bytes openat_x(uint64_t ts, int64_t tid, int64_t res, const std::string& path) {
  return RecordBuilder(307, ts, tid).param(s64(res)).param(s64(-100)).param(cstr(path))
      .param(u32(0x1001)).param(u32(0)).param(u32(0x803)).param(u64(1234567)).build();
}
// Two of the three calls recorded on enter as well as on exit (every
// other call is recorded on exit only).
Bytes connect_e(uint64_t ts, int64_t tid) {
  return RecordBuilder(22, ts, tid).param(s64(5)).param(sockaddr_in(ipv4(10, 0, 0, 1), 80)).build();
}
// The tuple is the one value not already in connect_e, so it is the only argument the strace view
// adds when both halves are present.
Bytes connect_x(uint64_t ts, int64_t tid, int64_t res) {
  return RecordBuilder(23, ts, tid).param(s64(res))
      .param(tuple_in(ipv4(10, 0, 0, 2), 40000, ipv4(10, 0, 0, 1), 80)).param(s64(5))
      .param(sockaddr_in(ipv4(10, 0, 0, 1), 80)).build();
}
// There is no matching enter builder: a close stands alone, never gets a duration, and its fd is
// always 3. In the pairing cases it also serves as the thread's next call.
Bytes close_x(uint64_t ts, int64_t tid, int64_t res) {
  return RecordBuilder(5, ts, tid).param(s64(res)).param(s64(3)).build();
}
// A scheduler event rather than a system call. It must pass through between a call's enter and
// exit without breaking the pair.
Bytes switch_e(uint64_t ts, int64_t tid) {
  return RecordBuilder(152, ts, tid).param(s64(7)).param(u64(0)).param(u64(0)).param(u32(0))
      .param(u32(0)).param(u32(0)).build();
}
// The status is in wait() form: 1 << 8 is a normal exit with code 1, while a plain 9 means killed
// by signal 9.
Bytes procexit_e(uint64_t ts, int64_t tid, int64_t status) {
  return RecordBuilder(186, ts, tid).param(s64(status)).param(s64(0)).param(u8(0)).param(u8(0))
      .param(s64(0)).build();
}

// The newest execve exit, every parameter empty but those named.
Bytes execve_x(uint64_t ts, int64_t tid, const std::map<std::string, Bytes>& given) {
  // Taking names and count from the event table lets a case name only the values it needs, without
  // knowing their positions.
  const EventInfo& e = g_event_info[PPME_EXECVE_X];
  RecordBuilder b(PPME_EXECVE_X, ts, tid);
  for (uint32_t i = 0; i < e.nparams; ++i) {
    auto it = given.find(e.params[i].name);
    // An absent parameter is still added, with no bytes, so that later values keep their index. A
    // name the table doesn't have is silently ignored, so a misspelt key leaves its parameter
    // empty. The second execve case relies on an empty filename: the program is then shown from
    // exe.
    b.param(it == given.end() ? Bytes{} : it->second);
  }
  return b.build();
}

struct Writing {
  OutputFormat format = OutputFormat::Text;
  DisplayOptions display;
  // Null means no process is known for any thread: text lines get no process columns and strace
  // lines start with "?" before the thread id.
  quorl::ThreadTable* threads = nullptr;
};

std::string write(const std::vector<Bytes>& records, const Writing& run) {
  char* buf = nullptr;
  size_t len = 0;
  // buf and len are only up to date after a flush or close of the stream, so they are read after
  // fclose below.
  FILE* f = open_memstream(&buf, &len);
  {
    // The inner block destroys the writer before its stream is closed.
    quorl::RecordWriter w(run.format, f, run.display, run.threads, nullptr);
    uint64_t pos = 0;
    for (const Bytes& b : records) {
      // pos is the running byte offset of the record, as if the records lay back to back in one
      // capture.
      w.add(quorl::RecordRef{b, 0, 1, pos});
      pos += b.size();
    }
    // Calls still waiting for an exit and the summary table can only be settled once the input has
    // ended, so this comes before the flush.
    w.finish();
    // EXPECT rather than ASSERT, so the stream is still closed and the buffer freed after a
    // failure.
    EXPECT_TRUE(w.flush());
  }
  fclose(f);
  std::string s(buf, len);
  // open_memstream leaves the buffer to the caller, even after fclose.
  free(buf);
  return s;
}

// With drop_failed, a missing exit means the call failed once the same thread makes another call,
// and the enter is left out. Without it, the lone enter is printed.
DisplayOptions pairing(bool drop_failed = false) {
  DisplayOptions d;
  d.pair = true;
  d.drop_failed = drop_failed;
  return d;
}

// pair stays off: the strace view joins enter and exit by itself, as its durations show.
DisplayOptions strace(bool drop_failed = false) {
  DisplayOptions d;
  d.strace = true;
  d.drop_failed = drop_failed;
  return d;
}

struct Case {
  const char* what;
  std::vector<Bytes> records;
  DisplayOptions display;
  std::string want;
};

// Each case runs through a fresh writer, so no pending call leaks into the next. A joined line
// carries the enter's time but is printed when the exit arrives: with openat at 0 to 5 us on
// thread 42 and connect at 1 to 3 us on thread 43, connect comes first.
TEST(WriterViews, PairsAndStraceLines) {
  // Columns are time, cpu, thread, direction and name. The direction is > for an enter alone, <
  // for an exit alone and <> for a joined call.
  const std::string open_e = "1700000000.000000000 1 42 > openat dirfd=-100(AT_FDCWD) "
                             "name=\"/etc/hosts\" flags=O_RDONLY|O_CLOEXEC mode=0";
  // The part before => comes from the enter, the rest from the exit. Time and thread are left out
  // because the cases use different ones.
  const std::string connect = "connect fd=5 addr=10.0.0.1:80 => res=0 "
                              "tuple=10.0.0.2:40000->10.0.0.1:80 fd=5 addr=10.0.0.1:80";
  // No duration or newline here, since each case appends its own.
  const std::string open_joined = "1700000000.000000000 1 42 <> openat dirfd=-100(AT_FDCWD) "
                                  "name=\"/etc/hosts\" flags=O_RDONLY|O_CLOEXEC mode=0 => fd=3 "
                                  "dirfd=-100(AT_FDCWD) name=\"/etc/hosts\" "
                                  "flags=O_RDONLY|O_CLOEXEC mode=0 dev=0x803 ino=1234567";
  // clang-format off
  const Case cases[] = {
      {"enter and exit joined, with the duration",
       {openat_e(kT0, 42, "/etc/hosts"), openat_x(kT0 + 12 * kUs, 42, 3, "/etc/hosts")}, pairing(),
       open_joined + " <0.000012>\n"},
      {"interleaved threads: each call joins its own, shown as it ends",
       {openat_e(kT0, 42, "/etc/hosts"), connect_e(kT0 + 1 * kUs, 43), connect_x(kT0 + 3 * kUs, 43, 0),
        openat_x(kT0 + 5 * kUs, 42, 3, "/etc/hosts")}, pairing(),
       "1700000000.000001000 1 43 <> " + connect + " <0.000002>\n" + open_joined + " <0.000005>\n"},
      {"a switch inside the call does not end the wait",
       {connect_e(kT0, 42), switch_e(kT0 + 1 * kUs, 42), connect_x(kT0 + 9 * kUs, 42, 0)}, pairing(),
       "1700000000.000001000 1 42 > switch next=7 pgft_maj=0 pgft_min=0 vm_size=0 vm_rss=0 "
       "vm_swap=0\n"
       "1700000000.000000000 1 42 <> " + connect + " <0.000009>\n"},
      {"the thread's next call comes first: the enter alone, then that call",
       {openat_e(kT0, 42, "/etc/hosts"), close_x(kT0 + 2 * kUs, 42, 0)}, pairing(),
       open_e + "\n1700000000.000002000 1 42 < close res=0 fd=3\n"},
      {"drop-failed: the enter whose exit was dropped is left out",
       {openat_e(kT0, 42, "/etc/hosts"), close_x(kT0 + 2 * kUs, 42, 0), openat_e(kT0 + 3 * kUs, 42, "/a"),
        connect_e(kT0 + 4 * kUs, 42), connect_x(kT0 + 5 * kUs, 42, 0)},
       pairing(true),
       "1700000000.000002000 1 42 < close res=0 fd=3\n"
       "1700000000.000004000 1 42 <> " + connect + " <0.000001>\n"},
      {"drop-failed: another thread's call does not say the call returned",
       {openat_e(kT0, 42, "/etc/hosts"), close_x(kT0 + 2 * kUs, 43, 0),
        openat_x(kT0 + 4 * kUs, 42, 3, "/etc/hosts")},
       pairing(true),
       "1700000000.000002000 1 43 < close res=0 fd=3\n" + open_joined + " <0.000004>\n"},
      {"drop-failed: at the end the call may still run, and is shown",
       {openat_e(kT0, 42, "/etc/hosts")}, pairing(true), open_e + "\n"},
      {"exits without their enter, alone",
       {close_x(kT0, 42, -9), connect_x(kT0, 42, 0)}, pairing(),
       "1700000000.000000000 1 42 < close res=-9(EBADF) fd=3\n"
       "1700000000.000000000 1 42 < connect res=0 tuple=10.0.0.2:40000->10.0.0.1:80 fd=5 "
       "addr=10.0.0.1:80\n"},
      {"strace: a call and an error",
       {openat_e(kT0, 42, "/etc/hosts"), openat_x(kT0 + 12 * kUs, 42, 3, "/etc/hosts"),
        openat_e(kT0 + 20 * kUs, 42, "/nope"), openat_x(kT0 + 25 * kUs, 42, -2, "/nope"),
        close_x(kT0 + 30 * kUs, 42, -9)},
       strace(),
       "?[42] openat(AT_FDCWD, \"/etc/hosts\", O_RDONLY|O_CLOEXEC, 0, dev=0x803, ino=1234567) = 3 "
       "<0.000012>\n"
       "?[42] openat(AT_FDCWD, \"/nope\", O_RDONLY|O_CLOEXEC, 0, dev=0x803, ino=1234567) = -1 "
       "ENOENT (No such file or directory) <0.000005>\n"
       "?[42] close(3) = -1 EBADF (Bad file descriptor)\n"},
      {"strace: unfinished, resumed, and what is not a call",
       {connect_e(kT0, 42), close_x(kT0 + 1 * kUs, 42, 0), openat_x(kT0 + 2 * kUs, 43, 3, "/etc/hosts"),
        switch_e(kT0 + 3 * kUs, 43), procexit_e(kT0 + 4 * kUs, 43, 1 << 8),
        procexit_e(kT0 + 5 * kUs, 44, 9), openat_e(kT0 + 6 * kUs, 45, "/x")},
       strace(),
       "?[42] connect(5, 10.0.0.1:80 <unfinished ...>\n"
       "?[42] close(3) = 0\n"
       "?[43] <... openat resumed> AT_FDCWD, \"/etc/hosts\", O_RDONLY|O_CLOEXEC, 0, 0x803, 1234567) = 3\n"
       "?[43] --- switch next=7 pgft_maj=0 pgft_min=0 vm_size=0 vm_rss=0 vm_swap=0 ---\n"
       "?[43] +++ exited with 1 +++\n"
       "?[44] +++ killed by SIGKILL +++\n"
       "?[45] openat(AT_FDCWD, \"/x\", O_RDONLY|O_CLOEXEC, 0 <unfinished ...>\n"},
      {"strace: an exec's program, argument vector and environment size",
       {execve_x(kT0, 42, {{"res", s64(0)}, {"exe", cstr("cp")}, {"args", raw(std::string("/etc/hosts\0/tmp/x\0", 18))},
                           {"env", raw(std::string("A=1\0B=2\0", 8))}, {"filename", cstr("/usr/bin/cp")}}),
        execve_x(kT0 + 1 * kUs, 43, {{"res", s64(-2)}, {"exe", cstr("nope")}, {"args", Bytes{}},
                                     {"env", raw(std::string("A=1", 3))}})},
       strace(),
       "?[42] execve(\"/usr/bin/cp\", [\"cp\", \"/etc/hosts\", \"/tmp/x\"], /* 2 vars */) = 0\n"
       "?[43] execve(\"nope\", [\"nope\"], /* 1 var */) = -1 ENOENT (No such file or directory)\n"},
      {"strace: a thread that exits inside its call",
       {openat_e(kT0, 42, "/a"), procexit_e(kT0 + 1 * kUs, 42, 0)}, strace(true),
       "?[42] openat(AT_FDCWD, \"/a\", O_RDONLY|O_CLOEXEC, 0) = ?\n?[42] +++ exited with 0 +++\n"},
  };
  // clang-format on
  for (const Case& c : cases) {
    Writing run;
    run.display = c.display;
    // EXPECT lets the remaining cases run after a mismatch, and the label tells which one failed.
    EXPECT_EQ(write(c.records, run), c.want) << c.what;
  }
}

// The joined object takes its time from the enter but its code, 23, from the exit. The exit's
// values sit in params and the enter's in enter_params.
TEST(WriterViews, PairsAsJson) {
  Writing run;
  run.format = OutputFormat::Json;
  run.display = pairing();
  run.display.color = true;  // never in JSON
  const std::string j = write({connect_e(kT0, 42), connect_x(kT0 + 7 * kUs, 42, -111)}, run);
  // rfind with position 0 can only match at the start, so this is a prefix check.
  EXPECT_EQ(j.rfind("{\"ts\":1700000000000000000,\"cpu\":1,\"tid\":42,\"code\":23,\"name\":\"connect\","
                    "\"dir\":\"call\",\"errno\":\"ECONNREFUSED\",\"params\":{\"res\":{\"value\":-111,",
                    0),
            0u)
      << j;
  EXPECT_NE(j.find("\"enter_params\":{\"fd\":5,\"addr\":{"), std::string::npos) << j;
  // The expected tail is exactly 21 characters including the newline; a duration with more digits
  // needs a larger count.
  EXPECT_EQ(j.substr(j.size() - 21), ",\"duration_ns\":7000}\n") << j;
  EXPECT_EQ(j.find('\033'), std::string::npos);
}

// Feeds the summary directly. The arguments are name, positive errno or 0, whether a duration is
// known, and the duration in nanoseconds.
TEST(WriterViews, SummaryCountsErrorsAndTimes) {
  quorl::CallSummary s;
  s.add("openat", 0, true, 10 * kUs);
  s.add("openat", 2, true, 30 * kUs);
  s.add("openat", 2, false, 0);  // its exit alone: counted, no time
  s.add("close", 9, true, 50 * kUs);
  s.add("read", 0, false, 0);
  s.add("getpid", 0, false, 0);
  s.add("getpid", 0, false, 0);
  const auto rows = s.sorted();
  // ASSERT, because the lines below index the rows.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0]->name, "close");  // by total time
  EXPECT_EQ(rows[1]->name, "openat");
  EXPECT_EQ(rows[2]->name, "getpid");  // no time: by calls
  EXPECT_EQ(rows[3]->name, "read");
  EXPECT_EQ(rows[1]->calls, 3u);
  EXPECT_EQ(rows[1]->errors, 2u);
  EXPECT_EQ(rows[1]->timed, 2u);
  EXPECT_EQ(rows[1]->total_ns, 40 * kUs);
  quorl::OutBuf text;
  s.write_text(text);
  // Shares are of the total time: close has 50 of 90 us, 55.56%. The average divides by timed
  // calls only, so openat is 40 / 2 = 20 us although it has 3 calls. Rows with no timed call leave
  // that column blank.
  EXPECT_EQ(std::string(text.view()),
            "% time     seconds  usecs/call     calls    errors syscall\n"
            "------ ----------- ----------- --------- --------- ----------------\n"
            " 55.56    0.000050          50         1         1 close            EBADF:1\n"
            " 44.44    0.000040          20         3         2 openat           ENOENT:2\n"
            "  0.00    0.000000                     2           getpid\n"
            "  0.00    0.000000                     1           read\n"
            "------ ----------- ----------- --------- --------- ----------------\n"
            "100.00    0.000090                     7         3 total\n");
  quorl::OutBuf json;
  s.write_json(json);
  EXPECT_NE(std::string(json.view())
                .find("{\"syscall\":\"openat\",\"calls\":3,\"errors\":2,\"errnos\":{\"ENOENT\":2},"
                      "\"timed_calls\":2,\"total_ns\":40000,\"avg_ns\":20000}"),
            std::string::npos)
      << json.view();
}

TEST(WriterViews, SummaryOfACapture) {
  Writing run;
  run.display.summary = true;
  // The result -2 is counted as errno 2. The openat on thread 43 never returns, yet counts as a
  // call without time, giving openat 2 calls and 4 us. With connect's 2 us the total is 6 us,
  // hence 66.67%.
  const std::string out = write({openat_e(kT0, 42, "/a"), openat_x(kT0 + 4 * kUs, 42, -2, "/a"),
                                 connect_e(kT0 + 5 * kUs, 42), connect_x(kT0 + 7 * kUs, 42, 0),
                                 close_x(kT0 + 8 * kUs, 42, 0), openat_e(kT0 + 8 * kUs, 43, "/b")},
                                run);
  EXPECT_EQ(out,
            "% time     seconds  usecs/call     calls    errors syscall\n"
            "------ ----------- ----------- --------- --------- ----------------\n"
            " 66.67    0.000004           4         2         1 openat           ENOENT:1\n"
            " 33.33    0.000002           2         1           connect\n"
            "  0.00    0.000000                     1           close\n"
            "------ ----------- ----------- --------- --------- ----------------\n"
            "100.00    0.000006                     4         1 total\n");
}

TEST(WriterViews, TimeColumns) {
  const std::vector<Bytes> recs = {close_x(kT0 + 5 * kUs, 42, 0), close_x(kT0 + 128 * kUs, 42, 0),
                                   close_x(kT0 + 1500128 * kUs, 42, 0)};
  Writing run;
  // Relative means since the previous record, not since the first: 128 - 5 = 123 us, then 1500128
  // - 128 = 1.5 s. The first record has nothing before it and shows zero.
  run.display.time = TimeFormat::Relative;
  EXPECT_EQ(write(recs, run),
            "0.000000 1 42 < close res=0 fd=3\n"
            "0.000123 1 42 < close res=0 fd=3\n"
            "1.500000 1 42 < close res=0 fd=3\n");
  // Wall-clock time of day, in the local time zone.
  const time_t t = time_t(kT0 / 1000000000);
  struct tm tm;
  // The expected hour is computed with the same local zone the writer uses, so the test passes
  // wherever it runs. The record's 128 us don't change the second.
  localtime_r(&t, &tm);
  char hms[16];
  snprintf(hms, sizeof hms, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  run.display.time = TimeFormat::ClockMicro;
  EXPECT_EQ(write({recs[1]}, run), std::string(hms) + ".000128 1 42 < close res=0 fd=3\n");
  run.display.time = TimeFormat::Clock;
  // A strace line has no time column by default; choosing a format puts one in front of the
  // process.
  run.display.strace = true;
  EXPECT_EQ(write({recs[1]}, run), std::string(hms) + " ?[42] close(3) = 0\n");
}

TEST(WriterViews, ProcessBesideTheThread) {
  const std::vector<Bytes> recs = {close_x(kT0, 42, 0), close_x(kT0, 99, 0)};
  quorl::ThreadTable table;
  quorl::ThreadInfo cp;
  cp.tid = 42;
  // Differs from the tid, so swapped columns would be noticed.
  cp.pid = 40;
  cp.comm = "cp";
  table.add(cp);
  Writing plain;
  Writing with;
  // Only the address is stored, so the table must outlive the writes below. Thread 99 is
  // deliberately not in it.
  with.threads = &table;
  EXPECT_EQ(write(recs, plain),
            "1700000000.000000000 1 42 < close res=0 fd=3\n"
            "1700000000.000000000 1 99 < close res=0 fd=3\n");
  EXPECT_EQ(write(recs, with),
            "1700000000.000000000 1 42 40 \"cp\" < close res=0 fd=3\n"
            "1700000000.000000000 1 99 - - < close res=0 fd=3\n");
  with.format = plain.format = OutputFormat::Json;
  const std::string j = write(recs, with);
  EXPECT_NE(j.find("\"tid\":42,\"pid\":40,\"comm\":\"cp\",\"code\":5"), std::string::npos) << j;
  // For an unknown thread JSON leaves out pid and comm, where the text view keeps its columns
  // aligned with dashes.
  EXPECT_NE(j.find("\"tid\":99,\"code\":5"), std::string::npos) << j;
  EXPECT_EQ(write(recs, plain).find("pid"), std::string::npos);
  with.format = OutputFormat::Text;
  with.display.strace = true;
  EXPECT_EQ(write({close_x(kT0, 42, 0)}, with), "cp[40/42] close(3) = 0\n");
}

TEST(WriterViews, ColourOnlyWhenAsked) {
  Writing run;
  run.display = strace();
  run.display.color = true;
  // The name is bold, and red covers the whole result from -1 to the closing parenthesis, but not
  // the duration.
  EXPECT_EQ(write({connect_e(kT0, 42), connect_x(kT0 + kUs, 42, -111)}, run),
            "?[42] \033[1mconnect\033[0m(5, 10.0.0.1:80, tuple=10.0.0.2:40000->10.0.0.1:80) = "
            "\033[31m-1 ECONNREFUSED (Connection refused)\033[0m <0.000001>\n");
  // Starting from defaults turns strace off again, so the next check covers the plain text view.
  run.display = DisplayOptions{};
  run.display.color = true;
  run.display.time = TimeFormat::Relative;
  // Here the time is dim, and red marks only the res parameter, leaving fd uncoloured.
  EXPECT_EQ(write({close_x(kT0, 42, -9)}, run),
            "\033[2m0.000000\033[0m 1 42 < \033[1mclose\033[0m \033[31mres=-9(EBADF)\033[0m fd=3\n");
}

}  // namespace
