// A second thread that hashes, and checks where asked, queued contents in order.
#include "share/version_queue.h"

#include <system_error>
#include <utility>

#include "share/json_valid.h"
#include "share/version.h"

namespace zel {
namespace {

// The thread, when waiting, is woken once this many bytes wait for it (or when a
// result is waited for).
constexpr size_t kBatchBytes = 64 * 1024;

}  // namespace

VersionQueue::~VersionQueue() {
  {
    MutexLock lock(mu_);
    closing_ = true;
  }
  work_.signalAll();
  if (thread_.joinable()) thread_.join();
}

VersionQueue::Worked VersionQueue::work(const Queued& q) {
  return {version(q.content), !q.check || validJson(q.content)};
}

void VersionQueue::add(std::string_view content, bool check) {
  if (!thread_.joinable() && !noThread_) {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      noThread_ = true;
    }
  }
  std::optional<Worked> now;
  if (noThread_) now = work({content, check});
  bool wake = false;
  {
    MutexLock lock(mu_);
    pending_++;
    if (now) {
      results_.push_back(std::move(*now));
      return;
    }
    contents_.push_back({content, check});
    queuedBytes_ += content.size();
    wake = idle_ && queuedBytes_ >= kBatchBytes;
  }
  if (wake) work_.signal();
}

std::optional<VersionQueue::Worked> VersionQueue::take(bool wait) {
  MutexLock lock(mu_);
  if (pending_ == 0) return std::nullopt;
  if (wait && results_.empty() && idle_) work_.signal();  // a batch still short of full
  while (wait && results_.empty()) done_.wait();
  if (results_.empty()) return std::nullopt;
  Worked w = std::move(results_.front());
  results_.pop_front();
  pending_--;
  return w;
}

void VersionQueue::run() {
  for (;;) {
    Queued q;
    {
      MutexLock lock(mu_);
      idle_ = true;
      while (!closing_ && contents_.empty()) work_.wait();
      idle_ = false;
      if (contents_.empty()) return;
      q = contents_.front();
      contents_.pop_front();
      queuedBytes_ -= q.content.size();
    }
    Worked w = work(q);
    {
      MutexLock lock(mu_);
      results_.push_back(std::move(w));
    }
    done_.signal();
  }
}

}  // namespace zel
