// Tests of the headless log's line format.
#include "app/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/eintr.h"

namespace zel {
namespace {

using std::chrono::system_clock;

TEST(Quote, MatchesGoPercentQ) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"", R"("")"},
      {"/tmp/a b", R"("/tmp/a b")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(C:\Users\x)", R"("C:\\Users\\x")"},
      {"a\nb\tc\rd", R"("a\nb\tc\rd")"},
      {"\a\b\f\v", R"("\a\b\f\v")"},
      {std::string("nul\0x", 5), R"("nul\x00x")"},
      {"\x1b[31m\x7f", R"("\x1b[31m\x7f")"},
      {"Überordner/プロファイル", R"("Überordner/プロファイル")"},
      {"\xF0\x9F\x8E\xA5 OBS", "\"\xF0\x9F\x8E\xA5 OBS\""},   // U+1F3A5 is printable
      {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},                    // an encoded U+FFFD is kept
      {"\xC2\x85", R"("\u0085")"},                            // C1 control
      {"a\xC2\xA0" "b", R"("a\u00a0b")"},                     // no-break space
      {"\xE2\x80\xAE" "txt", R"("\u202etxt")"},                // right-to-left override
      {"\xEF\xBB\xBF", R"("\ufeff")"},                        // byte order mark
      {"\xF3\xA0\x80\x81", R"("\U000e0001")"},                // language tag
      {"\xFF", R"("\xff")"},
      {"a\xC3", R"("a\xc3")"},                                // cut short
      {"\xC0\xAF", R"("\xc0\xaf")"},                          // overlong '/'
      {"\xED\xA0\x80", R"("\xed\xa0\x80")"},                  // a surrogate
      {"\xF4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},          // above U+10FFFF
  };
  // Streaming c.in labels a failure with the raw input.
  for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.want) << c.in;
}

// Pins the local time zone for one test.
class FixedZone {
 public:
  // Remembers TZ only when set; tzset() makes localtime_r see the new zone.
  explicit FixedZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  // Restores or removes TZ, so later tests see the process's own zone again.
  ~FixedZone() {
    if (old_) setenv("TZ", old_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

TEST(Log, LinesBeginWithLocalDateAndTime) {
  // In POSIX TZ syntax the offset is what is added to local time to reach UTC, so -2 means ahead
  // of UTC.
  FixedZone zone("XYZ-2");  // two hours east of UTC
  // 2024-01-05 22:04:09.750 UTC: the local date is already the next day.
  auto t = system_clock::from_time_t(1704492249) + std::chrono::milliseconds(750);
  std::string out;
  Log log([&](std::string_view line) { out.append(line); }, [&] { return t; });
  log.print("ZEL Overlay Connector 1.3.0 listening on 127.0.0.1:4456 (shared folder: \"\")");
  // An empty message still yields the stamp, its trailing space and the newline.
  log.print("");
  EXPECT_EQ(out,
            "2024/01/06 00:04:09 ZEL Overlay Connector 1.3.0 listening on 127.0.0.1:4456 "
            "(shared folder: \"\")\n"
            "2024/01/06 00:04:09 \n");
}

// The writer appends to an unlocked vector; only Log's mutex keeps those calls apart, so 4 threads
// × 200 lines arriving as 800 whole lines shows that each line is written under the lock.
TEST(Log, ConcurrentLinesStayWhole) {
  std::vector<std::string> lines;
  Log log([&](std::string_view line) { lines.emplace_back(line); }, [] { return system_clock::now(); });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&log, t] {
      for (int i = 0; i < 200; ++i) log.print(std::to_string(t) + " connected (last: x from y)");
    });
  }
  for (auto& th : threads) th.join();
  ASSERT_EQ(lines.size(), 800u);
  // regex_match must cover the whole string, so each element has to be exactly one stamp, one
  // message and one newline.
  std::regex whole(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d [0-3] connected \(last: x from y\)\n)");
  for (const auto& line : lines) EXPECT_TRUE(std::regex_match(line, whole)) << line;
}

TEST(Log, FdWriterWritesEveryByte) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string big(100000, 'x');  // more than a pipe holds at once
  std::string got;
  // Reading on another thread keeps the pipe draining, or the writer would block once it is full;
  // the loop ends at end of file, which comes only after the write end is closed.
  std::thread reader([&] {
    char buf[4096];
    ssize_t n;
    while ((n = retryEintr([&] { return ::read(fds[0], buf, sizeof buf); })) > 0) got.append(buf, n);
  });
  // fdWriter keeps writing after partial writes until all 100000 bytes are out.
  fdWriter(fds[1])(big);
  close(fds[1]);
  reader.join();
  close(fds[0]);
  EXPECT_EQ(got, big);
}

}  // namespace
}  // namespace zel
