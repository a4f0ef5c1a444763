// What a folder picker tells the user, and its answer: the chosen path, and whether
// one was chosen.
#pragma once

#include <string>

namespace zel {

inline constexpr const char* kPickerMessage =
    "Choose the shared folder for the ZEL Overlay profiles, for example on a network drive. "
    "Pick the same folder on every computer.";

struct FolderPick {
  std::string path;
  bool chosen = false;
  bool operator==(const FolderPick&) const = default;
};

}  // namespace zel
