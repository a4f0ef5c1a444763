// The walk from the profiles root down to a folder, one segment at a time.
#include "share/confined_dir.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "core/eintr.h"
#include "core/make_folders.h"

namespace zel {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Why the entry `name` of `dirFd` did not open as a folder, the open having failed
// with `err`: a link or a non-folder named as such, else the system's reason.
Error refusal(int dirFd, const char* name, const std::string& what, int err) {
  struct stat st;
  if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(st.st_mode)) {
      return Error(std::error_code(ELOOP, std::generic_category()), what + ": is a symbolic link");
    }
    if (!S_ISDIR(st.st_mode)) return Error::fromErrno(what, ENOTDIR);
  }
  return Error::fromErrno(what, err);
}

// Opens the folder `name` of `dirFd` (AT_FDCWD and the root's path for the root)
// without following a link; with `create`, makes it first when it is missing.
Result<UniqueFd> openFolder(int dirFd, const char* name, const std::string& path, bool create) {
  int fd = openAt(dirFd, name, kFolderFlags);
  if (fd < 0 && errno == ENOENT && create) {
    if (::mkdirat(dirFd, name, 0755) != 0 && errno != EEXIST) {
      int err = errno;
      return Error::fromErrno("mkdir " + path, err);
    }
    fd = openAt(dirFd, name, kFolderFlags);
  }
  if (fd < 0) {
    int err = errno;
    return refusal(dirFd, name, (create ? "mkdir " : "open ") + path, err);
  }
  return UniqueFd(fd);
}

}  // namespace

int openAt(int dirFd, const char* name, int flags, mode_t mode) {
  return retryEintr([&] { return ::openat(dirFd, name, flags, mode); });
}

std::pair<std::string_view, std::string_view> splitLast(std::string_view rel) {
  size_t slash = rel.rfind('/');
  if (slash == std::string_view::npos) return {{}, rel};
  return {rel.substr(0, slash), rel.substr(slash + 1)};
}

Result<ConfinedDir> ConfinedDir::open(const std::string& root, std::string_view rel, bool create) {
  if (create) {
    if (Error err = makeFolders(folderOf(root))) return err;
  }
  Result<UniqueFd> fd = openFolder(AT_FDCWD, root.c_str(), root, create);
  if (!fd) return fd.error();
  ConfinedDir dir(std::move(*fd), root);
  while (!rel.empty()) {
    size_t slash = rel.find('/');
    std::string name(rel.substr(0, slash));
    rel = slash == std::string_view::npos ? std::string_view() : rel.substr(slash + 1);
    std::string path = dir.pathOf(name);
    if (name.empty() || name == "." || name == "..") return Error::fromErrno("open " + path, EINVAL);
    Result<UniqueFd> sub = openFolder(dir.fd(), name.c_str(), path, create);
    if (!sub) return sub.error();
    dir = ConfinedDir(std::move(*sub), std::move(path));
  }
  return dir;
}

}  // namespace zel
