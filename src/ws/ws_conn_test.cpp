// Tests for wsConn over real socket pairs: the client side is a plain blocking socket
// that sends hand-built frames and reads back exactly what the server wrote.
#include "ws/ws_conn.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/peak_memory.h"
#include "support/ws_client.h"

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/eintr.h"
#include "core/system_calls.h"

namespace zel {
namespace {

using namespace std::string_literals;

using testkit::clientFrame;
using testkit::clientFrameHeader;
using testkit::kClientKey;

bool sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = retryEintr([&] { return ::send(fd, bytes.data(), bytes.size(), kSendFlags); });
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string readN(int fd, size_t n) {
  std::string out(n, '\0');
  size_t done = 0;
  while (done < n) {
    ssize_t got = retryEintr([&] { return ::recv(fd, out.data() + done, n - done, 0); });
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  out.resize(done);
  return out;
}

// Everything until the other side ends its stream.
std::string readAll(int fd) {
  std::string out;
  char buf[65536];
  for (ssize_t n; (n = retryEintr([&] { return ::recv(fd, buf, sizeof buf, 0); })) > 0;)
    out.append(buf, static_cast<size_t>(n));
  return out;
}

// Payload bytes that differ from position to position.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 131 + (i >> 8));
  return s;
}

class WsPair {
 public:
  WsPair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    server = std::make_shared<Conn>(fds[0]);
    ws = std::make_unique<wsConn>(server, std::make_unique<BufReader>(server));
    client = fds[1];
  }
  ~WsPair() { ::close(client); }

  // What the server has written, once it stops writing.
  std::string serverOutput() {
    server->shutdownWrite();
    return readAll(client);
  }

