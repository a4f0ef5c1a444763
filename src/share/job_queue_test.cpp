// Tests for the bounded job queue: order, blocking when full without loss, close.
#include "share/job_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace zel {
namespace {

TEST(JobQueue, FullQueueMakesTheAdderWaitAndLosesNothing) {
  JobQueue q;
  std::vector<int> ran;
  for (int i = 0; i < static_cast<int>(JobQueue::kCapacity); i++) {
    ASSERT_TRUE(q.push([&ran, i] { ran.push_back(i); }));
  }
  ASSERT_EQ(q.size(), JobQueue::kCapacity);

  std::atomic<bool> added{false};
  std::thread adder([&] {
    q.push([&ran] { ran.push_back(static_cast<int>(JobQueue::kCapacity)); });
    added = true;
  });
  // Give a wrongly non-blocking push every chance to show itself.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(added.load());
  EXPECT_EQ(q.size(), JobQueue::kCapacity);

  (*q.pop())();  // makes room
  adder.join();
  EXPECT_TRUE(added.load());
  while (q.size() > 0) (*q.pop())();

  ASSERT_EQ(ran.size(), JobQueue::kCapacity + 1);
  for (size_t i = 0; i < ran.size(); i++) EXPECT_EQ(ran[i], static_cast<int>(i)) << "in the order added";
}

TEST(JobQueue, CloseWakesTheWaitingTakerAndAdder) {
  JobQueue empty;
  std::thread taker([&] { EXPECT_FALSE(empty.pop().has_value()); });
  JobQueue full(1);
  ASSERT_TRUE(full.push([] {}));
  std::thread adder([&] { EXPECT_FALSE(full.push([] {})); });

  empty.close();
  full.close();
  taker.join();
  adder.join();
  EXPECT_FALSE(full.push([] {}));
  EXPECT_FALSE(full.pop().has_value());
}

}  // namespace
}  // namespace zel
