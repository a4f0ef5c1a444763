// Tests for acceptWS with a small ResponseWriter whose take-over hands over one end
// of a socket pair, the way the HTTP server does after parsing a request head.
#include "ws/accept_ws.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "core/eintr.h"

namespace zel {
namespace {

using namespace std::string_literals;

const std::string kKey = "dGhlIHNhbXBsZSBub25jZQ==";
const std::string kAnswer =
    "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";

std::string readAll(int fd) {
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = retryEintr([&] { return ::recv(fd, buf, sizeof buf, 0); })) > 0;)
    out.append(buf, static_cast<size_t>(n));
  return out;
}

// Stands in for the server's writer. takeOver() first consumes a request head of
// `headSize` bytes from the reader, as the server's parser does, leaving whatever
// followed it buffered, and leaves the server's head-reading deadline in place
// (here already passed).
class TakeOverWriter : public ResponseWriter {
 public:
  TakeOverWriter(int fd, size_t headSize, Error failWith = {})
      : raw(std::make_shared<Conn>(fd)), headSize_(headSize), failWith_(std::move(failWith)) {}

  void setHeader(std::string_view, std::string_view) override { responded = true; }
  Error write(int, std::string_view) override { return respond(); }
  Error error(int, std::string_view) override { return respond(); }
  const Conn& conn() const override { return *raw; }

  Result<TakenOver> takeOver() override {
    if (failWith_) return failWith_;
    auto reader = std::make_unique<BufReader>(raw);
    while (reader->buffered().size() < headSize_) {
      if (Error err = reader->fill()) return err;
    }
    reader->consume(headSize_);
    raw->setDeadline(Clock::now() - std::chrono::seconds(1));
    return TakenOver{raw, std::move(reader), std::make_unique<BufWriter>(raw)};
  }

  std::shared_ptr<Conn> raw;  // the server's end of the pair
  bool responded = false;        // a response was begun instead of a take-over

 private:
  Error respond() {
    responded = true;
    return {};
  }

  size_t headSize_;
  Error failWith_;
};

struct SocketPair {
  SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0); }
  ~SocketPair() { ::close(fds[1]); }  // fds[0] belongs to the writer's Conn
  int fds[2] = {-1, -1};
};

TEST(AcceptWS, AnswersExactlyAndKeepsBytesSentBehindTheHandshake) {
  SocketPair s;
  const std::string head =
      "GET /files HTTP/1.1\r\nHost: 127.0.0.1:4456\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: " + kKey + "\r\nSec-WebSocket-Version: 13\r\n"
      "Sec-WebSocket-Protocol: chat, superchat\r\nSec-WebSocket-Extensions: permessage-deflate\r\n\r\n";
  const std::string firstFrame = "\x81\x05" "first"s;
  ASSERT_EQ(
      retryEintr([&] { return ::send(s.fds[1], (head + firstFrame).data(), head.size() + firstFrame.size(), 0); }),
      static_cast<ssize_t>(head.size() + firstFrame.size()));
  ::shutdown(s.fds[1], SHUT_WR);  // bytes lost from the reader would read as the end
  TakeOverWriter w(s.fds[0], head.size());

  auto ws = acceptWS(w, kKey);
  ASSERT_TRUE(ws.ok()) << ws.error().message();
  auto msg = (*ws)->read();
  ASSERT_TRUE(msg.ok()) << msg.error().message();
  EXPECT_EQ(*msg, "first");
  EXPECT_FALSE((*ws)->Close());

  EXPECT_EQ(kAnswer.size(), 129u);
  EXPECT_EQ(readAll(s.fds[1]), kAnswer + "\x88\x02\x03\xE8"s);
  EXPECT_FALSE(w.responded);
}

TEST(AcceptWS, FailedTakeOverWritesNothing) {
  SocketPair s;
  TakeOverWriter w(s.fds[0], 0, Errc::takenOver);
  auto ws = acceptWS(w, kKey);
  ASSERT_FALSE(ws.ok());
  EXPECT_TRUE(ws.error().is(Errc::takenOver));
  EXPECT_FALSE(w.responded);
  w.raw->close();
  EXPECT_EQ(readAll(s.fds[1]), "");
}

TEST(AcceptWS, FailedAnswerClosesTheConnection) {
  SocketPair s;
  ::close(s.fds[1]);
  s.fds[1] = -1;
  TakeOverWriter w(s.fds[0], 0);
  auto ws = acceptWS(w, kKey);
  ASSERT_FALSE(ws.ok());
  EXPECT_FALSE(ws.error().message().empty());
  EXPECT_TRUE(w.raw->closed());
}

}  // namespace
}  // namespace zel
