// Detached threads that their owner counts, so that it can wait until every one has
// ended before it goes away. Each task runs on a thread of its own; the count drops
// only once the task, and everything it captured, is gone. A closed group starts
// nothing more, so an owner that stops can close it and then wait, without a task
// starting behind its back.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "core/mutex.h"

namespace zel {

class TaskGroup {
 public:
  TaskGroup() = default;
  // Waits for every task.
  ~TaskGroup() { wait(); }
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Runs `task` on a new detached thread. False, with the task dropped unrun, once
  // the group is closed or when no thread can be started.
  template <class Task>
  bool start(Task task) EXCLUDES(mu_) {
    if (!enter()) return false;
    try {
      std::thread([this, held = std::optional<Task>(std::move(task))]() mutable {
        (*held)();
        held.reset();  // its captures go before the owner may
        leave();
      }).detach();
    } catch (const std::system_error&) {
      leave();
      return false;
    }
    return true;
  }

  // Tasks started and not yet ended.
  size_t running() EXCLUDES(mu_) {
    MutexLock lock(mu_);
    return running_;
  }

  // Refuses every later start; the tasks under way go on.
  void close() EXCLUDES(mu_) {
    MutexLock lock(mu_);
    closed_ = true;
  }

  // Waits until no task is running.
  void wait() EXCLUDES(mu_) {
    MutexLock lock(mu_);
    while (running_ > 0) ended_.wait();
  }

  // Waits as wait() does, but not past `deadline`; true when no task is running.
  bool waitUntil(std::chrono::steady_clock::time_point deadline) EXCLUDES(mu_) {
    MutexLock lock(mu_);
    while (running_ > 0) {
      if (!ended_.waitUntil(deadline)) return running_ == 0;
    }
    return true;
  }

 private:
  bool enter() EXCLUDES(mu_) {
    MutexLock lock(mu_);
    if (closed_) return false;
    ++running_;
    return true;
  }

  void leave() EXCLUDES(mu_) {
    MutexLock lock(mu_);
    --running_;
    ended_.signalAll();
  }

  Mutex mu_;
  CondVar ended_{mu_};  // signalled whenever running_ drops
  size_t running_ GUARDED_BY(mu_) = 0;
  bool closed_ GUARDED_BY(mu_) = false;
};

}  // namespace zel
