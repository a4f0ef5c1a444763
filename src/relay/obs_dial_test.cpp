// dial: vetting each address before any packet, the first failure as the error,
// the time limit and the page hanging up.
#include "relay/obs_dial.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/eintr.h"
#include "relay/address_policy.h"

namespace zel {
namespace {

using namespace std::chrono_literals;

// A listening socket on an ephemeral loopback port.
struct Listener {
  int fd = -1;
  int port = 0;

  // Binds port 0 on loopback so the kernel picks a free port, read back with getsockname; on
  // failure fd is -1 and port stays 0.
  explicit Listener(int family = AF_INET, int backlog = 16) {
    fd = ::socket(family, SOCK_STREAM, 0);
    sockaddr_storage ss{};
    socklen_t len = 0;
    if (family == AF_INET) {
      auto* a = reinterpret_cast<sockaddr_in*>(&ss);
      a->sin_family = AF_INET;
      a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      len = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
      a->sin6_family = AF_INET6;
      a->sin6_addr = in6addr_loopback;
      len = sizeof *a;
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) < 0 || ::listen(fd, backlog) < 0) {
      ::close(fd);
      fd = -1;
      return;
    }
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
    port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&ss)->sin_port
                                   : reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
  }
  ~Listener() {
    if (fd >= 0) ::close(fd);
  }
  // A zero-timeout poll: a listening socket is readable only when a connection is waiting, which
  // proves whether dial sent anything.
  bool hasPendingConnection() const {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }
};

// An AllowAddr that records what it was asked about.
struct Vetting {
  bool answer = true;
  // When set, the real address policy answers instead of `answer`, so the policy sees exactly the
  // address dial would use.
  bool byPolicy = false;           // answer with isLocal instead
  std::vector<std::string> asked;  // numeric addresses, zones included

  // Captures `this`, so the Vetting must outlive the dial call; the address length is taken from
  // its family.
  std::function<bool(const sockaddr*)> predicate() {
    return [this](const sockaddr* sa) {
      char host[NI_MAXHOST] = {};
      socklen_t len = sa->sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
      ::getnameinfo(sa, len, host, sizeof host, nullptr, 0, NI_NUMERICHOST);
      asked.emplace_back(host);
      return byPolicy ? isLocal(sa) : answer;
    };
  }
};

DialOptions options(Vetting& vetting, std::chrono::nanoseconds limit = 5s, int watchFd = -1) {
  return DialOptions{limit, vetting.predicate(), watchFd};
}

TEST(Dial, ConnectsAfterVettingTheAddressWhateverTheFormOfThePort) {
  Listener obs;
  ASSERT_GE(obs.fd, 0);
  const std::string p = std::to_string(obs.port);
  // The three spellings of the same port must all reach the listener and be vetted exactly once.
  for (const std::string& address : {"127.0.0.1:" + p, "127.0.0.1:+" + p, "127.0.0.1:000" + p}) {
    Vetting vetting;
    auto conn = dial(address, options(vetting));
    ASSERT_TRUE(conn) << address << ": " << conn.error().message();
    EXPECT_EQ(vetting.asked, std::vector<std::string>{"127.0.0.1"});
    // Accepting, writing "hi" and reading both bytes back shows the connection really reaches this
    // listener.
    int accepted = retryEintr([&] { return ::accept(obs.fd, nullptr, nullptr); });
    ASSERT_GE(accepted, 0);
    ASSERT_FALSE((*conn)->write("hi", 2));
    char buf[2];
    EXPECT_EQ(retryEintr([&] { return ::read(accepted, buf, 2); }), 2);
    ::close(accepted);
  }
}

TEST(Dial, ConnectsToIPv6Loopback) {
  Listener obs(AF_INET6);
  // A host without IPv6 loopback cannot bind ::1, so the test skips.
  if (obs.fd < 0) GTEST_SKIP() << "no IPv6 loopback here";
  Vetting vetting;
  auto conn = dial("[::1]:" + std::to_string(obs.port), options(vetting));
  ASSERT_TRUE(conn) << conn.error().message();
  EXPECT_EQ(vetting.asked, std::vector<std::string>{"::1"});
}

