// The menu bar's icon files on Linux: a private folder made with mkdtemp, each icon
// written to a new file that no one else may have made first.
#include "platform/icon_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace zel {
namespace {

constexpr const char* kPrefix = "zel-overlay-connector";

// Writes `bytes` to a new file at `path`; false on any failure (the file is then gone).
bool writeNewFile(const std::string& path, std::span<const std::uint8_t> bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = true;
  size_t done = 0;
  while (ok && done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) done += static_cast<size_t>(n);
    ok = n > 0 || (n < 0 && errno == EINTR);
  }
  ok = ::close(fd) == 0 && ok;
  if (!ok) ::unlink(path.c_str());
  return ok;
}

}  // namespace

bool IconFolder::replace(std::span<const std::uint8_t> svg, const std::function<void()>& show) {
  if (dir_.empty()) {
    std::string dir = base_ + "/" + kPrefix + "-XXXXXX";
    if (::mkdtemp(dir.data()) == nullptr) return false;
    dir_ = dir;
  }
  std::string name = std::string(kPrefix) + "-" + std::to_string(++count_) + "-symbolic";
  if (!writeNewFile(file(name), svg)) return false;
  std::string old = name_;
  name_ = name;
  show();
  if (!old.empty()) ::unlink(file(old).c_str());
  return true;
}

void IconFolder::clear() {
  if (dir_.empty()) return;
  if (!name_.empty()) ::unlink(file(name_).c_str());
  ::rmdir(dir_.c_str());
  dir_.clear();
  name_.clear();
}

}  // namespace zel
