// Replacing a file by hand the way the connector does.
#include "replace_by_hand.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "core/eintr.h"
#include "fail.h"

namespace bench {

void replaceFile(const std::filesystem::path& path, std::string_view content, Sync sync) {
  const std::string folder = path.parent_path().string();
  // The temporary file sits in the target's own folder, so the rename below stays within one
  // filesystem and replaces `path` in a single step.
  const std::string tmp = folder + "/." + path.filename().string() + ".bench.tmp";
  // O_EXCL makes the open fail if a temporary file with this name already exists, which ends the
  // benchmark instead of reusing it.
  int fd = zel::retryEintr([&] { return ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600); });
  if (fd < 0) fail("open " + tmp + ": " + std::strerror(errno));
  // A write may take fewer bytes than asked, so this loops until all are written; empty content
  // leaves an empty file.
  for (size_t done = 0; done < content.size();) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail("write " + tmp + ": " + std::strerror(errno));
    done += static_cast<size_t>(n);
  }
  // The fsync comes before the rename, so the content is on disk before it appears under `path`.
  if (sync != Sync::none && zel::retryEintr([&] { return ::fsync(fd); }) < 0) {
    fail("fsync " + tmp + ": " + std::strerror(errno));
  }
  ::close(fd);
  if (::rename(tmp.c_str(), path.c_str()) < 0) fail("rename " + tmp + ": " + std::strerror(errno));
  // Only the folder fsync makes the rename itself durable.
  if (sync != Sync::fileAndFolder) return;
  int dirFd = zel::retryEintr([&] { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (dirFd < 0 || zel::retryEintr([&] { return ::fsync(dirFd); }) < 0) {
    fail("fsync " + folder + ": " + std::strerror(errno));
  }
  ::close(dirFd);
}

}  // namespace bench
