// Tests of the settings file: its path, the lenient reader, the exact bytes written, and saving under faults.
#include "app/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/env_guard.h"
#include "support/file_mode.h"
#include "support/private_mounts.h"
#include "support/temp_dir.h"
#include "support/folder_contents.h"

namespace zel {
namespace {

namespace fs = std::filesystem;
using testkit::EnvGuard;
using testkit::modeOf;
using namespace std::string_literals;


using testkit::namesIn;

// Binary mode keeps zero bytes and "\r\n" exactly as given; the stream replaces any earlier
// content of the file.
void writeFile(const fs::path& p, std::string_view content) {
  std::ofstream(p, std::ios::binary) << content;
}

TEST(SettingsPath, FromHomeAndConfigDirectory) {
  struct Case {
    const char* home;
    const char* xdg;
    const char* want;
  };
#ifdef __APPLE__
  // On macOS XDG_CONFIG_HOME plays no part: the path always rests on HOME, and an empty HOME gives
  // "".
  const Case cases[] = {
      {"/Users/ann", "", "/Users/ann/Library/Application Support/ZEL Overlay Connector/settings.json"},
      {"/Users/ann", "/cfg", "/Users/ann/Library/Application Support/ZEL Overlay Connector/settings.json"},
      {"", "/cfg", ""},
  };
#else
  // Off macOS an absolute XDG_CONFIG_HOME wins over HOME. A relative one is ignored, so "cfg" with
  // HOME set falls back to HOME/.config, and "cfg" with an empty HOME gives "".
  const Case cases[] = {
      {"/home/ann", "", "/home/ann/.config/ZEL Overlay Connector/settings.json"},
      {"/home/ann", "/cfg", "/cfg/ZEL Overlay Connector/settings.json"},
      {"/home/ann", "cfg", "/home/ann/.config/ZEL Overlay Connector/settings.json"},  // not absolute
      {"", "/cfg", "/cfg/ZEL Overlay Connector/settings.json"},
      {"", "cfg", ""},
  };
#endif
  for (const Case& c : cases) {
    EXPECT_EQ(settingsPathFor(c.home, c.xdg), c.want) << "HOME=" << c.home << " XDG_CONFIG_HOME=" << c.xdg;
  }
  // With neither value there is no configuration directory on any platform.
  EXPECT_EQ(settingsPathFor("", ""), "");
}

TEST(ParseSettings, LenientReading) {
  struct Case {
    const char* name;
    std::string text;
    bool setupDone;
    const char* panelUrl;
    const char* sharedFolder;
  };
  // Any syntax error anywhere, even after a good member, gives all defaults, because validJson
  // checks the whole text before any field is read. A lone surrogate in a key still passes that
  // check but cannot be unescaped, so only that member is skipped. Escapes in keys are decoded
  // before matching, as the escaped setupDone key shows.
  const Case cases[] = {
      {"empty object", "{}", false, "", ""},
      {"all keys", R"({"setupDone":true,"panelUrl":"https://p.example/","sharedFolder":"/s"})", true,
       "https://p.example/", "/s"},
      {"wrong type leaves only that field", R"({"setupDone": true, "panelUrl": 7})", true, "", ""},
      {"string for boolean", R"({"setupDone":"true","sharedFolder":"/s"})", false, "", "/s"},
      {"nulls", R"({"setupDone":null,"panelUrl":null,"sharedFolder":"/s"})", false, "", "/s"},
      {"unknown keys ignored", R"({"other":{"a":[1,2]},"setupDone":true})", true, "", ""},
      {"undecodable key skipped", R"({"\ud800":1,"setupDone":true})", true, "", ""},
      {"escapes decoded", R"({"sharedFolder":"\/a \u0026 b\u00e9","setup\u0044one":true})", true, "",
       "/a & b\xC3\xA9"},
      {"empty file", "", false, "", ""},
      {"whitespace only", " \n", false, "", ""},
      {"cut off", R"({"setupDone": true, "panelUrl": "https://p.ex)", false, "", ""},
      {"cut off after a member", "{\n  \"setupDone\": true,\n", false, "", ""},
      {"trailing garbage", R"({"setupDone":true} x)", false, "", ""},
      {"bad value after a good member", R"({"setupDone":true,"x":tru})", false, "", ""},
      {"bad array after a good member", R"({"setupDone":true,"x":[1,]})", false, "", ""},
      {"invalid UTF-8", "{\"setupDone\":true,\"sharedFolder\":\"\xFF\"}", false, "", ""},
      {"array", R"([{"setupDone":true}])", false, "", ""},
      {"boolean", "true", false, "", ""},
      {"null", "null", false, "", ""},
      {"string", R"("setupDone")", false, "", ""},
  };
  for (const Case& c : cases) {
    settings s = parseSettings(c.text);
    EXPECT_EQ(s.SetupDone, c.setupDone) << c.name;
    EXPECT_EQ(s.PanelURL, c.panelUrl) << c.name;
    EXPECT_EQ(s.SharedFolder, c.sharedFolder) << c.name;
  }
}

TEST(ParseSettings, KeyCaseAndDuplicates) {
  struct Case {
    const char* name;
    const char* text;
    bool setupDone;
    const char* sharedFolder;
  };
  // These cases follow applyMember's exactTaken flag. When the exact key comes first, it sets the
  // flag and the later other-case key is skipped. When an other-case key comes first, the later
  // exact key overwrites it. Two other-case keys never set the flag, so the later one wins. An
  // exact key whose value has the wrong type does not set the flag, so "/b" stays.
  const Case cases[] = {
      {"upper case", R"({"SETUPDONE":true,"SHAREDFOLDER":"/s"})", true, "/s"},
      {"mixed case", R"({"SetupDone":true,"sharedfolder":"/s"})", true, "/s"},
      {"long s folds to s", "{\"\xC5\xBF" "etupDone\":true}", true, ""},
      {"near miss", R"({"setup_done":true,"sharedFolders":"/s"})", false, ""},
      {"exact first, other case later", R"({"setupDone":false,"SETUPDONE":true})", false, ""},
      {"other case first, exact later", R"({"SETUPDONE":true,"setupDone":false})", false, ""},
      {"exact wins over later other case", R"({"sharedFolder":"/a","SharedFolder":"/b"})", false, "/a"},
      {"exact duplicate: later wins", R"({"setupDone":true,"setupDone":false})", false, ""},
      {"other-case duplicates: later wins", R"({"SetupDone":false,"SETUPDONE":true})", true, ""},
      {"unusable exact leaves other case", R"({"SHAREDFOLDER":"/b","sharedFolder":7})", false, "/b"},
  };
  for (const Case& c : cases) {
    settings s = parseSettings(c.text);
    EXPECT_EQ(s.SetupDone, c.setupDone) << c.name;
    EXPECT_EQ(s.SharedFolder, c.sharedFolder) << c.name;
  }
}

TEST(SettingsJson, ExactBytes) {
  struct Case {
    bool setupDone;
    const char* panelUrl;
    const char* sharedFolder;
    const char* want;
  };
  const Case cases[] = {
      {true, "", "", "{\n  \"setupDone\": true\n}"},
      {false, "", "", "{\n  \"setupDone\": false\n}"},
      {true, "https://p.example/", "/Volumes/Share",
       "{\n  \"setupDone\": true,\n  \"panelUrl\": \"https://p.example/\",\n"
       "  \"sharedFolder\": \"/Volumes/Share\"\n}"},
      {false, "", "/s", "{\n  \"setupDone\": false,\n  \"sharedFolder\": \"/s\"\n}"},
      {true, "https://p/", "", "{\n  \"setupDone\": true,\n  \"panelUrl\": \"https://p/\"\n}"},
      {true, "", "/a&b <c> \"q\" \\ \xE2\x80\xA8",
       "{\n  \"setupDone\": true,\n  \"sharedFolder\": "
       "\"/a\\u0026b \\u003cc\\u003e \\\"q\\\" \\\\ \\u2028\"\n}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(settingsJson(c.setupDone, c.panelUrl, c.sharedFolder), c.want);
  }
}

// A temporary folder standing for the user configuration directory.
class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every test saves and loads through this path, so path_ and folder_ come from settingsPathFor
    // with root_ as the configuration directory.
    path_ = settingsPathFor("", root_.string());
    folder_ = fs::path(path_).parent_path();
  }

  testkit::TempDir root_{"zel-settings-"};
  std::string path_;
  fs::path folder_;
};

TEST_F(SettingsFile, MissingFileGivesDefaultsAndSaveCreatesIt) {
  mode_t oldMask = ::umask(0);  // the modes as created, with nothing masked off
  settings s = loadSettingsFrom(path_);
  EXPECT_FALSE(s.SetupDone);
  EXPECT_EQ(s.PanelURL, "");
  EXPECT_EQ(s.SharedFolder, "");

  saveSettingsTo(path_, true, "", "");
  EXPECT_EQ(testkit::contentOf(path_), "{\n  \"setupDone\": true\n}");
  ::umask(oldMask);
  // With nothing masked off, these are the modes the save itself asks for: 0755 for the folder it
  // makes and 0644 for the new file.
  EXPECT_EQ(modeOf(folder_), 0755u);
  EXPECT_EQ(modeOf(path_), 0644u);
  // Only settings.json is left, so the temporary file used for the replace did not remain.
  EXPECT_EQ(namesIn(folder_), std::vector<std::string>{"settings.json"});
}

TEST_F(SettingsFile, RoundTripKeepsAmpersand) {
  saveSettingsTo(path_, true, "https://p.example/?a=1&b=2", "/Volumes/Tom & Jerry");
  EXPECT_EQ(testkit::contentOf(path_),
            "{\n  \"setupDone\": true,\n  \"panelUrl\": \"https://p.example/?a=1\\u0026b=2\",\n"
            "  \"sharedFolder\": \"/Volumes/Tom \\u0026 Jerry\"\n}");
  settings s = loadSettingsFrom(path_);
  EXPECT_TRUE(s.SetupDone);
  EXPECT_EQ(s.PanelURL, "https://p.example/?a=1&b=2");
  EXPECT_EQ(s.SharedFolder, "/Volumes/Tom & Jerry");
}

TEST_F(SettingsFile, RewriteReplacesContentAndKeepsMode) {
  fs::create_directories(folder_);
  writeFile(path_, R"({"setupDone":true,"panelUrl":"https://old/","legacyKey":1})");
  ASSERT_EQ(::chmod(path_.c_str(), 0600), 0);

  // The whole content is rewritten, so legacyKey and the old panelUrl are gone; the file's 0600
  // mode is kept rather than reset to 0644.
  saveSettingsTo(path_, false, "", "/s");
  EXPECT_EQ(testkit::contentOf(path_), "{\n  \"setupDone\": false,\n  \"sharedFolder\": \"/s\"\n}");
  EXPECT_EQ(modeOf(path_), 0600u);
  EXPECT_EQ(namesIn(folder_), std::vector<std::string>{"settings.json"});
}

TEST_F(SettingsFile, LinkedFileStaysLinked) {
  fs::create_directories(folder_);
  fs::path real = root_ / "real.json";
  writeFile(real, "{}");
  fs::create_symlink(real, path_);

  // Saving through a symbolic link writes the file it points to and leaves the link in place.
  saveSettingsTo(path_, true, "", "");
  EXPECT_TRUE(fs::is_symlink(path_));
  EXPECT_EQ(testkit::contentOf(real), "{\n  \"setupDone\": true\n}");
}

TEST_F(SettingsFile, UnreadableFileGivesDefaults) {
  // Reading a folder fails, so loadSettingsFrom gives the defaults; an empty path gives them
  // before any read is tried.
  fs::create_directories(fs::path(path_));  // a folder where the file should be
  EXPECT_FALSE(loadSettingsFrom(path_).SetupDone);
  EXPECT_FALSE(loadSettingsFrom("").SetupDone);
}

TEST_F(SettingsFile, FolderCannotBeCreated) {
  // The configuration directory is a plain file, so the folders cannot be made and the file cannot
  // be written. Nothing beside "plain" appears and its content stays.
  writeFile(root_ / "plain", "x");
  std::string path = settingsPathFor("", (root_ / "plain").string());
  saveSettingsTo(path, true, "", "");
  EXPECT_EQ(testkit::contentOf(root_ / "plain"), "x");
  EXPECT_EQ(namesIn(root_), std::vector<std::string>{"plain"});
}

TEST_F(SettingsFile, FailedRenameLeavesNoTemporaryFile) {
  // A folder that is not empty sits at the file's path, so the temporary file is written but
  // cannot be renamed over it and must be removed again.
  fs::create_directories(fs::path(path_) / "inside");  // settings.json is a folder: the rename fails
  saveSettingsTo(path_, true, "", "");
  EXPECT_TRUE(fs::is_directory(path_));
  EXPECT_EQ(namesIn(folder_), std::vector<std::string>{"settings.json"});
}

TEST_F(SettingsFile, ReadOnlyFolderChangesNothing) {
  // With an owner-only read and execute folder, no temporary file can be created, so the existing
  // file must stay as it was.
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores permission bits";
  fs::create_directories(folder_);
  writeFile(path_, "{}");
  fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec);
  saveSettingsTo(path_, true, "https://p/", "/s");
  EXPECT_EQ(testkit::contentOf(path_), "{}");
  EXPECT_EQ(namesIn(folder_), std::vector<std::string>{"settings.json"});
}

TEST_F(SettingsFile, DamagedFileGivesDefaultsAndTheNextSaveRepairsIt) {
  const struct {
    const char* name;
    std::string content;
  } cases[] = {
      {"cut off in the middle of a write", "{\n  \"setupDone\": true,\n  \"panelUrl\": \"https://p"},
      {"emptied", ""},
      {"a block of zero bytes", std::string(4096, '\0')},
      {"binary garbage", "\x89PNG\r\n\x1a\n\xff\xfe\x00"s},
      {"zero bytes behind the object", "{\n  \"setupDone\": true\n}\0\0\0"s},
  };
  const std::string repaired = "{\n  \"setupDone\": true,\n  \"sharedFolder\": \"/s\"\n}";
  fs::create_directories(folder_);
  // The cases share one folder; writeFile puts each damaged content in place of the previous
  // case's repaired file.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(path_, c.content);
    settings s = loadSettingsFrom(path_);
    EXPECT_FALSE(s.SetupDone);
    EXPECT_EQ(s.PanelURL, "");
    EXPECT_EQ(s.SharedFolder, "");

    saveSettingsTo(path_, true, "", "/s");
    EXPECT_EQ(testkit::contentOf(path_), repaired);
    EXPECT_EQ(namesIn(folder_), std::vector<std::string>{"settings.json"});
    EXPECT_EQ(loadSettingsFrom(path_).SharedFolder, "/s");
  }
}

TEST_F(SettingsFile, ReadOnlyMountedFolderKeepsTheFileUntilItIsWritableAgain) {
  fs::create_directories(folder_);
  const std::string before = settingsJson(true, "https://p.example/", "");
  writeFile(path_, before);
  // Read-only through a bind mount, which even root cannot write through.
  testkit::PrivateMounts mounts;
  if (!mounts.ok()) GTEST_SKIP() << "this process may not mount file systems";
  ASSERT_NO_FATAL_FAILURE(mounts.bind(folder_, folder_));
  ASSERT_NO_FATAL_FAILURE(mounts.readOnly(folder_, true));

  saveSettingsTo(path_, false, "", "/s");
  EXPECT_EQ(testkit::contentOf(path_), before);
  EXPECT_EQ(namesIn(folder_), std::vector<std::string>{"settings.json"});
  EXPECT_EQ(loadSettingsFrom(path_).PanelURL, "https://p.example/");

  // Once the folder is writable again, the next save succeeds: a failed save leaves nothing behind
  // that blocks later ones.
  mounts.readOnly(folder_, false);
  saveSettingsTo(path_, false, "", "/s");
  EXPECT_EQ(testkit::contentOf(path_), "{\n  \"setupDone\": false,\n  \"sharedFolder\": \"/s\"\n}");
}

TEST_F(SettingsFile, EnvironmentChoosesTheFile) {
  EnvGuard env;
  env.set("HOME", (root_ / "home").c_str());
  env.set("XDG_CONFIG_HOME", root_.c_str());
  saveSettings(true, "", "/s");
#ifdef __APPLE__
  // On macOS the path rests on HOME alone.
  fs::path want = root_ / "home/Library/Application Support/ZEL Overlay Connector/settings.json";
#else
  // Off macOS the absolute XDG_CONFIG_HOME, root_, chooses the folder, which gives the same path
  // the fixture derived.
  fs::path want = path_;
#endif
  EXPECT_EQ(settingsPath(), want.string());
  EXPECT_EQ(testkit::contentOf(want), "{\n  \"setupDone\": true,\n  \"sharedFolder\": \"/s\"\n}");
  EXPECT_EQ(loadSettings().SharedFolder, "/s");
}

TEST_F(SettingsFile, EmptyHomeReadsAndWritesNothing) {
  EnvGuard env;
  // An empty HOME with XDG_CONFIG_HOME given nullptr leaves settingsPath empty, so loading gives
  // the defaults and saving returns before touching any folder.
  env.set("HOME", "");
  env.set("XDG_CONFIG_HOME", nullptr);
  fs::path cwd = fs::current_path();
  // The working directory is switched to root_, so a file written under a relative path would show
  // up there and fail the emptiness check.
  fs::current_path(root_);

  EXPECT_EQ(settingsPath(), "");
  EXPECT_FALSE(loadSettings().SetupDone);
  saveSettings(true, "", "");
  EXPECT_TRUE(fs::is_empty(root_));
  // Also checks that the application folder was not made at the root of the file system.
  EXPECT_FALSE(fs::exists("/ZEL Overlay Connector"));
  fs::current_path(cwd);
}

}  // namespace
}  // namespace zel
