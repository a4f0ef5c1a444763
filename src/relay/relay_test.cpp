// The endpoint end to end in one process: routing, the in-band refusals as exact
// bytes, and open relays between a page and a fake OBS on real sockets.
#include "relay/relay.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/descriptor_reserve.h"
#include "core/eintr.h"
#include "core/system_calls.h"
#include "net/listener.h"

namespace zel {
namespace {

using namespace std::chrono_literals;

constexpr const char* kOrigin = "http://localhost:8080";
constexpr const char* kKey = "dGhlIHNhbXBsZSBub25jZQ==";
// The handshake answer for kKey, up to the blank line.
constexpr const char* kAnswerHead =
    "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n";

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// A blocking TCP socket; reads give up after 10 s so that a broken relay fails
// the test instead of hanging it.
struct Socket {
  int fd = -1;

  explicit Socket(int fd) : fd(fd) {
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  Socket(Socket&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
  static Socket connectTo(int family, int port) {
    int fd = ::socket(family, SOCK_STREAM, 0);
    sockaddr_storage ss{};
    socklen_t len = fillLoopback(ss, family, port);
    EXPECT_EQ(connectRetry(fd, reinterpret_cast<sockaddr*>(&ss), len), 0);
    return Socket(fd);
  }
  static socklen_t fillLoopback(sockaddr_storage& ss, int family, int port) {
    if (family == AF_INET6) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
      a->sin6_family = AF_INET6;
      a->sin6_addr = in6addr_loopback;
      a->sin6_port = htons(static_cast<uint16_t>(port));
      return sizeof *a;
    }
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a->sin_port = htons(static_cast<uint16_t>(port));
    return sizeof *a;
  }

  void send(const std::string& bytes) const {
    ASSERT_EQ(retryEintr([&] { return ::send(fd, bytes.data(), bytes.size(), kSendFlags); }), ssize_t(bytes.size()));
  }
  std::string readExactly(size_t n) const {
    std::string out(n, '\0');
    size_t got = 0;
    while (got < n) {
      ssize_t r = retryEintr([&] { return ::read(fd, out.data() + got, n - got); });
      if (r <= 0) break;
      got += size_t(r);
    }
    out.resize(got);
    return out;
  }
  std::string readUntil(const std::string& end) const {
    std::string out;
    char c;
    while (out.size() < end.size() || out.compare(out.size() - end.size(), end.size(), end) != 0) {
      if (retryEintr([&] { return ::read(fd, &c, 1); }) != 1) break;
      out += c;
    }
    return out;
  }
  std::string readToEnd() const {
    std::string out;
    char buf[4096];
    ssize_t r;
    while ((r = retryEintr([&] { return ::read(fd, buf, sizeof buf); })) > 0) out.append(buf, size_t(r));
    return out;
  }
  bool endsNow() const {  // the next read sees end of stream (not a timeout)
    char c;
    return retryEintr([&] { return ::read(fd, &c, 1); }) == 0;
  }
};

// A loopback listening socket on an ephemeral port; `listening` false leaves it
// bound only, so connections to its port are refused.
struct Port {
  int family;
  int fd = -1;
  int number = 0;

  explicit Port(int family = AF_INET, bool listening = true) : family(family) {
    fd = ::socket(family, SOCK_STREAM, 0);
    sockaddr_storage ss{};
    socklen_t len = Socket::fillLoopback(ss, family, 0);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) < 0 || (listening && ::listen(fd, 16) < 0)) {
      ::close(fd);
      fd = -1;
      return;
    }
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
    number = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                                      : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  }
  ~Port() {
    if (fd >= 0) ::close(fd);
  }
  std::string host() const { return family == AF_INET6 ? "[::1]" : "127.0.0.1"; }
  std::string address() const { return host() + ":" + std::to_string(number); }
  Socket accept() const {
    return Socket(retryEintr([&] { return ::accept(fd, nullptr, nullptr); }));
  }
};

// A web server that answers every connection with 200, without reading it.
struct PlainWebServer {
  Port port;
  std::thread thread;

