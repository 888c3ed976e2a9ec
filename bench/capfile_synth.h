// A synthetic capture for benchmarks and measurements: records laid out as
// the recorder lays them out, from threads of a few processes that open,
// read, write and close files, wait on futexes, switch CPUs, fork, exec
// and exit, written through FileWriter as a capture writes them.
#pragma once

#include <cstddef>
#include <string>

namespace capfile_synth {

// Writes n records over cpus CPUs to path; false with *error on failure.
bool write(const std::string& path, size_t n, unsigned cpus, std::string* error);

}  // namespace capfile_synth
