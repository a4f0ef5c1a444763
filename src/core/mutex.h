// A std::mutex with clang's thread-safety annotations, so that a field declared
// GUARDED_BY(mu_) cannot be read or written without holding mu_ (checked by the
// clang build with -Wthread-safety -Werror).
#pragma once

#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define ZEL_TSA(x) __attribute__((x))
#else
#define ZEL_TSA(x)
#endif

#define CAPABILITY(x) ZEL_TSA(capability(x))
#define SCOPED_CAPABILITY ZEL_TSA(scoped_lockable)
#define GUARDED_BY(x) ZEL_TSA(guarded_by(x))
#define PT_GUARDED_BY(x) ZEL_TSA(pt_guarded_by(x))
#define REQUIRES(...) ZEL_TSA(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) ZEL_TSA(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) ZEL_TSA(acquire_capability(__VA_ARGS__))
#define RELEASE(...) ZEL_TSA(release_capability(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) ZEL_TSA(assert_capability(x))
#define NO_THREAD_SAFETY_ANALYSIS ZEL_TSA(no_thread_safety_analysis)

namespace zel {

class CAPABILITY("mutex") Mutex {
 public:
  void lock() ACQUIRE() { mu_.lock(); }
  void unlock() RELEASE() { mu_.unlock(); }
  // For condition variables: the underlying std::mutex.
  std::mutex& native() { return mu_; }

 private:
  std::mutex mu_;
};

class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  ~MutexLock() RELEASE() { mu_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mu_;
};

// Waits on a condition while the caller holds `mu` (through a MutexLock).
class CondVar {
 public:
  explicit CondVar(Mutex& mu) : mu_(mu) {}
  void wait() NO_THREAD_SAFETY_ANALYSIS {
    std::unique_lock<std::mutex> lk(mu_.native(), std::adopt_lock);
    cv_.wait(lk);
    lk.release();
  }
  template <class Clock, class Dur>
  bool waitUntil(const std::chrono::time_point<Clock, Dur>& t) NO_THREAD_SAFETY_ANALYSIS {
    std::unique_lock<std::mutex> lk(mu_.native(), std::adopt_lock);
    bool timedOut = cv_.wait_until(lk, t) == std::cv_status::timeout;
    lk.release();
    return !timedOut;
  }
  void signal() { cv_.notify_one(); }
  void signalAll() { cv_.notify_all(); }

 private:
  Mutex& mu_;
  std::condition_variable cv_;
};

}  // namespace zel
