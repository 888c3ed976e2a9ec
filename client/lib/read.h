// `quorl read`: a capture file's records as the live capture prints them,
// with the capture's own selection applied again to what was recorded.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "loop.h"
#include "options.h"

namespace quorl {

class StoredSchema;

// Which records pass: the selection of CaptureConfig (system calls,
// tracepoints, the same defaults) resolved against the file's own schema,
// and leaving out failed system calls.
class RecordFilter {
 public:
  // False with *error for a name or number the schema does not have.
  [[nodiscard]] bool init(const StoredSchema& schema, const CaptureConfig& config, bool drop_failed,
                          std::string* error);
  bool pass(std::span<const uint8_t> record) const;
  // Whether it lets everything through (nothing was asked).
  bool all() const { return all_; }

 private:
  const StoredSchema* schema_ = nullptr;
  std::vector<uint8_t> keep_;          // by event code
  std::vector<uint8_t> generic_ids_;   // generic events: by system-call code
  uint16_t generic_enter_ = PPME_SYSCALL_E, generic_exit_ = PPME_SYSCALL_X;
  bool all_ = true;
  bool drop_failed_ = false;
};

struct ReadOptions {
  std::string path;
  CaptureConfig config;  // syscalls and tracepoints only
  bool drop_failed = false;
  OutputFormat format = OutputFormat::Text;
  uint64_t max_events = 0;   // 0: all
  double max_seconds = 0;    // 0: all; else from the first record on
  bool stats = false;        // the file's ring counters at the end (on err)
  FilterOptions filter;      // which threads' records are shown
  DisplayOptions display;    // and how
};

// Exit codes as `quorl capture`'s: 0 done, 1 the file cannot be read or
// writing failed, 2 a bad selection, 5 a newer file format.
int run_read(const ReadOptions& options, FILE* out, FILE* err);

}  // namespace quorl
