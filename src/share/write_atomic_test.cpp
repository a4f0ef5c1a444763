// Tests for atomic file replacement, bounded retries and pruning of emptied
// folders, on real files in a temporary folder. The calls on the temporary file go
// through a recording FileOps where a step must fail or its order must be seen.
#include "share/write_atomic.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/file_mode.h"
#include "support/folder_contents.h"
#include "support/temp_dir.h"

namespace zel {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using testing::ElementsAre;
using testing::MatchesRegex;

using testkit::currentUmask;
using testkit::modeOf;

using testkit::contentOf;
using testkit::namesIn;

// `s` as a regular expression that matches it literally.
std::string literal(const std::string& s) {
  std::string quoted;
  for (char c : s) {
    if (c == '.' || c == '+' || c == '(' || c == ')' || c == '[' || c == ']') quoted += '\\';
    quoted += c;
  }
  return quoted;
}

// A regular expression for the name of the temporary file of `target`.
std::string tempName(const fs::path& target) {
  return "\\." + literal(target.filename().string()) + "\\.[0-9]+\\.tmp";
}

// A regular expression for the path of the temporary file of `target`.
std::string tempPattern(const fs::path& target) {
  return literal(target.parent_path().string()) + "/" + tempName(target);
}

class WriteAtomicTest : public testing::Test {
 protected:
  // Ops that record each call on the temporary file (and on the folder) and then
  // make the real one.
  FileOps recording() {
    FileOps ops;
    ops.write = [this](int fd, const void* buf, size_t n) {
      calls_.push_back("write");
      return ::write(fd, buf, n);
    };
    ops.fsync = [this](int fd) {
      struct stat st;
      ::fstat(fd, &st);
      calls_.push_back(S_ISDIR(st.st_mode) ? "fsync folder" : "fsync file");
      return ::fsync(fd);
    };
    ops.close = [this](int fd) {
      calls_.push_back("close");
      return ::close(fd);
    };
    ops.rename = [this](int dirFd, const char* from, const char* to) {
      calls_.push_back("rename");
      renamedFrom_ = from;
      return ::renameat(dirFd, from, dirFd, to);
    };
    return ops;
  }
  // A pause that records its length instead of sleeping.
  Pause recordingPause() {
    return [this](milliseconds d) { pauses_.push_back(d); };
  }

  testkit::TempDir dir_{"zel-write-"};
  std::vector<std::string> calls_;
  std::string renamedFrom_;
  std::vector<milliseconds> pauses_;
};

TEST_F(WriteAtomicTest, CreatesFoldersThenReplacesTheFileWithPrivateModeBits) {
  const fs::path target = dir_ / "a" / "b" / "x.json";
  ASSERT_FALSE(writeAtomic(dir_, "a/b/x.json", "[1]")) << "first write";
  EXPECT_EQ(contentOf(target), "[1]");
  EXPECT_EQ(modeOf(dir_ / "a"), 0755 & ~currentUmask());
  EXPECT_EQ(modeOf(dir_ / "a" / "b"), 0755 & ~currentUmask());
  EXPECT_EQ(modeOf(target), 0600 & ~currentUmask());

  ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
  Error err = writeAtomic(dir_, "a/b/x.json", "{\"x\":2}");
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(contentOf(target), "{\"x\":2}");
  EXPECT_EQ(modeOf(target), 0600 & ~currentUmask()) << "the old bits are not kept";
  EXPECT_THAT(namesIn(target.parent_path()), ElementsAre("x.json")) << "no temporary file is left";
}

// The content must be on stable storage before the rename makes it the profile,
// or a power cut could leave an empty file where a good one was.
TEST_F(WriteAtomicTest, SyncsTheTemporaryFileBeforeTheRenameAndTheFolderAfter) {
  const fs::path target = dir_ / "x.json";
  ASSERT_FALSE(writeAtomic(dir_, "x.json", "{}", recording(), recordingPause()));
  EXPECT_THAT(calls_, ElementsAre("write", "fsync file", "close", "rename", "fsync folder"));
  EXPECT_THAT(renamedFrom_, MatchesRegex(tempName(target)));
  EXPECT_EQ(contentOf(target), "{}");
}

TEST_F(WriteAtomicTest, AFailedStepReportsItsErrorAndRemovesTheTemporaryFile) {
  struct Case {
    const char* name;
    int writeErr, fsyncErr, closeErr;  // errno that step fails with; 0: it succeeds
    std::string op, reason;             // of the reported error
  } cases[] = {
      {"disk full", ENOSPC, 0, 0, "write", "no space left on device"},
      {"sync fails", 0, EIO, 0, "fsync", "input/output error"},
      {"close fails", 0, 0, EIO, "close", "input/output error"},
      {"write's error wins over close's", ENOSPC, 0, EIO, "write", "no space left on device"},
  };
  const fs::path target = dir_ / "x.json";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(target, std::ios::binary | std::ios::trunc) << "old";
    calls_.clear();
    FileOps ops = recording();
    FileOps real = ops;
    auto failing = [](int err, auto call) {
      return [err, call](auto... args) {
        auto result = call(args...);
        if (err == 0) return result;
        errno = err;
        return decltype(result)(-1);
      };
    };
    ops.write = failing(c.writeErr, real.write);
    ops.fsync = failing(c.fsyncErr, real.fsync);
    ops.close = failing(c.closeErr, real.close);  // the file is closed all the same

    Error err = writeAtomic(dir_, "x.json", "{}", ops, recordingPause());
    EXPECT_THAT(err.message(), MatchesRegex(c.op + " " + tempPattern(target) + ": " + c.reason));
    EXPECT_EQ(std::count(calls_.begin(), calls_.end(), "close"), 1) << "closed even after a failed write";
    EXPECT_EQ(std::count(calls_.begin(), calls_.end(), "rename"), 0);
    EXPECT_EQ(contentOf(target), "old");
    EXPECT_THAT(namesIn(dir_), ElementsAre("x.json"));
  }
}

