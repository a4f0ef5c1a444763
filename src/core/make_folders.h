// Creating a folder together with every missing folder above it, and naming the
// folder a path lies in.
#pragma once

#include <string>

#include "core/error.h"

namespace zel {

// Creates `dir` and every missing folder above it, each with mode 0755 (less the
// umask). Succeeds when `dir` already is a folder, also one made meanwhile by
// another process; "mkdir PATH: reason" otherwise.
Error makeFolders(const std::string& dir);

// The folder holding `path`: "." for a bare name, "/" for a name in the root.
std::string folderOf(const std::string& path);

}  // namespace zel
