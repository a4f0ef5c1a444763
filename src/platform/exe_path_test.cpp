// Tests of finding the running executable's path.
#include "platform/exe_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_dir.h"

namespace zel {
namespace {

namespace fs = std::filesystem;

// A folder holding bin/prog, a link "link" to it and a link "here" to the folder.
class ExePath : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp_ / "bin");
    dir_ = tmp_.string();
    std::ofstream(dir_ + "/bin/prog") << "x";
    fs::create_symlink(dir_ + "/bin/prog", dir_ + "/link");
    fs::create_directory_symlink(dir_, dir_ + "/here");
  }

  testkit::TempDir tmp_{"zel-exe-"};
  std::string dir_;
};

TEST_F(ExePath, JoinsAndResolves) {
  const std::string prog = dir_ + "/bin/prog";
  const struct {
    std::string started, cwd, want;
  } cases[] = {
      {"", dir_, ""},
      {"", "", ""},
      {prog, "", prog},
      {dir_ + "/link", dir_, prog},
      {dir_ + "/here/bin/prog", "", prog},
      {"bin/prog", dir_, prog},
      {"./bin/prog", dir_, prog},
      {"./link", dir_, prog},
      {"link", dir_ + "/here", prog},
      {"bin/prog", "", ""},
      {"./bin/prog", "", ""},
      // "./" alone stays, and resolves to the folder itself.
      {"./", dir_, dir_},
      {"./", "/nonexistent-zel", "/nonexistent-zel/./"},
      // Unresolvable: the joined path as it stands, "./" dropped.
      {"./missing", dir_, dir_ + "/missing"},
      {"a/../missing", dir_, dir_ + "/a/../missing"},
      {dir_ + "/gone", dir_, dir_ + "/gone"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(exePathFrom(c.started, c.cwd), c.want) << "started " << c.started << " cwd " << c.cwd;
  }
}

}  // namespace
}  // namespace zel
