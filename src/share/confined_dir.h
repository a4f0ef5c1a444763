// Folders at or beneath the profiles root, reached one path segment at a time from
// the folder above (openat) without ever following a symbolic link. Every file
// operation of the share service starts from such a folder, so a link planted in
// the shared folder can never lead it outside the profiles root.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "core/error.h"
#include "core/unique_fd.h"

namespace zel {

// openat(), repeated when a signal interrupts it. The descriptor, or -1 with errno set.
int openAt(int dirFd, const char* name, int flags, mode_t mode = 0);

class ConfinedDir {
 public:
  // Opens the folder `rel` beneath the profiles root `root`: "" for the root itself,
  // else names separated by "/" (never "." or ".."). Neither the root nor any
  // folder on the way may be a symbolic link: that is the error "open PATH: is a
  // symbolic link", and something other than a folder is "open PATH: not a
  // directory", PATH being the root joined with the segments so far. With
  // `create`, missing folders are made with mode 0755 (the root together with every
  // missing folder above it) and those errors begin with "mkdir". Without it a
  // missing folder is the system's error, for which notExist() holds.
  static Result<ConfinedDir> open(const std::string& root, std::string_view rel, bool create = false);

  int fd() const { return fd_.get(); }
  // The folder's path, for messages: the root joined with `rel`.
  const std::string& path() const { return path_; }
  std::string pathOf(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  ConfinedDir(UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}

  UniqueFd fd_;
  std::string path_;
};

// Splits a "/"-separated path at its last "/": the folder part ("" when there is
// none) and the name.
std::pair<std::string_view, std::string_view> splitLast(std::string_view rel);

}  // namespace zel
