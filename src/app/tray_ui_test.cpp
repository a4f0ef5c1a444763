// The menu controller against a fake menu kit and a fake desktop, with the real
// start-at-login files, settings file and share service in a temporary folder.
#include "app/tray_ui.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/tray_icon.h"
#include "platform/fake_desktop.h"
#include "platform/fake_menu_kit.h"
#include "share/share.h"
#include "support/file_mode.h"
#include "support/temp_dir.h"
#include "support/folder_contents.h"

namespace zel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Item = FakeMenuKit::Item;

// Waits up to 10 s for `done` to hold; whether it did.
bool eventually(const std::function<bool()>& done) {
  for (auto limit = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < limit;) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return done();
}

Item line(const std::string& title, bool enabled = true) {
  Item item;
  item.title = title;
  item.enabled = enabled;
  return item;
}
Item separator() {
  Item item;
  item.separator = true;
  item.enabled = false;
  return item;
}
Item checkItem(bool checked) {
  Item item = line(kStartAtLoginTitle);
  item.checkItem = true;
  item.checked = checked;
  return item;
}

// The whole menu with these lines at the top and this check mark.
std::vector<Item> menu(const Item& status, const Item& open, const Item& folder, const Item& openDir,
                       bool checked) {
  return {status, separator(), open, separator(), folder, line(kChooseFolderTitle), openDir, separator(),
          checkItem(checked), separator(), line("Version 1.3.0", false), line("Quit ZEL Overlay Connector")};
}

class TrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop_ = std::make_unique<FakeDesktop>();
    kit_ = std::make_unique<FakeMenuKit>();
    fs::create_directories(tmp_ / "home");
    fs::create_directories(tmp_ / "config");
    desktop_->home = tmp_ / "home";
    desktop_->config = tmp_ / "config";
    desktop_->started = tmp_ / "Applications" / "zel-overlay-connector";
    desktop_->style = AutostartStyle::xdgEntry;
  }
  void TearDown() override {
    if (tray_) {
      if (looping_ && kit_->awaitWaiter()) kit_->click(kit_->find("Quit ZEL Overlay Connector"));
      tray_.reset();
      looping_ = false;
    }
    if (share_) share_->stop();
    share_.reset();
    autostart_.reset();
  }
  // A fresh start, for tables of cases.
  void restart() {
    TearDown();
    tmp_ = testkit::TempDir("tray-test-");
    SetUp();
  }

  // Creates the controller with these settings and a share of `st.SharedFolder`.
  void create(settings st = {}) {
    autostart_ = std::make_unique<Autostart>(*desktop_);
    share_ = NewShare(st.SharedFolder);
    tray_ = std::make_unique<trayUI>(st, settingsPath(), *share_, *kit_, *desktop_, *autostart_);
    share_->Pick = [this](const std::string& current) { return desktop_->pickFolder(current); };
    share_->Saved = [this](const std::string& dir) { tray_->folderChosen(dir); };
  }
  // Builds the menu and waits for the click loop.
  void ready() {
    tray_->ready();
    looping_ = true;
    ASSERT_TRUE(kit_->awaitWaiter());
  }
  // Clicks `title` and waits until the click loop has handled it.
  void click(const std::string& title) {
    ASSERT_TRUE(kit_->click(kit_->find(title))) << title;
    ASSERT_TRUE(kit_->awaitWaiter()) << title;
  }
  // Quits through the menu and waits for every alert and folder choice.
  void quit() {
    ASSERT_TRUE(kit_->click(kit_->find("Quit ZEL Overlay Connector")));
    looping_ = false;
    tray_->wait();
  }

  std::string settingsPath() const { return tmp_ / "config" / "ZEL Overlay Connector" / "settings.json"; }
  std::string settingsFile() const { return testkit::contentOf(settingsPath()); }
  fs::path entryPath() const { return tmp_ / "config" / "autostart" / (std::string(kAppLabel) + ".desktop"); }
  void blockAutostart() { desktop_->started = "/Volumes/ZEL Overlay Connector/ZEL Overlay Connector.app/x"; }
  // A file where the autostart folder belongs, so that switching on fails.
  void breakAutostartFolder() { std::ofstream(tmp_ / "config" / "autostart") << "x"; }
  void enableAutostart() {
    fs::create_directories(entryPath().parent_path());
    std::ofstream(entryPath()) << "old entry";
  }
  Item checkMark() { return kit_->item(kit_->find(kStartAtLoginTitle)); }

  testkit::TempDir tmp_{"tray-test-"};
  std::unique_ptr<FakeDesktop> desktop_;
  std::unique_ptr<FakeMenuKit> kit_;
  std::unique_ptr<Autostart> autostart_;
  std::unique_ptr<Share> share_;
  std::unique_ptr<trayUI> tray_;
  bool looping_ = false;  // the click loop runs
};