TEST(Dial, RefusedAddressFailsWithNotLocalAndIsNeverContacted) {
  Listener obs;
  ASSERT_GE(obs.fd, 0);
  const std::string p = std::to_string(obs.port);
  const std::pair<std::string, std::string> cases[] = {
      {"127.0.0.1:" + p, "127.0.0.1"},
      {"8.8.8.8:4455", "8.8.8.8"},
      {"[fe80::1%lo]:4455", "fe80::1%lo"},
      {"localhost:" + p, "127.0.0.1"},  // a name: vetted after it is looked up
  };
  for (const auto& [address, vetted] : cases) {
    Vetting vetting;
    vetting.answer = false;
    auto conn = dial(address, options(vetting));
    ASSERT_FALSE(conn) << address;
    EXPECT_TRUE(conn.error().is(Errc::notLocal)) << conn.error().message();
    ASSERT_FALSE(vetting.asked.empty()) << address;
    EXPECT_EQ(vetting.asked.front(), vetted);
    // The refusal must come before any packet, so the listener has nothing queued.
    EXPECT_FALSE(obs.hasPendingConnection()) << address;
  }
}

// A page may write an address in many ways; each reaches the check as the address it
// stands for, so the policy judges what would be connected to, never the text.
TEST(Dial, OtherSpellingsOfAnAddressAreJudgedAsTheAddressTheyStandFor) {
  Listener obs;
  ASSERT_GE(obs.fd, 0);
  const std::string p = std::to_string(obs.port);
  struct Case {
    std::string host;
    std::string vetted;
  };
  // Each of these spellings must reach the policy as the address in the second column and be
  // refused, e.g. "0134744072" is read as octal and stands for 1.115.200.58.
  const Case publicOnes[] = {
      {"134744072", "8.8.8.8"},  // one decimal number
      {"0x08080808", "8.8.8.8"},
      {"010.010.010.010", "8.8.8.8"},  // octal parts
      {"0x8.0x8.0x8.0x8", "8.8.8.8"},
      {"8.526344", "8.8.8.8"},
      {"0134744072", "1.115.200.58"},  // octal, not the decimal number it looks like
      {"0", "0.0.0.0"},
      {"[::ffff:8.8.8.8]", "::ffff:8.8.8.8"},
      {"[::ffff:0808:0808]", "::ffff:8.8.8.8"},
      {"[::ffff:8.8.8.8%1]", "::ffff:8.8.8.8%1"},
      {"[2001:4860:4860::8888%1]", "2001:4860:4860::8888%1"},
      {"[64:ff9b::808:808]", "64:ff9b::808:808"},
      {"[64:ff9b::7f00:1]", "64:ff9b::7f00:1"},
      {"[2002:0808:0808::]", "2002:808:808::"},
      {"[::127.0.0.1]", "::127.0.0.1"},
  };
  for (const Case& c : publicOnes) {
    Vetting vetting;
    vetting.byPolicy = true;
    auto conn = dial(c.host + ":" + p, options(vetting));
    ASSERT_FALSE(conn) << c.host;
    EXPECT_TRUE(conn.error().is(Errc::notLocal)) << c.host << ": " << conn.error().message();
    EXPECT_EQ(vetting.asked, std::vector<std::string>{c.vetted}) << c.host;
  }
  const Case loopbackOnes[] = {
      {"2130706433", "127.0.0.1"},
      {"0x7f000001", "127.0.0.1"},
      {"017700000001", "127.0.0.1"},
      {"127.1", "127.0.0.1"},
  };
  for (const Case& c : loopbackOnes) {
    Vetting vetting;
    vetting.byPolicy = true;
    auto conn = dial(c.host + ":" + p, options(vetting));
    ASSERT_TRUE(conn) << c.host << ": " << conn.error().message();
    EXPECT_EQ(vetting.asked, std::vector<std::string>{c.vetted}) << c.host;
    // Each accepted connection is taken off the queue so the final check sees only what dial might
    // have left.
    int accepted = retryEintr([&] { return ::accept(obs.fd, nullptr, nullptr); });
    ASSERT_GE(accepted, 0);
    ::close(accepted);
  }
  EXPECT_FALSE(obs.hasPendingConnection());
}

