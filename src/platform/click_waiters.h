// The threads waiting for menu clicks, and the hand-over of each click to one of
// them: first come, first served; a click that no thread waits for is dropped.
// Shared by the menu-bar kits, whose main thread delivers clicks without waiting.
#pragma once

#include <vector>

#include "core/mutex.h"
#include "platform/menu_kit.h"

namespace zel {

class ClickWaiters {
 public:
  // Blocks until a click on one of `items` is delivered to this thread; returns it.
  MenuItem wait(std::vector<MenuItem> items) EXCLUDES(mu_);
  // Hands `item` to the longest-waiting thread that waits for it and returns true;
  // false, the click dropped, when none does. Never blocks for long.
  bool deliver(MenuItem item) EXCLUDES(mu_);
  // How many threads wait now.
  size_t waiting() EXCLUDES(mu_);

 private:
  struct Waiter {
    std::vector<MenuItem> items;
    MenuItem got = -1;  // guarded by mu_; -1 until a click is delivered
  };

  Mutex mu_;
  CondVar clicked_{mu_};                          // some waiter got its click
  std::vector<Waiter*> waiters_ GUARDED_BY(mu_);  // in order of arrival
};

}  // namespace zel
