// The bounded job queue of the share service.
#include "share/job_queue.h"

#include <utility>

namespace zel {

// The wait loops because a waker may find the queue full again by the time it runs, for example
// when another adder took the freed slot.
bool JobQueue::push(Job job) {
  MutexLock lock(mu_);
  while (!closed_ && jobs_.size() >= capacity_) notFull_.wait();
  if (closed_) return false;
  jobs_.push_back(std::move(job));
  notEmpty_.signal();
  return true;
}

std::optional<JobQueue::Job> JobQueue::pop() {
  MutexLock lock(mu_);
  while (!closed_ && jobs_.empty()) notEmpty_.wait();
  if (closed_) return std::nullopt;
  Job job = std::move(jobs_.front());
  jobs_.pop_front();
  // Wakes one waiting adder for the slot just freed.
  notFull_.signal();
  return job;
}

void JobQueue::close() {
  std::deque<Job> dropped;  // destroyed after the lock is released
  {
    MutexLock lock(mu_);
    closed_ = true;
    dropped.swap(jobs_);
  }
  // Every waiter is woken, not one, so that each sees closed_ and returns.
  notFull_.signalAll();
  notEmpty_.signalAll();
}

size_t JobQueue::size() {
  MutexLock lock(mu_);
  return jobs_.size();
}

}  // namespace zel
