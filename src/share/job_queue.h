// The share service's job queue: a bounded first-in first-out queue of actions.
// Adding waits while the queue is full and taking waits while it is empty, so no
// job is ever dropped and the adders slow down to the pace of the one worker.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>

#include "core/mutex.h"

namespace zel {

class JobQueue {
 public:
  using Job = std::function<void()>;
  static constexpr size_t kCapacity = 256;

  explicit JobQueue(size_t capacity = kCapacity) : capacity_(capacity) {}

  // Appends a job, waiting while the queue holds `capacity` jobs. Returns false,
  // without adding it, once the queue is closed.
  bool push(Job job) EXCLUDES(mu_);
  // Takes the oldest job, waiting while the queue is empty; none once closed.
  std::optional<Job> pop() EXCLUDES(mu_);
  // Wakes every waiting thread; later pushes fail and pops return none. Jobs still
  // waiting are dropped. Only for shutting a service down (tests); the running
  // program never closes its queue.
  void close() EXCLUDES(mu_);
  size_t size() EXCLUDES(mu_);

 private:
  const size_t capacity_;
  Mutex mu_;
  CondVar notFull_{mu_};
  CondVar notEmpty_{mu_};
  std::deque<Job> jobs_ GUARDED_BY(mu_);
  bool closed_ GUARDED_BY(mu_) = false;
};

}  // namespace zel
