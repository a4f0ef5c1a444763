// Tests for the descriptor reserve: the decision, claims counted across the process
// and given back, and recognising a shortage.
#include "core/descriptor_reserve.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <utility>

namespace zel {
namespace {

TEST(DescriptorReserveTest, ReachesTheReserveOnlyBeyondTheLimitLessTheReserve) {
  struct Case {
    size_t inUse, limit, reserve;
    bool reaches;
  } cases[] = {
      {64, 128, 64, false},  // exactly the reserve left
      {65, 128, 64, true},
      {0, 128, 64, false},
      {960, 1024, 64, false},
      {961, 1024, 64, true},
      {0, 32, 64, true},  // a limit below the reserve leaves nothing for connections
      {1000000, SIZE_MAX, 64, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(reachesReserve(c.inUse, c.limit, c.reserve), c.reaches) << c.inUse << " of " << c.limit;
  }
}

TEST(DescriptorReserveTest, ClaimsCountAcrossTheProcessAndAreGivenBack) {
  const size_t before = DescriptorClaim::held();
  const size_t limit = before + kDescriptorReserve + 10;  // room for 10 more
  {
    DescriptorClaim relay = DescriptorClaim::take(6, -1, limit);
    ASSERT_TRUE(relay);
    EXPECT_EQ(DescriptorClaim::held(), before + 6);
    DescriptorClaim four = DescriptorClaim::take(4, -1, limit);
    ASSERT_TRUE(four);
    EXPECT_FALSE(DescriptorClaim::take(1, -1, limit));  // the eleventh would reach into the reserve
    EXPECT_EQ(DescriptorClaim::held(), before + 10);

    DescriptorClaim moved = std::move(four);  // the claim travels, the count stays
    EXPECT_FALSE(four);
    EXPECT_EQ(DescriptorClaim::held(), before + 10);
    moved = DescriptorClaim();  // replacing a claim gives it back
    EXPECT_EQ(DescriptorClaim::held(), before + 6);
    EXPECT_TRUE(DescriptorClaim::take(4, -1, limit));  // taken and given back at once
  }
  EXPECT_EQ(DescriptorClaim::held(), before);
}

TEST(DescriptorReserveTest, ANewDescriptorsNumberCountsWhatItFoundInUse) {
  const size_t limit = DescriptorClaim::held() + 200;  // the count alone leaves room
  const int lastAllowed = static_cast<int>(limit - kDescriptorReserve) - 1;
  EXPECT_TRUE(DescriptorClaim::take(1, lastAllowed, limit));
  EXPECT_FALSE(DescriptorClaim::take(1, lastAllowed + 1, limit));
}

TEST(DescriptorReserveTest, RecognisesRunningOutOfDescriptorsAlsoWhenWrapped) {
  EXPECT_TRUE(descriptorsRanShort(Error::fromErrno("open /x", EMFILE)));
  EXPECT_TRUE(descriptorsRanShort(Error::wrap("scan", Error::fromErrno("open /x", ENFILE))));
  EXPECT_FALSE(descriptorsRanShort(Error::fromErrno("open /x", ENOENT)));
  EXPECT_FALSE(descriptorsRanShort(Error()));
}

}  // namespace
}  // namespace zel
