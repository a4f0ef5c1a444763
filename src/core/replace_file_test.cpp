// Tests for the file replacement where its options show: errors that name the
// replaced path rather than the temporary file, and the folder that replaceFile
// opens for the caller. The profiles' options are tested through writeAtomic, the
// settings' and the start-at-login entry's through their own files.
#include "core/replace_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/unique_fd.h"
#include "support/folder_contents.h"
#include "support/temp_dir.h"

namespace zel {
namespace {

namespace fs = std::filesystem;

using testkit::contentOf;
using testkit::namesIn;

class ReplaceFileTest : public testing::Test {
 protected:
  testkit::TempDir dir_{"zel-replace-"};
};

// `call` made for real, then failing with `err` unless that is 0.
template <class Call>
auto failingWith(int err, Call call) {
  // The real call is always made first, so its effects happen (bytes written, descriptor closed)
  // before the failure is reported; with `err` 0 the result passes through unchanged.
  return [err, call](auto... args) {
    auto result = call(args...);
    if (err == 0) return result;
    errno = err;
    // Returns -1 in the call's own return type, so the wrapper fits both `write` and the
    // int-returning calls.
    return decltype(result)(-1);
  };
}

// With `reportAs` set, failed() names only the step and that path, and an fsync failure is
// reported as "write": for example, fsyncErr EIO gives "write /cfg/x.json: input/output error".
TEST_F(ReplaceFileTest, AFailedStepNamesTheReportedPathWhenAsked) {
  struct Case {
    const char* name;
    int writeErr, fsyncErr, closeErr, renameErr;
    std::string want;
  } cases[] = {
      {"disk full", ENOSPC, 0, 0, 0, "write /cfg/x.json: no space left on device"},
      {"sync fails: part of the write", 0, EIO, 0, 0, "write /cfg/x.json: input/output error"},
      {"close fails", 0, 0, EIO, 0, "close /cfg/x.json: input/output error"},
      {"rename fails", 0, 0, 0, EACCES, "rename /cfg/x.json: permission denied"},
  };
  const fs::path target = dir_ / "x.json";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Restores "old" before each case, so the check below shows that no failing step changed the
    // target.
    std::ofstream(target, std::ios::binary | std::ios::trunc) << "old";
    FileOps real;
    FileOps ops;
    ops.write = failingWith(c.writeErr, real.write);
    ops.fsync = failingWith(c.fsyncErr, real.fsync);
    ops.close = failingWith(c.closeErr, real.close);
    // Never calls the real rename on failure, so the temporary file is still there for run() to
    // unlink.
    ops.rename = [&](int dirFd, const char* from, const char* to) {
      if (c.renameErr == 0) return real.rename(dirFd, from, to);
      errno = c.renameErr;
      return -1;
    };
    ReplaceOptions options;
    options.reportAs = "/cfg/x.json";
    UniqueFd dirFd(::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(dirFd.get(), 0);
    Error err = replaceAt(dirFd.get(), dir_, "x.json", "{}", options, ops);
    EXPECT_EQ(err.message(), c.want);
    EXPECT_EQ(contentOf(target), "old");
    // Each failing step, close included, ends in run()'s unlinkat of the temporary file.
    EXPECT_EQ(namesIn(dir_), std::vector<std::string>{"x.json"}) << "no temporary file is left";
  }
}

// A path that realpath cannot resolve is used as given; opening its folder fails with ENOENT or
// ENOTDIR, not EACCES, so there is no search-only retry, and the message names the path rather
// than the folder.
TEST_F(ReplaceFileTest, AFolderThatCannotBeOpenedIsTheError) {
  std::ofstream(dir_ / "plain") << "x";
  struct Case {
    std::string path, want;
  } cases[] = {
      {(dir_ / "none" / "x.json").string(), "no such file or directory"},
      {(dir_ / "plain" / "x.json").string(), "not a directory"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(replaceFile(c.path, "{}").message(), "open " + c.path + ": " + c.want);
  }
  EXPECT_EQ(namesIn(dir_), std::vector<std::string>{"plain"});
}

TEST_F(ReplaceFileTest, AFolderThatMayBeWrittenButNotListedTakesTheFile) {
  // As root, the read-only open would succeed, and the search-only fallback would go untested.
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores permission bits";
  if (kOpenSearchOnly == 0) GTEST_SKIP() << "this build has no flag that opens such a folder";
  const fs::path target = dir_ / "x.json";
  std::ofstream(target) << "old";
  // Write and search but no read: the O_RDONLY open fails with EACCES, and openFolder retries with
  // kOpenSearchOnly.
  fs::permissions(dir_, fs::perms::owner_write | fs::perms::owner_exec);
  Error err = replaceFile(target, "{}");
  // Permissions are restored before any assertion can return early, so the folder is left listable
  // whatever the outcome.
  fs::permissions(dir_, fs::perms::owner_all);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(contentOf(target), "{}");
  EXPECT_EQ(namesIn(dir_), std::vector<std::string>{"x.json"});
}

}  // namespace
}  // namespace zel
