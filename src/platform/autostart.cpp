// Autostart: the start-at-login decisions, and writing and removing the files
// that record them.
#include "platform/autostart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string_view>

#include "core/app_info.h"
#include "core/error.h"
#include "core/make_folders.h"
#include "platform/exe_path.h"
#include "platform/launch_agent.h"
#include "platform/xdg_autostart.h"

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

// Opens a new hidden file beside `target` (mode 0644 before the file-creation
// mask) and names it in `tmp`; the descriptor, or -1 with errno set.
int openTemp(const std::string& target, std::string& tmp) {
  thread_local std::mt19937 gen{std::random_device{}()};
  const std::string name = target.substr(target.rfind('/') + 1);
  for (int i = 0; i < kTempNameTries; i++) {
    tmp = folderOf(target) + "/." + name + "." + std::to_string(gen()) + ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Writes all of `content` to `fd` and puts it on stable storage; errors name `path`.
Error fill(int fd, std::string_view content, const std::string& path) {
  while (!content.empty()) {
    ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error::fromErrno("write " + path, errno);
    content.remove_prefix(static_cast<size_t>(n));
  }
  if (::fsync(fd) != 0) return Error::fromErrno("write " + path, errno);
  return {};
}

// Replaces the file at `path` with `content` through a temporary file and a
// rename, so that a crash or a full disk never leaves a cut-off file. Errors name
// `path`, the file the user knows.
Error writeReplacing(const std::string& path, std::string_view content) {
  const std::string target = replacedFile(path);
  std::string tmp;
  int fd = openTemp(target, tmp);
  if (fd < 0) return Error::fromErrno("open " + path, errno);
  Error err = fill(fd, content, path);
  if (::close(fd) != 0 && !err) err = Error::fromErrno("close " + path, errno);
  if (!err && ::rename(tmp.c_str(), target.c_str()) != 0) err = Error::fromErrno("rename " + path, errno);
  if (err) ::unlink(tmp.c_str());
  return err;
}

// Removes the file at `path`, or the empty folder that stands there.
Error removeEntry(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return {};
  int err = errno;
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    if (::rmdir(path.c_str()) == 0) return {};
    err = errno;
  }
  return Error::fromErrno("remove " + path, err);
}

// Also when a file stands where a folder of the path should be: nothing can be there.
bool notExist(const Error& err) {
  return err.code() == std::errc::no_such_file_or_directory || err.code() == std::errc::not_a_directory;
}

void writeStderrLine(const std::string& text) {
  std::string line = text + "\n";
  (void)std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

Autostart::Autostart(Desktop& desktop) : desktop_(desktop), loginItemAPI_(desktop.hasLoginItemAPI() != 0) {}

std::string Autostart::exePath() { return exePathFrom(desktop_.startedPath(), desktop_.startCwd()); }

std::string Autostart::autostartBlocked() {
  const std::string exe = exePath();
  if (exe.starts_with("/Volumes/") || exe.find("/AppTranslocation/") != std::string::npos) {
    return kBlockedMessage;
  }
  return "";
}

bool Autostart::autostartEnabled() {
  const std::string path = agentPath();
  struct stat st;
  if (!path.empty() && ::stat(path.c_str(), &st) == 0) return true;
  return loginItemAPI_ && desktop_.loginItemStatus() == 1;
}

std::optional<std::string> Autostart::setAutostart(bool on) {
  if (!loginItemAPI_) return setAgent(on);
  if (auto err = setAgent(false)) return err;
  const int status = desktop_.loginItemStatus();
  if (on && status == 1) return std::nullopt;
  if (!on && status != 1 && status != 2) return std::nullopt;
  auto err = desktop_.loginItemSet(on);
  if (!err) return std::nullopt;
  if (on && desktop_.loginItemStatus() == 2) {
    desktop_.openLoginItems();
    return kApprovalMessage;
  }
  return err;
}

void Autostart::removeLegacy() {
  removeLegacyAutostart();
  const std::string config = desktop_.configDir();
  if (config.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(std::filesystem::path(config) / kLegacyName, ignored);
}

std::string Autostart::agentPath() { return startFile(kAppLabel); }

std::string Autostart::legacyAgentPath() { return startFile(kLegacyLabel); }

std::optional<std::string> Autostart::setAgent(bool on) {
  if (on) return writeAgent();
  const std::string path = agentPath();
  if (path.empty()) return std::nullopt;
  Error err = removeEntry(path);
  if (err && !notExist(err)) return err.message();
  return std::nullopt;
}

void Autostart::removeLegacyAutostart() {
  const std::string path = legacyAgentPath();
  if (path.empty()) return;
  Error err = removeEntry(path);
  if (err && !notExist(err)) writeStderrLine(err.message());
}

std::string Autostart::startFile(const char* label) {
  if (desktop_.autostartStyle() == AutostartStyle::xdgEntry) {
    const std::string config = desktop_.configDir();
    return config.empty() ? "" : config + "/autostart/" + label + ".desktop";
  }
  const std::string home = desktop_.homeDir();
  return home.empty() ? "" : home + "/Library/LaunchAgents/" + label + ".plist";
}

std::string Autostart::agentContent(const std::string& exe) {
  if (desktop_.autostartStyle() == AutostartStyle::xdgEntry) return xdgAutostartEntry(kAppName, exe);
  return launchAgentPlist(kAppLabel, exe);
}

// A file without a home folder to put it in, or without a program to start, could
// never work: both are refused rather than written.
std::optional<std::string> Autostart::writeAgent() {
  const std::string path = agentPath();
  if (path.empty()) return "can't find the home folder";
  const std::string exe = exePath();
  if (exe.empty()) return "can't find the program's own path";
  if (Error err = makeFolders(folderOf(path))) return err.message();
  if (Error err = writeReplacing(path, agentContent(exe))) return err.message();
  return std::nullopt;
}

}  // namespace zel
