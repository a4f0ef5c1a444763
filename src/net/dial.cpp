// waitFor and dialAddress: a non-blocking connect, waited for with poll().
#include "net/dial.h"

#include <poll.h>

#include <cerrno>
#include <string>

#include "core/system_calls.h"

namespace zel {

Error waitFor(int fd, short events, Deadline deadline, int watchFd) {
  for (;;) {
    int ms = pollTimeout(deadline);
    if (ms == 0) return Errc::timeout;
    // The watch entry is passed to poll() only when watchFd is at least 0.
    pollfd p[2] = {{fd, events, 0}, {watchFd, kPollPeerClosed, 0}};
    int n = ::poll(p, watchFd >= 0 ? 2 : 1, ms);
    if (n < 0) {
      // A signal retries; the timeout is recomputed from the deadline, so the limit does not
      // stretch.
      if (errno == EINTR) continue;
      return Error::fromErrno("poll", errno);
    }
    // Checked before fd, so a hang-up on watchFd wins even when fd is ready.
    if (watchFd >= 0 && p[1].revents != 0) return Errc::canceled;
    if (p[0].revents != 0) return {};
  }
}

Result<std::shared_ptr<Conn>> dialAddress(const sockaddr* addr, socklen_t len, Deadline deadline,
                                          std::string_view name, int watchFd) {
  std::string context = "connect " + std::string(name);
  int fd = streamSocket(addr->sa_family);  // close-on-exec; the Conn sets non-blocking
  if (fd < 0) return Error::fromErrno("socket for " + context, errno);
  auto conn = std::make_shared<Conn>(fd);  // non-blocking from here on
  if (::connect(fd, addr, len) == 0) return conn;
  // EINPROGRESS and EINTR both leave the connect under way; its outcome is read after the wait.
  if (errno != EINPROGRESS && errno != EINTR) return Error::fromErrno(context, errno);
  if (Error err = waitFor(fd, POLLOUT, deadline, watchFd)) return Error::wrap(context, err);
  int soError = 0;
  socklen_t soLen = sizeof soError;
  // Once writable, SO_ERROR holds the connect's outcome; if getsockopt fails, its errno is
  // reported instead.
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &soLen) < 0) soError = errno;
  if (soError != 0) return Error::fromErrno(context, soError);
  return conn;
}

}  // namespace zel
