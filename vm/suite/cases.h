#pragma once

#include <string>
#include <vector>

#include "harness.h"

namespace vm {
std::vector<Case> all_cases();
// A line of the kernel log that reports a kernel problem.
bool kernel_report(const std::string& text);
// The randomized storm (storm.cpp).
void storm();
// Unix-domain identities and the peer race (unix_race.cpp).
void unix_identities();
void unix_race();
// Who may open, what a mapping may be, quiet exec checks (device_access.cpp).
void device_access();
// Hostile argument arrays and paths before an unmapped page (hostile_walks.cpp).
void hostile_execve();
void paths_before_a_hole();
}  // namespace vm
