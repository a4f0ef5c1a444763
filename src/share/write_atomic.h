// How profile files are replaced in the shared folder: through a hidden temporary
// file in the same folder that is synced and then renamed over the target, so that
// readers on every computer see the old content or the new one, never a part, and
// a power cut cannot leave an empty file where a good one was. Also the bounded
// retry that file operations on network drives need, and the removal of folders
// that a delete left empty.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/replace_file.h"

namespace zel {

inline constexpr int kRetryAttempts = 20;
inline constexpr std::chrono::milliseconds kRetryPause{100};

// Waits between two attempts of retry(); tests pass one that does not sleep.
using Pause = std::function<void(std::chrono::milliseconds)>;
void sleepFor(std::chrono::milliseconds d);

// Runs `action` up to kRetryAttempts times, pausing kRetryPause after each failure.
// Returns at once when it succeeds or fails because a file does not exist (that
// error is returned); otherwise the last error.
Error retry(const std::function<Error()>& action, const Pause& pause = sleepFor);

// Replaces or creates the file `rel` ("/"-separated) beneath the profiles root
// `root`. Reaches its folder without following any link, making missing folders
// (0755; the root with every missing folder above it) on the way, writes a new
// temporary file ".<name>.<random>.tmp" (0600) there, syncs and closes it, renames
// it over the target (through retry, pausing with `pause`; a link there is
// replaced, not its target) and syncs the folder. The target ends up with mode
// 0600 whatever it had. On failure the temporary file is removed and the error
// names the operation, path(s) and reason; a folder on the way that is a link or
// no folder is refused as such.
Error writeAtomic(const std::string& root, const std::string& rel, std::string_view content,
                  const FileOps& ops = {}, const Pause& pause = sleepFor);

// Removes `dir` and then each parent while they are empty, stopping below `root`;
// never `root` itself nor anything outside it, and never through a link. Both
// paths must be clean.
void pruneDirs(const std::string& dir, const std::string& root);

}  // namespace zel
