// Conn: blocking-style reads and writes over a non-blocking socket, with deadlines.
#include "net/conn.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

#include "core/system_calls.h"

namespace zel {
namespace {

// Deadlines are kept in atomics as raw tick counts, so a setter on another thread is seen at the
// next check; these two convert both ways.
Deadline::rep rep(Deadline t) { return t.time_since_epoch().count(); }

Deadline deadlineOf(Deadline::rep r) { return Deadline(Deadline::duration(r)); }

}  // namespace

Conn::Conn(int fd) : fd_(fd) {
  int flags = fcntl(fd_, F_GETFL);
  // If reading the flags fails, the descriptor is left as it was.
  if (flags >= 0) fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
}

// Only the destructor releases the descriptor; close() merely shuts the socket down, so a thread
// still polling or receiving on it keeps a valid descriptor.
Conn::~Conn() { ::close(fd_); }

// Each pass re-reads the deadline, so a change takes effect on the next loop. A deadline that has
// passed gives a zero timeout and fails at once. When poll itself times out or is interrupted, the
// loop recomputes the timeout and ends up here. Closed is checked again after poll because the
// shutdown done by close() wakes poll as ready; that wake-up must report closed, not success.
Error Conn::wait(short events, const std::atomic<Deadline::rep>& deadline) {
  for (;;) {
    if (closed_.load()) return Errc::closed;
    int timeout = pollTimeout(deadlineOf(deadline.load()));
    if (timeout == 0) return Errc::timeout;
    pollfd p{fd_, events, 0};
    int n = ::poll(&p, 1, timeout);
    if (n < 0 && errno != EINTR) return Error::fromErrno("poll", errno);
    if (closed_.load()) return Errc::closed;
    if (n > 0) return {};
  }
}

Error Conn::waitReadable() { return wait(POLLIN, readDeadline_); }
Error Conn::waitWritable() { return wait(POLLOUT, writeDeadline_); }

// Polls with a zero timeout in a busy loop instead of sleeping. End of stream also counts as
// readable.
bool Conn::spinUntilReadable(std::chrono::microseconds most) {
  const Deadline until = Clock::now() + most;
  pollfd p{fd_, POLLIN, 0};
  while (::poll(&p, 1, 0) == 0) {
    if (Clock::now() >= until) return false;
  }
  return true;
}

Result<size_t> Conn::read(void* buf, size_t n) {
  for (;;) {
    if (closed_.load()) return Errc::closed;
    // Checked before every recv, so a passed deadline fails even when data is already waiting.
    if (pollTimeout(deadlineOf(readDeadline_.load())) == 0) return Errc::timeout;
    ssize_t got = ::recv(fd_, buf, n, 0);
    if (got > 0) return static_cast<size_t>(got);
    // Zero bytes for a zero-byte request is not end of stream.
    if (got == 0) return n == 0 ? Result<size_t>(size_t{0}) : Result<size_t>(Errc::eof);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      // An error caused by close() shutting the socket down is reported as closed.
      if (closed_.load()) return Errc::closed;
      return Error::fromErrno("read", errno);
    }
    // Nothing to read yet: wait for readiness, then loop to try recv again.
    if (Error err = waitReadable()) return err;
  }
}

Error Conn::write(const void* buf, size_t n) {
  iovec iov{const_cast<void*>(buf), n};
  return writev(&iov, 1);
}

Error Conn::writev(const iovec* iov, int count) {
  // Works on a copy so the pieces can be advanced after partial sends without touching the
  // caller's array.
  std::vector<iovec> left(iov, iov + count);
  size_t first = 0;
  while (first < left.size()) {
    // Empty pieces are skipped. Otherwise, with only empty pieces left, sendmsg would send 0 bytes
    // and the loop would never advance.
    if (left[first].iov_len == 0) { ++first; continue; }
    if (closed_.load()) return Errc::closed;
    if (pollTimeout(deadlineOf(writeDeadline_.load())) == 0) return Errc::timeout;
    msghdr msg{};
    msg.msg_iov = left.data() + first;
    // At most IOV_MAX pieces per call; the rest go on later passes.
    msg.msg_iovlen = std::min<size_t>(left.size() - first, IOV_MAX);
    ssize_t put = ::sendmsg(fd_, &msg, kSendFlags);
    if (put < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        if (closed_.load()) return Errc::closed;
        return Error::fromErrno("write", errno);
      }
      if (Error err = waitWritable()) return err;
      continue;
    }
    auto done = static_cast<size_t>(put);
    // Advances past what was sent. With pieces of 5 and 100 bytes and 30 sent, the first piece is
    // finished and the second starts 25 bytes in, with 75 left.
    while (done > 0 && first < left.size()) {
      size_t take = std::min(done, left[first].iov_len);
      left[first].iov_base = static_cast<char*>(left[first].iov_base) + take;
      left[first].iov_len -= take;
      done -= take;
      if (left[first].iov_len == 0) ++first;
    }
  }
  return {};
}

void Conn::setDeadline(Deadline t) {
  setReadDeadline(t);
  setWriteDeadline(t);
}
void Conn::setReadDeadline(Deadline t) { readDeadline_.store(rep(t)); }
void Conn::setWriteDeadline(Deadline t) { writeDeadline_.store(rep(t)); }

Error Conn::close() {
  if (closed_.exchange(true)) return Errc::closed;
  // ENOTCONN means the socket is already disconnected; the connection still counts as closed. A
  // second call returns closed from the exchange above.
  if (::shutdown(fd_, SHUT_RDWR) < 0 && errno != ENOTCONN) return Error::fromErrno("close", errno);
  return {};
}

void Conn::shutdownWrite() { ::shutdown(fd_, SHUT_WR); }

std::string Conn::peerAddress() const {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  // Gives an empty string when the peer cannot be read.
  if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&ss), &len) < 0) return "";
  char host[INET6_ADDRSTRLEN] = {};
  if (ss.ss_family == AF_INET) {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
    std::string out(host);
    return out.append(":").append(std::to_string(ntohs(a->sin_port)));
  }
  // Any family other than AF_INET is formatted as IPv6, in brackets, for example "[::1]:8080".
  auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
  inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
  std::string out("[");
  return out.append(host).append("]:").append(std::to_string(ntohs(a->sin6_port)));
}

}  // namespace zel