TEST_F(WriteAtomicTest, ARenameThatKeepsFailingGivesUpAfterTwentyAttempts) {
  const fs::path target = dir_ / "x.json";
  fs::create_directories(target / "inside");  // a folder where the file should go
  Error err = writeAtomic(dir_, "x.json", "{}", recording(), recordingPause());
  EXPECT_THAT(err.message(), MatchesRegex("rename " + tempPattern(target) + " " + target.string() +
                                          ": is a directory"));
  EXPECT_EQ(std::count(calls_.begin(), calls_.end(), "rename"), kRetryAttempts);
  EXPECT_EQ(pauses_, std::vector<milliseconds>(kRetryAttempts, milliseconds(100)));
  EXPECT_THAT(namesIn(dir_), ElementsAre("x.json")) << "the temporary file is removed";
}

TEST_F(WriteAtomicTest, AFolderThatCannotBeMadeIsTheError) {
  std::ofstream(dir_ / "file") << "x";
  Error err = writeAtomic(dir_, "file/sub/x.json", "{}");
  EXPECT_EQ(err.message(), "mkdir " + (dir_ / "file").string() + ": not a directory");
}

TEST(Retry, StopsOnSuccessOrAMissingFileAndOtherwiseAfterTwentyAttempts) {
  struct Case {
    const char* name;
    int failures;  // attempts that fail before one succeeds; -1: all fail
    int err;       // errno of the failures
    int calls;
    size_t pauses;
    std::string message;  // of the returned error; empty for none
  } cases[] = {
      {"succeeds at once", 0, EBUSY, 1, 0, ""},
      {"succeeds on the third attempt", 2, EBUSY, 3, 2, ""},
      {"file does not exist", -1, ENOENT, 1, 0, "attempt 1: no such file or directory"},
      {"keeps failing", -1, EBUSY, 20, 20, "attempt 20: device or resource busy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int calls = 0;
    std::vector<milliseconds> pauses;
    Error err = retry(
        [&] {
          calls++;
          if (c.failures >= 0 && calls > c.failures) return Error();
          return Error::fromErrno("attempt " + std::to_string(calls), c.err);
        },
        [&](milliseconds d) { pauses.push_back(d); });
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(pauses, std::vector<milliseconds>(c.pauses, milliseconds(100)));
    EXPECT_EQ(err.message(), c.message);
    EXPECT_EQ(notExist(err), c.err == ENOENT && c.failures < 0);
  }
}

TEST_F(WriteAtomicTest, PruneDirsRemovesEmptiedFoldersBelowTheRootOnly) {
  struct Case {
    const char* name;
    std::vector<std::string> made;  // folders (ending in "/") and files below dir_
    std::vector<std::pair<std::string, std::string>> links;  // link below dir_, its target
    std::string from;               // the folder to prune from
    std::vector<std::string> kept;  // what must still exist
    std::vector<std::string> gone;
  } cases[] = {
      {"two emptied levels", {"root/show/scenes/"}, {}, "root/show/scenes", {"root"}, {"root/show"}},
      {"one level, leaving the root empty", {"root/show/"}, {}, "root/show", {"root"}, {"root/show"}},
      {"a parent still in use", {"root/show/scenes/", "root/show/a.json"}, {}, "root/show/scenes",
       {"root/show/a.json"}, {"root/show/scenes"}},
      {"a folder not empty", {"root/show/a.json"}, {}, "root/show", {"root/show/a.json"}, {}},
      {"never the root", {"root/"}, {}, "root", {"root"}, {}},
      {"nothing beside the root", {"root/", "rootx/show/"}, {}, "rootx/show", {"rootx/show"}, {}},
      {"never through a linked folder", {"root/", "outside/scenes/"}, {{"root/show", "../outside"}},
       "root/show/scenes", {"outside/scenes", "root/show"}, {}},
      {"never through a linked root", {"outside/show/scenes/"}, {{"root", "outside"}}, "root/show/scenes",
       {"outside/show/scenes"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    for (const std::string& m : c.made) {
      if (m.ends_with('/')) {
        fs::create_directories(dir_ / m);
      } else {
        fs::create_directories((dir_ / m).parent_path());
        std::ofstream(dir_ / m) << "{}";
      }
    }
    for (const auto& [link, target] : c.links) fs::create_directory_symlink(target, dir_ / link);
    pruneDirs((dir_ / c.from).string(), (dir_ / "root").string());
    for (const std::string& k : c.kept) EXPECT_TRUE(fs::exists(dir_ / k)) << k;
    for (const std::string& g : c.gone) EXPECT_FALSE(fs::exists(dir_ / g)) << g;
  }
}

}  // namespace
}  // namespace zel
