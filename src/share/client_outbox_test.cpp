// Tests of a client's outgoing queue over a socket pair: order and exact frames, the
// bound on what may wait for a panel that does not read, and closing.
#include "share/client_outbox.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "net/buf_reader.h"
#include "net/conn.h"
#include "support/ws_client.h"

namespace zel {
namespace {

std::shared_ptr<const PiecedMsg> msgOf(std::string text) { return std::make_shared<const PiecedMsg>(std::move(text)); }

// The server's wsConn on one end of a socket pair; the test plays the panel on the other.
class Outbox : public testing::Test {
 protected:
  Outbox() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    panel_.emplace(fds[1]);
    panel_->setReadLimit(std::chrono::seconds(10));
    int small = 64 * 1024;  // so that a message of 1 MiB never fits in the socket
    EXPECT_EQ(::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    auto conn = std::make_shared<Conn>(fds[0]);
    ws_ = std::make_shared<wsConn>(conn, std::make_unique<BufReader>(conn));
  }

  // The next frame as the panel sees it ("<close>" for a close frame), or "<end>" when
  // the connection ends (or nothing comes within 10 s) before a whole frame.
  std::string next() {
    auto frame = panel_->readFrame(std::numeric_limits<uint64_t>::max());
    if (!frame) return "<end>";
    const FrameHeader& h = frame->header;
    if (h.fin && h.rsv == 0 && h.opcode == kOpClose) return "<close>";
    EXPECT_TRUE(h.fin && h.rsv == 0 && h.opcode == kOpText);  // a final text frame
    return frame->payload;
  }
  bool readFull(void* buf, size_t n) { return !panel_->readExact(buf, n); }

  std::optional<testkit::WsClient> panel_;
  std::shared_ptr<wsConn> ws_;
};

TEST_F(Outbox, WritesEveryMessageInOrderAsOneExactFrame) {
  ClientOutbox out(ws_, kOutboxLimit);
  PiecedMsg pieced;
  pieced.append("[");
  pieced.share(ProfileBytes(std::string(70'000, 'x')));
  pieced.append("]");
  const std::string expected = pieced.str();
  std::vector<std::string> sent;
  for (int i = 0; i < 200; i++) sent.push_back("{\"n\":" + std::to_string(i) + "}");
  EXPECT_FALSE(out.push(std::make_shared<const PiecedMsg>(std::move(pieced))));
  for (const std::string& s : sent) EXPECT_FALSE(out.push(msgOf(s)));
  EXPECT_EQ(next(), expected);
  for (const std::string& s : sent) EXPECT_EQ(next(), s);
}

// The panel reads nothing: the first message (larger than the socket holds) is being
// written. The next in line fits whatever its size; behind it `limit` bytes may wait,
// and a message that would go past that drops the connection at once, without
// another byte.
TEST_F(Outbox, APanelTooFarBehindIsDroppedAtOnce) {
  constexpr size_t kLimit = 64 * 1024;
  ClientOutbox out(ws_, kLimit);
  const std::string big(1 << 20, 'a');
  ASSERT_FALSE(out.push(msgOf(big)));
  uint8_t head[2];
  ASSERT_TRUE(readFull(head, 2));                               // the writer has begun the first message
  EXPECT_FALSE(out.push(msgOf(std::string(2 * kLimit, 'b'))));  // next in line
  EXPECT_FALSE(out.push(msgOf(std::string(kLimit - 1, 'c'))));
  EXPECT_FALSE(out.push(msgOf("d")));  // exactly the limit waits behind "b"
  EXPECT_TRUE(out.push(msgOf("e")));   // one byte too many: dropped
  EXPECT_TRUE(out.push(msgOf("f")));   // nothing more is taken
  // What the socket held of the first message, then the end: no further frame.
  std::string rest(1 << 20, '\0');
  size_t got = 0;
  for (;;) {
    pollfd pfd{panel_->fd(), POLLIN, 0};
    ASSERT_GT(::poll(&pfd, 1, 10000), 0);
    ssize_t n = ::recv(panel_->fd(), rest.data() + got, rest.size() - got, 0);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  EXPECT_LT(got, big.size() + 8);  // the first frame was cut short
  ASSERT_GT(got, 8u);
  EXPECT_EQ(rest[8], 'a');  // after the 64-bit length: the first message's payload
}

// Closing drops what waits, lets the frame being written finish, and ends the writer;
// the connection itself stays for its owner to close.
TEST_F(Outbox, ClosingDropsWhatWaitsAndEndsTheWriter) {
  ClientOutbox out(ws_, kOutboxLimit);
  const std::string big(1 << 20, 'a');
  ASSERT_FALSE(out.push(msgOf(big)));
  ASSERT_FALSE(out.push(msgOf("waits")));
  uint8_t head[10];
  ASSERT_TRUE(readFull(head, 10));  // the writer has begun the first message
  auto closed = std::async(std::launch::async, [&] { out.close(); });
  std::string rest(big.size(), '\0');
  ASSERT_TRUE(readFull(rest.data(), rest.size()));
  EXPECT_EQ(rest, big);
  closed.get();
  EXPECT_TRUE(out.push(msgOf("late")));
  (void)ws_->Close();
  EXPECT_EQ(next(), "<close>");
  EXPECT_EQ(next(), "<end>");
}

}  // namespace
}  // namespace zel
