// The HTTP server's connection threads. A task is handed to a thread that waits for work
// when there is one, so a new connection does not wait for a thread to be made and
// scheduled; whenever the last waiting thread is handed a task, a spare is started in
// the background. A thread whose task has ended waits for the next while fewer than two
// wait, and ends otherwise: short connections one after another reuse the same threads,
// and after any load the same threads remain. The owner counts tasks, and closing ends
// the waiting threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <utility>

#include "core/mutex.h"

namespace zel {

class ConnectionThreads {
 public:
  ConnectionThreads() = default;
  // Closes, then waits until every task and every thread has ended.
  ~ConnectionThreads();
  ConnectionThreads(const ConnectionThreads&) = delete;
  ConnectionThreads& operator=(const ConnectionThreads&) = delete;

  // Runs `task` on a waiting thread, else on a new one. False, with the task dropped
  // unrun, once closed or when no thread can be started.
  template <class Task>
  bool start(Task task) EXCLUDES(mu_) {
    auto held = std::make_shared<Task>(std::move(task));
    return startTask([held] { (*held)(); });
  }

  // Tasks started and not yet ended.
  size_t running() EXCLUDES(mu_);
  // Refuses every later start and ends the waiting threads; tasks under way go on.
  void close() EXCLUDES(mu_);
  // Waits until no task is running, but not past `deadline`; true when none is.
  bool waitUntil(std::chrono::steady_clock::time_point deadline) EXCLUDES(mu_);
  // Waits until no task is running.
  void wait() EXCLUDES(mu_);
  // Threads waiting for a task (for tests).
  size_t waiting() EXCLUDES(mu_);

 private:
  using Task = std::function<void()>;

  bool startTask(Task task) EXCLUDES(mu_);
  // Whether a spare is to be started now; counts it as started when so.
  bool wantSpare() REQUIRES(mu_);
  // Starts a thread that runs `first` (a spare when empty), then waits for tasks.
  // False when no thread can be started; the caller has counted it in threads_.
  bool startThread(Task first);
  void work(Task task) EXCLUDES(mu_);
  // The next task for a thread that has none; empty when the thread is to end.
  Task next(bool spare) EXCLUDES(mu_);
  // Forgets a thread counted in threads_ (and in spares_ when `spare`) that ends or
  // could not be started.
  void threadEnded(bool spare) REQUIRES(mu_);

  Mutex mu_;
  CondVar changed_{mu_};  // a task or a thread ended
  CondVar handed_{mu_};   // a task was queued for a waiting thread, or closing began
  std::deque<Task> queued_ GUARDED_BY(mu_);  // handed over, not yet taken by a thread
  size_t running_ GUARDED_BY(mu_) = 0;       // tasks started and not ended
  size_t waiting_ GUARDED_BY(mu_) = 0;       // threads waiting in next()
  size_t threads_ GUARDED_BY(mu_) = 0;       // threads alive, or being started
  size_t spares_ GUARDED_BY(mu_) = 0;        // spares started, not yet waiting
  bool closed_ GUARDED_BY(mu_) = false;
};

}  // namespace zel
