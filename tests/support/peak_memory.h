// For tests: how much a piece of work raises peak resident memory, measured in a
// child process of its own so that nothing else the test binary did counts.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

namespace zel::testkit {

// What AddressSanitizer adds to a peak on its own: its shadow, an eighth of the memory
// it watches (a 64 MiB message and the room made for it, say). Nothing otherwise.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr long kSanitizerSlackKiB = 24 * 1024;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr long kSanitizerSlackKiB = 24 * 1024;
#else
inline constexpr long kSanitizerSlackKiB = 0;
#endif
#else
inline constexpr long kSanitizerSlackKiB = 0;
#endif

// A "VmHWM" or "VmRSS" line of /proc/self/status, in KiB; -1 when not found.
inline long selfStatusKiB(const std::string& field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

// Runs `body` in a forked child. The body prepares what it needs, calls mark() where
// measuring starts (the peak is reset to what is resident then), does the work and
// returns whether it succeeded. Returns how far the peak rose above the resident
// memory at mark(), in KiB; -1 when the body failed or nothing could be measured.
inline long peakGrowthKiB(const std::function<bool(const std::function<void()>& mark)>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    ::close(fds[0]);
    long base = -1;
    auto mark = [&] {
      std::ofstream("/proc/self/clear_refs") << "5";  // resets VmHWM to VmRSS
      base = selfStatusKiB("VmRSS");
    };
    long growth = -1;
    if (body(mark) && base >= 0) growth = selfStatusKiB("VmHWM") - base;
    ssize_t n;
    do n = ::write(fds[1], &growth, sizeof growth);
    while (n < 0 && errno == EINTR);
    ::_exit(0);
  }
  ::close(fds[1]);
  long growth = -1;
  ssize_t n;
  do n = ::read(fds[0], &growth, sizeof growth);
  while (n < 0 && errno == EINTR);
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return n == sizeof growth ? growth : -1;
}

}  // namespace zel::testkit
