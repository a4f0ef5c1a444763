// Tests of the Linux desktop: alerts, opening, and its folders.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/autostart.h"
#include "platform/desktop.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace zel {
namespace {

namespace fs = std::filesystem;
using testkit::EnvGuard;

// A folder on PATH holding a stand-in zenity that records its arguments (one per
// NUL-terminated item) and exits with a chosen status.
class DesktopAlert : public ::testing::Test {
 protected:
  // PATH holds only the temp folder, so nothing but a script installed there can answer to the
  // name zenity. WAYLAND_DISPLAY is cleared so that each test decides through DISPLAY, or sets it
  // itself, whether a display is present.
  void SetUp() override {
    argsFile_ = dir_ / "args";
    env_.set("ZEL_ZENITY_ARGS", argsFile_.c_str());
    env_.set("PATH", dir_.c_str());
    env_.set("WAYLAND_DISPLAY", nullptr);
  }

  // The script writes each argument followed by a NUL to the file named by ZEL_ZENITY_ARGS, so
  // recordedArgs can split them back exactly even when they hold spaces, quotes or newlines. The
  // file exists only if zenity was really started.
  void installZenity(int exitStatus) {
    fs::path script = dir_ / "zenity";
    std::ofstream(script) << "#!/bin/bash\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$ZEL_ZENITY_ARGS\"\n"
                          << "exit " << exitStatus << "\n";
    // Without the execute bit runCommand could not start the script, and every case would fall
    // back to standard error.
    fs::permissions(script, fs::perms::owner_all);
  }

  // Splits the file back at each NUL; a missing file gives an empty vector.
  std::vector<std::string> recordedArgs() {
    std::ifstream in(argsFile_);
    std::vector<std::string> args;
    std::string arg;
    while (std::getline(in, arg, '\0')) args.push_back(arg);
    return args;
  }

  // Runs alert() and returns what it wrote to standard error.
  std::string alert(const std::string& title, const std::string& message) {
    testing::internal::CaptureStderr();
    newDesktop()->alert(title, message);
    return testing::internal::GetCapturedStderr();
  }

