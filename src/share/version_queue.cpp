// A second thread that hashes queued contents in order.
#include "share/version_queue.h"

#include <system_error>
#include <utility>

#include "share/version.h"

namespace zel {

VersionQueue::~VersionQueue() {
  {
    MutexLock lock(mu_);
    closing_ = true;
  }
  work_.signalAll();
  if (thread_.joinable()) thread_.join();
}

void VersionQueue::add(std::string_view content) {
  if (!thread_.joinable() && !noThread_) {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      noThread_ = true;
    }
  }
  std::string now = noThread_ ? version(content) : std::string();
  {
    MutexLock lock(mu_);
    pending_++;
    if (noThread_) {
      versions_.push_back(std::move(now));
      return;
    }
    contents_.push_back(content);
  }
  work_.signal();
}

std::optional<std::string> VersionQueue::take(bool wait) {
  MutexLock lock(mu_);
  if (pending_ == 0) return std::nullopt;
  while (wait && versions_.empty()) done_.wait();
  if (versions_.empty()) return std::nullopt;
  std::string v = std::move(versions_.front());
  versions_.pop_front();
  pending_--;
  return v;
}

void VersionQueue::run() {
  for (;;) {
    std::string_view content;
    {
      MutexLock lock(mu_);
      while (!closing_ && contents_.empty()) work_.wait();
      if (contents_.empty()) return;
      content = contents_.front();
      contents_.pop_front();
    }
    std::string v = version(content);
    {
      MutexLock lock(mu_);
      versions_.push_back(std::move(v));
    }
    done_.signal();
  }
}

}  // namespace zel
