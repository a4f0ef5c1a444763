// Autostart: the start-at-login decisions, and writing and removing the files
// that record them.
#include "platform/autostart.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string_view>

#include "core/app_info.h"
#include "core/error.h"
#include "core/make_folders.h"
#include "core/replace_file.h"
#include "platform/exe_path.h"
#include "platform/launch_agent.h"
#include "platform/xdg_autostart.h"

namespace zel {
namespace {

// Removes the file at `path`, or the empty folder that stands there.
Error removeEntry(const std::string& path) {
  // unlink is tried first. When it fails, lstat checks without following a link whether a folder
  // stands there; rmdir then removes it only if empty. A non-empty folder reports rmdir's errno,
  // giving "remove <path>: directory not empty".
  if (::unlink(path.c_str()) == 0) return {};
  int err = errno;
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    if (::rmdir(path.c_str()) == 0) return {};
    err = errno;
  }
  return Error::fromErrno("remove " + path, err);
}

void writeStderrLine(const std::string& text) {
  std::string line = text + "\n";
  (void)std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

// hasLoginItemAPI returns an int; any nonzero value counts as available.
Autostart::Autostart(Desktop& desktop) : desktop_(desktop), loginItemAPI_(desktop.hasLoginItemAPI() != 0) {}

std::string Autostart::exePath() { return exePathFrom(desktop_.startedPath(), desktop_.startCwd()); }

std::string Autostart::autostartBlocked() {
  const std::string exe = exePath();
  // The trailing slash matters: "/Volumes" or "/VolumesX/zel" is not blocked. "/AppTranslocation/"
  // must be a whole path component, so "/AppTranslocationX/" passes.
  if (exe.starts_with("/Volumes/") || exe.find("/AppTranslocation/") != std::string::npos) {
    return kBlockedMessage;
  }
  return "";
}

bool Autostart::autostartEnabled() {
  const std::string path = agentPath();
  struct stat st;
  // stat follows links and accepts any kind of entry, so a folder standing at the path also counts
  // as on.
  if (!path.empty() && ::stat(path.c_str(), &st) == 0) return true;
  // Only status 1 counts as on; status 2 (awaiting approval) reads as off.
  return loginItemAPI_ && desktop_.loginItemStatus() == 1;
}

std::optional<std::string> Autostart::setAutostart(bool on) {
  // Without the login-item service, the file alone is the switch.
  if (!loginItemAPI_) return setAgent(on);
  // With the service, our file is removed in both directions, so the program is never started
  // twice at login. If removal fails, the service is not touched and that error is returned.
  if (auto err = setAgent(false)) return err;
  const int status = desktop_.loginItemStatus();
  if (on && status == 1) return std::nullopt;
  // Turning off needs a call only when the item is enabled (1) or awaiting approval (2); any other
  // status, known or not, is already off.
  if (!on && status != 1 && status != 2) return std::nullopt;
  auto err = desktop_.loginItemSet(on);
  if (!err) return std::nullopt;
  // Status is read again after the failure: a registration the system now holds for approval opens
  // the settings pane and returns the instructions instead of the raw error.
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
  // Failures here are ignored; only the start-at-login file's failure is reported.
  std::filesystem::remove_all(std::filesystem::path(config) / kLegacyName, ignored);
}

std::string Autostart::agentPath() { return startFile(kAppLabel); }

std::string Autostart::legacyAgentPath() { return startFile(kLegacyLabel); }

std::optional<std::string> Autostart::setAgent(bool on) {
  if (on) return writeAgent();
  const std::string path = agentPath();
  if (path.empty()) return std::nullopt;
  Error err = removeEntry(path);
  // A path with nothing at it already means off, so it is not an error.
  if (err && !nothingAtPath(err)) return err.message();
  return std::nullopt;
}

void Autostart::removeLegacyAutostart() {
  const std::string path = legacyAgentPath();
  if (path.empty()) return;
  Error err = removeEntry(path);
  if (err && !nothingAtPath(err)) writeStderrLine(err.message());
}

std::string Autostart::startFile(const char* label) {
  if (desktop_.autostartStyle() == AutostartStyle::xdgEntry) {
    const std::string config = desktop_.configDir();
    // With config "/home/u/.config" this gives
    // "/home/u/.config/autostart/io.kestrune.overlay-connector.desktop". Without a config folder
    // the path is "" and callers skip the file.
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
  // The folder is made first, so a missing LaunchAgents or autostart folder does not fail the
  // write.
  if (Error err = makeFolders(folderOf(path))) return err.message();
  if (Error err = replaceFile(path, agentContent(exe))) return err.message();
  return std::nullopt;
}

}  // namespace zel
