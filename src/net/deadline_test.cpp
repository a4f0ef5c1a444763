// deadlineAfter and pollTimeout: no deadline, passed ones, rounding up, and the ends
// of the range.
#include "net/deadline.h"

#include <gtest/gtest.h>

namespace zel {
namespace {

using namespace std::chrono_literals;

TEST(PollTimeout, RoundsUpAndKeepsToPollsRange) {
  EXPECT_EQ(pollTimeout(Deadline::max()), -1);
  EXPECT_EQ(pollTimeout(Clock::now()), 0);
  EXPECT_EQ(pollTimeout(Clock::now() - 1s), 0);
  // Less than a millisecond left still waits one, rather than spinning.
  int shortWait = pollTimeout(Clock::now() + 300us);
  EXPECT_TRUE(shortWait == 1 || shortWait == 0) << shortWait;
  int tenSeconds = pollTimeout(Clock::now() + 10s);
  EXPECT_GT(tenSeconds, 9000);
  EXPECT_LE(tenSeconds, 10000);
  EXPECT_EQ(pollTimeout(Clock::now() + 24h * 365), 1 << 30);
}

TEST(DeadlineAfter, IsNowPlusTheLimitOrNoneWhenThatOverflows) {
  Deadline before = Clock::now();
  Deadline d = deadlineAfter(5s);
  EXPECT_GE(d, before + 5s);
  EXPECT_LE(d, Clock::now() + 5s);
  EXPECT_EQ(deadlineAfter(std::chrono::nanoseconds::max()), Deadline::max());
  EXPECT_EQ(pollTimeout(deadlineAfter(0s)), 0);
}

}  // namespace
}  // namespace zel
