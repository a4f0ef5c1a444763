// The command line: headless mode and its shared folder. Arguments are compared
// exactly and only at fixed positions; everything else is ignored.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zel {

struct Args {
  bool headless = false;  // "--no-tray" as the first argument
  std::string folder;     // "--folder DIR" as the second and third, headless only; "" for none
};

// `args` are the arguments after the program's name.
Args parseArgs(const std::vector<std::string_view>& args);
Args parseArgs(int argc, const char* const* argv);

}  // namespace zel
