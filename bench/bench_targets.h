// Rates measured against their targets, printed once the benchmarks have
// run: one line per figure, "name: 5.3 M records/s (target >= 5, 1.06 of it)".
// A benchmark runs several times while its iteration count is settled; the
// figure kept is the last run's, the one the table above reports.
#pragma once

#include <cstdio>
#include <map>
#include <string>

namespace bench_targets {

class Table {
 public:
  void set(const std::string& name, double records_per_s, double target_m) {
    rows_[name] = {records_per_s / 1e6, target_m};
  }
  ~Table() {
    for (const auto& [name, r] : rows_)
      printf("%s: %.2f M records/s (target >= %g, %.2f of it)\n", name.c_str(), r.rate,
             r.target, r.rate / r.target);
    fflush(stdout);
  }

 private:
  struct Row {
    double rate, target;
  };
  std::map<std::string, Row> rows_;
};

inline Table& table() {
  static Table t;
  return t;
}

}  // namespace bench_targets
