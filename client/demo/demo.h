// `quorl demo`: the module on the in-process hosted kernel with four CPUs,
// a small workload of simulated processes, and a capture of it through the
// library, exactly as a client on a real machine makes it.
#pragma once

#include <cstdio>
#include <string>

#include "decoder.h"
#include "options.h"
#include "selection.h"

namespace quorl {

struct DemoOptions {
  OutputFormat format = OutputFormat::Text;
  CaptureConfig config;     // what the module records (default: everything)
  FilterOptions filter;     // which threads' records are shown
  DisplayOptions display;   // and how
  bool summary = true;  // counters, hits, thread list and kernel log after the events
  // Non-empty: the records go to this capture file (capfile.h), and are
  // printed only with print set.
  std::string write_path;
  bool print = false;
};

// Prints the captured events to out and the rest to out as well (the
// events alone when format is JSON and summary is off; with a write_path,
// events only when print is set). Returns 0; 2 with a message on err when
// the capture refused the selection or a setting (an unknown call name); 1
// with one when the hosted kernel, the capture or writing the file failed.
int run_demo(const DemoOptions& options, FILE* out, FILE* err);

}  // namespace quorl
