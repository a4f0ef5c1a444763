// Where the profiles of a chosen folder live: the folder itself when it is already
// named "ZEL Overlay Profiles" (in any letter case), otherwise that sub-folder of it.
#pragma once

#include <string>
#include <string_view>

namespace zel {

inline constexpr std::string_view kProfilesFolderName = "ZEL Overlay Profiles";

// The profiles root of `folder`: `folder` unchanged when its last element (trailing
// separators ignored) equals kProfilesFolderName under simple case folding, else
// `folder` joined with kProfilesFolderName and cleaned.
std::string profilesRoot(std::string_view folder);

// The shortest path that names the same file as `path` by lexical processing alone:
// repeated "/" collapsed, "." elements and ".." elements (with the element before
// them) removed, no trailing "/"; "" becomes ".".
std::string cleanPath(std::string_view path);

}  // namespace zel