  PlainWebServer() {
    thread = std::thread([this] {
      for (;;) {
        int fd = retryEintr([&] { return ::accept(port.fd, nullptr, nullptr); });
        if (fd < 0) return;
        Socket s(fd);
        s.send("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 2\r\n\r\nhi");
      }
    });
  }
  ~PlainWebServer() {
    ::shutdown(port.fd, SHUT_RDWR);  // ends the accept
    thread.join();
  }
};

std::string upgradeRequest(const std::string& target, const std::string& moreHeaders = "",
                           const std::string& origin = kOrigin) {
  std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:4456\r\n";
  if (!origin.empty()) req += "Origin: " + origin + "\r\n";
  return req + "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + kKey +
         "\r\nSec-WebSocket-Version: 13\r\n" + moreHeaders + "\r\n";
}

std::string closeFrameBytes(int code, std::string reason) {
  reason = reason.substr(0, 123);
  std::string frame = {char(0x88), char(reason.size() + 2), char(code >> 8), char(code & 0xff)};
  return frame + reason;
}

using Event = std::tuple<int, std::string, std::string>;  // OnChange's arguments

class RelayTest : public ::testing::Test {
 protected:
  // Starts serving relay_ once the test has configured it.
  void start() {
    auto fd = listenTCP("127.0.0.1:0");
    ASSERT_TRUE(fd) << fd.error().message();
    port_ = std::stoi(boundAddress(*fd).substr(boundAddress(*fd).rfind(':') + 1));
    server_ = std::make_unique<HttpServer>(
        [this](ResponseWriter& w, const HttpRequest& r) { relay_.ServeHTTP(w, r); });
    serving_ = std::thread([this, fd = *fd] { server_->serve(fd); });
  }
  void TearDown() override {
    if (!server_) return;
    server_->close();
    serving_.join();
    server_.reset();  // waits for every connection thread
  }

  Socket page() { return Socket::connectTo(AF_INET, port_); }

  // Sends a request and reads the refusal: the handshake answer and the close frame.
  // The page then ends its side, as a browser answering the close would.
  std::string refusalFor(const std::string& request) {
    Socket s = page();
    s.send(request);
    std::string got = s.readUntil("\r\n\r\n");
    std::string frameHead = s.readExactly(2);
    got += frameHead + (frameHead.size() == 2 ? s.readExactly(size_t(frameHead[1] & 0x7f)) : "");
    ::shutdown(s.fd, SHUT_WR);
    got += s.readToEnd();  // nothing more may come
    return got;
  }

  void recordEvents() {
    relay_.OnChange = [this](int n, const std::string& address, const std::string& origin) {
      MutexLock lock(eventsMu_);
      events_.emplace_back(n, address, origin);
      eventsChanged_.signalAll();
    };
  }
  std::vector<Event> waitForEvents(size_t n) {
    MutexLock lock(eventsMu_);
    auto limit = Clock::now() + 10s;
    while (events_.size() < n && eventsChanged_.waitUntil(limit)) {
    }
    return events_;
  }

  int port_ = 0;
  std::unique_ptr<HttpServer> server_;
  std::thread serving_;

  Mutex eventsMu_;
  CondVar eventsChanged_{eventsMu_};
  std::vector<Event> events_ GUARDED_BY(eventsMu_);