// A zone name on an address outside link-local is not a number the resolver reads,
// so there is nothing to connect to and nothing reaches the check.
TEST(Dial, InterfaceNameOnAPublicIPv6AddressResolvesToNothing) {
  // Neither the numeric conversion nor the threaded lookup reads an interface name after a public
  // address, so dial fails in lookup and vetting is never asked.
  Vetting vetting;
  auto conn = dial("[2001:4860:4860::8888%lo]:4455", options(vetting));
  ASSERT_FALSE(conn);
  EXPECT_FALSE(conn.error().is(Errc::notLocal)) << conn.error().message();
  EXPECT_NE(conn.error().message().find("lookup 2001:4860:4860::8888%lo"), std::string::npos)
      << conn.error().message();
  EXPECT_TRUE(vetting.asked.empty());
}

TEST(Dial, WithoutAPredicateNothingIsAllowed) {
  Listener obs;
  // A DialOptions without `allow` refuses every address before any connection.
  auto conn = dial("127.0.0.1:" + std::to_string(obs.port), DialOptions{5s, nullptr, -1});
  ASSERT_FALSE(conn);
  EXPECT_TRUE(conn.error().is(Errc::notLocal));
  EXPECT_FALSE(obs.hasPendingConnection());
}

TEST(Dial, FailuresOtherThanVettingAreNotNotLocal) {
  // A bound socket that does not listen: its port refuses connections.
  int bound = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(bound, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ::getsockname(bound, reinterpret_cast<sockaddr*>(&a), &len);
  const int closedPort = ntohs(a.sin_port);
  // Each case pairs an address with text its error message must contain: a refused connect, a
  // missing port, a port past 65535, a non-numeric port and a name that does not resolve.
  const std::pair<std::string, std::string> cases[] = {
      {"127.0.0.1:" + std::to_string(closedPort), "refused"},
      {"127.0.0.1", "port"},
      {"127.0.0.1:65536", "port"},
      {"127.0.0.1:44x", "port"},
      {"no-such-host.invalid:4455", "lookup no-such-host.invalid"},
  };
  for (const auto& [address, reason] : cases) {
    Vetting vetting;
    auto conn = dial(address, options(vetting, 2s));
    ASSERT_FALSE(conn) << address;
    EXPECT_FALSE(conn.error().is(Errc::notLocal)) << conn.error().message();
    EXPECT_NE(conn.error().message().find(reason), std::string::npos) << conn.error().message();
    // The message must also name the address, which dial's "dial <address>" context supplies.
    EXPECT_NE(conn.error().message().find(address), std::string::npos) << conn.error().message();
  }
  ::close(bound);
}

// A listener whose accept queue is full: further connection attempts get no answer.
struct Unanswering {
  // A backlog of 0 together with the four connections below leaves no room in the accept queue.
  Listener listener{AF_INET, 0};
  std::vector<int> queued;

  Unanswering() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(listener.port));
    for (int i = 0; i < 4; ++i) {
      int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      ::fcntl(fd, F_SETFL, O_NONBLOCK);
      ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
      queued.push_back(fd);
    }
  }
  ~Unanswering() {
    for (int fd : queued) ::close(fd);
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(listener.port); }
};

TEST(Dial, GivesUpWhenTheTimeIsUp) {
  Unanswering obs;
  Vetting vetting;
  // 200 ms of unanswered connecting must end in timeout.
  auto conn = dial(obs.address(), options(vetting, 200ms));
  ASSERT_FALSE(conn);
  EXPECT_TRUE(conn.error().is(Errc::timeout)) << conn.error().message();
}

TEST(Dial, GivesUpWhenThePageHangsUp) {
  Unanswering obs;
  int page[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, page), 0);
  ::close(page[1]);  // the page has gone
  Vetting vetting;
  auto conn = dial(obs.address(), options(vetting, 30s, page[0]));
  ::close(page[0]);
  ASSERT_FALSE(conn);
  EXPECT_TRUE(conn.error().is(Errc::canceled)) << conn.error().message();
}

}  // namespace
}  // namespace zel
