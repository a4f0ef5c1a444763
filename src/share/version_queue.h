// Versions of contents worked out on a thread of their own, so that while one core
// hashes (and, where asked, checks) profiles the scan reads the next ones on the
// other. Results are handed out in the order their contents were queued. Small
// contents are handed over in batches: waking the thread for each would cost more
// than hashing it.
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
  // What was worked out for one content.
  struct Worked {
    std::string v;      // its version
    bool valid = true;  // it is JSON; always true when it was not to be checked
  };

  VersionQueue() = default;
  VersionQueue(const VersionQueue&) = delete;
  VersionQueue& operator=(const VersionQueue&) = delete;
  ~VersionQueue();

  // Queues `content`, which must stay alive and unchanged until its result has been
  // taken; with `check`, whether it is JSON is worked out too. The thread starts
  // with the first content; without one to be had, the result is worked out here
  // and now.
  void add(std::string_view content, bool check) EXCLUDES(mu_);
  // The result of the oldest content not yet taken: waits for it with `wait`, else
  // nothing while it is still being worked out. Nothing when none is queued.
  std::optional<Worked> take(bool wait) EXCLUDES(mu_);

 private:
  struct Queued {
    std::string_view content;
    bool check;
  };
  static Worked work(const Queued& q);
  void run() EXCLUDES(mu_);

  Mutex mu_;
  CondVar work_{mu_};  // a batch was queued, a result is waited for, or the queue is closing
  CondVar done_{mu_};  // a result was worked out
  std::deque<Queued> contents_ GUARDED_BY(mu_);  // queued, not yet begun
  size_t queuedBytes_ GUARDED_BY(mu_) = 0;       // of contents_
  std::deque<Worked> results_ GUARDED_BY(mu_);   // worked out, not yet taken
  size_t pending_ GUARDED_BY(mu_) = 0;           // queued and not yet taken
  bool idle_ GUARDED_BY(mu_) = false;            // the thread waits for work
  bool closing_ GUARDED_BY(mu_) = false;
  std::thread thread_;  // set by the first add(), on the caller's thread only
  bool noThread_ = false;  // it could not be started: results are worked out in add()
};

}  // namespace zel
