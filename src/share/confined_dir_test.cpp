// Tests of reaching folders beneath the profiles root without following links, on
// real folders and links in a temporary folder.
#include "share/confined_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/file_mode.h"
#include "support/temp_dir.h"

namespace zel {
namespace {

namespace fs = std::filesystem;

class ConfinedDirTest : public testing::Test {
 protected:
  testkit::TempDir base_{"zel-confined-"};
};

TEST_F(ConfinedDirTest, OpensAndMakesFoldersButNeverThroughALink) {
  // Each case rebuilds base_ from nothing, so folders and links left by one case never reach the
  // next.
  struct Case {
    const char* name;
    std::vector<std::string> folders;                         // made below base_ first
    std::vector<std::pair<std::string, std::string>> links;  // below base_, and its target
    std::string rel;
    bool create;
    // PATH is replaced by the root's full path before the messages are compared.
    std::string error;  // "" when the folder opens; PATH stands for the root
  } cases[] = {
      {"the root itself", {"root"}, {}, "", false, ""},
      {"two levels down", {"root/a/b"}, {}, "a/b", false, ""},
      {"made with the root", {}, {}, "a/b", true, ""},
      {"a missing folder", {"root"}, {}, "a", false, "open PATH/a: no such file or directory"},
      {"a missing root", {}, {}, "", false, "open PATH: no such file or directory"},
      {"a linked root", {"away"}, {{"root", "away"}}, "", false, "open PATH: is a symbolic link"},
      {"a linked root, when making", {"away"}, {{"root", "away"}}, "a", true,
       "mkdir PATH: is a symbolic link"},
      {"a linked folder", {"root", "away"}, {{"root/a", "../away"}}, "a/b", false,
       "open PATH/a: is a symbolic link"},
      {"a linked folder, when making", {"root", "away"}, {{"root/a", "../away"}}, "a/b", true,
       "mkdir PATH/a: is a symbolic link"},
      {"a link to nothing, when making", {"root"}, {{"root/a", "../nowhere"}}, "a", true,
       "mkdir PATH/a: is a symbolic link"},
      {"a file on the way", {"root"}, {}, "file/b", true, "mkdir PATH/file: not a directory"},
      {"a climbing segment", {"root/a"}, {}, "a/../..", false, "open PATH/a/..: invalid argument"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(base_);
    fs::create_directories(base_);
    for (const std::string& f : c.folders) fs::create_directories(base_ / f);
    // Every case that has a root also gets root/file, which makes "file/b" meet a regular file
    // where a folder is expected.
    if (fs::exists(base_ / "root")) std::ofstream(base_ / "root/file") << "{}";
    // A link target is resolved from the link's own folder, so "../away" at root/a points to
    // base_/away, outside the root.
    for (const auto& [link, target] : c.links) fs::create_directory_symlink(target, base_ / link);
    const std::string root = (base_ / "root").string();

    Result<ConfinedDir> dir = ConfinedDir::open(root, c.rel, c.create);
    if (c.error.empty()) {
      ASSERT_TRUE(dir.ok()) << dir.error().message();
      // On success, path() is the root alone for an empty rel, otherwise the root joined with rel
      // by "/".
      EXPECT_EQ(dir->path(), c.rel.empty() ? root : root + "/" + c.rel);
      struct stat st;
      ASSERT_EQ(::fstat(dir->fd(), &st), 0);
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      if (c.create) {
        // mkdirat applies the process umask, so the expected mode is 0755 with the umask bits
        // cleared.
        EXPECT_EQ(testkit::modeOf(dir->path()), 0755 & ~testkit::currentUmask());
      }
    } else {
      ASSERT_FALSE(dir.ok());
      std::string want = c.error;
      want.replace(want.find("PATH"), 4, root);
      EXPECT_EQ(dir.error().message(), want);
      // These paths could appear only if a link had been followed, for example away/b for "a/b"
      // through the linked folder, or nowhere for the dangling link. The check runs for every
      // failing case.
      for (const char* outside : {"away/a", "away/b", "nowhere"}) {
        EXPECT_FALSE(fs::exists(base_ / outside)) << "nothing made outside: " << outside;
      }
    }
  }
}

TEST(SplitLast, SplitsAtTheLastSlash) {
  EXPECT_EQ(splitLast("a/b/c.json"), std::make_pair(std::string_view("a/b"), std::string_view("c.json")));
  // Without a slash the folder part is an empty view and the whole input is the name.
  EXPECT_EQ(splitLast("c.json"), std::make_pair(std::string_view(), std::string_view("c.json")));
}

}  // namespace
}  // namespace zel
