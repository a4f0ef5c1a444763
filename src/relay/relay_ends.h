// Where relays that the splice loops carry are finished. The loops must never wait,
// and what a relay's end asks may (telling the open-relay count can wait for the menu
// bar), so each end is finished on a thread of this class's own, in the order the
// ends came; finishing also gives the relay's connections and descriptors back. It
// counts the relays handed over, so that its owner can wait for every one of them to
// have ended before it goes.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <thread>

#include "core/mutex.h"

namespace zel {

class RelayEnds {
 public:
  // Starts the thread, which runs until destruction.
  RelayEnds();
  // Waits until every relay begun has ended and been finished, then ends the thread.
  ~RelayEnds();
  RelayEnds(const RelayEnds&) = delete;
  RelayEnds& operator=(const RelayEnds&) = delete;

  // A relay is being handed to the loops.
  void begin() EXCLUDES(mu_);
  // A relay begun has ended: `finish` runs on the thread (right here, should the
  // thread not have started). Does not wait for the thread.
  void ended(std::function<void()> finish) EXCLUDES(mu_);
  // A relay begun was not handed over after all; its caller finishes it.
  void cancel() EXCLUDES(mu_);

 private:
  using Task = std::function<void()>;

  void run() EXCLUDES(mu_);
  // The next end to finish; empty once the owner is gone.
  Task next() EXCLUDES(mu_);
  // One relay fewer to wait for.
  void forget() EXCLUDES(mu_);

  Mutex mu_;
  CondVar changed_{mu_};  // an end was queued, a relay was forgotten, or stopping began
  std::deque<Task> queued_ GUARDED_BY(mu_);  // ends not yet finished
  size_t open_ GUARDED_BY(mu_) = 0;          // relays begun and not yet finished
  bool stopping_ GUARDED_BY(mu_) = false;
  bool running_ = false;  // the thread started; set before any other thread sees this
  std::thread thread_;
};

}  // namespace zel