  std::shared_ptr<Conn> server;
  std::unique_ptr<wsConn> ws;
  int client = -1;
};

// ---- reading ----

enum class Want { message, eof, tooBig, badFrame, failure };

struct ReadCase {
  const char* name;
  std::string input;  // all the client sends before ending its stream
  Want want;
  std::string message;  // when want == message
  std::string answer;   // what the server writes back
};

const std::string kClose1000 = "\x88\x02\x03\xE8"s;
const std::string kClose1009 = "\x88\x09\x03\xF1too big"s;

std::vector<ReadCase> readCases() {
  const std::string ping4 = "\x01\x02\x03\x04"s;
  const std::string p200 = pattern(200);
  return {
      {"unmasked text", clientFrame(0x81, "hello", std::nullopt), Want::message, "hello", ""},
      {"masked text", clientFrame(0x81, "hello"), Want::message, "hello", ""},
      {"16-bit length", clientFrame(0x82, pattern(300)), Want::message, pattern(300), ""},
      {"16-bit length at its top", clientFrame(0x82, pattern(65535)), Want::message, pattern(65535), ""},
      {"64-bit length", clientFrame(0x82, pattern(65536)), Want::message, pattern(65536), ""},
      {"reserved bits ignored", clientFrame(0xF1, "x"), Want::message, "x", ""},
      {"empty final text", clientFrame(0x81, ""), Want::message, "", ""},
      {"fragments appended", clientFrame(0x01, "Hel") + clientFrame(0x00, "lo ") + clientFrame(0x80, "world"), Want::message,
       "Hello world", ""},
      {"text frame inside a message appended", clientFrame(0x01, "a") + clientFrame(0x81, "b"), Want::message, "ab", ""},
      {"message may begin with a continuation", clientFrame(0x80, "c"), Want::message, "c", ""},
      {"ping between fragments answered", clientFrame(0x01, "Hel") + clientFrame(0x89, ping4) + clientFrame(0x80, "lo"),
       Want::message, "Hello", "\x8A\x04"s + ping4},
      {"long unmasked ping answered", clientFrame(0x89, p200, std::nullopt) + clientFrame(0x81, "x"), Want::message, "x",
       "\x8A\x7E\x00\xC8"s + p200},
      {"pong ignored", clientFrame(0x01, "a") + clientFrame(0x8A, "zz") + clientFrame(0x80, "b"), Want::message, "ab", ""},
      {"opcode 3", clientFrame(0x83, "x"), Want::badFrame, "", ""},
      {"opcode 11", clientFrame(0x8B, "x"), Want::badFrame, "", ""},
      {"close", clientFrame(0x88, "\x03\xE8"s), Want::eof, "", kClose1000},
      {"close drops a partial message", clientFrame(0x01, "part") + clientFrame(0x88, "\x03\xE9" "bye"s), Want::eof, "",
       kClose1000},
      {"end before a frame", "", Want::eof, "", ""},
      {"end inside the first two bytes", "\x81", Want::failure, "", ""},
      {"end before the extended length", "\x81\xFE", Want::failure, "", ""},
      {"end inside the masking key", "\x81\x85\x01\x02", Want::failure, "", ""},
      {"end inside the payload", clientFrame(0x81, "hello").substr(0, 8), Want::failure, "", ""},
      // The client never sends these payloads: reading one would end in a failure.
      {"one byte over the limit", clientFrameHeader(0x82, kMaxMessage + 1), Want::tooBig, "", kClose1009},
      {"64-bit length with its top bit set", "\x82\xFF\x80\x00\x00\x00\x00\x00\x00\x00"s, Want::tooBig, "",
       kClose1009},
      {"largest 64-bit length", "\x82\x7F\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"s, Want::tooBig, "", kClose1009},
      {"message total over the limit", clientFrame(0x01, "ab") + clientFrameHeader(0x80, kMaxMessage - 1), Want::tooBig, "",
       kClose1009},
  };
}

TEST(WsConnRead, Cases) {
  for (const ReadCase& c : readCases()) {
    SCOPED_TRACE(c.name);
    WsPair p;
    ASSERT_TRUE(sendAll(p.client, c.input));
    ::shutdown(p.client, SHUT_WR);
    auto got = p.ws->read();
    switch (c.want) {
      case Want::message:
        ASSERT_TRUE(got.ok()) << got.error().message();
        EXPECT_EQ(*got, c.message);
        break;
      case Want::eof:
        ASSERT_FALSE(got.ok());
        EXPECT_TRUE(got.error().is(Errc::eof)) << got.error().message();
        break;
      case Want::tooBig:
        ASSERT_FALSE(got.ok());
        EXPECT_TRUE(got.error().is(Errc::tooBig)) << got.error().message();
        EXPECT_EQ(got.error().message(), "message too big");
        break;
      case Want::badFrame:
        ASSERT_FALSE(got.ok());
        EXPECT_TRUE(got.error().is(Errc::badFrame)) << got.error().message();
        EXPECT_EQ(got.error().message(), "bad frame");
        break;
      case Want::failure:
        ASSERT_FALSE(got.ok());
        EXPECT_FALSE(got.error().is(Errc::eof)) << got.error().message();
        break;
    }
    EXPECT_EQ(p.serverOutput(), c.answer);
  }
}

// Sends n bytes of a long payload, masked as if they began `offset` bytes into it,
// a piece at a time so that no whole copy is held.
bool sendMaskedPattern(int fd, uint64_t offset, uint64_t n) {
  const std::string block = pattern(1 << 20);
  std::string piece;
  while (n > 0) {
    size_t take = static_cast<size_t>(std::min<uint64_t>(n, block.size()));
    piece.assign(block, 0, take);
    testkit::maskBytes(piece.data(), take, kClientKey, offset);
    if (!sendAll(fd, piece)) return false;
    offset += take;
    n -= take;
  }
  return true;
}

TEST(WsConnRead, FrameOfExactlyTheLimit) {
  WsPair p;
  std::thread client([&] {
    if (sendAll(p.client, clientFrameHeader(0x82, kMaxMessage))) sendMaskedPattern(p.client, 0, kMaxMessage);
  });
  auto got = p.ws->read();
  p.server->close();  // so a client still sending is not left blocked
  client.join();
  ASSERT_TRUE(got.ok()) << got.error().message();
  ASSERT_EQ(got->size(), kMaxMessage);
  const std::string block = pattern(1 << 20);
  for (size_t at = 0; at < kMaxMessage; at += block.size()) {
    ASSERT_EQ(std::memcmp(got->data() + at, block.data(), block.size()), 0) << "at " << at;
  }
  EXPECT_EQ(p.serverOutput(), "");
}

TEST(WsConnRead, SecondFragmentOverTheLimitRefusedAtItsHeader) {
  constexpr uint64_t k40MiB = 40 << 20;
  WsPair p;
  std::thread client([&] {
    if (sendAll(p.client, clientFrameHeader(0x02, k40MiB)) && sendMaskedPattern(p.client, 0, k40MiB)) {
      sendAll(p.client, clientFrameHeader(0x80, k40MiB));  // and not its payload
    }
    ::shutdown(p.client, SHUT_WR);
  });
  auto got = p.ws->read();
  p.server->close();  // so a client still sending is not left blocked
  client.join();
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(got.error().is(Errc::tooBig)) << got.error().message();
  EXPECT_EQ(p.serverOutput(), kClose1009);
}

// ---- reading within a budget ----

TEST(WsConnRead, BudgetHoldsExactlyTheMessageOnceRead) {
  const std::string ping4 = "\x01\x02\x03\x04"s;
  struct Case {
    const char* name;
    std::string input;
    size_t size;
  } cases[] = {
      {"one frame", clientFrame(0x81, pattern(300)), 300},
      {"fragments", clientFrame(0x01, "Hel") + clientFrame(0x00, "lo ") + clientFrame(0x80, "world"), 11},
      {"fragments and a ping", clientFrame(0x01, "ab") + clientFrame(0x89, ping4) + clientFrame(0x80, "c"), 3},
      {"a ping first", clientFrame(0x89, ping4) + clientFrame(0x81, "x"), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MessageBudget budget(2 * kMaxMessage);
    WsPair p;
    ASSERT_TRUE(sendAll(p.client, c.input));
    {
      MessageBudget::Lease held(budget);
      auto got = p.ws->read(held);
      ASSERT_TRUE(got.ok()) << got.error().message();
      EXPECT_EQ(got->size(), c.size);
      EXPECT_EQ(held.size(), c.size);
      EXPECT_EQ(budget.held(), c.size);
    }
    EXPECT_EQ(budget.held(), 0u);
  }
}

// A peer that announces a message and then stops sending gives its budget back after
// the arrival limit, in one frame or between fragments; a quiet peer between messages
// is never timed out.
TEST(WsConnRead, StalledMessageGivesItsBudgetBack) {
  struct Case {
    const char* name;
    std::string input;
  } cases[] = {
      {"inside a frame", clientFrame(0x81, pattern(1000)).substr(0, 100)},
      {"between fragments", clientFrame(0x01, "ab")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MessageBudget budget(2 * kMaxMessage);
    WsPair p;
    ASSERT_TRUE(sendAll(p.client, c.input));
    {
      MessageBudget::Lease held(budget);
      auto got = p.ws->read(held, std::chrono::milliseconds(50));
      ASSERT_FALSE(got.ok());
      EXPECT_TRUE(got.error().is(Errc::timeout)) << got.error().message();
    }
    EXPECT_EQ(budget.held(), 0u);
  }
  WsPair quiet;
  MessageBudget budget(2 * kMaxMessage);
  MessageBudget::Lease held(budget);
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // longer than the limit
    (void)sendAll(quiet.client, clientFrame(0x81, "x"));
  });
  auto got = quiet.ws->read(held, std::chrono::milliseconds(50));
  late.join();
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(*got, "x");
}

// Readers inside fragmented messages never wait for each other: with room for two
// fragmented messages, three connections each begin one and send a ping. Two readers
// get in, answer their pings beyond the full budget, and the third waits its turn;
// when the last fragments come, the two finish, give back what they did not use, and
// the third is read as well.
TEST(WsConnRead, FragmentedMessagesOverTheBudgetDoNotDeadlock) {
  MessageBudget budget(2 * kMaxMessage);
  const std::string ping4 = "\x01\x02\x03\x04"s;
  std::vector<std::unique_ptr<WsPair>> pairs;
  for (int i = 0; i < 3; ++i) {
    pairs.push_back(std::make_unique<WsPair>());
    ASSERT_TRUE(sendAll(pairs.back()->client, clientFrame(0x01, "m" + std::to_string(i)) + clientFrame(0x89, ping4)));
  }
  std::vector<Result<std::string>> got(3, Errc::eof);
  std::vector<MessageBudget::Lease> held;
  for (int i = 0; i < 3; ++i) held.emplace_back(budget);
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) readers.emplace_back([&, i] { got[i] = pairs[i]->ws->read(held[i]); });
  while (budget.waiting() != 1 || budget.held() != 2 * kMaxMessage) std::this_thread::yield();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(sendAll(pairs[i]->client, clientFrame(0x80, "-" + std::to_string(i))));
  for (auto& t : readers) t.join();
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(got[i].ok()) << i << ": " << got[i].error().message();
    EXPECT_EQ(*got[i], "m" + std::to_string(i) + "-" + std::to_string(i));
    EXPECT_EQ(held[i].size(), 4u);
    EXPECT_EQ(readN(pairs[i]->client, 6), "\x8A\x04"s + ping4);
  }
}

