// Tests of the versions worked out on a second thread.
#include "share/version_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "share/version.h"

namespace zel {
namespace {

TEST(VersionQueue, HandsOutVersionsInTheOrderOfTheirContents) {
  VersionQueue queue;
  EXPECT_FALSE(queue.take(true).has_value());  // none queued: nothing to wait for
  std::vector<std::string> contents;
  for (int i = 0; i < 50; i++) {
    contents.push_back(std::string(static_cast<size_t>(i) * 7919, static_cast<char>('a' + i % 26)));
  }
  for (const std::string& c : contents) queue.add(c);
  for (const std::string& c : contents) {
    std::optional<std::string> v = queue.take(true);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(*v, version(c));
  }
  EXPECT_FALSE(queue.take(false).has_value());
}

// Contents still queued when the queue goes are finished first, while they live.
TEST(VersionQueue, EndsAfterTheContentsItWasGiven) {
  std::vector<std::string> contents(20, std::string(1 << 20, 'x'));
  VersionQueue queue;
  for (const std::string& c : contents) queue.add(c);
}

}  // namespace
}  // namespace zel