TEST_F(TrayTest, MenuAsBuilt) {
  struct Case {
    settings st;
    bool autostartOn;
    std::vector<Item> want;
  };
  const Case cases[] = {
      {{}, false,
       menu(line(kStatusWaiting, false), line(kOpenPanelTitle, false), line("Shared Folder: None", false),
            line(kOpenFolderTitle, false), true)},  // the first run switches starting at login on
      {{true, "https://panel.zeloverlays.com/control-panel.html", "/srv/share"}, true,
       menu(line(kStatusWaiting, false), line(kOpenPanelTitle), line("Shared Folder: /srv/share", false),
            line(kOpenFolderTitle), true)},
      {{true, "", ""}, false,
       menu(line(kStatusWaiting, false), line(kOpenPanelTitle, false), line("Shared Folder: None", false),
            line(kOpenFolderTitle, false), false)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.st.SharedFolder + " " + std::to_string(c.autostartOn));
    restart();
    if (c.autostartOn) enableAutostart();
    create(c.st);
    ready();
    EXPECT_EQ(kit_->items(), c.want);
    std::span<const std::uint8_t> icon = trayIcon(), symbolic = trayIconSymbolic();
    EXPECT_EQ(kit_->icon(), std::vector<std::uint8_t>(icon.begin(), icon.end()));
    EXPECT_EQ(kit_->symbolicIcon(), std::vector<std::uint8_t>(symbolic.begin(), symbolic.end()));
    EXPECT_EQ(kit_->tooltip(), "ZEL Overlay Connector");
  }
}

TEST(TrayIcon, IsA32By32RGBAPNG) {
  std::span<const std::uint8_t> png = trayIcon();
  ASSERT_GE(png.size(), 33u);
  const std::uint8_t head[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n',  // signature
                               0, 0, 0, 13, 'I', 'H', 'D', 'R',               // first chunk
                               0, 0, 0, 32, 0, 0, 0, 32,                      // width, height
                               8, 6};                                         // bit depth, RGBA
  EXPECT_EQ(std::vector<std::uint8_t>(png.begin(), png.begin() + sizeof head),
            std::vector<std::uint8_t>(std::begin(head), std::end(head)));
}

// Panels recolour the symbolic icon by replacing the fill of its shapes (GTK and GNOME
// Shell force it onto every path, KDE sets the colour of the ColorScheme-Text class),
// so a stroke would stay unrecoloured and a shape without the class would keep its
// own colour on KDE. Where nothing recolours it, the class's own colour shows.
TEST(TrayIcon, SymbolicSVGIsFillsInTheRecolouredColour) {
  std::span<const std::uint8_t> bytes = trayIconSymbolic();
  std::string svg(bytes.begin(), bytes.end());
  // Content sniffers (GdkPixbuf's) look for the root element near the start.
  EXPECT_EQ(svg.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\"", 0), 0u);
  EXPECT_NE(svg.find("<style id=\"current-color-scheme\" type=\"text/css\">.ColorScheme-Text { color: #767676; }"),
            std::string::npos);
  EXPECT_EQ(svg.find("stroke"), std::string::npos);
  int shapes = 0;
  for (size_t at = svg.find('<'); at != std::string::npos; at = svg.find('<', at + 1)) {
    std::string tag = svg.substr(at, svg.find('>', at) - at);
    std::string element = tag.substr(1, tag.find_first_of(" \n/") - 1);
    if (element == "svg" || element == "!--" || element == "style" || element.empty()) continue;
    ++shapes;
    EXPECT_EQ(element, "path") << tag;
    EXPECT_NE(tag.find("class=\"ColorScheme-Text\" fill=\"currentColor\""), std::string::npos) << tag;
  }
  EXPECT_EQ(shapes, 2);  // the card at 55 % opacity and the frame in front of it
  EXPECT_NE(svg.find("fill-opacity=\"0.55\""), std::string::npos);
}

