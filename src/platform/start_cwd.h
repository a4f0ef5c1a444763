// The working directory at process start, read while the program loads, before
// main can change it. The desktops report it for finding the executable's path.
#pragma once

#include <string>

namespace zel {

// "" when it could not be determined.
const std::string& startCwd();

}  // namespace zel