// A message in fragments is read into one buffer made once for it, so reading it costs
// its own bytes and no second buffer or copy (a buffer grown by doubling would hold
// 64 MiB for this 33 MiB message, and copy 32 MiB of it on the way).
TEST(WsConnRead, FragmentedMessageCostsItsOwnBytes) {
  constexpr size_t kPiece = 1 << 20;
  constexpr size_t kPieces = 33;
  long growth = testkit::peakGrowthKiB([&](const std::function<void()>& mark) {
    WsPair p;
    const std::string first = clientFrame(0x02, pattern(kPiece));
    const std::string middle = clientFrame(0x00, pattern(kPiece));
    const std::string last = clientFrame(0x80, pattern(kPiece));
    mark();
    std::thread client([&] {
      for (size_t i = 0; i < kPieces; ++i) {
        if (!sendAll(p.client, i == 0 ? first : i + 1 == kPieces ? last : middle)) return;
      }
    });
    auto got = p.ws->read();
    p.server->close();
    client.join();
    if (!got.ok() || got->size() != kPieces * kPiece) return false;
    const std::string block = pattern(kPiece);
    for (size_t at = 0; at < got->size(); at += kPiece) {
      if (std::memcmp(got->data() + at, block.data(), kPiece) != 0) return false;
    }
    return true;
  });
  ASSERT_GE(growth, 0) << "the message was not read whole";
  EXPECT_LE(growth, static_cast<long>((kPieces * kPiece + (4 << 20)) / 1024) + testkit::kSanitizerSlackKiB);
}

