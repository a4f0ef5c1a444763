// The profile cache and the folder scan that keeps it in line with the disk.
//
// The share service owns one ProfileCache and uses it only on its worker thread:
// scan() and every reader and writer of `files` run there, so nothing here locks.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/error.h"
#include "share/disk_file.h"

namespace zel {

class ProfileCache {
 public:
  using NowFn = std::function<FileTime()>;

  // `now` tells the scan the current time (tests pass a fixed one).
  explicit ProfileCache(NowFn now = systemNow);

  // Walks the folder `root` and brings `files` up to date. Returns the profile
  // paths that are new or changed, in walk order, followed by those that are gone.
  // A root that does not exist, is a plain file or is a link holds no profiles;
  // any other failure on the root itself is the error, and then `files` is left
  // as it was. Trouble with single files or sub-folders never fails the scan.
  Result<std::vector<std::string>> scan(const std::string& root);

  // The current time by the cache's clock, for stamping records put in by others.
  FileTime now() const { return now_(); }

  // Every valid profile below the root, by profile path.
  std::map<std::string, diskFile> files;

 private:
  static FileTime systemNow();
  // scan() over an empty cache: two passes at once, each over part of the tree.
  Result<std::vector<std::string>> firstScan(const std::string& root);

  NowFn now_;
};

}  // namespace zel
