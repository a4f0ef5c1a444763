// Tests for raising the soft limit on open descriptors: the limit chosen, and the
// limit really set (in a child process, since lowering a hard limit cannot be undone).
#include "core/descriptor_limit.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>

namespace zel {
namespace {

// Both rules for an unlimited hard limit run on every system: without OPEN_MAX
// (Linux) and with macOS's OPEN_MAX of 10,240.
TEST(DescriptorLimitTest, ChoosesTheHardLimitWithinTheCapAndNeverLowers) {
  constexpr rlim_t kNone = RLIM_INFINITY, kMacOpenMax = 10240;
  struct Case {
    rlim_t soft, hard, cap, openMax, want;
  } cases[] = {
      {1024, 4096, 65536, kNone, 4096},                              // the hard limit
      {1024, 1048576, 65536, kNone, 65536},                          // capped
      {256, RLIM_INFINITY, 65536, kNone, 65536},                     // unlimited hard limit: the cap
      {256, RLIM_INFINITY, 65536, kMacOpenMax, kMacOpenMax},         // ... or OPEN_MAX below it
      {256, RLIM_INFINITY, 4096, kMacOpenMax, 4096},                 // ... whichever is lower
      {256, 1048576, 65536, kMacOpenMax, 65536},                     // a finite hard limit: no OPEN_MAX
      {1024, 1024, 65536, kNone, 1024},                              // nothing to raise
      {100000, 1048576, 65536, kNone, 100000},                       // already above the cap: kept
      {RLIM_INFINITY, RLIM_INFINITY, 65536, kMacOpenMax, RLIM_INFINITY},  // unlimited already
  };
  for (const Case& c : cases) {
    EXPECT_EQ(raisedSoftLimit(c.soft, c.hard, c.cap, c.openMax), c.want)
        << c.soft << " / " << c.hard << " / " << c.openMax;
  }
  EXPECT_EQ(raisedSoftLimit(256, RLIM_INFINITY, 65536), std::min<rlim_t>(65536, kOpenMax)) << "this system's rule";
}

// Runs `body` in a child process; its exit status, or -1 when it did not exit.
int inChild(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The soft limit after lowering both limits to (soft, hard) and raising under `cap`,
// as the child's exit status: 0 for failure, else the limit / 16.
int softAfterRaise(rlim_t soft, rlim_t hard, rlim_t cap) {
  return inChild([=] {
    rlimit lim{soft, hard};
    if (setrlimit(RLIMIT_NOFILE, &lim) != 0) return 0;
    Result<rlim_t> raised = raiseDescriptorLimit(cap);
    if (!raised || getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur != *raised) return 0;
    return static_cast<int>(lim.rlim_cur / 16);
  });
}

TEST(DescriptorLimitTest, RaisesTheSoftLimitOfTheProcess) {
  rlimit lim{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
  ASSERT_GE(lim.rlim_max, 1024u) << "this test needs a hard limit of 1,024 or more";
  EXPECT_EQ(softAfterRaise(128, 1024, 4000), 1024 / 16);  // up to the hard limit
  EXPECT_EQ(softAfterRaise(128, 1024, 512), 512 / 16);    // up to the cap
  EXPECT_EQ(softAfterRaise(512, 1024, 256), 512 / 16);    // never lowered
}

}  // namespace
}  // namespace zel
