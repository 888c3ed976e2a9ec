// The command line of every quorl command: one table of options (which
// commands take each, its group, its value and its help), parsed with
// CLI11, and the help texts generated from the same table.
//
// Options are applied in the order they were given, as getopt would, so
// the last of two settings wins and the first bad value is the one named.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "decoder.h"
#include "options.h"
#include "selection.h"

namespace quorl::cli {

enum Command : unsigned {
  kCapture = 1u << 0,
  kRead = 1u << 1,
  kDemo = 1u << 2,
  kVersion = 1u << 3,
  kSchema = 1u << 4,
  kConvert = 1u << 5,
  kReport = 1u << 6,
};

// Everything a command line says, for whichever command.
struct Args {
  CaptureConfig config;  // what the module records (capture, demo); read: the selection
  FilterOptions filter;
  DisplayOptions display;  // display.color is left to resolve_color()
  OutputFormat format = OutputFormat::Text;
  ColorMode color = ColorMode::Auto;
  uint64_t count = 0;   // -n; 0: no limit
  double duration = 0;  // -d; 0: no limit
  std::string output;   // -o
  std::string write_path;
  std::string dev = "/dev";
  std::string to;  // convert --to
  bool print = false, stats = false, quiet = false, help = false, json_schema = false;
  std::vector<std::string> operands;  // words that are no option (read FILE, convert IN OUT)
  std::vector<std::string> command;   // capture: the words after "--"
};

// Parses the words after the command's name into *out. Returns "" or the
// message of a usage error ("unknown option '--frob'").
std::string parse(Command cmd, const std::vector<std::string>& words, Args* out);

// The command's --help text.
std::string help(Command cmd);

// Whether lines written to fd get colour: always, never, or (auto) when fd
// is a terminal, TERM is set and not "dumb", and NO_COLOR is not set.
bool resolve_color(ColorMode mode, int fd);

}  // namespace quorl::cli
