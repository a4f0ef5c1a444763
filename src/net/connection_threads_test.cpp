// ConnectionThreads: tasks at once each on a thread, the two left waiting after any load,
// a task's captures gone before it stops counting, and closing.
#include "net/connection_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace zel {
namespace {

using namespace std::chrono_literals;
using std::chrono::steady_clock;

// Polls `done` until it holds, for at most 60 s (a generous functional bound).
template <class Done>
bool eventually(Done done) {
  for (auto until = steady_clock::now() + 60s; steady_clock::now() < until;) {
    if (done()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return done();
}

// Starts n tasks that each hold until all n run at once, records their threads, and
// waits for them to end.
std::vector<std::thread::id> runTogether(ConnectionThreads& threads, int n) {
  std::vector<std::thread::id> ids(static_cast<size_t>(n));
  std::atomic<int> arrived{0};
  for (int i = 0; i < n; ++i) {
    EXPECT_TRUE(threads.start([&, i] {
      ids[static_cast<size_t>(i)] = std::this_thread::get_id();
      ++arrived;
      EXPECT_TRUE(eventually([&] { return arrived.load() == n; }));
    }));
  }
  EXPECT_TRUE(threads.waitUntil(steady_clock::now() + 60s));
  return ids;
}

TEST(ConnectionThreads, TasksRunAtOnceAndLeaveTwoThreadsWaiting) {
  ConnectionThreads threads;
  EXPECT_EQ(threads.running(), 0u);
  for (int n : {1, 5, 3}) {
    std::vector<std::thread::id> ids = runTogether(threads, n);
    EXPECT_EQ(std::set<std::thread::id>(ids.begin(), ids.end()).size(), size_t(n));
    EXPECT_EQ(threads.running(), 0u);
    // Whatever ran, two threads wait for the next task and the others end.
    EXPECT_TRUE(eventually([&] { return threads.waiting() == 2; })) << n << " tasks";
  }
}

TEST(ConnectionThreads, CountsTasksAndDropsTheirCapturesBeforeTheyStopCounting) {
  ConnectionThreads threads;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto owned = std::make_shared<int>(7);
  ASSERT_TRUE(threads.start([released, owned] { released.wait(); }));
  owned.reset();
  EXPECT_EQ(threads.running(), 1u);
  EXPECT_FALSE(threads.waitUntil(steady_clock::now() + 20ms));
  std::weak_ptr<int> watch;
  {
    auto probe = std::make_shared<int>(1);
    watch = probe;
    ASSERT_TRUE(threads.start([released, probe] { released.wait(); }));
  }
  release.set_value();
  threads.wait();
  EXPECT_EQ(threads.running(), 0u);
  EXPECT_TRUE(watch.expired());
}

TEST(ConnectionThreads, ClosedRefusesNewTasksButLetsRunningOnesFinish) {
  auto threads = std::make_unique<ConnectionThreads>();
  std::promise<void> release;
  std::atomic<bool> finished{false};
  ASSERT_TRUE(threads->start([&, released = release.get_future().share()] {
    released.wait();
    finished = true;
  }));
  threads->close();
  EXPECT_FALSE(threads->start([] { ADD_FAILURE() << "ran after close"; }));
  EXPECT_EQ(threads->running(), 1u);
  std::thread releaser([&] { release.set_value(); });
  threads.reset();  // waits for the task and for every thread
  EXPECT_TRUE(finished.load());
  releaser.join();
}

}  // namespace
}  // namespace zel
