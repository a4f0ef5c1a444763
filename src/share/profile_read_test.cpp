// Tests of reading one profile file within bounds.
#include "share/profile_read.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "core/unique_fd.h"
#include "support/temp_dir.h"

namespace zel {
namespace {

using Kind = ProfileRead::Kind;

// A listed file is read whole, with or without memory from an arena, whatever size
// its file information gave.
TEST(ProfileRead, AListedFileIsReadWhole) {
  testkit::TempDir tmp{"zel-read-"};
  const std::string dir = tmp.string();
  const std::string big(1'234'567, 'x');
  std::ofstream(dir + "/a.json", std::ios::binary) << "{\"a\":1}";
  std::ofstream(dir + "/empty.json", std::ios::binary) << "";
  std::ofstream(dir + "/big.json", std::ios::binary) << big;
  UniqueFd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_GE(dirFd.get(), 0);
  ContentArena arena;
  const struct {
    const char* name;
    std::string content;
  } cases[] = {{"a.json", "{\"a\":1}"}, {"empty.json", ""}, {"big.json", big}};
  for (ContentArena* from : {static_cast<ContentArena*>(nullptr), &arena}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (from ? " from the arena" : ""));
      Result<ProfileRead> read = readListedFile(dirFd.get(), dir, c.name, from);
      ASSERT_TRUE(read.ok()) << read.error().message();
      EXPECT_EQ(read->kind, Kind::content);
      EXPECT_TRUE(read->data.view() == c.content);
      EXPECT_EQ(read->size, static_cast<int64_t>(c.content.size()));
    }
  }
  ASSERT_EQ(::symlink("a.json", (dir + "/link.json").c_str()), 0);
  Result<ProfileRead> link = readListedFile(dirFd.get(), dir, "link.json", &arena);
  ASSERT_TRUE(link.ok());
  EXPECT_EQ(link->kind, Kind::notProfile);  // became a link: to be looked at with readProfile
}

#if defined(__linux__)
// A regular file that holds more than its size says (as the kernel's own files do)
// is still read to its end.
TEST(ProfileRead, AFileHoldingMoreThanItsSizeSaysIsReadToItsEnd) {
  UniqueFd proc(::open("/proc/self", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_GE(proc.get(), 0);
  ContentArena arena;
  Result<ProfileRead> read = readListedFile(proc.get(), "/proc/self", "status", &arena);
  ASSERT_TRUE(read.ok()) << read.error().message();
  ASSERT_EQ(read->kind, Kind::content);
  EXPECT_EQ(read->size, 0);
  EXPECT_NE(read->data.view().find("\nPid:"), std::string_view::npos);
  EXPECT_TRUE(read->data.view().ends_with("\n"));
}
#endif

}  // namespace
}  // namespace zel
