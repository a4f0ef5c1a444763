// Tests of headless mode: serving, its log lines, and ending.
#include "app/headless.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>
#include <thread>
#include <vector>

#include "app/owner.h"
#include "core/app_info.h"
#include "core/mutex.h"
#include "net/listener.h"

namespace zel {
namespace {

// Collects log lines, without their timestamps.
class Lines {
 public:
  // Each line from Log begins with its timestamp; dropping exactly kStampLength bytes leaves the
  // message with its trailing newline.
  Log::Writer writer() {
    return [this](std::string_view line) {
      MutexLock lock(mu_);
      lines_.emplace_back(line.substr(kStampLength));
    };
  }
  std::vector<std::string> get() EXCLUDES(mu_) {
    MutexLock lock(mu_);
    return lines_;
  }

 private:
  // sizeof on a string literal counts its closing NUL, hence the minus one: 20 characters, the
  // width of logTimestamp's "%Y/%m/%d %H:%M:%S " output.
  static constexpr size_t kStampLength = sizeof "2024/01/02 03:04:05 " - 1;
  Mutex mu_;
  std::vector<std::string> lines_ GUARDED_BY(mu_);
};

TEST(Headless, ServesUntilServingFailsThenLogsWhy) {
  // Port 0 lets the system choose a free port; boundAddress reports the one it chose.
  auto fd = listenTCP("127.0.0.1:0");
  ASSERT_TRUE(fd.ok()) << fd.error().message();
  std::string address = boundAddress(*fd);
  Lines lines;
  Log log(lines.writer(), [] { return std::chrono::system_clock::now(); });
  int status = -1;
  // `status` is written on the serving thread and read only after join(), which orders the two.
  std::thread serving([&] { status = runHeadless(*fd, "/srv/a \"b\"", log); });

  EXPECT_EQ(portOwner(address), kAppName);  // the status page answers
  ::shutdown(*fd, SHUT_RDWR);                // and now accepting fails
  serving.join();

  EXPECT_EQ(status, 1);
  auto got = lines.get();
  // Exactly two lines are expected: the start line and the error's. The folder holds double
  // quotes, so the first line also checks quote(): each inner '"' becomes \".
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], "ZEL Overlay Connector 1.3.0 listening on " + address + R"( (shared folder: "/srv/a \"b\""))" "\n");
  EXPECT_GT(got[1].size(), 1u) << "the serving error's text";
}

// The count may be 0, and addresses and origins are printed as passed, IPv6 brackets included.
TEST(Headless, ChangeLogNamesCountAddressAndOrigin) {
  Lines lines;
  Log log(lines.writer(), [] { return std::chrono::system_clock::now(); });
  auto onChange = changeLog(log);
  onChange(1, "192.168.1.20:4455", "https://panel.zeloverlays.com");
  onChange(0, "[fe80::1]:4455", "http://localhost:5173");
  EXPECT_EQ(lines.get(), (std::vector<std::string>{
                             "1 connected (last: 192.168.1.20:4455 from https://panel.zeloverlays.com)\n",
                             "0 connected (last: [fe80::1]:4455 from http://localhost:5173)\n"}));
}

}  // namespace
}  // namespace zel
