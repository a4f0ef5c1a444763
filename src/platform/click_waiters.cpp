// ClickWaiters: a list of waiting threads in order of arrival, under one lock.
#include "platform/click_waiters.h"

#include <algorithm>

namespace zel {

MenuItem ClickWaiters::wait(std::vector<MenuItem> items) {
  Waiter waiter{.items = std::move(items)};
  MutexLock lock(mu_);
  waiters_.push_back(&waiter);
  while (waiter.got < 0) clicked_.wait();
  return waiter.got;
}

bool ClickWaiters::deliver(MenuItem item) {
  MutexLock lock(mu_);
  auto it = std::find_if(waiters_.begin(), waiters_.end(), [item](const Waiter* w) {
    return std::find(w->items.begin(), w->items.end(), item) != w->items.end();
  });
  if (it == waiters_.end()) return false;
  (*it)->got = item;
  waiters_.erase(it);
  clicked_.signalAll();
  return true;
}

size_t ClickWaiters::waiting() {
  MutexLock lock(mu_);
  return waiters_.size();
}

}  // namespace zel
