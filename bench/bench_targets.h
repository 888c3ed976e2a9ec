// Rates measured against their targets, printed once the benchmarks have
// run: one line per figure, "name: 5.3 M records/s (target >= 5, 1.06 of it)".
// A benchmark runs several times while its iteration count is settled; the
// figure kept is the last run's, the one the table above reports.
#pragma once

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace bench_targets {

// The median of a benchmark's rounds, 0 for none.
inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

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
