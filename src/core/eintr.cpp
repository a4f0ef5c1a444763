// pollRetry and connectRetry: the waits behind an interrupted system call.
#include "core/eintr.h"

#include <algorithm>
#include <chrono>

namespace zel {

int pollRetry(pollfd* fds, nfds_t count, int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const auto until = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  for (;;) {
    int n = ::poll(fds, count, timeoutMs);
    if (n >= 0 || errno != EINTR) return n;
    if (timeoutMs > 0) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
      timeoutMs = static_cast<int>(std::max<long long>(left, 0));
    }
  }
}

int connectRetry(int fd, const sockaddr* addr, socklen_t len) {
  for (;;) {
    if (::connect(fd, addr, len) == 0) return 0;
    if (errno != EINTR) return -1;
    // A TCP connection goes on after the interruption: wait for its outcome. A Unix
    // socket drops the attempt instead; it is then not connected and is asked again.
    pollfd p{fd, POLLOUT, 0};
    if (pollRetry(&p, 1, -1) < 0) return -1;
    int soError = 0;
    socklen_t soLen = sizeof soError;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &soLen) < 0) return -1;
    if (soError != 0) {
      errno = soError;
      return -1;
    }
    sockaddr_storage peer{};
    socklen_t peerLen = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLen) == 0) return 0;
    if (errno != ENOTCONN) return -1;
  }
}

}  // namespace zel
