// Tests for the shared byte budget of incoming messages: what waits, in which order,
// and that every byte comes back.
#include "ws/message_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

namespace zel {
namespace {

constexpr size_t kLimit = 100;

// Waits (without a deadline: the test's own time-out ends a hang) until `n` requests wait.
void untilWaiting(MessageBudget& b, size_t n) {
  while (b.waiting() != n) std::this_thread::yield();
}

// A thread that takes `n` bytes into its own lease and keeps them until it is joined.
struct Taker {
  Taker(MessageBudget& b, size_t n) : lease(b), thread([this, n] {
    lease.take(n);
    done = true;
  }) {}
  ~Taker() {
    if (thread.joinable()) thread.join();
  }
  MessageBudget::Lease lease;
  std::atomic<bool> done{false};
  std::thread thread;
};

TEST(MessageBudget, LeasesCountAndGiveBackTheirBytes) {
  MessageBudget b(kLimit);
  {
    MessageBudget::Lease a(b);
    a.take(60);
    MessageBudget::Lease c(b);
    c.take(40);  // exactly the limit: no wait
    EXPECT_EQ(b.held(), 100u);
    c.shrinkTo(10);
    EXPECT_EQ(b.held(), 70u);
    MessageBudget::Lease moved = std::move(a);
    EXPECT_EQ(a.size(), 0u);
    EXPECT_EQ(moved.size(), 60u);
    a = std::move(c);  // a's old bytes went with the move; c's 10 now
    EXPECT_EQ(b.held(), 70u);
  }
  EXPECT_EQ(b.held(), 0u);
  MessageBudget::Lease none;  // no budget: counts nothing, never waits
  none.take(1000);
  EXPECT_EQ(none.size(), 1000u);
  EXPECT_EQ(b.held(), 0u);
}

TEST(MessageBudget, ARequestOverTheLimitWaitsUntilBytesComeBack) {
  MessageBudget b(kLimit);
  MessageBudget::Lease first(b);
  first.take(80);
  Taker second(b, 50);
  untilWaiting(b, 1);
  EXPECT_FALSE(second.done);
  first.shrinkTo(50);  // 50 + 50 fits
  second.thread.join();
  EXPECT_TRUE(second.done);
  EXPECT_EQ(b.held(), 100u);
}

TEST(MessageBudget, RequestsAreServedInTheOrderTheyCame) {
  MessageBudget b(kLimit);
  MessageBudget::Lease first(b);
  first.take(60);
  Taker big(b, kLimit);  // needs everything
  untilWaiting(b, 1);
  Taker small(b, 10);  // would fit now, but comes after big
  untilWaiting(b, 2);
  EXPECT_FALSE(small.done);
  first.shrinkTo(0);
  big.thread.join();
  EXPECT_FALSE(small.done);
  big.lease.shrinkTo(0);
  small.thread.join();
  EXPECT_EQ(b.held(), 10u);
}

TEST(MessageBudget, ALargestMessageAlwaysFitsInTheEnd) {
  // Larger than the whole limit: let in alone once nothing is held.
  MessageBudget b(kLimit);
  MessageBudget::Lease first(b);
  first.take(1);
  Taker huge(b, 5 * kLimit);
  untilWaiting(b, 1);
  first.shrinkTo(0);
  huge.thread.join();
  EXPECT_EQ(b.held(), 5 * kLimit);
}

TEST(MessageBudget, TakeNowGoesBeyondTheLimitWithoutWaiting) {
  MessageBudget b(kLimit);
  MessageBudget::Lease full(b);
  full.take(kLimit);
  MessageBudget::Lease control = full.sibling();
  control.takeNow(30);
  EXPECT_EQ(b.held(), kLimit + 30);
  Taker later(b, 1);
  untilWaiting(b, 1);
  control.shrinkTo(0);
  full.shrinkTo(kLimit - 1);
  later.thread.join();
  EXPECT_EQ(b.held(), kLimit);
}

TEST(MessageBudget, ManyReadersOverTheLimitAllGetTheirBytes) {
  // Twenty readers of 30 bytes each through a budget of 100: each holds its bytes for a
  // while and gives them back; all finish and nothing stays held.
  MessageBudget b(kLimit);
  std::atomic<size_t> most{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 20; ++i) {
    readers.emplace_back([&] {
      for (int round = 0; round < 50; ++round) {
        MessageBudget::Lease lease(b);
        lease.take(30);
        size_t now = b.held();
        size_t seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
      }
    });
  }
  for (auto& t : readers) t.join();
  EXPECT_EQ(b.held(), 0u);
  EXPECT_LE(most.load(), kLimit);
}

}  // namespace
}  // namespace zel
