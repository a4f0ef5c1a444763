// Tests for listenTCP: the bound address, the single-instance failure and its text,
// rebinding at once after a holder ends, and refused addresses.
#include "net/listener.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>

#include "core/eintr.h"
#include "support/loopback_tcp.h"

namespace zel {
namespace {

TEST(ListenerTest, BindsAnEphemeralLoopbackPort) {
  auto fd = listenTCP("127.0.0.1:0");
  ASSERT_TRUE(fd) << fd.error().message();
  std::string addr = boundAddress(*fd);
  EXPECT_TRUE(std::regex_match(addr, std::regex(R"(127\.0\.0\.1:[1-9][0-9]*)"))) << addr;
  EXPECT_TRUE(fcntl(*fd, F_GETFD) & FD_CLOEXEC);
  int client = testkit::dialTCP(addr);
  EXPECT_GE(client, 0);
  ::close(client);
  ::close(*fd);
}

TEST(ListenerTest, ASecondListenerOnTheSameAddressFails) {
  auto first = listenTCP("127.0.0.1:0");
  ASSERT_TRUE(first);
  std::string addr = boundAddress(*first);
  auto second = listenTCP(addr);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), "listen tcp " + addr + ": bind: address already in use");
  EXPECT_EQ(second.error().code(), std::errc::address_in_use);
  ::close(*first);
}

TEST(ListenerTest, TheAddressCanBeBoundAgainRightAfterItsHolderEnds) {
  auto first = listenTCP("127.0.0.1:0");
  ASSERT_TRUE(first);
  std::string addr = boundAddress(*first);
  // A connection closed from the listening side first leaves that side's port in
  // TIME_WAIT, which blocks a new bind unless address reuse is on.
  int client = testkit::dialTCP(addr);
  ASSERT_GE(client, 0);
  int accepted = retryEintr([&] { return ::accept(*first, nullptr, nullptr); });
  ASSERT_GE(accepted, 0);
  ::close(accepted);
  char byte;
  EXPECT_EQ(retryEintr([&] { return ::read(client, &byte, 1); }), 0);
  ::close(client);
  ::close(*first);

  auto again = listenTCP(addr);
  ASSERT_TRUE(again) << again.error().message();
  ::close(*again);
}

TEST(ListenerTest, RefusesAddressesItCannotRead) {
  for (const char* addr : {"localhost:4456", "127.0.0.1", "127.0.0.1:", "127.0.0.1:65536", "127.0.0.1:x1",
                           ":4456", "[::1]:4456"}) {
    auto fd = listenTCP(addr);
    ASSERT_FALSE(fd) << addr;
    EXPECT_EQ(fd.error().message(), std::string("listen tcp ") + addr + ": invalid address");
  }
}

}  // namespace
}  // namespace zel
