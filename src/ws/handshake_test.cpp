// Tests of the WebSocket handshake and refusal, byte for byte.
#include "ws/handshake.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>
#include <thread>

namespace zel {
namespace {

constexpr std::string_view kRfcKey = "dGhlIHNhbXBsZSBub25jZQ==";
constexpr std::string_view kRfcAnswer =
    "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";

// Refusals as the router sends them.
const Refusal kOriginRefusal{4902, "This web page isn't allowed to use the ZEL Overlay Connector"};
const Refusal kBadTargetRefusal{4901, "Check the OBS computer and port in Connections"};
Refusal cantReachRefusal(std::string_view obsAddress) {
  return {4900, "Can't reach OBS at " + std::string(obsAddress)};
}

TEST(AcceptKey, HashesTheKeyExactlyAsReceived) {
  struct Case {
    std::string_view key;
    std::string_view accept;
  };
  const Case cases[] = {
      {kRfcKey, "s3pPLMBiTxaQ9kYGzzhZRbK+xOo="},
      {"", "Kfh9QIsMVZcl6xEPYxPHzW8SZ8w="},
      {"not base64!", "qNFXnHRWK9gXMY88SCqWaExzK/Q="},
      {" dGhlIHNhbXBsZSBub25jZQ== ", "pJoG4fLU7agAUnbfRbg9bZBBfzw="},  // blanks are part of the key
  };
  for (const Case& c : cases) {
    EXPECT_EQ(acceptKey(c.key), c.accept) << "key '" << c.key << "'";
  }
  std::string longKey(1000, 'k');
  std::string accept = acceptKey(longKey);
  EXPECT_EQ(accept.size(), 28u);
  EXPECT_EQ(accept.back(), '=');
}

TEST(HandshakeAnswer, IsTheFixedTextWithTheAcceptValue) {
  EXPECT_EQ(handshakeAnswer(kRfcKey), kRfcAnswer);
  EXPECT_EQ(handshakeAnswer(kRfcKey).size(), 129u);
  EXPECT_EQ(handshakeAnswer("", "").size(), 129u);
}

TEST(HandshakeAnswer, NamesTheProtocolRightAfterTheAcceptLine) {
  EXPECT_EQ(handshakeAnswer(kRfcKey, "obswebsocket.json"),
            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"
            "Sec-WebSocket-Protocol: obswebsocket.json\r\n\r\n");
}

TEST(FirstOfferedProtocol, TakesTheFirstItemOfTheFirstHeader) {
  struct Case {
    std::vector<std::string> values;  // Sec-WebSocket-Protocol header lines, in order
    std::string_view want;
  };
  const Case cases[] = {
      {{}, ""},
      {{"obswebsocket.json"}, "obswebsocket.json"},
      {{"obswebsocket.msgpack, obswebsocket.json"}, "obswebsocket.msgpack"},
      {{" \tchat ,superchat"}, "chat"},
      {{"x", "y"}, "x"},
      {{", chat"}, ""},               // the first item is empty
      {{"two words, chat"}, ""},      // not a token
      {{"a\"b"}, ""},                 // not a token
      {{"chat\r\nSet-Cookie: a=b"}, ""},  // could break the answer's framing
  };
  for (const Case& c : cases) {
    HttpRequest req;
    req.headers.emplace_back("Upgrade", "websocket");
    for (const std::string& v : c.values) req.headers.emplace_back("sec-websocket-protocol", v);
    EXPECT_EQ(firstOfferedProtocol(req), c.want) << (c.values.empty() ? "(none)" : c.values[0]);
  }
}

// A ResponseWriter whose take-over hands out one end of a socket pair.
class PairWriter : public ResponseWriter {
 public:
  PairWriter(int fd, bool canTakeOver) : conn_(std::make_shared<Conn>(fd)), canTakeOver_(canTakeOver) {}

  void setHeader(std::string_view, std::string_view) override {}
  Error write(int, std::string_view) override { return {}; }
  Error error(int status, std::string_view message) override {
    errorStatus = status;
    errorMessage = message;
    return {};
  }
  Result<TakenOver> takeOver() override {
    if (!canTakeOver_) return Errc::takenOver;
    TakenOver t{conn_, std::make_unique<BufReader>(conn_), std::make_unique<BufWriter>(conn_)};
    return Result<TakenOver>(std::move(t));
  }
  const Conn& conn() const override { return *conn_; }

  int errorStatus = 0;
  std::string errorMessage;

