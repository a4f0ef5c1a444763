// ConnectionThreads: handing tasks to waiting threads, the spare, and the ends.
#include "net/connection_threads.h"

#include <system_error>
#include <thread>

namespace zel {
namespace {

// A thread whose task ended stays only while fewer than this many waiters are left unclaimed by
// queued tasks.
constexpr size_t kKeptWaiting = 2;  // threads that wait for tasks once the load is over

}  // namespace

ConnectionThreads::~ConnectionThreads() {
  close();
  // Waits for threads_ as well as running_, because detached threads use this object's mutex and
  // counters after their task ends.
  MutexLock lock(mu_);
  while (running_ > 0 || threads_ > 0) changed_.wait();
}

bool ConnectionThreads::wantSpare() {
  // A spare is started only when no waiter would be left unclaimed and no spare is already on its
  // way. With waiting 1 and queued 1, 1 > 1 is false, so a spare is started.
  if (closed_ || waiting_ > queued_.size() || spares_ > 0) return false;
  ++spares_;
  ++threads_;
  return true;
}

bool ConnectionThreads::startTask(Task task) {
  bool handed = false;
  bool spare = false;
  {
    MutexLock lock(mu_);
    if (closed_) return false;
    ++running_;
    ++threads_;  // the task's own thread, unless a waiting one takes it
    // A waiter not yet claimed by a queued task takes this task, so no new thread is counted for
    // it.
    if (waiting_ > queued_.size()) {
      --threads_;
      queued_.push_back(std::move(task));
      handed_.signal();
      handed = true;
    }
    spare = wantSpare();
  }
  // A spare that cannot be started is uncounted again; the task itself still goes ahead.
  if (spare && !startThread(nullptr)) {
    MutexLock lock(mu_);
    threadEnded(true);
  }
  if (handed || startThread(std::move(task))) return true;
  MutexLock lock(mu_);
  threadEnded(false);
  --running_;
  changed_.signalAll();
  return false;
}

bool ConnectionThreads::startThread(Task first) {
  try {
    std::thread([this, first = std::move(first)]() mutable { work(std::move(first)); }).detach();
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void ConnectionThreads::work(Task task) {
  bool spare = !task;
  for (;;) {
    if (task) {
      task();
      task = nullptr;  // its captures go before the owner may
      MutexLock lock(mu_);
      --running_;
      changed_.signalAll();
    }
    task = next(spare);
    spare = false;
    if (!task) return;
  }
}

ConnectionThreads::Task ConnectionThreads::next(bool spare) {
  MutexLock lock(mu_);
  if (spare) --spares_;
  // With waiting 2 and queued 0, 2 >= 2 holds and the thread ends.
  if (waiting_ >= queued_.size() + kKeptWaiting) {
    threadEnded(false);
    return nullptr;
  }
  ++waiting_;
  while (queued_.empty() && !closed_) handed_.wait();
  --waiting_;
  // Woken by close with nothing queued: the thread ends. A task queued before the close is still
  // taken and run.
  if (queued_.empty()) {
    threadEnded(false);
    return nullptr;
  }
  Task task = std::move(queued_.front());
  queued_.pop_front();
  return task;
}

void ConnectionThreads::threadEnded(bool spare) {
  if (spare) --spares_;
  --threads_;
  changed_.signalAll();
}

size_t ConnectionThreads::running() {
  MutexLock lock(mu_);
  return running_;
}

size_t ConnectionThreads::waiting() {
  MutexLock lock(mu_);
  return waiting_;
}

void ConnectionThreads::close() {
  MutexLock lock(mu_);
  closed_ = true;
  handed_.signalAll();
}

bool ConnectionThreads::waitUntil(std::chrono::steady_clock::time_point deadline) {
  MutexLock lock(mu_);
  while (running_ > 0) {
    // On a timeout, the result reflects the count at that moment.
    if (!changed_.waitUntil(deadline)) return running_ == 0;
  }
  return true;
}

void ConnectionThreads::wait() {
  MutexLock lock(mu_);
  while (running_ > 0) changed_.wait();
}

}  // namespace zel
