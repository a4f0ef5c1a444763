// The macOS desktop: alerts through osascript, `open` for web addresses and folders
// (both run without a shell), the NSOpenPanel folder picker and the login-item
// service through their C functions, ~/Library/Application Support, and the
// executable's path from dyld.
#include <mach-o/dyld.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "platform/applescript.h"
#include "platform/command.h"
#include "platform/config_dir.h"
#include "platform/desktop.h"
#include "platform/folder_picker_native.h"
#include "platform/login_item_native.h"
#include "platform/native_folder_pick.h"
#include "platform/start_cwd.h"

namespace zel {
namespace {

// $HOME, else the home directory of the user's account; "" when neither is known.
std::string userHome() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buf(size > 0 ? static_cast<size_t>(size) : 4096, '\0');
  passwd entry;
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buf.data(), buf.size(), &found) != 0 || found == nullptr) return "";
  return found->pw_dir != nullptr ? found->pw_dir : "";
}

// The path through which the executable was started, or "" when dyld has none.
std::string executablePath() {
  std::string buf(1024, '\0');
  auto size = static_cast<uint32_t>(buf.size());
  if (_NSGetExecutablePath(buf.data(), &size) != 0) {
    buf.assign(size, '\0');  // `size` now says how much it needs
    if (_NSGetExecutablePath(buf.data(), &size) != 0) return "";
  }
  return buf.c_str();
}

class MacDesktop : public Desktop {
 public:
  void alert(const std::string& title, const std::string& message) override {
    (void)runCommand({"osascript", "-e", alertScript(title, message)});
  }
  void openURL(const std::string& url) override { (void)startCommand({"open", url}); }
  void openFolder(const std::string& path) override { (void)startCommand({"open", path}); }
  FolderPick pickFolder(const std::string& current) override { return pickFolderThrough(::pickFolder, current); }

  std::string homeDir() override { return userHome(); }
  std::string configDir() override { return configDirFor(homeDir(), ""); }
  std::string startedPath() override { return executablePath(); }
  std::string startCwd() override { return zel::startCwd(); }

  AutostartStyle autostartStyle() override { return AutostartStyle::launchAgent; }
  int hasLoginItemAPI() override { return ::hasLoginItemAPI(); }
  int loginItemStatus() override { return ::loginItemStatus(); }
  std::optional<std::string> loginItemSet(bool on) override {
    std::unique_ptr<char, decltype(&std::free)> error(::loginItemSet(on ? 1 : 0), &std::free);
    if (!error) return std::nullopt;
    return std::string(error.get());
  }
  void openLoginItems() override { ::openLoginItems(); }
};

}  // namespace

std::unique_ptr<Desktop> newDesktop() { return std::make_unique<MacDesktop>(); }

}  // namespace zel
