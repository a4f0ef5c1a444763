// What the connector holds, read from outside through /proc: resident memory (now and its
// peak), open descriptors and threads; a watcher that keeps the highest of each over a span;
// and a wait for descriptors and threads to come back to a baseline.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <string>
#include <thread>

#include "core/mutex.h"

namespace slow {

struct Usage {
  long rssKiB = -1;
  long hwmKiB = -1;  // peak resident memory since start or since resetPeak
  long fds = -1;
  long threads = -1;
};

Usage usageOf(pid_t pid);
// Makes VmHWM start again from the current VmRSS (/proc/PID/clear_refs); false if refused.
bool resetPeak(pid_t pid);
// "rss 12.3 MiB, peak 40.0 MiB, 8 fds, 3 threads"
std::string describe(const Usage& u);

// Waits up to timeoutMs for the descriptor and thread counts to come down to the baseline's;
// returns the last reading.
Usage settleTo(pid_t pid, const Usage& baseline, int timeoutMs);

// Samples the process every 20 ms on a thread of its own and keeps the highest resident
// memory, descriptor and thread counts seen since start() (the peak memory also from VmHWM,
// which is reset at start, so no short spike between samples is missed).
class PeakWatch {
 public:
  explicit PeakWatch(pid_t pid) : pid_(pid) {}
  ~PeakWatch() { stop(); }
  void start();
  // Stops sampling and returns the peaks.
  Usage stop();

 private:
  void sample();

  pid_t pid_;
  std::atomic<bool> running_{false};
  std::thread sampler_;
  zel::Mutex mu_;
  Usage peak_ GUARDED_BY(mu_);
};

}  // namespace slow
