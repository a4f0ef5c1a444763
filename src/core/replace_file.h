// Replacing a small file whole, so that a crash or a full disk never leaves a
// cut-off copy behind: the settings file and the start-at-login entry.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace zel {

// Writes `content` to a new hidden file beside the file at `path`, syncs it and
// renames it over that file, then syncs the folder where it can. A symbolic link at
// `path` stays a link: its target is replaced. The file keeps the mode of the one it
// replaces, else 0644 (before the file-creation mask). The folder must exist. On
// failure the temporary file is removed and the error names the step and `path`.
Error replaceFile(const std::string& path, std::string_view content);

}  // namespace zel
