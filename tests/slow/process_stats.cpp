// The connector's resident memory, descriptors and threads, read from /proc.
#include "process_stats.h"

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>

namespace slow {
namespace {

// Skips names that start with a dot, which leaves out . and ..; -1 when the directory cannot be
// opened, as when the process is gone.
long countEntries(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return -1;
  long n = 0;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] != '.') ++n;
  }
  ::closedir(d);
  return n;
}

std::string mib(long kib) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f MiB", static_cast<double>(kib) / 1024.0);
  return buf;
}

}  // namespace

Usage usageOf(pid_t pid) {
  const std::string base = "/proc/" + std::to_string(pid);
  Usage u;
  std::ifstream in(base + "/status");
  std::string line;
  while (std::getline(in, line)) {
    // stol skips the spaces after the colon and stops at the " kB" unit, so "VmRSS:   1234 kB"
    // yields 1234.
    auto value = [&] { return std::stol(line.substr(line.find(':') + 1)); };
    // rfind at position 0 tests the prefix; a field that is never found stays at -1.
    if (line.rfind("VmRSS:", 0) == 0) u.rssKiB = value();
    else if (line.rfind("VmHWM:", 0) == 0) u.hwmKiB = value();
    else if (line.rfind("Threads:", 0) == 0) u.threads = value();
  }
  u.fds = countEntries(base + "/fd");
  return u;
}

bool resetPeak(pid_t pid) {
  std::ofstream out("/proc/" + std::to_string(pid) + "/clear_refs");
  out << "5";
  // The flush makes a refused write show in the stream state before that state is returned.
  out.flush();
  return static_cast<bool>(out);
}

std::string describe(const Usage& u) {
  return "rss " + mib(u.rssKiB) + ", peak " + mib(u.hwmKiB) + ", " + std::to_string(u.fds) + " fds, " +
         std::to_string(u.threads) + " threads";
}

Usage settleTo(pid_t pid, const Usage& baseline, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    Usage now = usageOf(pid);
    // Settled once both counts are at or below the baseline; a thread count of -1 means the status
    // could not be read, so waiting longer would not help.
    bool settled = now.fds <= baseline.fds && now.threads <= baseline.threads;
    if (settled || now.threads < 0 || std::chrono::steady_clock::now() >= deadline) return now;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

void PeakWatch::start() {
  // VmHWM is reset first, so the peaks cover only what happens from here on, starting from this
  // reading.
  resetPeak(pid_);
  {
    zel::MutexLock lock(mu_);
    peak_ = usageOf(pid_);
  }
  // Set before the thread starts, so its first loop check sees true.
  running_ = true;
  sampler_ = std::thread([this] {
    while (running_) {
      sample();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
}

void PeakWatch::sample() {
  Usage now = usageOf(pid_);
  zel::MutexLock lock(mu_);
  // Each field keeps its own maximum, so the result may combine readings taken at different
  // moments.
  peak_.rssKiB = std::max(peak_.rssKiB, now.rssKiB);
  peak_.hwmKiB = std::max(peak_.hwmKiB, now.hwmKiB);
  peak_.fds = std::max(peak_.fds, now.fds);
  peak_.threads = std::max(peak_.threads, now.threads);
}

Usage PeakWatch::stop() {
  // exchange lets only the first call join, so the destructor's call after an explicit stop joins
  // nothing.
  if (running_.exchange(false)) sampler_.join();
  // One last reading after the join catches any growth since the final 20 ms tick.
  sample();
  zel::MutexLock lock(mu_);
  return peak_;
}

}  // namespace slow
