// waitFor and dialAddress over real sockets: ready, timed out, given up when the
// watched socket hangs up; connected, and refused with the address in the error.
#include "net/dial.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "core/eintr.h"
#include "net/listener.h"
#include "support/loopback_tcp.h"

namespace zel {
namespace {

using namespace std::chrono_literals;

// Both ends of a Unix stream socket pair, closed at the end of the test.
struct SocketPair {
  int fd[2] = {-1, -1};
  SocketPair() { ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd); }
  ~SocketPair() {
    for (int f : fd) {
      if (f >= 0) ::close(f);
    }
  }
  void closeEnd(int i) {
    ::close(fd[i]);
    fd[i] = -1;
  }
};

TEST(WaitFor, ReturnsWhenReadyAndFailsWhenTimeRunsOutOrTheWatchedSocketHangsUp) {
  SocketPair quiet;  // nothing is ever sent on it
  ASSERT_GE(quiet.fd[0], 0);
  EXPECT_TRUE(waitFor(quiet.fd[0], POLLIN, Clock::now() + 20ms).is(Errc::timeout));
  EXPECT_TRUE(waitFor(quiet.fd[0], POLLIN, Clock::now() - 1s).is(Errc::timeout));
  EXPECT_FALSE(waitFor(quiet.fd[0], POLLOUT, Deadline::max()));

  SocketPair page;
  ASSERT_GE(page.fd[0], 0);
  EXPECT_TRUE(waitFor(quiet.fd[0], POLLIN, Clock::now() + 20ms, page.fd[0]).is(Errc::timeout));
  page.closeEnd(1);  // the page has gone
  EXPECT_TRUE(waitFor(quiet.fd[0], POLLIN, Deadline::max(), page.fd[0]).is(Errc::canceled));
  // A hang-up wins even over a socket that is ready.
  EXPECT_TRUE(waitFor(quiet.fd[0], POLLOUT, Deadline::max(), page.fd[0]).is(Errc::canceled));
}

TEST(DialAddress, ConnectsAndLeavesTheConnectionWithoutDeadlines) {
  auto listener = listenTCP("127.0.0.1:0");
  ASSERT_TRUE(listener);
  sockaddr_in sa = testkit::socketAddress(boundAddress(*listener));
  auto conn = dialAddress(reinterpret_cast<sockaddr*>(&sa), sizeof sa, Clock::now() + 10s, "obs");
  ASSERT_TRUE(conn) << conn.error().message();
  int accepted = retryEintr([&] { return ::accept(*listener, nullptr, nullptr); });
  ASSERT_GE(accepted, 0);
  ASSERT_FALSE((*conn)->write("hi", 2));
  char buf[2];
  EXPECT_EQ(retryEintr([&] { return ::read(accepted, buf, 2); }), 2);
  ::close(accepted);
  ::close(*listener);
  EXPECT_EQ(::fcntl((*conn)->fd(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
}

TEST(DialAddress, RefusedNamesTheAddressGiven) {
  // A Unix socket that is bound (to an abstract name the kernel picks) but does not
  // listen refuses connections.
  int bound = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sa_family_t family = AF_UNIX;
  ASSERT_EQ(::bind(bound, reinterpret_cast<const sockaddr*>(&family), sizeof family), 0);
  sockaddr_un a{};
  socklen_t len = sizeof a;
  ASSERT_EQ(::getsockname(bound, reinterpret_cast<sockaddr*>(&a), &len), 0);
  auto conn = dialAddress(reinterpret_cast<sockaddr*>(&a), len, Clock::now() + 10s, "the holder");
  ::close(bound);
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().message(), "connect the holder: connection refused");
  EXPECT_EQ(conn.error().code(), std::errc::connection_refused);
}

}  // namespace
}  // namespace zel
