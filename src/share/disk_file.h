// The profile cache's record of one profile file: when and how big the file was
// when last looked at, and its complete content with that content's version.
// The cache (and so every record in it) belongs to the share service's worker thread.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "core/system_calls.h"

namespace zel {

// A file's modification time to the nanosecond, on every platform.
using FileTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

// Profiles above this size are ignored by the scan and refused by writes (48 MiB).
inline constexpr int64_t kProfileSizeLimit = 50'331'648;

// A profile's content: bytes that never change once made, shared by the cache and by
// messages that still wait to be sent, so that such a message keeps them alive and
// unchanged after the cache has moved on. Made from a std::string (taken over, not
// copied), or from a part of a string that is shared rather than copied (the content
// of a panel's write inside its message), and read as a std::string_view.
class ProfileBytes {
 public:
  ProfileBytes() = default;  // empty
  ProfileBytes(std::string bytes)  // NOLINT(google-explicit-constructor): a string stands for its bytes
      : owner_(std::make_shared<const std::string>(std::move(bytes))), view_(*owner_) {}
  // The bytes `part`, which lie within `whole`; `whole` is kept alive as long as they are.
  ProfileBytes(std::shared_ptr<const std::string> whole, std::string_view part)
      : owner_(std::move(whole)), view_(part) {}
  operator std::string_view() const { return view_; }  // NOLINT(google-explicit-constructor)
  std::string_view view() const { return view_; }
  size_t size() const { return view_.size(); }

 private:
  std::shared_ptr<const std::string> owner_;  // holds the bytes of view_; null when empty
  std::string_view view_;
};

struct diskFile {
  FileTime mod;       // modification time when last looked at
  int64_t size = 0;   // size in bytes when last looked at
  std::string v;      // version of data
  ProfileBytes data;  // the whole file; always valid JSON
  FileTime lookedAt;  // when mod and size were taken: the start of that scan or write
};

// The coarsest modification times a shared folder may have: 2 s on FAT and exFAT,
// 1 s on HFS+ and over SFTP or some SMB and NFS servers.
inline constexpr std::chrono::seconds kTimeGranularity{2};

// Whether the file may have changed again after it was looked at without its time
// or size moving: its time was not safely older than that look. The scans read such
// a file again, whatever its time and size, until its time lies safely in the past.
inline bool racy(const diskFile& file) { return file.mod + kTimeGranularity > file.lookedAt; }

// The modification time that stat() or lstat() reported.
inline FileTime modTime(const struct stat& st) {
  const timespec& t = modTimeOf(st);
  return FileTime(std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec));
}

}  // namespace zel
