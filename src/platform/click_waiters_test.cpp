// Tests of the hand-over of menu clicks to waiting threads: who gets a click, and
// that a click nobody waits for is dropped rather than kept for a later waiter.
#include "platform/click_waiters.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace zel {
namespace {

// Starts a thread waiting for `items` and returns once it is among the waiters (or,
// should it not wait at all, once it has returned).
std::future<MenuItem> startWaiter(ClickWaiters& waiters, std::vector<MenuItem> items) {
  size_t before = waiters.waiting();
  auto f = std::async(std::launch::async, [&waiters, items] { return waiters.wait(items); });
  while (waiters.waiting() == before && f.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    std::this_thread::yield();
  }
  return f;
}

// Ends every wait still open (a fault above may have left one), so that the
// futures can be read without blocking for ever.
void releaseAll(ClickWaiters& waiters, std::initializer_list<MenuItem> items) {
  while (waiters.waiting() > 0) {
    for (MenuItem item : items) (void)waiters.deliver(item);
  }
}

TEST(ClickWaitersTest, AClickWithNoWaiterIsDroppedNotKept) {
  ClickWaiters waiters;
  EXPECT_FALSE(waiters.deliver(3));
  auto w = startWaiter(waiters, {3});
  EXPECT_EQ(waiters.waiting(), 1u);
  EXPECT_TRUE(waiters.deliver(3));
  releaseAll(waiters, {3});
  EXPECT_EQ(w.get(), 3);
}

TEST(ClickWaitersTest, AClickOnAnItemNobodyWaitsForLeavesTheWaitersWaiting) {
  ClickWaiters waiters;
  auto w = startWaiter(waiters, {1, 2});
  EXPECT_FALSE(waiters.deliver(7));
  EXPECT_EQ(waiters.waiting(), 1u);
  EXPECT_TRUE(waiters.deliver(2));
  releaseAll(waiters, {1});
  EXPECT_EQ(w.get(), 2);
}

// Two threads wait for item 5: the first to arrive gets the click, the other keeps
// waiting and takes the next click it waits for.
TEST(ClickWaitersTest, EachClickGoesToTheLongestWaitingThreadForThatItem) {
  ClickWaiters waiters;
  auto first = startWaiter(waiters, {5});
  auto other = startWaiter(waiters, {6});
  auto second = startWaiter(waiters, {4, 5});
  EXPECT_TRUE(waiters.deliver(5));
  EXPECT_TRUE(waiters.deliver(4));
  EXPECT_TRUE(waiters.deliver(6));
  EXPECT_FALSE(waiters.deliver(5));
  releaseAll(waiters, {4, 5, 6});
  EXPECT_EQ(first.get(), 5);
  EXPECT_EQ(second.get(), 4);
  EXPECT_EQ(other.get(), 6);
}

}  // namespace
}  // namespace zel
