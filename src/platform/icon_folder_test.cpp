/*
 * Checks IconFolder against real files under a fresh temporary base. The tests cover the folder it
 * makes and its owner-only rights, and the numbered symbolic names. They check that the show
 * callback runs while the old and new files both exist, and that a failed write leaves the shown
 * icon and a stranger's file untouched. Clearing, or destroying the owner, must remove everything.
 * Small helpers turn text into bytes, read a file whole and list a folder's names, so each
 * expectation compares plain values.
 */
#include "platform/icon_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "support/temp_dir.h"

namespace zel {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

std::vector<std::uint8_t> readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Names only, in whatever order the directory yields them; callers sort when more than one file
// may be present.
std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  return names;
}

TEST(IconFolder, EachIconIsANewSymbolicFileAndTheOldOneGoes) {
  testkit::TempDir base("icons");
  IconFolder icons(base.string());
  EXPECT_EQ(icons.path(), "");
  EXPECT_EQ(icons.name(), "");

  int shown = 0;
  ASSERT_TRUE(icons.replace(bytes("<svg>one</svg>"), [&] { ++shown; }));
  EXPECT_EQ(shown, 1);
  fs::path dir = icons.path();
  EXPECT_EQ(dir.parent_path(), base);
  // mkdtemp creates the folder with mode 0700, so masking to the permission bits must leave
  // exactly the owner's read, write and search rights.
  EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
  std::string first = icons.name();
  // count_ starts at zero and is incremented before use, so the first icon is number 1.
  EXPECT_EQ(first, "zel-overlay-connector-1-symbolic");
  EXPECT_EQ(readFile(dir / (first + ".svg")), bytes("<svg>one</svg>"));

  // The panel is told the new name while the old file is still there to read.
  std::vector<std::string> whenShown;
  // The listing is taken inside show: replace unlinks the old file only after show returns, so
  // both files must appear here.
  ASSERT_TRUE(icons.replace(bytes("<svg>two</svg>"), [&] { whenShown = entries(dir); }));
  std::sort(whenShown.begin(), whenShown.end());
  EXPECT_EQ(whenShown, (std::vector<std::string>{"zel-overlay-connector-1-symbolic.svg",
                                                 "zel-overlay-connector-2-symbolic.svg"}));
  EXPECT_EQ(icons.path(), dir.string());
  EXPECT_EQ(icons.name(), "zel-overlay-connector-2-symbolic");  // panels cache by name
  EXPECT_EQ(entries(dir), std::vector<std::string>{"zel-overlay-connector-2-symbolic.svg"});
  EXPECT_EQ(readFile(dir / "zel-overlay-connector-2-symbolic.svg"), bytes("<svg>two</svg>"));

  icons.clear();
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_EQ(icons.name(), "");
}

TEST(IconFolder, AFailedWriteKeepsTheIconShown) {
  testkit::TempDir base("icons");
  {
    // A base that does not exist makes mkdtemp fail, so replace returns false before setting dir_
    // or name_ and before calling show.
    IconFolder nowhere((base / "missing").string());
    EXPECT_FALSE(nowhere.replace(bytes("<svg/>"), [] { ADD_FAILURE() << "shown"; }));
    EXPECT_EQ(nowhere.path(), "");
    EXPECT_EQ(nowhere.name(), "");
  }

  IconFolder icons(base.string());
  ASSERT_TRUE(icons.replace(bytes("<svg>one</svg>"), [] {}));
  fs::path dir = icons.path();
  // The next name is taken by a file that is not ours: it is never written over.
  std::ofstream(dir / "zel-overlay-connector-2-symbolic.svg") << "theirs";
  // The exclusive create fails on the planted name, so replace returns before name_ changes or
  // show runs, and the old file is kept.
  EXPECT_FALSE(icons.replace(bytes("<svg>two</svg>"), [] { ADD_FAILURE() << "shown"; }));
  EXPECT_EQ(icons.name(), "zel-overlay-connector-1-symbolic");
  EXPECT_EQ(readFile(dir / "zel-overlay-connector-1-symbolic.svg"), bytes("<svg>one</svg>"));
  EXPECT_EQ(readFile(dir / "zel-overlay-connector-2-symbolic.svg"), bytes("theirs"));
  // clear unlinks only the file it names, and rmdir fails on a folder that still holds another
  // file, so the planted one is removed here.
  fs::remove(dir / "zel-overlay-connector-2-symbolic.svg");
}

TEST(IconFolder, GoesWithItsOwner) {
  testkit::TempDir base("icons");
  fs::path dir;
  {
    IconFolder icons(base.string());
    ASSERT_TRUE(icons.replace(bytes("<svg/>"), [] {}));
    dir = icons.path();
  }
  // The destructor calls clear, which unlinks the icon and then removes the emptied folder.
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_TRUE(entries(base).empty());
}

}  // namespace
}  // namespace zel
