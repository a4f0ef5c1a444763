// Versions of contents worked out on a thread of their own, so that while one core
// hashes (and, where asked, checks) profiles the scan reads the next ones on the
// other. Results are handed out in the order their contents were queued. Contents
// and results cross between the threads in batches: taking the lock (and waking
// the thread) for each small one would cost more than hashing it.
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
  void handOver() EXCLUDES(mu_);
  void publish(std::deque<Worked>* done) EXCLUDES(mu_);
  void run() EXCLUDES(mu_);

  Mutex mu_;
  CondVar work_{mu_};  // a batch was handed over, or the queue is closing
  CondVar done_{mu_};  // results were published
  std::deque<Queued> contents_ GUARDED_BY(mu_);  // handed over, not yet begun
  std::deque<Worked> results_ GUARDED_BY(mu_);   // worked out, not yet collected
  bool idle_ GUARDED_BY(mu_) = false;            // the thread waits for work
  bool closing_ GUARDED_BY(mu_) = false;

  // The caller's side, used on its thread only.
  std::deque<Queued> outgoing_;  // queued, not yet handed over
  size_t outgoingBytes_ = 0;     // of outgoing_
  std::deque<Worked> ready_;     // collected, not yet taken
  size_t pending_ = 0;           // queued and not yet taken
  std::thread thread_;           // set by the first add()
  bool noThread_ = false;        // it could not be started: results are worked out in add()
};

}  // namespace zel
