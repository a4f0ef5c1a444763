// Tests of starting at login and of removing what the predecessor left, against the fake desktop.
#include "platform/autostart.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/app_info.h"
#include "platform/fake_desktop.h"
#include "platform/launch_agent.h"
#include "platform/xdg_autostart.h"
#include "support/temp_dir.h"
#include "support/folder_contents.h"

namespace zel {
namespace {

namespace fs = std::filesystem;

// Tests looping over kStyles check both file layouts on any host, whatever desktop the tests run
// on.
constexpr AutostartStyle kStyles[] = {AutostartStyle::xdgEntry, AutostartStyle::launchAgent};

const char* styleName(AutostartStyle s) { return s == AutostartStyle::xdgEntry ? "xdg" : "launchd"; }

// Reads the whole file into one string, so content comparisons include every byte the writer
// produced.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

using testkit::namesIn;

// A temporary home with a real executable at bin/zel, and a FakeDesktop pointing at
// both; the file-creation mask is 022 for the test.
class AutostartTest : public ::testing::Test {
 protected:
  // exe_ is a real file under a temporary root. cwd is that root, so a relative start path such as
  // "./bin/zel" is expected to resolve to exe_.
  void SetUp() override {
    fs::create_directories(tmp_ / "home" / ".config");
    fs::create_directories(tmp_ / "bin");
    root_ = tmp_.string();
    exe_ = root_ + "/bin/zel";
    std::ofstream(exe_) << "#!/bin/sh\n";
    desktop_.home = root_ + "/home";
    desktop_.config = root_ + "/home/.config";
    desktop_.started = exe_;
    desktop_.cwd = root_;
    // A fixed mask makes the 0644 file and 0755 folder checks predictable; TearDown puts the old
    // mask back for other tests.
    oldMask_ = ::umask(022);
  }
  void TearDown() override { ::umask(oldMask_); }

  // Spells the labels out literally rather than using kAppLabel, so a changed label or folder
  // layout fails Paths instead of being mirrored.
  std::string ownFile(AutostartStyle style) {
    return style == AutostartStyle::xdgEntry ? desktop_.config + "/autostart/io.kestrune.overlay-connector.desktop"
                                             : desktop_.home + "/Library/LaunchAgents/io.kestrune.overlay-connector.plist";
  }
  std::string legacyFile(AutostartStyle style) {
    return style == AutostartStyle::xdgEntry ? desktop_.config + "/autostart/io.kestrune.obs-connector.desktop"
                                             : desktop_.home + "/Library/LaunchAgents/io.kestrune.obs-connector.plist";
  }
  // Creates any missing parent folders, so a file can be planted at a start-at-login path before
  // its folder exists.
  static void put(const std::string& path, const std::string& content = "x") {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << content;
  }
  // A folder with something in it: a path that no one, root included, can remove
  // as a file.
  static void putNonEmptyFolder(const std::string& path) { put(path + "/inside"); }

