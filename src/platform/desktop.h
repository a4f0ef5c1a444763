// What the program asks of the user's desktop apart from the menu bar itself:
// alerts, opening web addresses and folders, the folder picker, the user's folders,
// the executable's path and the system's login-item service. Each platform
// implements it; tests use FakeDesktop. The menu bar is MenuKit (menu_kit.h).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/folder_pick.h"

namespace zel {

// How starting at login is recorded in a file of our own: a launchd property list
// in ~/Library/LaunchAgents, or an XDG autostart entry in ~/.config/autostart.
enum class AutostartStyle { launchAgent, xdgEntry };

class Desktop {
 public:
  virtual ~Desktop() = default;

  // Shows an alert with a title and a message and returns once it has been
  // dismissed, or at once when it cannot be shown. Failures are not reported.
  virtual void alert(const std::string& title, const std::string& message) = 0;
  // Open a web address in the default browser, or a folder in the file manager.
  // Both return at once; failures are not noticed.
  virtual void openURL(const std::string& url) = 0;
  virtual void openFolder(const std::string& path) = 0;
  // Lets the user choose a folder, starting in `current` when it is not empty.
  // Blocks the calling thread until the picker closes; may be called from any
  // thread, the main thread included. (path, true) or ("", false).
  virtual FolderPick pickFolder(const std::string& current) = 0;

  // The user's home directory and configuration directory; "" when unknown.
  virtual std::string homeDir() = 0;
  virtual std::string configDir() = 0;
  // The path through which the system started this executable ("" when there is
  // none; possibly relative), and the working directory at process start ("" when
  // it could not be determined). exePath() builds on them.
  virtual std::string startedPath() = 0;
  virtual std::string startCwd() = 0;

  // Which file of our own records starting at login.
  virtual AutostartStyle autostartStyle() = 0;
  // The system's login-item service: 1 when the system has one, else 0.
  virtual int hasLoginItemAPI() = 0;
  // 1 enabled, 2 awaiting the user's approval, 0 not registered (always 0 without
  // the service).
  virtual int loginItemStatus() = 0;
  // Registers (on) or unregisters this application; the error text, or nothing on
  // success.
  virtual std::optional<std::string> loginItemSet(bool on) = 0;
  // Opens the system's login-item settings; does nothing without the service.
  virtual void openLoginItems() = 0;
};

// This platform's desktop.
std::unique_ptr<Desktop> newDesktop();

}  // namespace zel
