// A sync panel of the /files benchmark that notes when "changed" messages arrive.
#include "files_watcher.h"

#include <utility>

namespace bench::files {

// Sends hello and blocks until the "all" has been read, so readLoop only sees messages after it;
// the reader thread starts last.
Watcher::Watcher(std::string path) : path_(std::move(path)) {
  Frame payload;
  client_.send(kHelloSync);
  client_.readUntil(kAllPrefix, payload);
  reader_ = std::thread([this] { readLoop(); });
}

// The client is shut down before the join so that the reader thread, blocked in tryRead, can leave
// its loop.
Watcher::~Watcher() {
  client_.shutdown();
  reader_.join();
}

// Returns nullopt on timeout. Arrival times stay in arrivals_, so waiting for n + 1 next still
// sees the earlier ones.
std::optional<Clock::time_point> Watcher::waitFor(size_t n, Clock::duration timeout) {
  std::unique_lock lock(mu_);
  if (!cv_.wait_for(lock, timeout, [&] { return arrivals_.size() >= n; })) return std::nullopt;
  return arrivals_[n - 1];
}

void Watcher::readLoop() {
  // The prefix ends at the path's closing quote, so other messages and "changed" for other paths
  // are skipped.
  const std::string prefix = "{\"op\":\"changed\",\"path\":\"" + path_ + "\"";
  Frame payload;
  size_t n;
  std::string err;
  while (client_.tryRead(payload, n, err)) {
    if (!payload.text().starts_with(prefix)) continue;
    std::lock_guard lock(mu_);
    arrivals_.push_back(Clock::now());
    cv_.notify_all();
  }
}

}  // namespace bench::files
