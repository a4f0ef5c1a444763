// Atomic replacement of a file, bounded retries, and pruning of emptied folders.
#include "share/write_atomic.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <random>
#include <system_error>
#include <thread>

#include "core/make_folders.h"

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

std::string nameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

std::string join(const std::string& folder, const std::string& name) {
  return folder.ends_with('/') ? folder + name : folder + "/" + name;
}

uint32_t randomNumber() {
  thread_local std::mt19937 gen{std::random_device{}()};
  return static_cast<uint32_t>(gen());
}

struct TempFile {
  std::string path;
  int fd;
};

// Creates a new ".<name>.<random>.tmp" in `folder`, never opening an existing file.
Result<TempFile> createTemp(const std::string& folder, const std::string& name) {
  Error last;
  for (int i = 0; i < kTempNameTries; i++) {
    std::string path = join(folder, "." + name + "." + std::to_string(randomNumber()) + ".tmp");
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return TempFile{std::move(path), fd};
    last = lastError("open", path);
    if (last.code() != std::errc::file_exists) break;
  }
  return last;
}

Error writeAll(const FileOps& ops, const TempFile& tmp, std::string_view content) {
  while (!content.empty()) {
    ssize_t n = ops.write(tmp.fd, content.data(), content.size());
    if (n < 0 && errno == EINTR) continue;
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
  if (!err && ops.fsync(tmp.fd) != 0) err = lastError("fsync", tmp.path);
  if (ops.close(tmp.fd) != 0 && !err) err = lastError("close", tmp.path);
  return err;
}

Error renameFile(const FileOps& ops, const std::string& from, const std::string& to) {
  if (ops.rename(from.c_str(), to.c_str()) == 0) return {};
  return lastError("rename", from, to);
}

// Puts the folder's new entry on stable storage too. Best effort: not every file
// system can sync a folder, and the content itself is already safe.
void syncFolder(const FileOps& ops, const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)ops.fsync(fd);
  (void)ops.close(fd);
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

Error writeAtomic(const std::string& path, std::string_view content, const FileOps& ops) {
  const std::string folder = folderOf(path);
  if (Error err = makeFolders(folder)) return err;
  Result<TempFile> tmp = createTemp(folder, nameOf(path));
  if (!tmp) return tmp.error();
  Error err = fill(ops, *tmp, content);
  if (!err) err = retry([&] { return renameFile(ops, tmp->path, path); }, ops.pause);
  if (err) {
    (void)::unlink(tmp->path.c_str());
    return err;
  }
  syncFolder(ops, folder);
  return {};
}

void pruneDirs(const std::string& dir, const std::string& root) {
  const std::string below = root + "/";
  for (std::string d = dir; d != root && d.starts_with(below);) {
    if (::rmdir(d.c_str()) != 0) return;  // not empty, in use, or gone
    d = folderOf(d);
  }
}

}  // namespace zel
