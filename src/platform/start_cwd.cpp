// startCwd: getcwd once, at load time, with a buffer that grows until it fits.
#include "platform/start_cwd.h"

#include <unistd.h>

#include <cerrno>

namespace zel {
namespace {

// The working directory, or "" when it can't be read.
std::string currentDir() {
  std::string buf(256, '\0');
  for (;;) {
    if (::getcwd(buf.data(), buf.size()) != nullptr) return buf.c_str();
    if (errno != ERANGE) return "";
    buf.resize(buf.size() * 2);
  }
}

const std::string gStartCwd = currentDir();

}  // namespace

const std::string& startCwd() { return gStartCwd; }

}  // namespace zel
