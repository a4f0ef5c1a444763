// Command lines of the benchmark drivers: "--name value" pairs, each read into the variable the
// driver names for it. The driver checks the values it got and prints its own usage.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace bench {

// Where a value goes and how it is read: a string as given, an int (atoi), a size_t (an
// unsigned decimal, strtoul), a double (atof), or a comma-separated list of ints.
using OptionTarget = std::variant<std::string*, int*, size_t*, double*, std::vector<int>*>;

struct Option {
  std::string_view name;
  OptionTarget target;
};

// Reads argv[1...] as "--name value" pairs into the targets of the options with those names. A
// name without a value, or a name not among the options, ends the driver (fail()).
void parseOptions(int argc, char** argv, std::initializer_list<Option> options);

}  // namespace bench