TEST(TrayTexts, FolderLabelAndPanelURL) {
  EXPECT_EQ(folderLabel(""), "Shared Folder: None");
  EXPECT_EQ(folderLabel("/Volumes/Team/Overlays"), "Shared Folder: /Volumes/Team/Overlays");
  const std::pair<const char*, const char*> urls[] = {
      {"https://panel.zeloverlays.com", "https://panel.zeloverlays.com/control-panel.html"},
      {"https://Panel.ZelOverlays.com//", "https://Panel.ZelOverlays.com/control-panel.html"},
      {"http://localhost:5173/", "http://localhost:5173/control-panel.html"},
  };
  for (const auto& [origin, want] : urls) EXPECT_EQ(panelURL(origin), want) << origin;
}

TEST_F(TrayTest, StatusFollowsTheRelayCount) {
  create({true, "", ""});
  ready();
  MenuItem statusLine = kit_->find(kStatusWaiting);
  struct Step {
    int count;
    const char* obs;
    const char* title;
    const char* tooltip;
  };
  const Step steps[] = {
      {1, "192.168.1.20:4455", "Connected to OBS at 192.168.1.20:4455", kConnectedTooltip},
      {2, "192.168.1.21:4455", "Connected to OBS (2 panels)", kConnectedTooltip},
      // The second relay closes: the line names the address that came with the change.
      {1, "192.168.1.21:4455", "Connected to OBS at 192.168.1.21:4455", kConnectedTooltip},
      {0, "192.168.1.20:4455", kStatusWaiting, "ZEL Overlay Connector"},
      {3, "[fe80::1]:4455", "Connected to OBS (3 panels)", kConnectedTooltip},
  };
  for (const Step& s : steps) {
    tray_->update(s.count, s.obs, "");
    EXPECT_EQ(kit_->item(statusLine), line(s.title, false)) << s.count;
    EXPECT_EQ(kit_->tooltip(), s.tooltip) << s.count;
  }
  EXPECT_FALSE(fs::exists(settingsPath())) << "an empty origin teaches nothing";
}

TEST_F(TrayTest, UpdateBeforeTheMenuIsBuiltDoesNothing) {
  create({true, "", ""});
  tray_->update(1, "192.168.1.20:4455", "https://panel.zeloverlays.com");
  ready();
  EXPECT_EQ(kit_->item(kit_->find(kStatusWaiting)), line(kStatusWaiting, false));
  EXPECT_EQ(kit_->tooltip(), "ZEL Overlay Connector");
  EXPECT_FALSE(kit_->item(kit_->find(kOpenPanelTitle)).enabled);
  EXPECT_FALSE(fs::exists(settingsPath()));
}

