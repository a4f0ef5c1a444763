// The menu-bar controller: builds the menu once the kit is ready, shows whether
// control panels are connected to OBS, learns the control panel's address from the
// pages that connect, shows, chooses and opens the shared folder, switches starting
// at login (and switches it on at the first start), and handles the menu's clicks.
//
// Lock rule: mu_ is held across kit calls, which wait for the kit's main thread, and
// across settings saves. So nothing that runs on the kit's main thread may take it:
// ready runs on a thread the kit starts for it, clicks are awaited on the click
// loop's own thread, and every alert is shown from a thread of its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/settings.h"
#include "core/mutex.h"
#include "core/task_group.h"
#include "platform/autostart.h"
#include "platform/desktop.h"
#include "platform/menu_kit.h"

namespace zel {

class Share;

inline constexpr const char* kStatusWaiting = "Ready: waiting for the control panel";
inline constexpr const char* kOpenPanelTitle = "Open ZEL Overlay Control";
inline constexpr const char* kChooseFolderTitle = "Choose Shared Folder\u2026";
inline constexpr const char* kOpenFolderTitle = "Open Shared Folder";
inline constexpr const char* kStartAtLoginTitle = "Start when I log in";
inline constexpr const char* kConnectedTooltip = "ZEL Overlay Connector: connected to OBS";
inline constexpr const char* kPanelPage = "/control-panel.html";

inline constexpr const char* kDownloadAlertTitle = "ZEL Overlay Connector is running from the download";
inline constexpr const char* kCantStartAlertTitle = "Can't start by itself yet";
inline constexpr const char* kSettingFailedAlertTitle = "Couldn't change the setting";

// The folder line's title: "Shared Folder: None", or "Shared Folder: " and the path.
std::string folderLabel(std::string_view dir);

// The control panel's page at `origin`: every trailing "/" removed, then the page's
// path. Letter case is kept.
std::string panelURL(std::string_view origin);

// What the status line and the icon's tooltip say with `count` relays open; with one,
// the line names `obsAddress`.
struct StatusText {
  std::string title;
  std::string tooltip;
};
StatusText statusText(int count, std::string_view obsAddress);

class trayUI {
 public:
  // `st` is the settings as loaded; every change is saved to `settingsPath`. The
  // references must outlive the controller.
  trayUI(settings st, std::string settingsPath, Share& share, MenuKit& kit, Desktop& desktop,
         Autostart& autostart);
  // Waits as wait() does.
  ~trayUI();
  trayUI(const trayUI&) = delete;
  trayUI& operator=(const trayUI&) = delete;

  // The kit's ready callback: sets the icon, builds the menu, runs setup and starts
  // the click loop. Called once, not on the kit's main thread.
  void ready() EXCLUDES(mu_);
  // The first-run work, or at later starts the renewal of starting at login; `check`
  // is the "Start when I log in" item.
  void setup(MenuItem check) EXCLUDES(mu_);
  // The relay's change hook: the status line, the tooltip and the panel's address.
  // Does nothing before the menu is built. Any thread, several at once.
  void update(int count, const std::string& obsAddress, const std::string& origin) EXCLUDES(mu_);
  // The share's hook for a newly chosen folder (never empty): saved, and shown once
  // the menu is built.
  void folderChosen(const std::string& dir) EXCLUDES(mu_);

  // Waits until the click loop has ended (after a click on quit) and every alert and
  // folder choice started here has finished.
  void wait() { tasks_.wait(); }

 private:
  // The menu items that change after the menu is built.
  struct Items {
    MenuItem status;   // the status line
    MenuItem open;     // opens the control panel
    MenuItem folder;   // the shared-folder line
    MenuItem openDir;  // opens the shared folder
  };

  // Adds the items from the status line to "Open Shared Folder"; returns the choose item.
  MenuItem buildTop() EXCLUDES(mu_);
  void clickLoop(MenuItem choose, MenuItem check, MenuItem quit) EXCLUDES(mu_);
  void switchAutostart(MenuItem check);
  void openSharedFolder();
  void openPanel() EXCLUDES(mu_);
  // Writes st_ whole to the settings file; failures are not reported.
  void save() REQUIRES(mu_);
  void alertLater(const std::string& title, const std::string& message);

  const std::string settingsPath_;
  Share& share_;
  MenuKit& kit_;
  Desktop& desktop_;
  Autostart& autostart_;

  Mutex mu_;
  settings st_ GUARDED_BY(mu_);                 // what the settings file holds
  std::optional<Items> items_ GUARDED_BY(mu_);  // empty until the menu is built

  // The click loop, alerts and folder choices under way, each on a thread of its own
  // (dropped when no thread can be started).
  TaskGroup tasks_;
};

}  // namespace zel
