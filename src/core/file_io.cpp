// readAll, readFile and writeAll: whole-file reads and writes that survive
// interruptions and short transfers.
#include "core/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/eintr.h"
#include "core/unique_fd.h"

namespace zel {

Result<std::string> readAll(int fd, size_t limit, int64_t sizeHint, const std::string& path) {
  const size_t hint = static_cast<size_t>(std::max<int64_t>(sizeHint, 0));
  // The buffer starts one byte past the hint, clamped so it never exceeds limit. The spare byte
  // lets a correct hint finish with one more read that returns 0 instead of a resize. Example:
  // hint 50, limit 100 gives 51 bytes; 50 are read, the next read returns 0, and the buffer is
  // trimmed to 50.
  std::string data(std::min(hint, limit - 1) + 1, '\0');
  size_t got = 0;
  for (;;) {
    if (got == data.size()) {
      if (got == limit) break;
      // Doubles the buffer, but jumps straight to limit once doubling would pass it. Example: 51
      // bytes with limit 100 grows to 100 (51 > 50).
      data.resize(data.size() > limit / 2 ? limit : data.size() * 2);
    }
    ssize_t n = retryEintr([&] { return ::read(fd, data.data() + got, data.size() - got); });
    if (n < 0) {
      // errno is saved before building the message, since the string work may overwrite it.
      int err = errno;
      return Error::fromErrno("read " + path, err);
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  data.resize(got);
  return data;
}

Result<std::string> readFile(const std::string& path, size_t limit) {
  UniqueFd fd(retryEintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
  if (fd.get() < 0) {
    int err = errno;
    return Error::fromErrno("open " + path, err);
  }
  struct stat st;
  // Only regular files give a size hint. Pipes, folders and a failed fstat give 0, so their buffer
  // starts at one byte.
  int64_t size = ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : 0;
  return readAll(fd.get(), limit, size, path);
}

Error writeAll(int fd, std::string_view data, const std::string& path, const WriteCall& write) {
  while (!data.empty()) {
    ssize_t n = retryEintr([&] { return write(fd, data.data(), data.size()); });
    if (n < 0) {
      int err = errno;
      return Error::fromErrno("write " + path, err);
    }
    // A write that takes no bytes would otherwise be retried forever, so it is reported as EIO.
    if (n == 0) return Error::fromErrno("write " + path, EIO);
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace zel
