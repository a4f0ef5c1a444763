// How a benchmark driver stops when a measurement cannot be made: one line on standard error,
// after the driver's name, and exit status 1.
#pragma once

#include <string>

namespace bench {

// The driver's name, defined once by each driver beside its main().
extern const char* const kToolName;

// Prints "NAME: what" on standard error and ends the process with status 1.
[[noreturn]] void fail(const std::string& what);

}  // namespace bench
