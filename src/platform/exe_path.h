// Where the running executable lies: an absolute path with symbolic links resolved,
// built from the path the system started it by and the working directory at start.
#pragma once

#include <string>

namespace zel {

// The absolute, resolved path of an executable started as `started` from the
// working directory `startCwd`. A relative `started` is joined to `startCwd` (a
// leading "./" dropped first, unless that is all there is); "" when `started` is
// empty, or relative while `startCwd` is unknown (""). When the joined path can't
// be resolved it is returned as it stands.
std::string exePathFrom(const std::string& started, const std::string& startCwd);

}  // namespace zel
