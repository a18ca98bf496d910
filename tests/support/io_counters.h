// What the system counts of this process's input and output.
#pragma once

#include <optional>

// Read system calls of this process so far, when the system tells.
std::optional<long> ReadSystemCalls();