 private:
  std::shared_ptr<Conn> conn_;
  bool canTakeOver_;
};

// The page's end of the connection.
struct Page {
  std::unique_ptr<Conn> conn;

  // Everything until the endpoint closes.
  std::string readToEnd() {
    std::string got;
    char buf[512];
    while (true) {
      Result<size_t> n = conn->read(buf, sizeof buf);
      if (!n) {
        EXPECT_TRUE(n.error().is(Errc::eof)) << n.error().message();
        return got;
      }
      got.append(buf, *n);
    }
  }
  std::string readExactly(size_t size) {
    std::string got(size, '\0');
    size_t have = 0;
    while (have < size) {
      Result<size_t> n = conn->read(got.data() + have, size - have);
      if (!n) {
        ADD_FAILURE() << "after " << have << " bytes: " << n.error().message();
        break;
      }
      have += *n;
    }
    got.resize(have);
    return got;
  }
};

struct Pair {
  std::unique_ptr<PairWriter> writer;
  Page page;
};

Pair makePair(bool canTakeOver = true) {
  int fds[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  Pair p{std::make_unique<PairWriter>(fds[0], canTakeOver), Page{std::make_unique<Conn>(fds[1])}};
  // Guards against a hang only; no test depends on how long anything takes.
  p.page.conn->setDeadline(Clock::now() + std::chrono::seconds(20));
  return p;
}

TEST(RejectWS, AnswersClosesAndEndsWhenThePageResponds) {
  const std::string frame = std::string("\x88\x3e\x13\x26", 4) + kOriginRefusal.reason;
  const std::string withProtocol =
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"
      "Sec-WebSocket-Protocol: obswebsocket.json\r\n\r\n";
  struct Case {
    std::string_view name;
    std::string_view protocol;
    std::string wire;
    bool pageAnswers;  // sends its close frame; otherwise hangs up
  };
  const Case cases[] = {
      {"no protocol, page answers", "", std::string(kRfcAnswer) + frame, true},
      {"protocol, page answers", "obswebsocket.json", withProtocol + frame, true},
      {"no protocol, page hangs up", "", std::string(kRfcAnswer) + frame, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pair p = makePair();
    std::thread endpoint([&] { rejectWS(*p.writer, kRfcKey, c.protocol, kOriginRefusal); });

    EXPECT_EQ(p.page.readExactly(c.wire.size()), c.wire);
    if (c.pageAnswers) {
      // A masked close frame echoing 4902, as a browser sends it.
      const char answer[] = {'\x88', '\x82', 0, 0, 0, 0, '\x13', '\x26'};
      EXPECT_FALSE(p.page.conn->write(answer, sizeof answer));
      EXPECT_EQ(p.page.readToEnd(), "");  // the endpoint closes after reading the answer
    } else {
      p.page.conn->close();
    }
    endpoint.join();
    EXPECT_TRUE(p.writer->conn().closed());
    EXPECT_EQ(p.writer->errorStatus, 0);
  }
}

TEST(RejectWS, CutsALongReasonOnTheWire) {
  Pair p = makePair();
  const std::string host(200, 'h');
  Refusal r = cantReachRefusal(host);
  std::thread endpoint([&] { rejectWS(*p.writer, kRfcKey, "", r); });
  std::string wire = p.page.readExactly(129 + 4 + 123);
  p.page.conn->close();
  endpoint.join();
  EXPECT_EQ(wire.substr(0, 129), kRfcAnswer);
  EXPECT_EQ(wire.substr(129, 4), "\x88\x7d\x13\x24");
  EXPECT_EQ(wire.substr(133), r.reason.substr(0, 123));
}

TEST(RejectWS, FallsBackToA502WithTheWholeReasonWhenTakeOverFails) {
  Pair p = makePair(/*canTakeOver=*/false);
  const Refusal r = cantReachRefusal(std::string(200, 'h'));
  rejectWS(*p.writer, kRfcKey, "chat", r);
  EXPECT_EQ(p.writer->errorStatus, 502);
  EXPECT_EQ(p.writer->errorMessage, r.reason);
}

TEST(RejectWS, ClosesWhenTheAnswerCannotBeSent) {
  Pair p = makePair();
  p.page.conn.reset();  // the page is gone before the answer
  rejectWS(*p.writer, kRfcKey, "", kBadTargetRefusal);
  EXPECT_TRUE(p.writer->conn().closed());
}

}  // namespace
}  // namespace zel
