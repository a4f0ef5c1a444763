// TaskGroup: counting tasks, waiting for none to be left (with and without a
// deadline), a task's captures gone before the count drops, and a closed group.
#include "core/task_group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>

namespace zel {
namespace {

using namespace std::chrono_literals;
using std::chrono::steady_clock;

TEST(TaskGroup, CountsTasksUntilTheyEndAndWaitsForThem) {
  TaskGroup group;
  EXPECT_EQ(group.running(), 0u);
  EXPECT_TRUE(group.waitUntil(steady_clock::now()));

  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> done{0};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(group.start([&, released] {
      released.wait();
      ++done;
    }));
  }
  // A task may start another: the group counts it before its starter ends.
  ASSERT_TRUE(group.start([&, released] {
    released.wait();
    EXPECT_TRUE(group.start([&] { ++done; }));
  }));
  EXPECT_EQ(group.running(), 4u);
  EXPECT_FALSE(group.waitUntil(steady_clock::now() + 20ms));
  EXPECT_EQ(group.running(), 4u);

  release.set_value();
  group.wait();
  EXPECT_EQ(group.running(), 0u);
  EXPECT_EQ(done.load(), 4);
  EXPECT_TRUE(group.waitUntil(steady_clock::now() + 10s));
}

TEST(TaskGroup, WaitingWithADeadlineReturnsOnceTheLastTaskEnds) {
  TaskGroup group;
  std::promise<void> release;
  ASSERT_TRUE(group.start([released = release.get_future()] { released.wait(); }));
  std::thread releaser([&] { release.set_value(); });
  EXPECT_TRUE(group.waitUntil(steady_clock::now() + 60s));
  EXPECT_EQ(group.running(), 0u);
  releaser.join();
}

// The owner goes away once the count is zero, so nothing the task holds may be
// released later than that.
TEST(TaskGroup, ATasksCapturesAreGoneBeforeItStopsCounting) {
  auto owned = std::make_shared<int>(7);
  std::weak_ptr<int> watch = owned;
  {
    TaskGroup group;
    ASSERT_TRUE(group.start([owned = std::move(owned)] { EXPECT_EQ(*owned, 7); }));
    group.wait();
    EXPECT_TRUE(watch.expired());
  }
}

TEST(TaskGroup, AClosedGroupStartsNothingAndLetsRunningTasksFinish) {
  TaskGroup group;
  std::promise<void> release;
  std::atomic<bool> finished{false};
  ASSERT_TRUE(group.start([&, released = release.get_future()] {
    released.wait();
    finished = true;
  }));
  group.close();
  std::atomic<bool> ran{false};
  EXPECT_FALSE(group.start([&] { ran = true; }));
  EXPECT_EQ(group.running(), 1u);
  release.set_value();
  group.wait();
  EXPECT_TRUE(finished.load());
  EXPECT_FALSE(ran.load());
  EXPECT_FALSE(group.start([&] { ran = true; }));  // closed for good
}

}  // namespace
}  // namespace zel
