// Notice of changes in the profiles root and the two levels of folders below it,
// from the system as they happen, so that a change made on this computer reaches the
// panels without waiting for the next poll. The poll stays: a folder the system
// cannot watch (a network drive changed by another computer, a watch limit, an
// error) is still seen by it, only later. One implementation per system: inotify on
// Linux, FSEvents on macOS, and one that watches nothing (the portable-core build).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace zel {

class FolderWatch {
 public:
  virtual ~FolderWatch() = default;

  // Watches the profiles root `root` (empty: nothing) from now on. Called at every
  // refresh; cheap when the root is the one already watched. A root or folder that
  // could not be watched before is tried again. Returns whether every folder that
  // should be watched is (false also where the system offers no watching).
  virtual bool follow(const std::string& root) = 0;

  // Around a change that the caller makes itself and tells the panels of (a panel's
  // write of the profile `path`, relative to the root): that profile's own events
  // from it are not told of again. One such change at a time. Where the system
  // reports only folders, these do nothing and the change makes one more refresh.
  virtual void ownChangeBegins(const std::string& path) { (void)path; }
  virtual void ownChangeEnded() {}
};

// Folders watched at most; changes in others are left to the poll.
inline constexpr size_t kMaxWatchedFolders = 8192;

// A watch that calls `changed` on a thread of its own after changes that may concern
// profiles: entries of the root's sub-folders and of theirs, and folders coming or
// going in the root or its sub-folders; hidden names never. Bursts of changes call
// it at most once per short pause. It never follows a symbolic link and never
// enters a hidden folder. It stops (waiting for a running `changed`) when destroyed.
std::unique_ptr<FolderWatch> watchFolders(std::function<void()> changed,
                                          size_t maxFolders = kMaxWatchedFolders);

// A watch that watches nothing; follow() is false for every root but the empty one.
std::unique_ptr<FolderWatch> watchNothing();

}  // namespace zel
