#pragma once

#include <vector>

#include "harness.h"

namespace vm {
std::vector<Case> all_cases();
}  // namespace vm
