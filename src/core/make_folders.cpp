// makeFolders: mkdir from the top down, tolerating folders made concurrently; folderOf.
#include "core/make_folders.h"

#include <sys/stat.h>

#include <cerrno>

namespace zel {
namespace {

bool isFolder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

Error makeFolders(const std::string& dir) {
  struct stat st;
  // An existing folder succeeds at once; any other existing entry is reported as ENOTDIR.
  if (::stat(dir.c_str(), &st) == 0) {
    return S_ISDIR(st.st_mode) ? Error() : Error::fromErrno("mkdir " + dir, ENOTDIR);
  }
  size_t slash = dir.rfind('/');
  // Parents come first. Example: "a/b/c" makes "a", then "a/b", then "a/b/c". A slash at 0 (as in
  // "/x") stops at the root.
  if (slash != std::string::npos && slash > 0) {
    if (Error err = makeFolders(dir.substr(0, slash))) return err;
  }
  if (::mkdir(dir.c_str(), 0755) == 0) return {};
  int err = errno;
  // EEXIST after a failed stat means another process made it meanwhile; it counts as success only
  // if it is a folder.
  if (err == EEXIST && isFolder(dir)) return {};
  return Error::fromErrno("mkdir " + dir, err);
}

std::string folderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  // Examples: "f" gives ".", "/f" gives "/", "a/b/f" gives "a/b".
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace zel