  // Last, so it goes first: relays that end after the server has gone still report
  // to the events above.
  Relay relay_;
};

TEST(RelayTimeout, ZeroOrNegativeMeansFiveSeconds) {
  const std::pair<std::chrono::nanoseconds, std::chrono::nanoseconds> cases[] = {
      {0ns, 5s}, {-1ns, 5s}, {-3s, 5s}, {300ms, 300ms}, {1ns, 1ns}, {60s, 60s},
  };
  for (const auto& [set, want] : cases) {
    Relay relay;
    relay.DialTimeout = set;
    EXPECT_EQ(relay.timeout(), want) << set.count();
  }
}

TEST_F(RelayTest, PlainRequestsGetTheStatusPageOrNotFound) {
  start();
  const char* kStatus = "200 OK";
  const char* kNotFound = "404 Not Found";
  struct Case {
    std::string request;
    const char* status;
    std::string body;
  } cases[] = {
      {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", kStatus, "ZEL Overlay Connector 1.3.0 is running.\n"},
      {"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc", kStatus,
       "ZEL Overlay Connector 1.3.0 is running.\n"},
      {"GET /obs HTTP/1.1\r\nHost: x\r\n\r\n", kNotFound, "404 page not found\n"},
      {"GET /obs HTTP/1.1\r\nHost: x\r\nUpgrade: h2c\r\nSec-WebSocket-Key: k\r\n\r\n", kNotFound,
       "404 page not found\n"},
      {upgradeRequest("/"), kNotFound, "not found\n"},
      {upgradeRequest("/obs/"), kNotFound, "not found\n"},
      {upgradeRequest("/files"), kNotFound, "not found\n"},  // no share service attached
      {replaceAll(upgradeRequest("/obs"), std::string("Sec-WebSocket-Key: ") + kKey + "\r\n", ""), kNotFound,
       "not found\n"},
      {replaceAll(upgradeRequest("/obs"), kKey, ""), kNotFound, "not found\n"},
  };
  for (const auto& c : cases) {
    Socket s = page();
    s.send(c.request);
    std::string head = s.readUntil("\r\n\r\n");
    EXPECT_EQ(head.substr(0, head.find("\r\n")), std::string("HTTP/1.1 ") + c.status) << c.request;
    EXPECT_NE(head.find("\r\nContent-Type: text/plain; charset=utf-8\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nContent-Length: " + std::to_string(c.body.size()) + "\r\n"), std::string::npos)
        << head;
    EXPECT_EQ(s.readExactly(c.body.size()), c.body) << c.request;
    if (c.status == kNotFound) {
      EXPECT_NE(head.find("\r\nX-Content-Type-Options: nosniff\r\n"), std::string::npos) << head;
    }
  }
}

TEST_F(RelayTest, RefusalsAreAHandshakeFollowedByACloseFrame) {
  relay_.DialTimeout = 300ms;
  bool refuseEverything = false;
  relay_.AllowAddr = [&refuseEverything](const sockaddr* addr) {
    return !refuseEverything && (addr->sa_family == AF_INET || addr->sa_family == AF_INET6);
  };
  start();
  PlainWebServer web;
  Port silent;                           // accepts connections, never answers
  Port closed(AF_INET, false);           // refuses connections
  const std::string longHost(253, 'a');  // a valid host, but no such computer
  struct Case {
    std::string name;
    std::string request;
    int code;
    std::string reason;
    std::string protocolLine = "";
    bool refuseAll = false;
  } cases[] = {
      {"origin not allowed", upgradeRequest("/obs?host=127.0.0.1", "", "https://example.com"), 4902,
       "This web page isn't allowed to use the ZEL Overlay Connector"},
      {"no origin", upgradeRequest("/obs?host=127.0.0.1", "", ""), 4902,
       "This web page isn't allowed to use the ZEL Overlay Connector"},
      {"subprotocol echoed",
       replaceAll(upgradeRequest("/obs", "Sec-WebSocket-Protocol: obswebsocket.json, x\r\n", "null"),
                  "Upgrade: websocket", "Upgrade: WebSocket"),
       4902, "This web page isn't allowed to use the ZEL Overlay Connector",
       "Sec-WebSocket-Protocol: obswebsocket.json\r\n"},
      {"bad port", upgradeRequest("/obs?host=127.0.0.1&port=0"), 4901,
       "Check the OBS computer and port in Connections"},
      {"bad host", upgradeRequest("/obs?host=a%2Fb"), 4901, "Check the OBS computer and port in Connections"},
      {"name of refused addresses", upgradeRequest("/obs?host=localhost&port={web}"), 4901,
       "localhost isn't on this network", "", true},
      {"connection refused", upgradeRequest("/obs?host=127.0.0.1&port={closed}"), 4900,
       "Can't reach OBS at 127.0.0.1:{closed}"},
      {"no such computer", upgradeRequest("/obs?host=" + longHost), 4900,
       "Can't reach OBS at " + longHost + ":4455"},
      {"web server", upgradeRequest("/obs?host=%5B127.0.0.1%5D&port=%2B0{web}"), 4900,
       "Something answered at 127.0.0.1:+0{web}, but it isn't OBS"},
      {"silent server", upgradeRequest("/obs?host=127.0.0.1&port={silent}"), 4900,
       "Something answered at 127.0.0.1:{silent}, but it isn't OBS"},
  };
  for (auto& c : cases) {
    for (auto* text : {&c.request, &c.reason}) {
      *text = replaceAll(*text, "{web}", std::to_string(web.port.number));
      *text = replaceAll(*text, "{silent}", std::to_string(silent.number));
      *text = replaceAll(*text, "{closed}", std::to_string(closed.number));
    }
    refuseEverything = c.refuseAll;
    std::string want = kAnswerHead + c.protocolLine + "\r\n" + closeFrameBytes(c.code, c.reason);
    EXPECT_EQ(refusalFor(c.request), want) << c.name;
  }
}

TEST_F(RelayTest, PublicAddressIsRefusedByTheDefaultPolicy) {
  start();  // AllowAddr unset: only local networks
  std::string want =
      kAnswerHead + std::string("\r\n") + closeFrameBytes(4901, "8.8.8.8 isn't on this network");
  EXPECT_EQ(refusalFor(upgradeRequest("/obs?host=8.8.8.8&port=4455")), want);
}

TEST_F(RelayTest, RelayThatWouldUseTheDescriptorReserveIsRefusedBeforeDialling) {
  start();
  Port obs;
  // Connections across the process now hold all but one descriptor of their share: the
  // page's connection fits, the OBS socket and the copy's pipes do not.
  const size_t room = descriptorLimitNow() - kDescriptorReserve - DescriptorClaim::held();
  DescriptorClaim others = DescriptorClaim::take(room - 1);
  ASSERT_TRUE(others);
  std::string want = kAnswerHead + std::string("\r\n") + closeFrameBytes(4900, "Can't reach OBS at " + obs.address());
  EXPECT_EQ(refusalFor(upgradeRequest("/obs?host=127.0.0.1&port=" + std::to_string(obs.number))), want);
  pollfd dialled{obs.fd, POLLIN, 0};
  EXPECT_EQ(::poll(&dialled, 1, 0), 0) << "OBS was dialled";
}

// A relay between a page and OBS, set up up to OBS's reading of the upgrade request.
struct OpenedRelay {
  Socket page;
  Socket obs;
  std::string upgradeRequest;  // as OBS received it
};

class OpenRelayTest : public RelayTest {
 protected:
  static constexpr const char* kObsAnswer =
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";
  static constexpr const char* kPageAnswer =
      "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\n"
      "Sec-Websocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\nUpgrade: websocket\r\n\r\n";

  // The page asks for a relay to `obs`; OBS accepts and reads the upgrade request.
  OpenedRelay request(const Port& obs, const std::string& moreHeaders = "", const std::string& early = "",
                      const std::string& origin = kOrigin) {
    std::string host = obs.family == AF_INET6 ? "%5B::1%5D" : "127.0.0.1";
    Socket p = page();
    p.send(upgradeRequest("/obs?host=" + host + "&port=" + std::to_string(obs.number), moreHeaders, origin) +
           early);
    Socket o = obs.accept();
    std::string head = o.readUntil("\r\n\r\n");
    return {std::move(p), std::move(o), head};
  }
  // OBS answers 101; the page reads the rewritten answer.
  void open(OpenedRelay& r) {
    r.obs.send(kObsAnswer);
    EXPECT_EQ(r.page.readExactly(std::string(kPageAnswer).size()), kPageAnswer);
  }
};

TEST_F(OpenRelayTest, OBSGetsOnlyTheHandshakeHeaders) {
  start();
  Port obs;
  OpenedRelay r = request(obs,
                          "sec-websocket-protocol: obswebsocket.json\r\nCookie: a=b\r\nUser-Agent: Test/1\r\n"
                          "Sec-WebSocket-Protocol: obswebsocket.msgpack\r\nsec-websocket-extensions: x\r\n");
  EXPECT_EQ(r.upgradeRequest,
            "GET / HTTP/1.1\r\nHost: " + obs.address() +
                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + kKey +
                "\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: obswebsocket.json\r\n"
                "Sec-WebSocket-Protocol: obswebsocket.msgpack\r\nSec-WebSocket-Extensions: x\r\n\r\n");
}

TEST_F(OpenRelayTest, IPv6HostIsBracketedInTheHostHeader) {
  start();
  Port obs(AF_INET6);
  if (obs.fd < 0) GTEST_SKIP() << "no IPv6 loopback here";
  OpenedRelay r = request(obs);
  EXPECT_EQ(r.upgradeRequest.substr(0, r.upgradeRequest.find("\r\nUpgrade")),
            "GET / HTTP/1.1\r\nHost: [::1]:" + std::to_string(obs.number));
}

TEST_F(OpenRelayTest, AnswerIsRewrittenAndBytesBehindBothHeadsComeFirst) {
  start();
  Port obs;
  const std::string pageEarly(
      "\x81\x85"
      "abcd"
      "early",
      11);                                         // sent with the request head
  const std::string obsEarly("\x81\x05hello", 7);  // sent with the 101
  OpenedRelay r = request(obs, "", pageEarly);
  r.obs.send(
      "HTTP/1.1 101 Switching Protocols\r\nupgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\nX-Multi: one\r\nx-multi:   two  \r\n"
      "Sec-WebSocket-Protocol: obswebsocket.json\r\n\r\n" +
      obsEarly);
  const std::string answer =
      "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\n"
      "Sec-Websocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\nSec-Websocket-Protocol: obswebsocket.json\r\n"
      "Upgrade: websocket\r\nX-Multi: one\r\nX-Multi: two\r\n\r\n";
  EXPECT_EQ(r.page.readExactly(answer.size() + obsEarly.size()), answer + obsEarly);
  EXPECT_EQ(r.obs.readExactly(pageEarly.size()), pageEarly);

  // Then bytes flow both ways unchanged.
  const std::string big(200000, 'z');
  r.page.send(big);
  EXPECT_EQ(r.obs.readExactly(big.size()), big);
  r.obs.send("from obs");
  EXPECT_EQ(r.page.readExactly(8), "from obs");
}

TEST_F(OpenRelayTest, EitherSideClosingClosesBothAndIsReportedOnce) {
  recordEvents();
  start();
  Port obs;
  const std::string origin = "HTTP://LocalHost:8080/";  // reported as received
  for (bool pageCloses : {true, false}) {
    {
      MutexLock lock(eventsMu_);
      events_.clear();
    }
    OpenedRelay r = request(obs, "", "", origin);
    open(r);
    EXPECT_EQ(waitForEvents(1), (std::vector<Event>{{1, obs.address(), origin}}));
    Socket& closing = pageCloses ? r.page : r.obs;
    Socket& other = pageCloses ? r.obs : r.page;
    ::shutdown(closing.fd, SHUT_WR);
    EXPECT_TRUE(other.endsNow()) << (pageCloses ? "page closed" : "OBS closed");
    EXPECT_TRUE(closing.endsNow());
    EXPECT_EQ(waitForEvents(2), (std::vector<Event>{{1, obs.address(), origin}, {0, obs.address(), origin}}));
  }
  EXPECT_EQ(relay_.activeRelays(), 0);
}

TEST_F(OpenRelayTest, ManyRelaysAtOnceKeepTheirBytesApart) {
  start();
  Port obs;
  std::vector<OpenedRelay> relays;
  for (int i = 0; i < 8; ++i) {
    relays.push_back(request(obs));
    open(relays.back());
  }
  // Each relay carries bytes of its own both ways at once, more than a kernel pipe
  // holds in one go.
  constexpr size_t kSize = 300000;
  auto bytes = [&](size_t i, char base) { return std::string(kSize, char(base + i)); };
  std::vector<std::thread> senders;
  for (size_t i = 0; i < relays.size(); ++i) {
    senders.emplace_back([&, i] {
      relays[i].page.send(bytes(i, 'a'));
      relays[i].obs.send(bytes(i, 'A'));
    });
  }
  for (size_t i = 0; i < relays.size(); ++i) {
    EXPECT_EQ(relays[i].obs.readExactly(kSize), bytes(i, 'a')) << "relay " << i;
    EXPECT_EQ(relays[i].page.readExactly(kSize), bytes(i, 'A')) << "relay " << i;
  }
  for (std::thread& t : senders) t.join();
}

TEST_F(OpenRelayTest, AStalledPeerHoldsUpOnlyItsOwnRelay) {
  start();
  Port obs;
  OpenedRelay stalled = request(obs);
  open(stalled);
  OpenedRelay other = request(obs);
  open(other);
  // The first relay's OBS reads nothing while its page sends far more than the
  // sockets and the pipe between them hold.
  const std::string flood(16 << 20, 'f');
  std::thread flooding([&] { stalled.page.send(flood); });
  for (int i = 0; i < 20; ++i) {
    other.page.send("ping");
    EXPECT_EQ(other.obs.readExactly(4), "ping");
    other.obs.send("pong");
    EXPECT_EQ(other.page.readExactly(4), "pong");
  }
  // Once its OBS reads again, every byte arrives.
  EXPECT_TRUE(stalled.obs.readExactly(flood.size()) == flood);
  flooding.join();
}

// OBS answers, says one thing more and ends at once: the page gets all of it, then the
// end. Over and over, so that relays ending while they are set up would trouble the
// next ones, which get the same socket numbers, if they left anything behind.
TEST_F(OpenRelayTest, RelaysEndingAsTheyOpenDeliverEverythingAndLeaveNothingBehind) {
  start();
  Port obs;
  for (int i = 0; i < 50; ++i) {
    OpenedRelay r = request(obs);
    r.obs.send(std::string(kObsAnswer) + "bye");
    ::shutdown(r.obs.fd, SHUT_WR);
    EXPECT_EQ(r.page.readExactly(std::string(kPageAnswer).size() + 3), std::string(kPageAnswer) + "bye");
    EXPECT_TRUE(r.page.endsNow());
  }
  OpenedRelay last = request(obs);
  open(last);
  last.page.send("still");
  EXPECT_EQ(last.obs.readExactly(5), "still");
}

TEST_F(OpenRelayTest, CountsRelaysThatAreOpenAtOnce) {
  recordEvents();
  start();
  Port obs;
  OpenedRelay first = request(obs);
  open(first);
  waitForEvents(1);
  OpenedRelay second = request(obs);
  open(second);
  auto events = waitForEvents(2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(std::get<0>(events[0]), 1);
  EXPECT_EQ(std::get<0>(events[1]), 2);
  EXPECT_EQ(relay_.activeRelays(), 2);
}

// Where the splice loops carry open relays, a relay holds no connection thread.
constexpr bool kLoopsCarryRelays = kLinuxCalls;

// The server stops while a relay is open. Where the loops carry it, its connection
// thread is free again already and stopping waits for no relay; either way the relay
// goes on until a peer ends it, and is then counted out.
TEST_F(OpenRelayTest, ARelayOutlivesTheServerThatOpenedIt) {
  recordEvents();
  start();
  Port obs;
  OpenedRelay r = request(obs);
  open(r);
  waitForEvents(1);
  if (kLoopsCarryRelays) {
    EXPECT_TRUE(server_->waitIdle(Clock::now() + 10s));
  }
  auto stopping = std::async(std::launch::async, [this] { TearDown(); });
  if (kLoopsCarryRelays) {
    EXPECT_EQ(stopping.wait_for(10s), std::future_status::ready);
  }
  r.page.send("after");
  EXPECT_EQ(r.obs.readExactly(5), "after");
  r.obs.send("back");
  EXPECT_EQ(r.page.readExactly(4), "back");
  ::shutdown(r.page.fd, SHUT_WR);
  EXPECT_TRUE(r.obs.endsNow());
  stopping.get();
  EXPECT_EQ(waitForEvents(2), (std::vector<Event>{{1, obs.address(), kOrigin}, {0, obs.address(), kOrigin}}));
}

// Relays that end while the server stops, over and over, either side ending them:
// each is counted out once, and nothing is left touching what has gone (the
// sanitizer builds run this too).
TEST_F(OpenRelayTest, RelaysEndingWhileTheServerStopsAreCountedOut) {
  recordEvents();
  Port obs;
  constexpr int kRounds = 20;
  for (int i = 0; i < kRounds; ++i) {
    start();
    OpenedRelay r = request(obs);
    open(r);
    Socket& ending = i % 2 == 0 ? r.page : r.obs;
    std::thread end([&] { ::shutdown(ending.fd, SHUT_WR); });
    TearDown();
    end.join();
    EXPECT_TRUE(r.page.endsNow()) << "round " << i;
    EXPECT_TRUE(r.obs.endsNow()) << "round " << i;
  }
  auto events = waitForEvents(2 * kRounds);
  EXPECT_EQ(events.size(), size_t(2 * kRounds));
  EXPECT_EQ(relay_.activeRelays(), 0);
}

}  // namespace
}  // namespace zel
