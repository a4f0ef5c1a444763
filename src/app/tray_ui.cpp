// The menu-bar controller: the menu, its status texts, first-run setup and the
// click loop.
#include "app/tray_ui.h"

#include <sys/stat.h>

#include <utility>

#include "app/tray_icon.h"
#include "core/app_info.h"
#include "core/make_folders.h"
#include "share/profiles_root.h"
#include "share/share.h"

namespace zel {

// An empty dir shows as "Shared Folder: None".
std::string folderLabel(std::string_view dir) {
  return "Shared Folder: " + (dir.empty() ? std::string("None") : std::string(dir));
}

std::string panelURL(std::string_view origin) {
  while (origin.ends_with('/')) origin.remove_suffix(1);
  return std::string(origin) + kPanelPage;
}

// One relay names its OBS address; two or more give the count, e.g. 3 gives "Connected to OBS (3
// panels)"; zero or less returns to the waiting text and the plain tooltip.
StatusText statusText(int count, std::string_view obsAddress) {
  if (count == 1) return {"Connected to OBS at " + std::string(obsAddress), kConnectedTooltip};
  if (count >= 2) return {"Connected to OBS (" + std::to_string(count) + " panels)", kConnectedTooltip};
  return {kStatusWaiting, kAppName};
}

trayUI::trayUI(settings st, std::string settingsPath, Share& share, MenuKit& kit, Desktop& desktop,
               Autostart& autostart)
    : settingsPath_(std::move(settingsPath)),
      share_(share),
      kit_(kit),
      desktop_(desktop),
      autostart_(autostart),
      st_(std::move(st)) {}

// The click loop and alerts capture this, so they must end before the members go.
trayUI::~trayUI() { wait(); }

void trayUI::ready() {
  kit_.setIcon(trayIcon(), trayIconSymbolic());
  kit_.setTooltip(kAppName);
  // buildTop sets items_ before the click loop starts, and the check item exists before setup,
  // which may tick it.
  MenuItem choose = buildTop();
  kit_.addSeparator();
  MenuItem check = kit_.addCheckItem(kStartAtLoginTitle, "", autostart_.autostartEnabled());
  kit_.addSeparator();
  MenuItem version = kit_.addItem(std::string("Version ") + kVersion, "");
  kit_.disable(version);
  MenuItem quit = kit_.addItem(std::string("Quit ") + kAppName, "");
  setup(check);
  (void)tasks_.start([this, choose, check, quit] { clickLoop(choose, check, quit); });
}

// mu_ is held while every item is added, so items_ is published only when the whole top part
// exists; update returns early until then.
MenuItem trayUI::buildTop() {
  MutexLock lock(mu_);
  Items items;
  items.status = kit_.addItem(kStatusWaiting, "");
  kit_.disable(items.status);
  kit_.addSeparator();
  items.open = kit_.addItem(kOpenPanelTitle, "");
  // Stays disabled until a panel address is known; update enables it when it learns one.
  if (st_.PanelURL.empty()) kit_.disable(items.open);
  kit_.addSeparator();
  items.folder = kit_.addItem(folderLabel(st_.SharedFolder), "");
  kit_.disable(items.folder);
  MenuItem choose = kit_.addItem(kChooseFolderTitle, "");
  items.openDir = kit_.addItem(kOpenFolderTitle, "");
  if (st_.SharedFolder.empty()) kit_.disable(items.openDir);
  items_ = items;
  return choose;
}

void trayUI::setup(MenuItem check) {
  std::string reason = autostart_.autostartBlocked();
  if (!reason.empty()) {
    // Starting at login can't work from here: say so at every start, change nothing.
    alertLater(kDownloadAlertTitle, reason);
    return;
  }
  autostart_.removeLegacy();
  bool done;
  {
    MutexLock lock(mu_);
    done = st_.SetupDone;
  }
  if (done) {
    // setAutostart is asked again only when already on; its result is ignored.
    if (autostart_.autostartEnabled()) (void)autostart_.setAutostart(true);  // renews the registration
    return;
  }
  // An empty optional means switching on worked, so the item is ticked; a failure leaves it
  // unticked and is not shown to the user.
  if (!autostart_.setAutostart(true)) kit_.check(check);
  MutexLock lock(mu_);
  st_.SetupDone = true;  // also when switching on failed: the first run is over
  save();
}

void trayUI::update(int count, const std::string& obsAddress, const std::string& origin) {
  MutexLock lock(mu_);
  if (!items_) return;
  StatusText text = statusText(count, obsAddress);
  kit_.setTitle(items_->status, text.title);
  kit_.setTooltip(text.tooltip);
  if (origin.empty()) return;
  std::string url = panelURL(origin);
  // The same address again saves nothing and leaves the items as they are.
  if (url == st_.PanelURL) return;
  st_.PanelURL = url;
  save();
  kit_.enable(items_->open);
}

void trayUI::folderChosen(const std::string& dir) {
  MutexLock lock(mu_);
  // Saved even before the menu exists; buildTop then reads the folder from st_.
  st_.SharedFolder = dir;
  save();
  if (!items_) return;
  kit_.setTitle(items_->folder, folderLabel(dir));
  kit_.enable(items_->openDir);
}

void trayUI::clickLoop(MenuItem choose, MenuItem check, MenuItem quit) {
  MenuItem open, openDir;
  {
    MutexLock lock(mu_);
    // items_ is set here because ready runs buildTop before starting this loop.
    open = items_->open;
    openDir = items_->openDir;
  }
  for (;;) {
    MenuItem clicked = kit_.waitClick({open, choose, openDir, check, quit});
    if (clicked == quit) {
      kit_.quit();
      return;
    }
    if (clicked == check) switchAutostart(check);
    if (clicked == openDir) openSharedFolder();
    // A folder choice runs as long as the picker is open; the folder comes back
    // through folderChosen.
    if (clicked == choose) (void)tasks_.start([this] { share_.choose(); });
    if (clicked == open) openPanel();
  }
}

void trayUI::switchAutostart(MenuItem check) {
  // The tick shows the current state; the click asks for the opposite.
  bool ticked = kit_.checked(check);  // what the menu shows
  std::string reason = autostart_.autostartBlocked();
  // Being blocked stops only switching on; switching off goes ahead.
  if (!ticked && !reason.empty()) {
    alertLater(kCantStartAlertTitle, reason);
    return;
  }
  // On failure the tick is left as it was, so it keeps matching the registration.
  if (std::optional<std::string> err = autostart_.setAutostart(!ticked)) {
    alertLater(kSettingFailedAlertTitle, *err);
    return;
  }
  if (ticked) {
    kit_.uncheck(check);
  } else {
    kit_.check(check);
  }
}

void trayUI::openSharedFolder() {
  std::string dir = share_.Dir();
  if (dir.empty()) return;
  // The profiles folder inside the shared one is made before it is opened.
  std::string root = profilesRoot(dir);
  (void)makeFolders(root);  // a failure shows when the folder is opened
  desktop_.openFolder(root);
}

void trayUI::openPanel() {
  std::string url;
  {
    MutexLock lock(mu_);
    url = st_.PanelURL;
  }
  // With no address learned yet, the click does nothing.
  if (!url.empty()) desktop_.openURL(url);
}

// Runs with mu_ held, so st_ is written whole and consistent.
void trayUI::save() { saveSettingsTo(settingsPath_, st_.SetupDone, st_.PanelURL, st_.SharedFolder); }

void trayUI::alertLater(const std::string& title, const std::string& message) {
  (void)tasks_.start([this, title, message] { desktop_.alert(title, message); });
}

}  // namespace zel
