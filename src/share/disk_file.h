// The profile cache's record of one profile file: when and how big the file was
// when last looked at, and its complete content with that content's version.
// The cache (and so every record in it) belongs to the share service's worker thread.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace zel {

// A file's modification time to the nanosecond, on every platform.
using FileTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

// Profiles above this size are ignored by the scan and refused by writes (48 MiB).
inline constexpr int64_t kProfileSizeLimit = 50'331'648;

struct diskFile {
  FileTime mod;      // modification time when last looked at
  int64_t size = 0;  // size in bytes when last looked at
  std::string v;     // version of data
  std::string data;  // the whole file; always valid JSON
};

// The modification time that stat() or lstat() reported.
inline FileTime modTime(const struct stat& st) {
#if defined(__APPLE__)
  const struct timespec& t = st.st_mtimespec;
#else
  const struct timespec& t = st.st_mtim;
#endif
  return FileTime(std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec));
}

}  // namespace zel
