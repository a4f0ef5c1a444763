// Atomic replacement of a file, bounded retries, and pruning of emptied folders.
#include "share/write_atomic.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <random>
#include <system_error>
#include <thread>

#include "core/eintr.h"
#include "share/confined_dir.h"

namespace zel {
namespace {

// Names tried for the temporary file before a clash counts as the error.
constexpr int kTempNameTries = 10'000;

// The error of the call that just failed: "op path: reason", or "op from to: reason".
// errno is read before anything else can change it.
Error lastError(std::string_view op, std::string_view path, std::string_view to = {}) {
  int err = errno;
  std::string what(op);
  what.append(" ").append(path);
  if (!to.empty()) what.append(" ").append(to);
  return Error::fromErrno(what, err);
}

uint32_t randomNumber() {
  thread_local std::mt19937 gen{std::random_device{}()};
  return static_cast<uint32_t>(gen());
}

struct TempFile {
  std::string name;  // in the target's folder
  std::string path;  // for messages
  int fd;
};

// Creates a new ".<name>.<random>.tmp" in `dir`, never opening an existing file.
Result<TempFile> createTemp(const ConfinedDir& dir, std::string_view name) {
  Error last;
  for (int i = 0; i < kTempNameTries; i++) {
    std::string tmp = "." + std::string(name) + "." + std::to_string(randomNumber()) + ".tmp";
    int fd = openAt(dir.fd(), tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return TempFile{tmp, dir.pathOf(tmp), fd};
    last = lastError("open", dir.pathOf(tmp));
    if (last.code() != std::errc::file_exists) break;
  }
  return last;
}

Error writeAll(const FileOps& ops, const TempFile& tmp, std::string_view content) {
  while (!content.empty()) {
    ssize_t n = retryEintr([&] { return ops.write(tmp.fd, content.data(), content.size()); });
    if (n < 0) return lastError("write", tmp.path);
    if (n == 0) return Error::fromErrno("write " + tmp.path, EIO);  // no progress: never loop forever
    content.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Writes the content, puts it on stable storage and closes the file, which is
// closed whatever failed. The first failure is the error.
Error fill(const FileOps& ops, const TempFile& tmp, std::string_view content) {
  Error err = writeAll(ops, tmp, content);
  if (!err && retryEintr([&] { return ops.fsync(tmp.fd); }) != 0) err = lastError("fsync", tmp.path);
  // The content is on stable storage by now: an interrupted close lost nothing.
  if (ops.close(tmp.fd) != 0 && errno != EINTR && !err) err = lastError("close", tmp.path);
  return err;
}

Error renameFile(const FileOps& ops, const ConfinedDir& dir, const TempFile& tmp, const std::string& name) {
  if (ops.rename(dir.fd(), tmp.name.c_str(), name.c_str()) == 0) return {};
  return lastError("rename", tmp.path, dir.pathOf(name));
}

}  // namespace

void sleepFor(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }

bool notExist(const Error& err) { return err.code() == std::errc::no_such_file_or_directory; }

Error retry(const std::function<Error()>& action, const Pause& pause) {
  Error err;
  for (int i = 0; i < kRetryAttempts; i++) {
    err = action();
    if (!err || notExist(err)) return err;
    pause(kRetryPause);
  }
  return err;
}

Error writeAtomic(const std::string& root, const std::string& rel, std::string_view content,
                  const FileOps& ops) {
  auto [folder, name] = splitLast(rel);
  Result<ConfinedDir> dir = ConfinedDir::open(root, folder, true);
  if (!dir) return dir.error();
  const std::string target(name);
  Result<TempFile> tmp = createTemp(*dir, target);
  if (!tmp) return tmp.error();
  Error err = fill(ops, *tmp, content);
  if (!err) err = retry([&] { return renameFile(ops, *dir, *tmp, target); }, ops.pause);
  if (err) {
    (void)::unlinkat(dir->fd(), tmp->name.c_str(), 0);
    return err;
  }
  // Puts the folder's new entry on stable storage too. Best effort: not every file
  // system can sync a folder, and the content itself is already safe.
  (void)retryEintr([&] { return ops.fsync(dir->fd()); });
  return {};
}

void pruneDirs(const std::string& dir, const std::string& root) {
  const std::string below = root + "/";
  if (!dir.starts_with(below)) return;
  for (std::string_view rel = std::string_view(dir).substr(below.size()); !rel.empty();) {
    auto [parent, name] = splitLast(rel);
    Result<ConfinedDir> above = ConfinedDir::open(root, parent);
    // Stops at a folder that is not empty, in use, gone, or a link.
    if (!above || ::unlinkat(above->fd(), std::string(name).c_str(), AT_REMOVEDIR) != 0) return;
    rel = parent;
  }
}

}  // namespace zel