  testkit::TempDir tmp_{"zel-autostart-"};
  std::string root_, exe_;
  FakeDesktop desktop_;
  mode_t oldMask_ = 0;
};

// Each row checks a boundary of the two blocked patterns: a prefix without its slash, or the
// pattern inside a longer name, must not block.
TEST_F(AutostartTest, BlockedLocations) {
  const struct {
    std::string exe;
    bool blocked;
  } cases[] = {
      {"/Volumes/ZEL Overlay Connector/ZEL Overlay Connector.app/Contents/MacOS/zel", true},
      {"/private/var/folders/x/T/AppTranslocation/1234/d/ZEL.app/Contents/MacOS/zel", true},
      {"/Applications/ZEL Overlay Connector.app/Contents/MacOS/zel", false},
      {"", false},
      {"/Volumes", false},
      {"/VolumesX/zel", false},
      {"/Users/me/Volumes/zel", false},
      {"/Users/me/AppTranslocationX/zel", false},
  };
  for (const auto& c : cases) {
    desktop_.started = c.exe;
    Autostart a(desktop_);
    // None of these paths exist, yet the test expects exePath to hand absolute ones back
    // unchanged, so blocking depends on the text alone.
    EXPECT_EQ(a.exePath(), c.exe);
    EXPECT_EQ(a.autostartBlocked(), c.blocked ? kBlockedMessage : "") << c.exe;
  }
}

TEST_F(AutostartTest, ExePathJoinsTheStartFolder) {
  desktop_.started = "./bin/zel";
  EXPECT_EQ(Autostart(desktop_).exePath(), exe_);
}

TEST_F(AutostartTest, Paths) {
  for (AutostartStyle style : kStyles) {
    desktop_.style = style;
    Autostart a(desktop_);
    EXPECT_EQ(a.agentPath(), ownFile(style));
    EXPECT_EQ(a.legacyAgentPath(), legacyFile(style));
  }
  // Both are emptied because the XDG layout uses the config folder and the launch-agent layout the
  // home folder.
  desktop_.home = desktop_.config = "";
  for (AutostartStyle style : kStyles) {
    desktop_.style = style;
    EXPECT_EQ(Autostart(desktop_).agentPath(), "") << styleName(style);
  }
}

// The desktop's login-item service stays at the fake's default. The final check that no login-item
// call was made shows the file alone did the switching.
TEST_F(AutostartTest, FileSwitchesWithoutLoginItems) {
  for (AutostartStyle style : kStyles) {
    desktop_.style = style;
    desktop_.started = exe_;
    Autostart a(desktop_);
    const std::string file = ownFile(style);
    EXPECT_FALSE(a.autostartEnabled());

    ASSERT_EQ(a.setAutostart(true), std::nullopt);
    EXPECT_TRUE(a.autostartEnabled());
    EXPECT_EQ(readFile(file), style == AutostartStyle::xdgEntry ? xdgAutostartEntry(kAppName, exe_)
                                                                 : launchAgentPlist(kAppLabel, exe_));
    // Under umask 022 the written file must read 0644 and its new folder 0755.
    EXPECT_EQ(fs::status(file).permissions(), static_cast<fs::perms>(0644));
    EXPECT_EQ(fs::status(fs::path(file).parent_path()).permissions(), static_cast<fs::perms>(0755));

    // Turning on again rewrites the file for where the executable lies now.
    fs::rename(exe_, root_ + "/bin/zel 2");
    desktop_.started = root_ + "/bin/zel 2";
    ASSERT_EQ(a.setAutostart(true), std::nullopt);
    EXPECT_NE(readFile(file).find("zel 2"), std::string::npos);
    // The folder holds only the file, so no temporary file is left beside it after the
    // replacement.
    EXPECT_EQ(namesIn(fs::path(file).parent_path()), std::vector<std::string>{fs::path(file).filename()});
    // Moved back so the next style starts with the executable at exe_.
    fs::rename(root_ + "/bin/zel 2", exe_);

    ASSERT_EQ(a.setAutostart(false), std::nullopt);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(a.autostartEnabled());
    // Off with no file present still succeeds, because a missing file counts as already off.
    EXPECT_EQ(a.setAutostart(false), std::nullopt) << "off without a file";
  }
  EXPECT_TRUE(desktop_.loginItemSets().empty());
}

// A plain file used as the home folder makes creating the start-at-login folder fail with "not a
// directory".
TEST_F(AutostartTest, FileErrors) {
  const std::string blocker = root_ + "/plain-file";
  put(blocker);
  for (AutostartStyle style : kStyles) {
    const struct {
      const char* name;
      std::string home, started;
      bool agentIsFolder;
      bool on;
      std::string want;
    } cases[] = {
        {"folder can't be made", blocker, exe_, false, true, "mkdir " + blocker + ": not a directory"},
        {"folder in the way", desktop_.home, exe_, true, true, "rename " + ownFile(style) + ": is a directory"},
        {"folder can't be removed", desktop_.home, exe_, true, false,
         "remove " + ownFile(style) + ": directory not empty"},
        {"no home", "", exe_, false, true, "can't find the home folder"},
        {"no home, off", "", exe_, false, false, ""},
        {"no executable path", desktop_.home, "", false, true, "can't find the program's own path"},
    };
    for (const auto& c : cases) {
      // Every row starts with nothing at our path, except where it plants the blocking folder.
      fs::remove_all(ownFile(style));
      if (c.agentIsFolder) putNonEmptyFolder(ownFile(style));
      // A fresh desktop per row lets home and the start path differ from the fixture while the
      // style stays the one under test.
      FakeDesktop d;
      d.style = style;
      d.home = c.home;
      d.config = c.home.empty() ? "" : c.home + "/.config";
      d.started = c.started;
      auto err = Autostart(d).setAutostart(c.on);
      EXPECT_EQ(err.value_or(""), c.want) << styleName(style) << ": " << c.name;
      // The folder's content must survive every row, whether setAutostart wrote, removed or
      // refused.
      EXPECT_EQ(fs::exists(ownFile(style) + "/inside"), c.agentIsFolder) << c.name;
    }
    fs::remove_all(ownFile(style));
  }
}

// Status values follow the case names: 0 not registered, 1 enabled, 2 awaiting approval, 3
// unknown. wantSets lists each value passed to the login-item call, and wantOpened counts how
// often the settings pane was opened.
TEST_F(AutostartTest, LoginItemSteps) {
  const struct {
    const char* name;
    bool on;
    int status;                          // before the call
    std::optional<std::string> failure;  // what registering answers
    int statusAfter;                     // after a failed call
    std::vector<bool> wantSets;
    std::optional<std::string> wantErr;
    int wantOpened;
  } cases[] = {
      {"on registers", true, 0, std::nullopt, 0, {true}, std::nullopt, 0},
      {"on, awaiting approval, registers again", true, 2, std::nullopt, 0, {true}, std::nullopt, 0},
      {"on when enabled: no call", true, 1, std::nullopt, 0, {}, std::nullopt, 0},
      {"off when not registered: no call", false, 0, std::nullopt, 0, {}, std::nullopt, 0},
      {"off when unknown status: no call", false, 3, std::nullopt, 0, {}, std::nullopt, 0},
      {"off when enabled", false, 1, std::nullopt, 0, {false}, std::nullopt, 0},
      {"off when awaiting approval", false, 2, std::nullopt, 0, {false}, std::nullopt, 0},
      {"on needs approval", true, 0, "Operation not permitted", 2, {true}, kApprovalMessage, 1},
      {"on fails", true, 0, "Operation not permitted", 0, {true}, "Operation not permitted", 0},
      {"off fails", false, 1, "unknown error", 2, {false}, "unknown error", 0},
  };
  for (AutostartStyle style : kStyles) {
    for (const auto& c : cases) {
      FakeDesktop d;
      d.style = style;
      d.home = desktop_.home;
      d.config = desktop_.config;
      d.started = exe_;
      d.loginItemAPI = 1;
      d.setLoginItemStatus(c.status);
      // On a failing row the fake moves to statusAfter before answering, as the system would,
      // because setAutostart reads the status again after a failure. Only "on" with status 2
      // afterwards yields the approval text; "off fails" ends at 2 too but returns the raw error.
      d.onLoginItemSet = [&](bool) {
        if (c.failure) d.setLoginItemStatus(c.statusAfter);
        return c.failure;
      };
      // A file planted before every row must be gone afterwards, even on rows where the login-item
      // service is never called.
      put(ownFile(style));  // left from an earlier system: always removed first
      Autostart a(d);
      EXPECT_EQ(a.setAutostart(c.on), c.wantErr) << styleName(style) << ": " << c.name;
      EXPECT_FALSE(fs::exists(ownFile(style))) << c.name;
      EXPECT_EQ(d.loginItemSets(), c.wantSets) << c.name;
      EXPECT_EQ(d.loginItemsOpened(), c.wantOpened) << c.name;
    }
  }
}

// A folder that can't be removed stands at our XDG path. setAutostart returns that removal error
// and never reaches the login-item service.
TEST_F(AutostartTest, LoginItemsWaitForTheFileToGo) {
  putNonEmptyFolder(ownFile(AutostartStyle::xdgEntry));
  desktop_.loginItemAPI = 1;
  auto err = Autostart(desktop_).setAutostart(true);
  EXPECT_EQ(err, "remove " + ownFile(AutostartStyle::xdgEntry) + ": directory not empty");
  EXPECT_TRUE(desktop_.loginItemSets().empty());
}

// Rows: with no service (api 0), status is ignored and only the file counts. With the service, the
// file or status 1 means on, and status 2 means off.
TEST_F(AutostartTest, EnabledByFileOrLoginItem) {
  const struct {
    int api, status;
    bool file, want;
  } cases[] = {
      {0, 0, false, false}, {0, 1, false, false}, {0, 0, true, true},  {1, 0, true, true},
      {1, 1, false, true},  {1, 2, false, false}, {1, 0, false, false},
  };
  for (const auto& c : cases) {
    // The file is cleared before each row, so only rows with file true have one.
    fs::remove_all(ownFile(desktop_.style));
    if (c.file) put(ownFile(desktop_.style));
    desktop_.loginItemAPI = c.api;
    desktop_.setLoginItemStatus(c.status);
    EXPECT_EQ(Autostart(desktop_).autostartEnabled(), c.want)
        << "api " << c.api << " status " << c.status << " file " << c.file;
  }
}

// Each row also plants our own file and settings. Removing the legacy items must leave both in
// place and delete the legacy settings folder however deeply it is filled.
TEST_F(AutostartTest, RemoveLegacy) {
  for (AutostartStyle style : kStyles) {
    desktop_.style = style;
    const std::string legacySettings = desktop_.config + "/ZEL OBS Connector";
    const std::string ownSettings = desktop_.config + "/ZEL Overlay Connector/settings.json";
    const struct {
      const char* name;
      bool legacyFile, legacyIsFolder, settingsFolder;
      std::string wantStderr;
    } cases[] = {
        {"both there", true, false, true, ""},
        {"nothing there", false, false, false, ""},
        {"agent file can't go", false, true, true, "remove " + legacyFile(style) + ": directory not empty\n"},
    };
    for (const auto& c : cases) {
      put(ownFile(style));
      put(ownSettings);
      if (c.legacyFile) put(legacyFile(style));
      // A non-empty folder at the legacy path can't be removed. It stays, and exactly one line
      // naming it goes to standard error.
      if (c.legacyIsFolder) putNonEmptyFolder(legacyFile(style));
      if (c.settingsFolder) put(legacySettings + "/sub/settings.json");

      // Captures what removeLegacy writes to standard error, so a quiet run compares equal to "".
      testing::internal::CaptureStderr();
      Autostart(desktop_).removeLegacy();
      EXPECT_EQ(testing::internal::GetCapturedStderr(), c.wantStderr) << styleName(style) << ": " << c.name;
      EXPECT_EQ(fs::exists(legacyFile(style)), c.legacyIsFolder) << c.name;
      EXPECT_FALSE(fs::exists(legacySettings)) << c.name;
      EXPECT_TRUE(fs::exists(ownFile(style)) && fs::exists(ownSettings)) << c.name;
      // Clears the legacy path so the next row starts without it.
      fs::remove_all(legacyFile(style));
    }
  }
}

// With no home or config folder, both the legacy file path and the settings folder are unknown, so
// each step returns early and prints nothing.
TEST_F(AutostartTest, RemoveLegacyWithoutHome) {
  desktop_.home = desktop_.config = "";
  testing::internal::CaptureStderr();
  Autostart(desktop_).removeLegacy();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace zel
