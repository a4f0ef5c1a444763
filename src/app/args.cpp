// Reading the command line.
#include "app/args.h"

namespace zel {

Args parseArgs(const std::vector<std::string_view>& args) {
  Args out;
  if (args.empty() || args[0] != "--no-tray") return out;  // menu-bar mode ignores everything
  out.headless = true;
  if (args.size() >= 3 && args[1] == "--folder") out.folder = std::string(args[2]);
  return out;
}

Args parseArgs(int argc, const char* const* argv) {
  std::vector<std::string_view> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return parseArgs(args);
}

}  // namespace zel