TEST_F(TrayTest, PanelAddressIsLearnedSavedOnceAndOpened) {
  create({true, "", "/srv/share"});
  ready();
  click(kOpenPanelTitle);  // nothing known yet
  EXPECT_TRUE(desktop_->openedURLs().empty());

  tray_->update(1, "127.0.0.1:4455", "https://Panel.ZelOverlays.com//");
  const std::string url = "https://Panel.ZelOverlays.com/control-panel.html";
  EXPECT_EQ(settingsFile(), settingsJson(true, url, "/srv/share"));
  EXPECT_TRUE(kit_->item(kit_->find(kOpenPanelTitle)).enabled);

  // The same address again, or a change without an origin, saves nothing.
  fs::remove(settingsPath());
  tray_->update(0, "127.0.0.1:4455", "https://Panel.ZelOverlays.com");
  tray_->update(1, "127.0.0.1:4455", "");
  EXPECT_FALSE(fs::exists(settingsPath()));
  EXPECT_TRUE(kit_->item(kit_->find(kOpenPanelTitle)).enabled);

  click(kOpenPanelTitle);
  EXPECT_EQ(desktop_->openedURLs(), std::vector<std::string>{url});

  // Another panel address replaces it.
  tray_->update(1, "127.0.0.1:4455", "http://localhost:5173");
  EXPECT_EQ(settingsFile(), settingsJson(true, "http://localhost:5173/control-panel.html", "/srv/share"));
}

TEST_F(TrayTest, ChosenFolderIsSavedAndShown) {
  for (bool builtFirst : {false, true}) {
    SCOPED_TRACE(builtFirst ? "menu built first" : "folder chosen first");
    restart();
    create({true, "", ""});
    if (builtFirst) ready();
    tray_->folderChosen("/srv/team share");
    EXPECT_EQ(settingsFile(), settingsJson(true, "", "/srv/team share"));
    if (!builtFirst) ready();
    EXPECT_EQ(kit_->item(kit_->find("Shared Folder: /srv/team share")), line("Shared Folder: /srv/team share", false));
    EXPECT_TRUE(kit_->item(kit_->find(kOpenFolderTitle)).enabled);
  }
}

TEST_F(TrayTest, FirstRunSwitchesStartingAtLoginOn) {
  for (bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "switching on fails" : "switching on works");
    restart();
    fs::create_directories(tmp_ / "config" / "ZEL OBS Connector");  // the predecessor's leftovers
    if (fails) breakAutostartFolder();
    create();
    ready();
    EXPECT_EQ(checkMark().checked, !fails);
    EXPECT_EQ(fs::exists(entryPath()), !fails);
    EXPECT_EQ(settingsFile(), settingsJson(true, "", ""));
    EXPECT_FALSE(fs::exists(tmp_ / "config" / "ZEL OBS Connector"));
    quit();
    EXPECT_TRUE(desktop_->alerts().empty()) << "a failure on the first run is not shown";
  }
}

TEST_F(TrayTest, LaterRunsRenewStartingAtLoginOnlyWhenOn) {
  for (bool on : {false, true}) {
    SCOPED_TRACE(on ? "on" : "off");
    restart();
    if (on) enableAutostart();
    create({true, "", ""});
    ready();
    EXPECT_EQ(checkMark().checked, on);
    EXPECT_EQ(fs::exists(entryPath()), on);
    if (on) {
      EXPECT_NE(testkit::contentOf(entryPath()), "old entry") << "written again";
    }
    EXPECT_FALSE(fs::exists(settingsPath())) << "nothing to save";
  }
}

TEST_F(TrayTest, BlockedLocationAlertsAndChangesNothing) {
  blockAutostart();
  fs::create_directories(tmp_ / "config" / "ZEL OBS Connector");
  create();
  ready();
  EXPECT_FALSE(checkMark().checked);
  EXPECT_FALSE(fs::exists(entryPath()));
  EXPECT_FALSE(fs::exists(settingsPath())) << "SetupDone stays unset";
  EXPECT_TRUE(fs::exists(tmp_ / "config" / "ZEL OBS Connector")) << "no cleanup";
  quit();
  EXPECT_EQ(desktop_->alerts(), (std::vector<FakeDesktop::Alert>{{kDownloadAlertTitle, kBlockedMessage}}));
}

