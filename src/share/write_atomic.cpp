// Profile replacement in a confined folder, bounded retries, and pruning of emptied folders.
#include "share/write_atomic.h"

#include <fcntl.h>
#include <unistd.h>

#include <thread>

#include "share/confined_dir.h"

namespace zel {
namespace {

// Names tried for the temporary file before a clash counts as the error.
constexpr int kTempNameTries = 10'000;

}  // namespace

void sleepFor(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }

Error retry(const std::function<Error()>& action, const Pause& pause) {
  Error err;
  for (int i = 0; i < kRetryAttempts; i++) {
    err = action();
    if (!err || notExist(err)) return err;
    pause(kRetryPause);
  }
  return err;
}

Error writeAtomic(const std::string& root, const std::string& rel, std::string_view content,
                  const FileOps& ops, const Pause& pause) {
  auto [folder, name] = splitLast(rel);
  Result<ConfinedDir> dir = ConfinedDir::open(root, folder, true);
  if (!dir) return dir.error();
  ReplaceOptions options;
  options.tempNameTries = kTempNameTries;
  options.mode = 0600;
  options.attempts = [&pause](const std::function<Error()>& step) { return retry(step, pause); };
  return replaceAt(dir->fd(), dir->path(), std::string(name), content, options, ops);
}

void pruneDirs(const std::string& dir, const std::string& root) {
  const std::string below = root + "/";
  if (!dir.starts_with(below)) return;
  for (std::string_view rel = std::string_view(dir).substr(below.size()); !rel.empty();) {
    auto [parent, name] = splitLast(rel);
    Result<ConfinedDir> above = ConfinedDir::open(root, parent);
    // Stops at a folder that is not empty, in use, gone, or a link.
    if (!above || ::unlinkat(above->fd(), std::string(name).c_str(), AT_REMOVEDIR) != 0) return;
    rel = parent;
  }
}

}  // namespace zel
