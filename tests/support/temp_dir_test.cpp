// Tests of the temporary folder fixture: it removes what a test left and locked in it,
// and nothing that a link in it points to.
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <utility>

#include "support/file_mode.h"

namespace zel::testkit {
namespace {

namespace fs = std::filesystem;

TEST(TempDir, RemovesWhatWasLockedButNothingBehindALink) {
  TempDir outside("zel-outside-");
  std::ofstream(outside / "keep") << "x";
  ASSERT_EQ(::chmod(outside.c_str(), 0500), 0);
  fs::path made;
  {
    TempDir dir("zel-tempdir-");
    made = dir;
    EXPECT_TRUE(fs::is_empty(dir));
    EXPECT_EQ(made.parent_path(), fs::canonical(::testing::TempDir()));
    fs::create_directories(dir / "locked" / "deeper");
    std::ofstream(dir / "locked" / "deeper" / "file") << "x";
    ASSERT_EQ(::chmod((dir / "locked" / "deeper").c_str(), 0), 0);
    ASSERT_EQ(::chmod((dir / "locked").c_str(), 0), 0);
    fs::create_directory_symlink(outside, dir / "link");
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(made)));
  EXPECT_EQ(modeOf(outside), 0500u);
  EXPECT_TRUE(fs::exists(outside / "keep"));
}

TEST(TempDir, AMovedFolderIsRemovedOnceByItsNewOwner) {
  TempDir first("zel-tempdir-");
  const fs::path firstPath = first;
  TempDir second("zel-tempdir-");
  const fs::path secondPath = second;
  {
    TempDir moved(std::move(first));
    EXPECT_EQ(moved.string(), firstPath.string());
    EXPECT_TRUE(first.empty());
    moved = std::move(second);  // the folder it held goes
    EXPECT_FALSE(fs::exists(firstPath));
    EXPECT_EQ(moved.string(), secondPath.string());
  }
  EXPECT_FALSE(fs::exists(secondPath));
}

}  // namespace
}  // namespace zel::testkit
