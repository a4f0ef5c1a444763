// Tests of reading the command line.
#include "app/args.h"

#include <gtest/gtest.h>

namespace zel {
namespace {

// One table row: the arguments after the program's name, the headless flag and folder parseArgs
// should return for them, and `name` to label a failing row.
struct ArgsCase {
  const char* name;
  std::vector<std::string_view> args;
  bool headless;
  std::string folder;
};

// The rows hold parseArgs to exact spelling at fixed places: "--no-tray" counts only as the first
// argument, "--folder" only as the second with the third as its value, kept as typed; e.g.
// "--no-tray=1" or "--Folder" match nothing, and later arguments are never looked at.
TEST(ParseArgs, FixedPositionsExactSpelling) {
  const ArgsCase cases[] = {
      {"none", {}, false, ""},
      {"no-tray alone", {"--no-tray"}, true, ""},
      {"no-tray with folder", {"--no-tray", "--folder", "/tmp/a b"}, true, "/tmp/a b"},
      {"folder kept as typed", {"--no-tray", "--folder", "rel/../x/"}, true, "rel/../x/"},
      {"empty folder", {"--no-tray", "--folder", ""}, true, ""},
      {"extra arguments ignored", {"--no-tray", "--folder", "/f", "--no-tray", "x"}, true, "/f"},
      {"folder without value", {"--no-tray", "--folder"}, true, ""},
      {"path without --folder", {"--no-tray", "/tmp/f"}, true, ""},
      {"folder flag later", {"--no-tray", "x", "--folder", "/f"}, true, ""},
      {"no-tray not first", {"--folder", "/f", "--no-tray"}, false, ""},
      {"no-tray second", {"x", "--no-tray"}, false, ""},
      {"letter case counts", {"--No-Tray"}, false, ""},
      {"folder letter case counts", {"--no-tray", "--Folder", "/f"}, true, ""},
      {"single dash", {"-no-tray"}, false, ""},
      {"prefix only", {"--no-tray=1"}, false, ""},
  };
  for (const auto& c : cases) {
    Args got = parseArgs(c.args);
    EXPECT_EQ(got.headless, c.headless) << c.name;
    EXPECT_EQ(got.folder, c.folder) << c.name;
  }
}

TEST(ParseArgs, SkipsProgramName) {
  const char* withFolder[] = {"zel-overlay-connector", "--no-tray", "--folder", "/f"};
  // argc counts the program's name, so 4 here passes the three arguments after it to the vector
  // overload at positions 0 to 2.
  Args got = parseArgs(4, withFolder);
  EXPECT_TRUE(got.headless);
  EXPECT_EQ(got.folder, "/f");
  const char* nameOnly[] = {"--no-tray"};  // the program's own name is never an argument
  EXPECT_FALSE(parseArgs(1, nameOnly).headless);
}

}  // namespace
}  // namespace zel