  testkit::TempDir dir_{"zel-desktop-"};
  fs::path argsFile_;
  EnvGuard env_;
};

// Title and message mix shell syntax, quotes, backslashes and markup. With no shell in between,
// each must reach zenity as one argument. The message's single backslash before n arrives doubled
// by zenityText, while the title's stays single because only the message is escaped.
TEST_F(DesktopAlert, ZenityGetsTextAsSeparateArguments) {
  installZenity(0);
  env_.set("DISPLAY", ":0");
  std::string stderrText = alert(R"x(Title "$(id)" \n)x", "It's 'quoted'; \\ and \\n stay; <b>&amp;</b>");
  EXPECT_EQ(stderrText, "");
  std::vector<std::string> want = {"--info", "--no-markup", R"x(--title=Title "$(id)" \n)x",
                                   R"(--text=It's 'quoted'; \\ and \\n stay; <b>&amp;</b>)"};
  EXPECT_EQ(recordedArgs(), want);
}

// Only the last row shows the alert. DISPLAY set to "" counts as no display, so an installed
// zenity is never started. A missing zenity fails to start, and a zenity exiting 1 did start; both
// print "title: message\n". WAYLAND_DISPLAY alone is enough for a display.
TEST_F(DesktopAlert, FallsBackToStandardError) {
  const struct {
    const char* name;
    const char* display;
    const char* wayland;
    std::optional<int> zenityStatus;  // none: not installed
    bool zenityStarted;
  } cases[] = {
      {"no display", nullptr, nullptr, 0, false},
      {"empty display", "", nullptr, 0, false},
      {"zenity missing", ":0", nullptr, std::nullopt, false},
      {"zenity fails", ":0", nullptr, 1, true},
      {"wayland only, shown", nullptr, "wayland-0", 0, true},
  };
  for (const auto& c : cases) {
    // Removes last case's script and argument file, so leftovers can't satisfy this case's checks.
    fs::remove(dir_ / "zenity");
    fs::remove(argsFile_);
    if (c.zenityStatus) installZenity(*c.zenityStatus);
    env_.set("DISPLAY", c.display);
    env_.set("WAYLAND_DISPLAY", c.wayland);
    std::string got = alert("ZEL Overlay Connector couldn't start", "Another program is using port 4456.");
    bool shown = c.zenityStatus == 0 && c.zenityStarted;
    EXPECT_EQ(got, shown ? "" : "ZEL Overlay Connector couldn't start: Another program is using port 4456.\n")
        << c.name;
    // The argument file proves whether zenity ran at all, apart from what reached standard error.
    EXPECT_EQ(fs::exists(argsFile_), c.zenityStarted) << c.name;
  }
}

// Waits up to about ten seconds for `done` to hold; whether it held.
template <class F>
bool eventually(F done) {
  // 200 tries 50 ms apart, then one last check after the final sleep.
  for (int i = 0; i < 200; i++) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

// The processes whose parent is this process, zombies included.
std::vector<int> childProcesses() {
  std::vector<int> pids;
  // In each /proc/<pid>/stat the command name sits in parentheses and may itself hold spaces or
  // ')'. Reading on from the last ')' leaves the state and then the parent pid as the next two
  // fields. Entries without a stat file fail getline and are skipped.
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::ifstream in(e.path() / "stat");
    std::string stat;
    if (!std::getline(in, stat)) continue;
    size_t end = stat.rfind(')');
    if (end == std::string::npos) continue;
    std::istringstream rest(stat.substr(end + 1));
    std::string state;
    int ppid = 0;
    rest >> state >> ppid;
    if (ppid == getpid()) pids.push_back(std::stoi(e.path().filename().string()));
  }
  return pids;
}

// A stand-in xdg-open first on PATH: it waits until the test has got control back
// (the "release" file), then records its arguments (NUL-terminated) and ends.
class DesktopOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::path script = dir_ / "xdg-open";
    // The script waits about ten seconds for "release" and marks caller-waited if it never came.
    // That happens when the open call blocks until xdg-open ends, because the test writes release
    // only after the call returns. Writing args.tmp and renaming it keeps the test from reading a
    // half-written file.
    std::ofstream(script) << "#!/bin/sh\n"
                             "for i in $(seq 200); do [ -e \"$ZEL_DIR/release\" ] && break; sleep 0.05; done\n"
                             "[ -e \"$ZEL_DIR/release\" ] || : > \"$ZEL_DIR/caller-waited\"\n"
                             "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$ZEL_DIR/args.tmp\"\n"
                             "mv \"$ZEL_DIR/args.tmp\" \"$ZEL_DIR/args\"\n";
    fs::permissions(script, fs::perms::owner_all);
    env_.set("ZEL_DIR", dir_.c_str());
    // The temp folder comes first so the script wins, and /usr/bin:/bin stay because the script
    // needs seq, sleep and mv.
    env_.set("PATH", (dir_.string() + ":/usr/bin:/bin").c_str());
  }

  std::vector<std::string> recordedArgs() {
    std::ifstream in(dir_ / "args");
    std::vector<std::string> args;
    std::string arg;
    while (std::getline(in, arg, '\0')) args.push_back(arg);
    return args;
  }

  testkit::TempDir dir_{"zel-open-"};
  EnvGuard env_;
};

