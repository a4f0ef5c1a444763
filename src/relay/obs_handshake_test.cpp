// The handshake with OBS: the forwarded request, reading OBS's answer head without
// losing what follows it, and the rewritten 101 answer.
#include "relay/obs_handshake.h"

#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/eintr.h"

namespace zel {
namespace {

using namespace std::chrono_literals;

// Our end as a Conn with its reader; the far end as a plain descriptor.
struct SocketPair {
  // Shared with the reader built below, so obsHandshake gets *conn and *reader over the same
  // descriptor, fds[0].
  std::shared_ptr<Conn> conn;
  // readResponseHead caps a head at reader.capacity(), so the 5000-byte field in the oversized
  // case below is meant to outgrow this 4096-byte reader.
  std::unique_ptr<BufReader> reader;
  int peer = -1;

  SocketPair() {
    int fds[2];
    // A connected stream pair stands in for the link to OBS: fds[0] becomes our Conn, and the test
    // writes and reads as OBS through fds[1].
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    conn = std::make_shared<Conn>(fds[0]);
    reader = std::make_unique<BufReader>(conn, 4096);
    peer = fds[1];
  }
  // Only the peer descriptor is closed here.
  ~SocketPair() { ::close(peer); }
  // The whole string goes out in one write, and the assertion checks that every byte was taken; a
  // failed ASSERT ends only this helper, not the calling test.
  void send(const std::string& bytes) const {
    ASSERT_EQ(retryEintr([&] { return ::write(peer, bytes.data(), bytes.size()); }), ssize_t(bytes.size()));
  }
  // Makes one read of up to 4096 bytes and gives "" on end of stream or error; the tests rely on
  // the short upgrade request arriving whole in this one read.
  std::string receive() const {
    char buf[4096];
    ssize_t n = retryEintr([&] { return ::read(peer, buf, sizeof buf); });
    return n > 0 ? std::string(buf, size_t(n)) : "";
  }
};

// The target and query are filled in so the tests can show that none of them reach OBS: the
// forwarded request always starts "GET /" and takes Host from the OBS address.
HttpRequest pageRequest(std::vector<std::pair<std::string, std::string>> headers) {
  HttpRequest req;
  req.method = "GET";
  req.target = "/obs?host=127.0.0.1&secret=1";
  req.path = "/obs";
  req.rawQuery = "host=127.0.0.1&secret=1";
  req.headers = std::move(headers);
  return req;
}

// The page's Host, Origin, Cookie and User-Agent are dropped. The handshake headers come out in
// kForwardedHeaders' order and spelling, whatever their case or position in the page's request.
TEST(ObsUpgradeRequest, CarriesOnlyTheHandshakeHeadersInFixedOrderAndSpelling) {
  HttpRequest req = pageRequest({
      {"Host", "127.0.0.1:4456"},
      {"sec-websocket-protocol", "obswebsocket.json"},
      {"Origin", "http://localhost:8080"},
      {"Cookie", "session=1"},
      {"User-Agent", "Browser/1.0"},
      {"sec-websocket-key", "dGhlIHNhbXBsZSBub25jZQ=="},
      {"SEC-WEBSOCKET-EXTENSIONS", "permessage-deflate"},
      {"Sec-WebSocket-Protocol", "obswebsocket.msgpack"},
      {"sec-websocket-version", "13"},
      {"connection", "Upgrade"},
      {"upgrade", "websocket"},
  });
  // Both Sec-WebSocket-Protocol values are sent, json before msgpack, as they arrived; the
  // lower-case names are found, so headerValues matches names regardless of case.
  EXPECT_EQ(obsUpgradeRequest(req, "192.168.1.20:4455"),
            "GET / HTTP/1.1\r\n"
            "Host: 192.168.1.20:4455\r\n"
            "Upgrade: websocket\r\n"
            "Connection: Upgrade\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
            "Sec-WebSocket-Version: 13\r\n"
            "Sec-WebSocket-Protocol: obswebsocket.json\r\n"
            "Sec-WebSocket-Protocol: obswebsocket.msgpack\r\n"
            "Sec-WebSocket-Extensions: permessage-deflate\r\n"
            "\r\n");
}

// A forwarded header the page did not send adds no line, and the OBS address goes into Host
// exactly as given, brackets and zone included.
TEST(ObsUpgradeRequest, AbsentHeadersGiveNoLinesAndIPv6HostKeepsBrackets) {
  HttpRequest req = pageRequest({{"Upgrade", "websocket"}, {"Sec-WebSocket-Key", "k"}});
  EXPECT_EQ(
      obsUpgradeRequest(req, "[fe80::1%en0]:4455"),
      "GET / HTTP/1.1\r\nHost: [fe80::1%en0]:4455\r\nUpgrade: websocket\r\nSec-WebSocket-Key: k\r\n\r\n");
}

TEST(CanonicalHeaderName, UpperCaseAtStartAndAfterDashes) {
  const std::pair<const char*, const char*> cases[] = {
      {"Sec-WebSocket-Accept", "Sec-Websocket-Accept"},
      {"UPGRADE", "Upgrade"},
      {"x-obs--thing", "X-Obs--Thing"},
      {"a1b-2c", "A1b-2c"},
      {"-x", "-X"},
  };
  // For "x-obs--thing" the flag stays set across both dashes, so 't' is raised. In "a1b-2c" the
  // '2' cannot be raised and clears the flag, so 'c' stays lower. A leading '-' raises the 'x'
  // after it.
  for (const auto& [in, want] : cases) EXPECT_EQ(canonicalHeaderName(in), want) << in;
}

TEST(SwitchingAnswer, RewritesFieldsCanonicalSortedTrimmedOneLinePerValue) {
  ResponseHead head;
  head.status = 101;
  head.headers = {
      {"Upgrade", "websocket"},
      {"x-multi", "first"},
      {"Sec-WebSocket-Accept", "s3pPLMBiTxaQ9kYGzzhZRbK+xOo="},
      {"Connection", "Upgrade"},
      {"X-Multi", "  second\r\nhalf\t"},
      {"sec-websocket-protocol", "obswebsocket.json"},
  };
  // The expected text traces the rewrite. "x-multi" and "X-Multi" both become "X-Multi", and the
  // stable sort keeps "first" ahead. CR and LF each turn into a space, giving "second  half" once
  // the outer blanks and tab are trimmed. The names order by byte value: C, S, U, X.
  EXPECT_EQ(switchingAnswer(head),
            "HTTP/1.1 101 Switching Protocols\r\n"
            "Connection: Upgrade\r\n"
            "Sec-Websocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"
            "Sec-Websocket-Protocol: obswebsocket.json\r\n"
            "Upgrade: websocket\r\n"
            "X-Multi: first\r\n"
            "X-Multi: second  half\r\n"
            "\r\n");
}

TEST(ReadResponseHead, LeavesBytesBehindTheHeadInTheReader) {
  SocketPair s;
  const std::string frame("\x81\x05hello", 7);
  // The 7 frame bytes arrive in the same write as the head, so they are already in the reader's
  // buffer when parsing starts.
  s.send("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nx-a: 1\r\nX-A: 2\r\n\r\n" + frame);
  auto head = readResponseHead(*s.reader);
  ASSERT_TRUE(head) << head.error().message();
  EXPECT_EQ(head->status, 101);
  using Fields = std::vector<std::pair<std::string, std::string>>;
  // Names come back as received: duplicates kept in order, with neither case nor spelling changed.
  EXPECT_EQ(head->headers, (Fields{{"Upgrade", "websocket"}, {"x-a", "1"}, {"X-A", "2"}}));
  // The frame is still buffered, unconsumed, which is what lets the relay pass it on after the
  // handshake.
  EXPECT_EQ(s.reader->buffered(), frame);
}

TEST(ReadResponseHead, HeadArrivingInPiecesIsAssembled) {
  SocketPair s;
  const std::string text = "HTTP/1.1 101 OK\r\nUpgrade: websocket\r\n\r\nrest";
  // One byte per millisecond makes the parser hit need_more again and again, so readResponseHead
  // has to call fill repeatedly.
  std::thread writer([&] {
    for (char c : text) {
      s.send(std::string(1, c));
      std::this_thread::sleep_for(1ms);
    }
  });
  auto head = readResponseHead(*s.reader);
  writer.join();
  ASSERT_TRUE(head) << head.error().message();
  EXPECT_EQ(head->status, 101);
  // What came behind the head is either still buffered or still in the socket.
  std::string rest(s.reader->buffered());
  s.reader->consume(rest.size());
  while (rest.size() < 4) {
    char c;
    ASSERT_TRUE(s.reader->read(&c, 1));
    rest += c;
  }
  EXPECT_EQ(rest, "rest");
}

TEST(ReadResponseHead, FailsOnBrokenOrUnfinishedOrOversizedHeads) {
  const std::pair<const char*, std::string> cases[] = {
      {"not HTTP", "SSH-2.0-OpenSSH_9.2\r\n\r\n"},
      {"bad field", "HTTP/1.1 101 OK\r\nno colon here\r\n\r\n"},
      {"ends early", "HTTP/1.1 101 OK\r\nUpgrade: websocket\r\n"},
      {"too large", "HTTP/1.1 101 OK\r\nX-Big: " + std::string(5000, 'a') + "\r\n\r\n"},
  };
  for (const auto& [name, text] : cases) {
    SocketPair s;
    s.send(text);
    ::shutdown(s.peer, SHUT_WR);
    auto head = readResponseHead(*s.reader);
    EXPECT_FALSE(head) << name;
  }
}

TEST(ObsHandshake, SendsTheRequestAndAcceptsOnly101) {
  HttpRequest req = pageRequest({{"Upgrade", "websocket"}, {"Sec-WebSocket-Key", "k"}});
  const std::pair<const char*, bool> cases[] = {
      {"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n", true},
      {"HTTP/1.0 101 Whatever\r\n\r\n", true},
      {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", false},
      {"HTTP/1.1 400 Bad Request\r\n\r\n", false},
  };
  for (const auto& [answer, ok] : cases) {
    SocketPair s;
    // The answer is sent before the request is written; the socket holds it until obsHandshake
    // reads.
    s.send(answer);
    auto head = obsHandshake(*s.conn, *s.reader, req, "127.0.0.1:4455", 5s);
    EXPECT_EQ(bool(head), ok) << answer;
    // For accepted and refused answers alike, the request reached OBS in full.
    EXPECT_EQ(s.receive(),
              "GET / HTTP/1.1\r\nHost: 127.0.0.1:4455\r\nUpgrade: websocket\r\nSec-WebSocket-Key: k\r\n\r\n");
  }
}

TEST(ObsHandshake, SilentPeerTimesOutAndSuccessClearsTheDeadline) {
  HttpRequest req = pageRequest({{"Upgrade", "websocket"}});
  SocketPair silent;
  // Nothing is ever sent, so the 50 ms deadline ends the read with Errc::timeout.
  auto head = obsHandshake(*silent.conn, *silent.reader, req, "127.0.0.1:4455", 50ms);
  ASSERT_FALSE(head);
  EXPECT_TRUE(head.error().is(Errc::timeout)) << head.error().message();

  SocketPair s;
  s.send("HTTP/1.1 101 OK\r\n\r\n");
  ASSERT_TRUE(obsHandshake(*s.conn, *s.reader, req, "127.0.0.1:4455", 50ms));
  // A read now would fail if the handshake's 50 ms deadline had stayed set.
  std::this_thread::sleep_for(100ms);  // past the handshake's deadline
  s.send("x");
  char c;
  EXPECT_TRUE(s.reader->read(&c, 1));
}

}  // namespace
}  // namespace zel
