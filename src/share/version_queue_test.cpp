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
  for (const std::string& c : contents) queue.add(c, false);
  for (const std::string& c : contents) {
    std::optional<VersionQueue::Worked> w = queue.take(true);
    ASSERT_TRUE(w.has_value());
    EXPECT_EQ(w->v, version(c));
    EXPECT_TRUE(w->valid);  // not checked
  }
  EXPECT_FALSE(queue.take(false).has_value());
}

// Small contents, far fewer bytes than a batch: waiting for one still has them
// worked out, each checked as asked and handed out in order.
TEST(VersionQueue, ChecksSmallContentsAndAnswersAWaitForAnUnfinishedBatch) {
  struct Case {
    std::string content;
    bool check;
    bool valid;
  };
  const std::vector<Case> cases = {
      {R"({"a":1})", true, true},
      {R"({"a":1)", true, false},
      {"not json", false, true},
      {"[1,2,3]\n", true, true},
      {"", true, false},
  };
  VersionQueue queue;
  for (const Case& c : cases) queue.add(c.content, c.check);
  for (const Case& c : cases) {
    std::optional<VersionQueue::Worked> w = queue.take(true);
    ASSERT_TRUE(w.has_value()) << c.content;
    EXPECT_EQ(w->v, version(c.content)) << c.content;
    EXPECT_EQ(w->valid, c.valid) << c.content;
  }
  EXPECT_FALSE(queue.take(true).has_value());
}

// Contents still queued when the queue goes are finished first, while they live.
TEST(VersionQueue, EndsAfterTheContentsItWasGiven) {
  std::vector<std::string> contents(20, std::string(1 << 20, 'x'));
  VersionQueue queue;
  for (const std::string& c : contents) queue.add(c, false);
}

}  // namespace
}  // namespace zel
