// HttpServer: the accept loop and the server's life cycle. Each accepted connection
// runs on one of the connection threads (connection_threads.h), in its request loop
// (HttpServer::Connection, in http_connection.cpp). close() may be called from any
// thread: it wakes serve() through a pipe and shuts down every connection not taken
// over, which wakes that connection's thread. The destructor waits until serve()
// has returned, and then for every connection thread. A connection's descriptor
// stays claimed for as long as its Conn lives, so a handler that keeps a taken-over
// connection beyond its thread keeps it counted.
#include "net/http_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/eintr.h"
#include "core/system_calls.h"
#include "net/listener.h"

namespace zel {
namespace {

constexpr std::chrono::milliseconds kFirstBackoff{5};
constexpr std::chrono::milliseconds kMaxBackoff{1000};

// accept() errors after which accepting goes on after a pause: lack of descriptors
// or memory, and connections that failed before they could be accepted.
bool transientAcceptError(int err) {
  switch (err) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case ENETDOWN:
    case ENETUNREACH:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ENOPROTOOPT:
    case EOPNOTSUPP:
      return true;
    default:
      return false;
  }
}

Error setFlag(int fd, int getCmd, int setCmd, int flag, std::string_view op) {
  int flags = fcntl(fd, getCmd);
  if (flags < 0 || fcntl(fd, setCmd, flags | flag) < 0) return Error::fromErrno(op, errno);
  return {};
}

// The pipe through which close() wakes serve(): close-on-exec and non-blocking, so
// that close() never waits on it.
Error makeWakePipe(int fds[2]) {
  if (makePipe(fds, true) < 0) return Error::fromErrno("pipe", errno);
  return {};
}

// Waits until `listenFd` (when not -1) is readable, the wake pipe is readable, or
// timeoutMs passes (-1: no limit), a signal notwithstanding. True when woken.
Result<bool> waitForWork(int listenFd, int wakeFd, int timeoutMs) {
  pollfd fds[2] = {{wakeFd, POLLIN, 0}, {listenFd, POLLIN, 0}};
  int n = pollRetry(fds, listenFd >= 0 ? 2 : 1, timeoutMs);
  if (n < 0) return Error::fromErrno("poll", errno);
  return n > 0 && (fds[0].revents & POLLIN) != 0;
}

// A connection and the descriptor it claims, given back once the socket is closed.
struct ClaimedConn {
  ClaimedConn(int fd, DescriptorClaim c) : claim(std::move(c)), conn(fd) {}
  DescriptorClaim claim;
  Conn conn;
};

}  // namespace

HttpServer::HttpServer(HttpHandler handler, HttpServerOptions options)
    : handler_(std::move(handler)), options_(options) {}

HttpServer::~HttpServer() {
  close();
  {
    MutexLock lock(mu_);
    while (listenFd_ >= 0) serveEnded_.wait();
  }
  threads_.wait();  // serve() has ended, so no connection starts any more
}

Error HttpServer::serve(int listenFd) {
  int wake[2];
  {
    MutexLock lock(mu_);
    Error err;
    if (closing_) {
      err = Errc::closed;
    } else if (listenFd_ >= 0) {
      err =
          Error(std::make_error_code(std::errc::device_or_resource_busy), "http: server is already serving");
    } else {
      err = makeWakePipe(wake);
    }
    if (err) {
      ::close(listenFd);
      return err;
    }
    listenFd_ = listenFd;
    wakeWrite_ = wake[1];
  }
  Error err = acceptLoop(listenFd, wake[0]);
  ::close(listenFd);
  MutexLock lock(mu_);
  // Both ends under the lock that close() writes under: a write to a pipe that has no
  // reader left raises SIGPIPE.
  ::close(wake[0]);
  ::close(wakeWrite_);
  wakeWrite_ = -1;
  listenFd_ = -1;
  serveEnded_.signalAll();
  return err;
}

// Accepts until woken by close(). Transient accept errors pause accepting for 5 ms,
// doubling up to 1 s while they last. A connection that would reach into the
// descriptor reserve is closed at once.
Error HttpServer::acceptLoop(int listenFd, int wakeFd) {
  std::string op = "accept tcp " + boundAddress(listenFd);
  if (Error err = setFlag(listenFd, F_GETFL, F_SETFL, O_NONBLOCK, op + ": fcntl")) return err;
  std::chrono::milliseconds backoff{0};
  for (;;) {
    auto woken = waitForWork(listenFd, wakeFd, -1);
    if (!woken) return Error::wrap(op, woken.error());
    if (*woken) return Errc::closed;
    int fd = acceptSocket(listenFd);
    if (fd >= 0) {
      backoff = std::chrono::milliseconds(0);
      DescriptorClaim claim = DescriptorClaim::take(1, fd);
      if (claim) startConnection(fd, std::move(claim));
      else ::close(fd);  // what is left is kept for the share service's folder work
      continue;
    }
    int err = errno;
    if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR) continue;
    if (!transientAcceptError(err)) return Error::fromErrno(op, err);
    backoff = backoff.count() == 0 ? kFirstBackoff : std::min(backoff * 2, kMaxBackoff);
    woken = waitForWork(-1, wakeFd, static_cast<int>(backoff.count()));
    if (!woken) return Error::wrap(op, woken.error());
    if (*woken) return Errc::closed;
  }
}

void HttpServer::startConnection(int fd, DescriptorClaim claim) {
  auto claimed = std::make_shared<ClaimedConn>(fd, std::move(claim));
  std::shared_ptr<Conn> conn(claimed, &claimed->conn);
  {
    MutexLock lock(mu_);
    if (closing_) return;  // the Conn's destructor closes the socket
    open_.insert(conn);
  }
  if (!threads_.start([this, conn] { runConnection(conn); })) {
    connectionEnded(conn);
  }
}

bool HttpServer::detach(const std::shared_ptr<Conn>& conn) {
  MutexLock lock(mu_);
  if (closing_) return false;
  open_.erase(conn);
  return true;
}

// The last thing a connection thread does with the server. A connection that is
// still tracked was not taken over, so it is the server's to close.
void HttpServer::connectionEnded(const std::shared_ptr<Conn>& conn) {
  MutexLock lock(mu_);
  if (open_.erase(conn) > 0) conn->close();
}

void HttpServer::close() {
  std::vector<std::shared_ptr<Conn>> conns;
  {
    MutexLock lock(mu_);
    closing_ = true;
    if (wakeWrite_ >= 0) {
      char byte = 0;
      (void)!::write(wakeWrite_, &byte, 1);
    }
    conns.assign(open_.begin(), open_.end());
  }
  for (const auto& conn : conns) conn->close();
}

size_t HttpServer::activeConnections() { return threads_.running(); }

}  // namespace zel
