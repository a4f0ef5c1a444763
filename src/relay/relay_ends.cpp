// RelayEnds: the finishing thread, its queue, and the count of relays to wait for.
#include "relay/relay_ends.h"

#include <system_error>
#include <utility>

namespace zel {

RelayEnds::RelayEnds() {
  try {
    thread_ = std::thread([this] { run(); });
    running_ = true;
  } catch (const std::system_error&) {
    // ended() finishes on the loop thread then.
  }
}

RelayEnds::~RelayEnds() {
  {
    MutexLock lock(mu_);
    while (open_ > 0) changed_.wait();
    stopping_ = true;
    changed_.signalAll();
  }
  if (thread_.joinable()) thread_.join();
}

void RelayEnds::begin() {
  MutexLock lock(mu_);
  ++open_;
}

void RelayEnds::ended(Task finish) {
  if (!running_) {
    finish();
    finish = nullptr;
    return forget();
  }
  MutexLock lock(mu_);
  queued_.push_back(std::move(finish));
  changed_.signalAll();
}

void RelayEnds::cancel() { forget(); }

void RelayEnds::run() {
  while (Task finish = next()) {
    finish();
    finish = nullptr;  // the relay's connections and claims go before it counts as finished
    forget();
  }
}

RelayEnds::Task RelayEnds::next() {
  MutexLock lock(mu_);
  while (queued_.empty() && !stopping_) changed_.wait();
  if (queued_.empty()) return nullptr;
  Task finish = std::move(queued_.front());
  queued_.pop_front();
  return finish;
}

void RelayEnds::forget() {
  MutexLock lock(mu_);
  --open_;
  changed_.signalAll();
}

}  // namespace zel
