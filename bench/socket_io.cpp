// Blocking socket calls for the benchmark tools.
#include "socket_io.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/eintr.h"

namespace bench {
namespace {

// Bounds readHead, so a peer that never sends the blank line costs at most 16384 reads of one
// byte.
constexpr size_t kMaxHead = 16 * 1024;

sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

std::string failure(const std::string& op, int port, int errnum) {
  return op + " 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errnum);
}

}  // namespace

int connectLoopback(int port, std::string& err) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    err = failure("socket for", port, errno);
    return -1;
  }
  sockaddr_in a = loopback(port);
  if (zel::connectRetry(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0) {
    err = failure("connect", port, errno);
    ::close(fd);
    return -1;
  }
  // TCP_NODELAY sends small requests at once; a failure to set it is ignored.
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

int listenLoopback(int& port, std::string& err) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  sockaddr_in a = loopback(port);
  // The chain stops at the first failing call, so errno belongs to that call; SO_REUSEADDR allows
  // binding a fixed port again soon after an earlier run.
  if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0 || ::listen(fd, 128) < 0) {
    err = failure("listen", port, errno);
    if (fd >= 0) ::close(fd);
    return -1;
  }
  // When port 0 was passed, getsockname reads back the port the system chose.
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

bool writeAll(int fd, const void* data, size_t n, std::string& err) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE.
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) {
      err = std::string("write: ") + std::strerror(errno);
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool readExact(int fd, void* data, size_t n, std::string& err) {
  char* p = static_cast<char*>(data);
  while (n > 0) {
    ssize_t r = ::recv(fd, p, n, 0);
    if (r < 0 && errno == EINTR) continue;
    // A return of 0 means the peer closed before all n bytes arrived.
    if (r <= 0) {
      err = r == 0 ? "read: end of stream" : std::string("read: ") + std::strerror(errno);
      return false;
    }
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

std::optional<std::string> readHead(int fd, std::string& err) {
  std::string head;
  // One byte per read, so no byte behind the blank line is taken from the socket.
  while (head.size() < kMaxHead) {
    char c;
    if (!readExact(fd, &c, 1, err)) return std::nullopt;
    head.push_back(c);
    if (head.size() >= 4 && head.compare(head.size() - 4, 4, "\r\n\r\n") == 0) return head;
  }
  err = "read: HTTP head longer than 16 KiB";
  return std::nullopt;
}

std::string headerValue(const std::string& head, const std::string& name) {
  // Skips the request or status line; each pass then takes one header line from start to end.
  size_t pos = head.find("\r\n");
  while (pos != std::string::npos && pos + 2 < head.size()) {
    size_t start = pos + 2;
    size_t end = head.find("\r\n", start);
    if (end == std::string::npos) break;
    size_t colon = head.find(':', start);
    // colon < end keeps the colon on this line, and the name must match in length as well as
    // letters; "Content-Length:  12 \r\n" yields "12".
    if (colon < end && colon - start == name.size() && ::strncasecmp(&head[start], name.c_str(), name.size()) == 0) {
      size_t first = head.find_first_not_of(" \t", colon + 1);
      // A value made only of spaces and tabs gives an empty string, as a missing header does.
      if (first >= end) return {};
      size_t last = head.find_last_not_of(" \t", end - 1);
      return head.substr(first, last + 1 - first);
    }
    pos = end;
  }
  return {};
}

}  // namespace bench
