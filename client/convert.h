// What a capture file turns into for other tools: Common Trace Format
// (convert_ctf.cpp), the Trace Event Format (convert_chrome.cpp), and a
// self-contained HTML report (report.cpp). Each reads the file once from
// its current position to its end.
#pragma once

#include <string>

namespace quorl {

class FileReader;

// DIR/metadata (TSDL generated from the file's schema) and DIR/stream_N,
// one per CPU. False with *error when DIR cannot be made or written.
[[nodiscard]] bool convert_to_ctf(FileReader& file, const std::string& dir, std::string* error);
// One JSON document: {"traceEvents": [...], ...}.
[[nodiscard]] bool convert_to_chrome_json(FileReader& file, const std::string& path,
                                          std::string* error);
// One HTML page with its data and scripts inline.
[[nodiscard]] bool write_report(FileReader& file, const std::string& path, std::string* error);

}  // namespace quorl
