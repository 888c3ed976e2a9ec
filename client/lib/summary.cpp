// The per-call summary (-c): counts, errors by name and, where a call's
// enter and exit were both seen, its time; sorted as strace -c sorts, by
// total time and then by calls.
#include <algorithm>
#include <cstdio>
#include <string>

#include "view.h"

namespace quorl {

// Collects one row per call name and prints the rows as a table or as JSON. add updates the
// counters, with error 0 meaning success; sorted returns pointers into rows_, and both writers
// print in that order. Calls and timed calls are counted apart, so averages divide by the timed
// ones only. The pointers are meant for immediate use, before rows_ changes.
void CallSummary::add(const char* name, int64_t error, bool timed, uint64_t ns) {
  Row& r = rows_[name];
  if (r.name.empty()) r.name = name;
  r.calls++;
  if (timed) {
    r.timed++;
    r.total_ns += ns;
  }
  if (error == 0) return;
  r.errors++;
  const char* n = errno_name(error);
  // An error without a known name is counted under its number: 4000 would become "errno 4000".
  const std::string key = n ? std::string(n) : "errno " + std::to_string(error);
  // A linear search keeps the errors in the order they first occurred, which is also the order
  // printed.
  for (auto& [k, count] : r.by_error)
    if (k == key) return void(count++);
  r.by_error.emplace_back(key, 1);
}

std::vector<const CallSummary::Row*> CallSummary::sorted() const {
  std::vector<const Row*> rows;
  for (const auto& [name, r] : rows_) rows.push_back(&r);
  // The name settles ties; as each row has its own, the order is the same on every run with equal
  // data.
  std::sort(rows.begin(), rows.end(), [](const Row* a, const Row* b) {
    if (a->total_ns != b->total_ns) return a->total_ns > b->total_ns;
    if (a->calls != b->calls) return a->calls > b->calls;
    return a->name < b->name;
  });
  return rows;
}

namespace {

// Gives, for example, "ENOENT:3 EAGAIN:1", or an empty string when nothing failed.
std::string errors_by_name(const CallSummary::Row& r) {
  std::string s;
  for (const auto& [name, count] : r.by_error) {
    if (!s.empty()) s += ' ';
    s += name + ":" + std::to_string(count);
  }
  return s;
}

}  // namespace

void CallSummary::write_text(OutBuf& out) const {
  const std::vector<const Row*> rows = sorted();
  uint64_t total_ns = 0, calls = 0, errors = 0;
  // The totals must be complete before the first row, whose percentage depends on them.
  for (const Row* r : rows) total_ns += r->total_ns, calls += r->calls, errors += r->errors;
  char line[512];
  const char* rule = "------ ----------- ----------- --------- --------- ----------------\n";
  snprintf(line, sizeof line, "%6s %11s %11s %9s %9s %s\n", "% time", "seconds", "usecs/call",
           "calls", "errors", "syscall");
  out += line;
  out += rule;
  for (const Row* r : rows) {
    // Left empty, these print as blank columns instead of zeros. The average uses integer
    // division: 3500000 ns over 2 timed calls gives 1750, and testing timed first avoids dividing
    // by zero.
    char usecs[24] = "", errs[24] = "";
    // Time only for calls seen whole; a call seen by one side alone counts
    // but adds no time.
    if (r->timed) snprintf(usecs, sizeof usecs, "%llu", (unsigned long long)(r->total_ns / r->timed / 1000));
    if (r->errors) snprintf(errs, sizeof errs, "%llu", (unsigned long long)r->errors);
    // With no timed call at all the total is 0, and the share is shown as 0 instead of dividing by
    // it.
    const double pct = total_ns ? 100.0 * double(r->total_ns) / double(total_ns) : 0.0;
    snprintf(line, sizeof line, "%6.2f %11.6f %11s %9llu %9s %-16s", pct,
             double(r->total_ns) / 1e9, usecs, (unsigned long long)r->calls, errs, r->name.c_str());
    out += line;
    // Appended directly to out, so the error list is not cut at the size of line.
    const std::string by = errors_by_name(*r);
    if (!by.empty()) {
      out += ' ';
      out += by;
    }
    // No trailing blanks after the name when there is nothing after it.
    std::string_view v = out.view();
    size_t n = v.size();
    while (n > 0 && v[n - 1] == ' ') --n;
    out.truncate(n);
    out += '\n';
  }
  out += rule;
  char errs[24] = "";
  if (errors) snprintf(errs, sizeof errs, "%llu", (unsigned long long)errors);
  snprintf(line, sizeof line, "%6.2f %11.6f %11s %9llu %9s total\n", total_ns ? 100.0 : 0.0,
           double(total_ns) / 1e9, "", (unsigned long long)calls, errs);
  out += line;
}

// Here the totals follow the rows, so one loop can both print and add up.
void CallSummary::write_json(OutBuf& out) const {
  const std::vector<const Row*> rows = sorted();
  uint64_t total_ns = 0, calls = 0, errors = 0;
  out += "{\"summary\":[";
  bool first = true;
  for (const Row* r : rows) {
    total_ns += r->total_ns, calls += r->calls, errors += r->errors;
    if (!first) out += ',';
    first = false;
    out += "{\"syscall\":";
    append_json_string(out, r->name);
    out += ",\"calls\":";
    append_uint(out, r->calls);
    out += ",\"errors\":";
    append_uint(out, r->errors);
    out += ",\"errnos\":{";
    bool f = true;
    for (const auto& [name, count] : r->by_error) {
      if (!f) out += ',';
      f = false;
      append_json_string(out, name);
      out += ':';
      append_uint(out, count);
    }
    out += "},\"timed_calls\":";
    append_uint(out, r->timed);
    out += ",\"total_ns\":";
    append_uint(out, r->total_ns);
    // The average is left out, not written as 0, when no call was timed.
    if (r->timed) {
      out += ",\"avg_ns\":";
      append_uint(out, r->total_ns / r->timed);
    }
    out += '}';
  }
  out += "],\"total\":{\"calls\":";
  append_uint(out, calls);
  out += ",\"errors\":";
  append_uint(out, errors);
  out += ",\"total_ns\":";
  append_uint(out, total_ns);
  out += "}}\n";
}

}  // namespace quorl
