// A second thread that hashes, and checks where asked, queued contents in order.
#include "share/version_queue.h"

#include <system_error>
#include <utility>

#include "share/json_valid.h"
#include "share/version.h"

namespace zel {
namespace {

// Contents are handed to the thread once this many bytes wait (or when a result is
// waited for), and results handed back every this many bytes worked out.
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
  pending_++;
  if (noThread_) {
    ready_.push_back(work({content, check}));
    return;
  }
  outgoing_.push_back({content, check});
  outgoingBytes_ += content.size();
  if (outgoingBytes_ >= kBatchBytes) handOver();
}

void VersionQueue::handOver() {
  if (outgoing_.empty()) return;
  bool wake = false;
  {
    MutexLock lock(mu_);
    if (contents_.empty()) {
      contents_.swap(outgoing_);
    } else {
      contents_.insert(contents_.end(), outgoing_.begin(), outgoing_.end());
      outgoing_.clear();
    }
    wake = idle_;
  }
  outgoingBytes_ = 0;
  if (wake) work_.signal();
}

std::optional<VersionQueue::Worked> VersionQueue::take(bool wait) {
  if (pending_ == 0) return std::nullopt;
  if (ready_.empty()) {
    if (wait) handOver();  // a batch still short of full
    MutexLock lock(mu_);
    while (wait && results_.empty()) done_.wait();
    ready_.swap(results_);
  }
  if (ready_.empty()) return std::nullopt;
  Worked w = std::move(ready_.front());
  ready_.pop_front();
  pending_--;
  return w;
}

// Hands the results worked out so far to the caller.
void VersionQueue::publish(std::deque<Worked>* done) {
  if (done->empty()) return;
  {
    MutexLock lock(mu_);
    for (Worked& w : *done) results_.push_back(std::move(w));
  }
  done->clear();
  done_.signal();
}

void VersionQueue::run() {
  for (;;) {
    std::deque<Queued> batch;
    {
      MutexLock lock(mu_);
      idle_ = true;
      while (!closing_ && contents_.empty()) work_.wait();
      idle_ = false;
      if (contents_.empty()) return;
      batch.swap(contents_);
    }
    // Results go out every batch's worth of bytes, so the caller never waits long
    // for the first of a long batch.
    std::deque<Worked> done;
    size_t doneBytes = 0;
    for (const Queued& q : batch) {
      done.push_back(work(q));
      doneBytes += q.content.size();
      if (doneBytes >= kBatchBytes) {
        publish(&done);
        doneBytes = 0;
      }
    }
    publish(&done);
  }
}

}  // namespace zel
