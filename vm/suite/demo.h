#pragma once

namespace vm {
// Captures a workload and prints its records; 0 on success.
int demo();
}  // namespace vm
