// replaceFile: temporary file, fsync, rename, folder sync.
#include "core/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <random>

#include "core/eintr.h"
#include "core/make_folders.h"

namespace zel {
namespace {

// Names tried for the temporary file before giving up.
constexpr int kTempNameTries = 100;

// The file that a write replaces: the target of a symbolic link, so that a linked
// file stays linked, else `path` itself.
std::string replacedFile(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  return real ? std::string(real.get()) : path;
}

// Opens a new hidden file beside `target`, never an existing one, with the mode of
// the existing target or else 0644; names it in `tmp`. The descriptor, or -1 with
// errno set.
int openTemp(const std::string& target, std::string& tmp) {
  thread_local std::mt19937 gen{std::random_device{}()};
  const std::string name = target.substr(target.rfind('/') + 1);
  int fd = -1;
  for (int i = 0; i < kTempNameTries && fd < 0; i++) {
    tmp = folderOf(target) + "/." + name + "." + std::to_string(gen()) + ".tmp";
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) return -1;
  }
  struct stat st;
  if (fd >= 0 && ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) (void)::fchmod(fd, st.st_mode & 07777);
  return fd;
}

// Writes all of `content` to `fd` and puts it on stable storage; errors name `path`.
Error fill(int fd, std::string_view content, const std::string& path) {
  while (!content.empty()) {
    ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error::fromErrno("write " + path, errno);
    if (n == 0) return Error::fromErrno("write " + path, EIO);  // no progress: never loop forever
    content.remove_prefix(static_cast<size_t>(n));
  }
  if (retryEintr([fd] { return ::fsync(fd); }) != 0) return Error::fromErrno("write " + path, errno);
  return {};
}

// Puts the folder's new entry on stable storage too, where the file system can.
void syncFolder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)retryEintr([fd] { return ::fsync(fd); });
  ::close(fd);
}

}  // namespace

Error replaceFile(const std::string& path, std::string_view content) {
  const std::string target = replacedFile(path);
  std::string tmp;
  int fd = openTemp(target, tmp);
  if (fd < 0) return Error::fromErrno("open " + path, errno);
  Error err = fill(fd, content, path);
  // Never retried: the descriptor is gone even when close() was interrupted, and the
  // content is already on stable storage.
  if (::close(fd) != 0 && errno != EINTR && !err) err = Error::fromErrno("close " + path, errno);
  if (!err && ::rename(tmp.c_str(), target.c_str()) != 0) err = Error::fromErrno("rename " + path, errno);
  if (err) {
    ::unlink(tmp.c_str());
    return err;
  }
  syncFolder(folderOf(target));
  return {};
}

}  // namespace zel
