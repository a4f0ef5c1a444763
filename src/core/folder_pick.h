// The answer of a folder picker: the chosen path, and whether one was chosen.
#pragma once

#include <string>

namespace zel {

struct FolderPick {
  std::string path;
  bool chosen = false;
  bool operator==(const FolderPick&) const = default;
};

}  // namespace zel
