#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/desktop.h"
#include "platform/env_guard_test_util.h"

namespace zel {
namespace {

namespace fs = std::filesystem;


// A folder on PATH holding a stand-in zenity that records its arguments (one per
// NUL-terminated item) and exits with a chosen status.
class DesktopAlert : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zel-desktop-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    argsFile_ = dir_ / "args";
    env_.set("ZEL_ZENITY_ARGS", argsFile_.c_str());
    env_.set("PATH", dir_.c_str());
    env_.set("WAYLAND_DISPLAY", nullptr);
  }
  void TearDown() override { fs::remove_all(dir_); }

  void installZenity(int exitStatus) {
    fs::path script = dir_ / "zenity";
    std::ofstream(script) << "#!/bin/bash\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$ZEL_ZENITY_ARGS\"\n"
                          << "exit " << exitStatus << "\n";
    fs::permissions(script, fs::perms::owner_all);
  }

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

  fs::path dir_, argsFile_;
  EnvGuard env_;
};

TEST_F(DesktopAlert, ZenityGetsTextAsSeparateArguments) {
  installZenity(0);
  env_.set("DISPLAY", ":0");
  std::string stderrText = alert(R"x(Title "$(id)" \n)x", "It's 'quoted'; \\ and \\n stay; <b>&amp;</b>");
  EXPECT_EQ(stderrText, "");
  std::vector<std::string> want = {"--info", "--no-markup", R"x(--title=Title "$(id)" \n)x",
                                   R"(--text=It's 'quoted'; \\ and \\n stay; <b>&amp;</b>)"};
  EXPECT_EQ(recordedArgs(), want);
}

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
    fs::remove(dir_ / "zenity");
    fs::remove(argsFile_);
    if (c.zenityStatus) installZenity(*c.zenityStatus);
    env_.set("DISPLAY", c.display);
    env_.set("WAYLAND_DISPLAY", c.wayland);
    std::string got = alert("ZEL Overlay Connector couldn't start", "Another program is using port 4456.");
    bool shown = c.zenityStatus == 0 && c.zenityStarted;
    EXPECT_EQ(got, shown ? "" : "ZEL Overlay Connector couldn't start: Another program is using port 4456.\n")
        << c.name;
    EXPECT_EQ(fs::exists(argsFile_), c.zenityStarted) << c.name;
  }
}

}  // namespace
}  // namespace zel
