// exePathFrom: joining a relative start path to the start folder, then realpath.
#include "platform/exe_path.h"

#include <cstdlib>
#include <memory>
#include <string_view>

namespace zel {
namespace {

// `path` with every symbolic link resolved, or `path` itself when that fails.
std::string resolved(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  return real ? std::string(real.get()) : path;
}

}  // namespace

std::string exePathFrom(const std::string& started, const std::string& startCwd) {
  if (started.empty()) return "";
  if (started.front() == '/') return resolved(started);
  if (startCwd.empty()) return "";
  std::string_view rel = started;
  if (rel.size() > 2 && rel.starts_with("./")) rel.remove_prefix(2);
  std::string joined = startCwd;
  joined.append("/").append(rel);
  return resolved(joined);
}

}  // namespace zel
