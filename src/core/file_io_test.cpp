// Tests for whole-file reads within a bound and for writing all bytes: a pipe
// stands for a file that grows past what fstat said, a scripted write call for
// short, interrupted and failing writes.
#include "core/file_io.h"
#include "support/temp_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace zel {
namespace {

namespace fs = std::filesystem;

// `n` bytes that show where each one came from.
std::string bytes(size_t n) {
  // The letters cycle a..z, so a missing, repeated or shifted byte shows up in a comparison.
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i++) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

// Traces: "grows past the hint" starts at 11 bytes and doubles until all 5000 are read. With limit
// 1001, a hint of 1000 gives a 1001-byte buffer that fills to the limit, and reading stops without
// reaching EOF. A hint of 1 << 30 is clamped to limit - 1, then plus 1, which is also 1001. A
// negative hint counts as 0.
TEST(ReadAll, ReadsToTheEndOrToTheLimitWhateverTheSizeHint) {
  struct Case {
    const char* name;
    size_t size, limit;
    int64_t hint;
    size_t want;
  } cases[] = {
      {"empty", 0, 100, 0, 0},
      {"hint right", 50, 100, 50, 50},
      {"grows past the hint", 5000, 10000, 10, 5000},
      {"shrank below the hint", 10, 100, 90, 10},
      {"negative hint", 300, 1000, -1, 300},
      {"exactly the limit", 100, 100, 100, 100},
      {"past the limit: the first limit bytes", 5000, 1001, 1000, 1001},
      {"hint past the limit", 5000, 1001, 1 << 30, 1001},
      {"no limit", 40000, kNoReadLimit, 0, 40000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    const std::string content = bytes(c.size);
    // All content is written before reading. The largest case, 40000 bytes, fits in a Linux pipe's
    // default 64 KiB buffer, so the write does not block.
    ASSERT_EQ(::write(p[1], content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::close(p[1]);
    Result<std::string> got = readAll(p[0], c.limit, c.hint, "pipe");
    ::close(p[0]);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->size(), c.want);
    EXPECT_TRUE(*got == content.substr(0, c.want)) << "the file's first bytes, in order";
  }
}

TEST(ReadFile, ReadsTheWholeFileOrNamesTheFailedStep) {
  const testkit::TempDir dir("zel-file-io-");
  const std::string content = bytes(20000);
  std::ofstream(dir / "f", std::ios::binary) << content;

  Result<std::string> whole = readFile(dir / "f");
  ASSERT_TRUE(whole) << whole.error().message();
  EXPECT_TRUE(*whole == content) << whole->size() << " bytes read";
  // 4097 bytes, fewer than the file holds: the buffer starts at 4097 from the fstat hint, fills,
  // and stops at the limit.
  Result<std::string> bounded = readFile(dir / "f", 4097);
  ASSERT_TRUE(bounded) << bounded.error().message();
  EXPECT_TRUE(*bounded == content.substr(0, 4097)) << bounded->size() << " bytes read";

  Result<std::string> missing = readFile(dir / "none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "open " + (dir / "none").string() + ": no such file or directory");
  // Opening a folder read-only succeeds and fstat gives no hint; read then fails with EISDIR, so
  // the message names the read step, not the open.
  Result<std::string> folder = readFile(dir);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message(), "read " + dir.string() + ": is a directory");
  fs::remove_all(dir);
}

TEST(WriteAll, GoesOnAfterShortAndInterruptedWritesAndReportsFailures) {
  // Each step of the script: >0 the most bytes that call takes, 0 no progress, <0 -errno.
  struct Case {
    const char* name;
    std::vector<int> script;
    std::string want;  // error message, empty for success
    size_t written;
  } cases[] = {
      {"one call", {100}, "", 26},
      {"short writes", {5, 1, 7, 100}, "", 26},
      {"interrupted", {-EINTR, 3, -EINTR, -EINTR, 100}, "", 26},
      {"disk full midway", {10, -ENOSPC}, "write f: no space left on device", 10},
      {"no progress", {4, 0}, "write f: input/output error", 4},
  };
  const std::string data = bytes(26);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    size_t step = 0;
    // The fake write follows the script one step per call. A negative step sets errno and returns
    // -1, a positive one caps the bytes taken, and at() throws if writeAll makes more calls than
    // scripted.
    WriteCall write = [&](int, const void* buf, size_t n) -> ssize_t {
      int s = c.script.at(step++);
      if (s < 0) {
        errno = -s;
        return -1;
      }
      size_t took = std::min(n, static_cast<size_t>(s));
      out.append(static_cast<const char*>(buf), took);
      return static_cast<ssize_t>(took);
    };
    // The fd is never used, because the fake write ignores it.
    Error err = writeAll(-1, data, "f", write);
    EXPECT_EQ(err.message(), c.want);
    EXPECT_EQ(out, data.substr(0, c.written));
  }
}

}  // namespace
}  // namespace zel
