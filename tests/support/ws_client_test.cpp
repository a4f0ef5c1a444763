// Tests of the test clients' frames, byte for byte against the protocol's own examples,
// and of reading the server's frames back.
#include "support/ws_client.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>
#include <utility>

namespace zel::testkit {
namespace {

using namespace std::string_literals;

// Each case pairs what the helpers build with the expected wire bytes. The 256 and 65536 cases
// show the two-byte and eight-byte big-endian length forms.
TEST(ClientFrame, IsExactOnTheWire) {
  struct Case {
    const char* name;
    std::string got, want;
  } cases[] = {
      {"unmasked text", clientFrame(0x81, "Hello", std::nullopt), "\x81\x05Hello"s},
      {"masked text", clientFrame(0x81, "Hello"), "\x81\x85\x37\xfa\x21\x3d\x7f\x9f\x4d\x51\x58"s},
      {"first fragment", clientFrame(0x01, "Hel", std::nullopt), "\x01\x03Hel"s},
      {"header of 256 bytes", clientFrameHeader(0x82, 256, std::nullopt), "\x82\x7E\x01\x00"s},
      {"header of 64 KiB", clientFrameHeader(0x82, 65536, std::nullopt), "\x82\x7F\x00\x00\x00\x00\x00\x01\x00\x00"s},
      {"masked header keeps its key", clientFrameHeader(0xC2, 1, MaskKey{1, 2, 3, 4}), "\xC2\x81\x01\x02\x03\x04"s},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

// Offset 4 + 4 * 1000 is 0 mod 4, like position 4 of the whole string, so both maskings use the
// same key bytes. Masking the whole string a second time undoes the first.
TEST(ClientFrame, MasksFromAnOffsetIntoThePayload) {
  std::string whole = "abcdefgh";
  maskBytes(whole.data(), whole.size(), kClientKey);
  std::string tail = "efgh";
  maskBytes(tail.data(), tail.size(), kClientKey, 4 + 4 * 1000);
  EXPECT_EQ(tail, whole.substr(4));
  maskBytes(whole.data(), whole.size(), kClientKey);
  EXPECT_EQ(whole, "abcdefgh");
}

TEST(CloseText, SaysCodeAndReason) {
  // The first two bytes are a big-endian code: 0x03F1 is 1009, 0x03E8 is 1000. A single byte is
  // not a full code.
  EXPECT_EQ(closeText("\x03\xF1too big"s), "1009 too big");
  EXPECT_EQ(closeText("\x03\xE8"s), "1000 ");
  EXPECT_EQ(closeText(""), "(no code)");
  EXPECT_EQ(closeText("\x03"), "(no code)");
}

// A client and, on the other end of a socket pair, a stand-in for the server.
class ClientAndServer : public testing::Test {
 protected:
  // Each end is wrapped in a WsClient, which closes it. The one named server sends raw, unmasked
  // bytes as a server would.
  static std::pair<int, int> socketPair() {
    int fds[2] = {-1, -1};
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    return {fds[0], fds[1]};
  }
  std::pair<int, int> fds_ = socketPair();
  WsClient server{fds_.first};
  WsClient client{fds_.second};
};

// The server's frames as they come in: whole, in pieces, and refused.
TEST_F(ClientAndServer, ReadsServerFrames) {
  client.setReadLimit(std::chrono::seconds(10));
  const std::string big(300, 'b');
  // In order: a text "hi", a non-final binary frame of 300 bytes, an empty close, a binary frame
  // announcing 2^32 bytes with no payload behind it, and a masked one-byte text frame.
  ASSERT_FALSE(server.sendRaw("\x81\x02hi"s + "\x02\x7E\x01\x2C"s + big + "\x88\x00"s +
                              "\x82\x7F\x00\x00\x00\x01\x00\x00\x00\x00"s + "\x81\x81\x00\x00\x00\x00x"s));
  auto hi = client.readFrame();
  ASSERT_TRUE(hi.ok()) << hi.error().message();
  EXPECT_EQ(hi->header, (FrameHeader{.fin = true, .opcode = kOpText, .length = 2}));
  EXPECT_EQ(hi->payload, "hi");
  // Only the head is read here, which leaves the 300 payload bytes for readExact.
  auto head = client.readFrameHead();
  ASSERT_TRUE(head.ok());
  EXPECT_EQ(head->size, 4u);
  EXPECT_EQ(head->header, (FrameHeader{.fin = false, .opcode = kOpBinary, .length = 300}));
  std::string payload(300, '\0');
  ASSERT_FALSE(client.readExact(payload.data(), payload.size()));
  EXPECT_EQ(payload, big);
  auto close = client.readFrame();
  ASSERT_TRUE(close.ok());
  EXPECT_EQ(close->header.opcode, kOpClose);
  EXPECT_EQ(close->payload, "");
  // The refused frame has no payload on the wire, so the next read starts at the masked frame's
  // head.
  EXPECT_TRUE(client.readFrame(1 << 20).error().is(Errc::tooBig));  // 4 GiB announced
  EXPECT_TRUE(client.readFrame().error().is(Errc::badFrame));       // a masked frame
  server.shutdown();
  EXPECT_TRUE(client.closedWithin(std::chrono::seconds(10)));
}

// Nothing is sent, so the 20 ms read times out while the peer stays open. After shutdown, recv
// returns 0 and the read fails with eof.
TEST_F(ClientAndServer, ReadsGiveUpAfterTheReadLimit) {
  client.setReadLimit(std::chrono::milliseconds(20));
  EXPECT_TRUE(client.readFrame().error().is(Errc::timeout));
  EXPECT_FALSE(client.closedWithin(std::chrono::milliseconds(20)));
  server.shutdown();
  EXPECT_TRUE(client.readFrame().error().is(Errc::eof));
}

}  // namespace
}  // namespace zel::testkit
