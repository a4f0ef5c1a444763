// Versions of large contents worked out on a thread of their own, so that while one
// core hashes a profile the scan reads and checks the next ones on the other.
// Versions are handed out in the order their contents were queued.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/mutex.h"

namespace zel {

class VersionQueue {
 public:
  VersionQueue() = default;
  VersionQueue(const VersionQueue&) = delete;
  VersionQueue& operator=(const VersionQueue&) = delete;
  ~VersionQueue();

  // Queues `content`, which must stay alive and unchanged until its version has been
  // taken. The thread starts with the first content; without one to be had, the
  // version is worked out here and now.
  void add(std::string_view content) EXCLUDES(mu_);
  // The version of the oldest content not yet taken: waits for it with `wait`, else
  // nothing while it is still being worked out. Nothing when none is queued.
  std::optional<std::string> take(bool wait) EXCLUDES(mu_);

 private:
  void run() EXCLUDES(mu_);

  Mutex mu_;
  CondVar work_{mu_};  // a content was queued, or the queue is closing
  CondVar done_{mu_};  // a version was worked out
  std::deque<std::string_view> contents_ GUARDED_BY(mu_);  // queued, not yet begun
  std::deque<std::string> versions_ GUARDED_BY(mu_);        // worked out, not yet taken
  size_t pending_ GUARDED_BY(mu_) = 0;  // queued and not yet taken
  bool closing_ GUARDED_BY(mu_) = false;
  std::thread thread_;  // set by the first add(), on the caller's thread only
  bool noThread_ = false;  // it could not be started: versions are worked out in add()
};

}  // namespace zel
