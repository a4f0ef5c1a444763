// replaceAt: temporary file, sync, rename, folder sync; replaceFile on top of it.
#include "core/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>

#include "core/eintr.h"
#include "core/make_folders.h"
#include "core/unique_fd.h"

namespace zel {
namespace {

uint32_t randomNumber() {
  thread_local std::mt19937 gen{std::random_device{}()};
  return static_cast<uint32_t>(gen());
}

// One replacement on its way: the folder, the names and how errors read.
class Replacement {
 public:
  Replacement(int dirFd, const std::string& dirPath, const std::string& name, const ReplaceOptions& options,
              const FileOps& ops)
      : dirFd_(dirFd), dirPath_(dirPath), name_(name), options_(options), ops_(ops) {}

  Error run(std::string_view content);

 private:
  std::string pathOf(const std::string& name) const { return dirPath_ + "/" + name; }
  // The error of the step that just failed with `err`.
  Error failed(const char* step, int err) const;
  Error failed(const char* step) const { return failed(step, errno); }
  Error createTemp();
  Error fill(std::string_view content);
  Error rename();

  int dirFd_;
  const std::string& dirPath_;
  const std::string& name_;
  const ReplaceOptions& options_;
  const FileOps& ops_;
  std::string temp_;  // the temporary file's name, once made
  int fd_ = -1;       // open on it until fill() closes it
};

Error Replacement::failed(const char* step, int err) const {
  std::string what(step);
  if (!options_.reportAs.empty()) {
    if (what == "fsync") what = "write";
    return Error::fromErrno(what + " " + options_.reportAs, err);
  }
  what.append(" ").append(pathOf(temp_));
  if (what.starts_with("rename")) what.append(" ").append(pathOf(name_));
  return Error::fromErrno(what, err);
}

// Creates a new temporary file, never opening an existing one, with the mode asked for.
Error Replacement::createTemp() {
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  for (int i = 0; i < options_.tempNameTries && fd_ < 0; i++) {
    temp_ = "." + name_ + "." + std::to_string(randomNumber()) + ".tmp";
    fd_ = retryEintr([&] { return ::openat(dirFd_, temp_.c_str(), flags, options_.mode); });
    if (fd_ < 0 && errno != EEXIST) break;
  }
  if (fd_ < 0) return failed("open");
  struct stat st;
  if (options_.keepMode && ::fstatat(dirFd_, name_.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode)) {
    (void)::fchmod(fd_, st.st_mode & 07777);
  }
  return {};
}

// Writes the content, puts it on stable storage and closes the file, which is
// closed whatever failed. The first failure is the error.
Error Replacement::fill(std::string_view content) {
  Error err = writeAll(fd_, content, options_.reportAs.empty() ? pathOf(temp_) : options_.reportAs, ops_.write);
  if (!err && retryEintr([&] { return ops_.fsync(fd_); }) != 0) err = failed("fsync");
  // Never retried: the descriptor is gone even when close() was interrupted, and
  // the content is on stable storage by now.
  if (ops_.close(fd_) != 0 && errno != EINTR && !err) err = failed("close");
  fd_ = -1;
  return err;
}

Error Replacement::rename() {
  auto once = [this]() -> Error {
    if (ops_.rename(dirFd_, temp_.c_str(), name_.c_str()) == 0) return {};
    return failed("rename");
  };
  return options_.attempts ? options_.attempts(once) : once();
}

Error Replacement::run(std::string_view content) {
  if (Error err = createTemp()) return err;
  Error err = fill(content);
  if (!err) err = rename();
  if (err) {
    (void)::unlinkat(dirFd_, temp_.c_str(), 0);
    return err;
  }
  (void)retryEintr([&] { return ops_.fsync(dirFd_); });
  return {};
}

// The file that a write replaces: the target of a symbolic link, so that a linked
// file stays linked, else `path` itself.
std::string replacedFile(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  return real ? std::string(real.get()) : path;
}

// Opens `folder` to make a file in it. A folder that may be written but not
// listed still takes the file; syncing it then fails and is skipped.
int openFolder(const std::string& folder) {
  int fd = retryEintr([&] { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (kOpenSearchOnly != 0 && fd < 0 && errno == EACCES) {
    fd = retryEintr([&] { return ::open(folder.c_str(), kOpenSearchOnly | O_DIRECTORY | O_CLOEXEC); });
  }
  return fd;
}

}  // namespace

Error replaceAt(int dirFd, const std::string& dirPath, const std::string& name, std::string_view content,
                const ReplaceOptions& options, const FileOps& ops) {
  return Replacement(dirFd, dirPath, name, options, ops).run(content);
}

Error replaceFile(const std::string& path, std::string_view content) {
  const std::string target = replacedFile(path);
  const std::string folder = folderOf(target);
  UniqueFd dir(openFolder(folder));
  if (dir.get() < 0) {
    int err = errno;
    return Error::fromErrno("open " + path, err);
  }
  ReplaceOptions options;
  options.tempNameTries = 100;
  options.mode = 0644;
  options.keepMode = true;
  options.reportAs = path;
  return replaceAt(dir.get(), folder, target.substr(target.rfind('/') + 1), content, options);
}

}  // namespace zel