TEST(WsConnRead, PeerCloseThenCloseSendsItsFrameAgain) {
  WsPair p;
  ASSERT_TRUE(sendAll(p.client, clientFrame(0x88, "\x03\xE8"s)));
  auto got = p.ws->read();
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(got.error().is(Errc::eof));
  EXPECT_EQ(readN(p.client, 4), kClose1000);
  EXPECT_FALSE(p.ws->Close());
  EXPECT_EQ(readAll(p.client), kClose1000);  // and then the end of the stream
  EXPECT_TRUE(p.ws->sendText("late").is(Errc::closed));
}

// ---- writing ----

struct WriteCase {
  uint8_t opcode;
  size_t length;
  std::string head;
};

TEST(WsConnWrite, HeaderForms) {
  const WriteCase cases[] = {
      {kOpText, 0, "\x81\x00"s},
      {kOpText, 125, "\x81\x7D"s},
      {kOpText, 126, "\x81\x7E\x00\x7E"s},
      {kOpText, 300, "\x81\x7E\x01\x2C"s},
      {kOpText, 65535, "\x81\x7E\xFF\xFF"s},
      {kOpText, 65536, "\x81\x7F\x00\x00\x00\x00\x00\x01\x00\x00"s},
      {kOpPong, 4, "\x8A\x04"s},
      {kOpClose, 2, "\x88\x02"s},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "opcode " << int(c.opcode) << ", " << c.length << " bytes");
    WsPair p;
    const std::string payload = pattern(c.length);
    std::string wire;
    std::thread client([&] { wire = readAll(p.client); });
    Error err = c.opcode == kOpText ? p.ws->sendText(payload) : p.ws->writeFrame(c.opcode, payload);
    p.server->shutdownWrite();
    client.join();
    EXPECT_FALSE(err) << err.message();
    EXPECT_EQ(wire, c.head + payload);
  }
}

TEST(WsConnWrite, ConcurrentFramesDoNotInterleave) {
  constexpr size_t kSize = 1 << 20;  // far more than one socket write takes
  WsPair p;
  std::string wire;
  std::thread client([&] { wire = readAll(p.client); });
  const std::string a(kSize, 'a'), b(kSize, 'b');
  Error errA, errB;
  std::thread ta([&] { errA = p.ws->sendText(a); });
  std::thread tb([&] { errB = p.ws->sendText(b); });
  ta.join();
  tb.join();
  p.server->shutdownWrite();
  client.join();
  EXPECT_FALSE(errA);
  EXPECT_FALSE(errB);
  const std::string head = "\x81\x7F\x00\x00\x00\x00\x00\x10\x00\x00"s;
  ASSERT_EQ(wire.size(), 2 * (head.size() + kSize));
  std::string first = wire.substr(head.size(), kSize);
  std::string second = wire.substr(2 * head.size() + kSize);
  EXPECT_EQ(wire.substr(0, head.size()), head);
  EXPECT_EQ(wire.substr(head.size() + kSize, head.size()), head);
  EXPECT_TRUE((first == a && second == b) || (first == b && second == a));
}

TEST(WsConnWrite, PiecesMakeOneFrame) {
  WsPair p;
  std::string wire;
  std::thread client([&] { wire = readAll(p.client); });
  const std::string big = pattern(70000);
  const std::string_view pieces[] = {"{\"a\":", big, "", "}"};
  Error err = p.ws->sendText(pieces);
  p.server->shutdownWrite();
  client.join();
  EXPECT_FALSE(err) << err.message();
  EXPECT_EQ(wire, "\x81\x7F\x00\x00\x00\x00\x00\x01\x11\x76"s + "{\"a\":" + big + "}");
}

TEST(WsConnWrite, FailureIsReported) {
  WsPair p;
  ::close(p.client);
  p.client = -1;
  EXPECT_TRUE(p.ws->sendText("nobody listens"));
}

}  // namespace
}  // namespace zel
