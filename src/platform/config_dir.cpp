// configDirFor: the platform's rule, applied to the two values it is given.
#include "platform/config_dir.h"

namespace zel {

std::string configDirFor(std::string_view home, std::string_view xdgConfigHome) {
  std::string dir;
#ifdef __APPLE__
  (void)xdgConfigHome;
  if (!home.empty()) dir.append(home).append("/Library/Application Support");
#else
  if (xdgConfigHome.starts_with('/')) {
    dir = xdgConfigHome;
  } else if (!home.empty()) {
    dir.append(home).append("/.config");
  }
#endif
  return dir;
}

}  // namespace zel