TEST_F(TrayTest, CheckItemSwitchesStartingAtLogin) {
  struct Case {
    const char* name;
    bool blocked, ticked, broken;
    bool wantTicked;
    std::vector<FakeDesktop::Alert> wantAlerts;  // $TMP stands for the test's folder
  };
  const Case cases[] = {
      {"on", false, false, false, true, {}},
      {"off", false, true, false, false, {}},
      {"on from a blocked place", true, false, false, false, {{kCantStartAlertTitle, kBlockedMessage}}},
      {"off from a blocked place", true, true, false, false, {}},
      {"on fails", false, false, true, false, {{kSettingFailedAlertTitle, "mkdir $TMP/config/autostart: not a directory"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    restart();
    if (c.blocked) blockAutostart();
    if (c.ticked) enableAutostart();
    if (c.broken) breakAutostartFolder();
    create({true, "", ""});
    ready();
    ASSERT_EQ(checkMark().checked, c.ticked);
    click(kStartAtLoginTitle);
    EXPECT_EQ(checkMark().checked, c.wantTicked);
    EXPECT_EQ(fs::exists(entryPath()), c.wantTicked);
    quit();
    std::vector<FakeDesktop::Alert> alerts = desktop_->alerts();
    // The one at start goes: each alert is shown on a thread of its own, so the two may
    // come in either order.
    if (c.blocked) {
      auto atStart = [](const FakeDesktop::Alert& a) { return a.title == kDownloadAlertTitle; };
      EXPECT_EQ(std::erase_if(alerts, atStart), 1u);
    }
    std::vector<FakeDesktop::Alert> want = c.wantAlerts;
    for (FakeDesktop::Alert& a : want) {
      if (size_t at = a.message.find("$TMP"); at != std::string::npos) a.message.replace(at, 4, tmp_.string());
    }
    EXPECT_EQ(alerts, want) << (alerts.empty() ? "" : alerts[0].message);
  }
}

TEST_F(TrayTest, OpenSharedFolderMakesTheProfilesFolderFirst) {
  const fs::path folder = tmp_ / "team" / "drive";
  create({true, "", folder});
  ready();
  click(kOpenFolderTitle);
  const fs::path root = folder / "ZEL Overlay Profiles";
  EXPECT_EQ(desktop_->openedFolders(), std::vector<std::string>{root});
  for (const fs::path& made : {tmp_ / "team", folder, root}) {
    EXPECT_EQ(testkit::modeOf(made), 0755 & ~testkit::currentUmask()) << made;
  }
}

TEST_F(TrayTest, OpenSharedFolderWithoutAFolderDoesNothing) {
  create({true, "", ""});
  ready();
  click(kOpenFolderTitle);
  EXPECT_TRUE(desktop_->openedFolders().empty());
}

TEST_F(TrayTest, ChooseAsksThePickerAndShowsTheChoice) {
  const std::string chosen = tmp_ / "chosen";
  std::promise<void> answer;
  std::shared_future<void> answered = answer.get_future().share();
  desktop_->onPick = [&](const std::string&) {
    answered.wait();  // the picker stays open until the test answers
    return FolderPick{chosen, true};
  };
  create({true, "", "/srv/old"});
  ready();
  click(kChooseFolderTitle);  // the menu takes clicks again while the picker is open
  answer.set_value();
  EXPECT_TRUE(eventually([&] { return kit_->find("Shared Folder: " + chosen) >= 0; }));
  quit();
  EXPECT_EQ(desktop_->pickedFrom(), std::vector<std::string>{"/srv/old"});
  EXPECT_EQ(share_->Dir(), chosen);
  EXPECT_EQ(settingsFile(), settingsJson(true, "", chosen));
}

TEST_F(TrayTest, QuitEndsTheClickLoop) {
  create({true, "", ""});
  ready();
  quit();  // returns only once the loop has ended
  EXPECT_EQ(kit_->quitCalls(), 1);
  EXPECT_FALSE(kit_->click(kit_->find(kOpenPanelTitle))) << "no one waits for clicks any more";
}

}  // namespace
}  // namespace zel