// Each argument, whether it holds &, $( ), quotes, backticks or spaces, or starts with '-', must
// arrive as xdg-open's single argument, unchanged.
TEST_F(DesktopOpen, OneArgumentNoShellNoWaitNoZombie) {
  const struct {
    bool folder;
    std::string arg;
  } cases[] = {
      {false, "https://panel.zeloverlays.com/?a=1&b=$(touch x);c='d'"},
      {true, "/home/me/My Shared Folder/it's \"ours\" $HOME `id`"},
      {true, "-not-an-option"},
  };
  auto desktop = newDesktop();
  for (const auto& c : cases) {
    fs::remove(dir_ / "release");
    fs::remove(dir_ / "args");
    if (c.folder) desktop->openFolder(c.arg);
    else desktop->openURL(c.arg);
    std::ofstream(dir_ / "release").flush();
    ASSERT_TRUE(eventually([&] { return fs::exists(dir_ / "args"); })) << c.arg;
    EXPECT_EQ(recordedArgs(), std::vector<std::string>{c.arg});
    EXPECT_FALSE(fs::exists(dir_ / "caller-waited")) << c.arg;
    // The thread started by startCommand must reap xdg-open; a zombie would still name this
    // process as its parent.
    EXPECT_TRUE(eventually([] { return childProcesses().empty(); })) << "left behind: " << childProcesses().size();
  }
}

// No xdg-open can be found, so startCommand fails. Both calls must still return quietly and leave
// no child behind.
TEST(DesktopOpenMissing, NoXdgOpenIsNotNoticed) {
  EnvGuard env;
  env.set("PATH", "/nonexistent-zel");
  auto desktop = newDesktop();
  desktop->openURL("https://panel.zeloverlays.com/");
  desktop->openFolder("/tmp");
  EXPECT_TRUE(childProcesses().empty());
}

// XDG_CONFIG_HOME is used only when absolute, even with HOME empty; a relative or empty one falls
// back to HOME/.config, and no HOME then gives "".
TEST(DesktopFolders, HomeAndConfigFromEnvironment) {
  const struct {
    const char* home;
    const char* xdg;
    std::string wantHome, wantConfig;
  } cases[] = {
      {"/home/me", nullptr, "/home/me", "/home/me/.config"},
      {"/home/me", "/xdg/conf", "/home/me", "/xdg/conf"},
      {"/home/me", "relative/conf", "/home/me", "/home/me/.config"},
      {"/home/me", "", "/home/me", "/home/me/.config"},
      {"", nullptr, "", ""},
      {nullptr, nullptr, "", ""},
      {"", "/xdg/conf", "", "/xdg/conf"},
  };
  for (const auto& c : cases) {
    // A guard per case restores the environment before the next case sets it.
    EnvGuard env;
    env.set("HOME", c.home);
    env.set("XDG_CONFIG_HOME", c.xdg);
    auto desktop = newDesktop();
    EXPECT_EQ(desktop->homeDir(), c.wantHome) << (c.home ? c.home : "(unset)");
    EXPECT_EQ(desktop->configDir(), c.wantConfig) << (c.home ? c.home : "(unset)") << " " << (c.xdg ? c.xdg : "");
  }
}

TEST(DesktopExecutable, StartedFromProcAndStartFolder) {
  auto desktop = newDesktop();
  // startedPath is the link's target as it reads, while exePath must be the canonical path with
  // links resolved.
  EXPECT_EQ(desktop->startedPath(), fs::read_symlink("/proc/self/exe").string());
  EXPECT_EQ(desktop->startCwd(), fs::current_path().string());
  EXPECT_EQ(Autostart(*desktop).exePath(), fs::canonical("/proc/self/exe").string());
}

// With neither display variable set, the picker must return the empty FolderPick at once.
TEST(DesktopPicker, WithoutDisplayChoosesNothing) {
  EnvGuard env;
  env.set("DISPLAY", nullptr);
  env.set("WAYLAND_DISPLAY", nullptr);
  EXPECT_EQ(newDesktop()->pickFolder("/tmp"), FolderPick{});
}

TEST(DesktopLoginItems, NoServiceOnLinux) {
  auto desktop = newDesktop();
  EXPECT_EQ(desktop->autostartStyle(), AutostartStyle::xdgEntry);
  EXPECT_EQ(desktop->hasLoginItemAPI(), 0);
  EXPECT_EQ(desktop->loginItemStatus(), 0);
  EXPECT_EQ(desktop->loginItemSet(true), "needs macOS 13");
  // Only called, to show it returns without effect.
  desktop->openLoginItems();
}

}  // namespace
}  // namespace zel
