// System calls that a signal may interrupt (EINTR): the call again, a wait with the
// time it still has left, and a connect that goes on with the connection the
// interrupted call had already started. close() is never retried: on Linux the
// descriptor is gone even when it reports EINTR.
#pragma once

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace zel {

// Calls `call` until it does not fail with EINTR; returns its last result (for calls
// that report failure as -1 with errno set).
template <class Call>
auto retryEintr(Call call) -> decltype(call()) {
  for (;;) {
    auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

// poll() that, when interrupted, waits again for the time still left of
// `timeoutMs` (-1: no limit). Returns as poll() does.
int pollRetry(pollfd* fds, nfds_t count, int timeoutMs);

// connect() on a blocking socket, to its end. When a signal interrupts a TCP
// connect, the connection still goes on: this waits until the socket is writable
// and reads SO_ERROR. An interrupted Unix socket connect is made again. 0 once
// connected, else -1 with errno set.
int connectRetry(int fd, const sockaddr* addr, socklen_t len);

}  // namespace zel
