// What a capture file turns into for other tools: Common Trace Format
// (convert_ctf.cpp), the Trace Event Format (convert_chrome.cpp), and a
// self-contained HTML report (report.cpp). Each reads the file once from
// its current position to its end.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace quorl {

class FileReader;

// DIR/metadata (TSDL generated from the file's schema) and DIR/stream_N,
// one per CPU. False with *error when DIR cannot be made or written.
[[nodiscard]] bool convert_to_ctf(FileReader& file, const std::string& dir, std::string* error);
// One JSON document: {"traceEvents": [...], ...}.
[[nodiscard]] bool convert_to_chrome_json(FileReader& file, const std::string& path,
                                          std::string* error);
// A JSON string of s, every byte outside printable ASCII as \u00XX; with
// in_script also '<', '>' and '&', for a document inside a <script> element.
inline void json_string(std::string& o, std::string_view s, bool in_script = false) {
  o += '"';
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      o += '\\';
      o += char(c);
    } else if (c < 0x20 || c >= 0x7f || (in_script && (c == '<' || c == '>' || c == '&'))) {
      char b[8];
      snprintf(b, sizeof b, "\\u%04x", c);
      o += b;
    } else {
      o += char(c);
    }
  }
  o += '"';
}

// One HTML page with its data and scripts inline.
[[nodiscard]] bool write_report(FileReader& file, const std::string& path, std::string* error);

}  // namespace quorl
