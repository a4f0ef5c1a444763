// The bounded read of one profile file, and the confined way through a link.
#include "share/profile_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "core/eintr.h"
#include "core/file_io.h"
#include "core/unique_fd.h"
#include "share/confined_dir.h"
#include "share/version.h"

namespace zel {
namespace {

using Kind = ProfileRead::Kind;

// The path of an entry of a folder, for messages: joined only when one is needed.
struct EntryPath {
  std::string_view dir;
  std::string_view name;
  std::string str() const {
    std::string path;
    path.reserve(dir.size() + 1 + name.size());
    path.append(dir).append("/").append(name);
    return path;
  }
};

// A result that carries no content.
ProfileRead without(Kind kind) {
  ProfileRead read;
  read.kind = kind;
  return read;
}

constexpr size_t kReadLimit = static_cast<size_t>(kProfileSizeLimit) + 1;  // one more shows "too big"
// Bytes read at a time when only the version is kept.
constexpr size_t kHashPiece = 1 << 20;

// Reads `fd` to its end, or to kReadLimit bytes, into `read`'s version; sets its size
// to the bytes read.
Error hashAll(int fd, int64_t sizeHint, const EntryPath& path, ProfileRead& read) {
  const size_t piece = std::min(static_cast<size_t>(std::max<int64_t>(sizeHint, 0)) + 1, kHashPiece);
  std::unique_ptr<char[]> buf(new char[piece]);
  VersionHash hash;
  size_t got = 0;
  while (got < kReadLimit) {
    ssize_t n = retryEintr([&] { return ::read(fd, buf.get(), std::min(piece, kReadLimit - got)); });
    if (n < 0) {
      int err = errno;
      return Error::fromErrno("read " + path.str(), err);
    }
    if (n == 0) break;
    hash.add(std::string_view(buf.get(), static_cast<size_t>(n)));
    got += static_cast<size_t>(n);
  }
  read.v = hash.str();
  read.size = static_cast<int64_t>(got);
  return {};
}

// Reads the open regular file `fd` of `size` bytes (as fstat said) from its start,
// into memory from `arena` when there is one. One read asks for a byte more than
// that; a regular file that answers with exactly `size` bytes has ended there, so
// the usual read that only finds the end is spared. A file whose size moved
// meanwhile is read again to its end, within the limit.
Result<ProfileBytes> readSized(int fd, int64_t size, const EntryPath& path, ContentArena* arena) {
  const auto want = static_cast<size_t>(size);
  ContentArena::Room room = arena != nullptr ? arena->take(want + 1) : ContentArena::Room();
  std::string own;
  if (!room.data) {
    own.resize(want + 1);
    room.data = own.data();
  }
  ssize_t n = retryEintr([&] { return ::pread(fd, room.data, want + 1, 0); });
  if (n < 0) {
    int err = errno;
    return Error::fromErrno("read " + path.str(), err);
  }
  if (static_cast<size_t>(n) != want) {
    Result<std::string> whole = readAll(fd, kReadLimit, size, path.str());  // the offset is still 0
    if (!whole) return whole.error();
    return ProfileBytes(std::move(*whole));
  }
  if (room.owner) return ProfileBytes(std::move(room.owner), std::string_view(room.data, want));
  own.resize(want);
  return ProfileBytes(std::move(own));
}

// Opens and reads the regular file `name` of `dirFd`, never through a link.
Result<ProfileRead> readRegular(int dirFd, const std::string& name, const EntryPath& path, Keep keep,
                                ContentArena* arena) {
  int raw = openAt(dirFd, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW);
  if (raw < 0) {
    int err = errno;
    if (err == ENOENT) return without(Kind::missing);
    if (err == ELOOP) return without(Kind::notProfile);  // became a link meanwhile
    return Error::fromErrno("open " + path.str(), err);
  }
  UniqueFd fd(raw);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) {
    int err = errno;
    return Error::fromErrno("fstat " + path.str(), err);
  }
  if (!S_ISREG(st.st_mode) || st.st_size > kProfileSizeLimit) return without(Kind::notProfile);
  if (keep == Keep::version) {
    ProfileRead read = without(Kind::content);
    if (Error err = hashAll(fd.get(), st.st_size, path, read)) return err;
    if (read.size > kProfileSizeLimit) return without(Kind::notProfile);
    read.mod = modTime(st);
    read.size = st.st_size;
    return read;
  }
  Result<ProfileBytes> data = readSized(fd.get(), st.st_size, path, arena);
  if (!data) return data.error();
  if (data->size() > static_cast<size_t>(kProfileSizeLimit)) return without(Kind::notProfile);
  ProfileRead read = without(Kind::content);
  read.data = std::move(*data);
  read.mod = modTime(st);
  read.size = st.st_size;
  return read;
}

// What the link at `path` leads to, when that lies beneath the root: every link
// on the way resolved, the resulting path must begin with the root's own resolved
// path, and the file is then reached from the root through folders that are no links.
Result<ProfileRead> readThroughLink(const std::string& root, const EntryPath& link, Keep keep,
                                    ContentArena* arena) {
  const std::string path = link.str();
  using Resolved = std::unique_ptr<char, decltype(&std::free)>;
  Resolved target(::realpath(path.c_str(), nullptr), &std::free);
  if (!target) {
    int err = errno;
    if (err == ENOENT) return without(Kind::missing);
    if (err == ENOTDIR || err == ELOOP) return without(Kind::notProfile);
    return Error::fromErrno("open " + path, err);
  }
  Resolved rootReal(::realpath(root.c_str(), nullptr), &std::free);
  if (!rootReal) {
    int err = errno;
    return Error::fromErrno("open " + root, err);
  }
  std::string_view within = target.get();
  std::string prefix = rootReal.get();
  if (!prefix.ends_with('/')) prefix += '/';
  if (!within.starts_with(prefix)) return without(Kind::notProfile);
  within.remove_prefix(prefix.size());

  auto [folder, name] = splitLast(within);
  Result<ConfinedDir> dir = ConfinedDir::open(root, folder);
  if (!dir) return without(Kind::notProfile);  // changed since it was resolved
  struct stat st;
  if (::fstatat(dir->fd(), std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
    return without(Kind::notProfile);
  return readRegular(dir->fd(), std::string(name), link, keep, arena);
}

}  // namespace

Result<ProfileRead> readListedFile(int dirFd, const std::string& dirPath, const std::string& name,
                                   ContentArena* arena) {
  return readRegular(dirFd, name, {dirPath, name}, Keep::content, arena);
}

Result<ProfileRead> readProfile(const std::string& root, int dirFd, const std::string& dirPath,
                                const std::string& name, Keep keep, ContentArena* arena) {
  const EntryPath path{dirPath, name};
  struct stat st;
  if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    int err = errno;
    if (err == ENOENT) return without(Kind::missing);
    return Error::fromErrno("lstat " + path.str(), err);
  }
  if (S_ISDIR(st.st_mode)) return without(Kind::folder);
  if (S_ISLNK(st.st_mode)) return readThroughLink(root, path, keep, arena);
  if (!S_ISREG(st.st_mode)) return without(Kind::notProfile);
  return readRegular(dirFd, name, path, keep, arena);
}

}  // namespace zel
