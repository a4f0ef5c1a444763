// The portable half of a folder picker that is reached through a C function (the
// macOS one, folder_picker_native.h): texts down as C strings, the answer back as
// a FolderPick, and the returned buffer freed.
#pragma once

#include <string>

#include "core/folder_pick.h"

namespace zel {

// The C function's shape: message, current folder or null; a path from malloc or null.
using NativePickFolder = char* (*)(const char* message, const char* current);

// Calls `native` with kPickerMessage and `current` (null when it is empty).
// (path, true) when it returned a path, else ("", false).
FolderPick pickFolderThrough(NativePickFolder native, const std::string& current);

}  // namespace zel
