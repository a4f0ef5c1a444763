// Tests for Conn over real loopback sockets: data, end of stream, deadlines, and
// close() from another thread waking a blocked read or write.
#include "net/conn.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>

#include "support/loopback_tcp.h"

namespace zel {
namespace {

using namespace std::chrono_literals;

class ConnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto [client, server] = testkit::tcpPair();
    ASSERT_GE(client, 0);
    local_ = std::make_unique<Conn>(server);
    peer_ = std::make_unique<Conn>(client);
    // No test may hang: the peer gives up after a few seconds.
    peer_->setDeadline(Clock::now() + 10s);
  }

  std::string readSome(Conn& c) {
    char buf[256];
    auto got = c.read(buf, sizeof buf);
    return got ? std::string(buf, *got) : "error: " + got.error().message();
  }

  // Writes until the socket buffers are full and a write fails; returns that error.
  Error writeUntilBlocked(Conn& c) {
    std::string chunk(1 << 20, 'x');
    for (;;) {
      if (Error err = c.write(chunk.data(), chunk.size())) return err;
    }
  }

  std::unique_ptr<Conn> local_;
  std::unique_ptr<Conn> peer_;
};

TEST_F(ConnTest, ReadsDataThenEofWhenThePeerCloses) {
  ASSERT_FALSE(peer_->write("hello", 5));
  EXPECT_EQ(readSome(*local_), "hello");
  peer_.reset();  // the descriptor is released: a clean end of stream
  char buf[8];
  auto got = local_->read(buf, sizeof buf);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().is(Errc::eof));
}

// Nothing to read: it gives up only once the time is over. Bytes waiting, or the peer
// gone: it says so at once, and leaves the bytes in place.
TEST_F(ConnTest, SpinUntilReadable) {
  const auto start = Clock::now();
  EXPECT_FALSE(local_->spinUntilReadable(2ms));
  EXPECT_GE(Clock::now() - start, 2ms);
  ASSERT_FALSE(peer_->write("hi", 2));
  EXPECT_TRUE(local_->spinUntilReadable(10s));
  EXPECT_EQ(readSome(*local_), "hi");
  peer_.reset();
  EXPECT_TRUE(local_->spinUntilReadable(10s));
}

TEST_F(ConnTest, ReadDeadlineFailsUntilChanged) {
  local_->setReadDeadline(Clock::now() + 20ms);
  char buf[8];
  auto first = local_->read(buf, sizeof buf);
  ASSERT_FALSE(first);
  EXPECT_TRUE(first.error().is(Errc::timeout));
  EXPECT_EQ(first.error().message(), "i/o timeout");

  // A passed deadline keeps failing reads even when data is waiting.
  ASSERT_FALSE(peer_->write("late", 4));
  auto second = local_->read(buf, sizeof buf);
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().is(Errc::timeout));

  local_->clearDeadlines();
  EXPECT_EQ(readSome(*local_), "late");
}

TEST_F(ConnTest, WriteDeadlineFailsWhenThePeerDoesNotRead) {
  local_->setWriteDeadline(Clock::now() + 50ms);
  EXPECT_TRUE(writeUntilBlocked(*local_).is(Errc::timeout));
  // The read side has its own deadline and is not affected.
  ASSERT_FALSE(peer_->write("x", 1));
  EXPECT_EQ(readSome(*local_), "x");
}

TEST_F(ConnTest, CloseFromAnotherThreadWakesABlockedRead) {
  auto reader = std::async(std::launch::async, [&] {
    char buf[8];
    auto got = local_->read(buf, sizeof buf);
    return got ? Error() : got.error();
  });
  std::this_thread::sleep_for(20ms);  // let the reader block (it fails the same way if not yet)
  EXPECT_FALSE(local_->close());
  Error err = reader.get();
  EXPECT_TRUE(err.is(Errc::closed)) << err.message();
  EXPECT_TRUE(local_->closed());
  // The peer sees the connection end.
  char buf[1];
  auto got = peer_->read(buf, 1);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().is(Errc::eof));
}

TEST_F(ConnTest, CloseFromAnotherThreadWakesABlockedWrite) {
  auto writer = std::async(std::launch::async, [&] { return writeUntilBlocked(*local_); });
  std::this_thread::sleep_for(20ms);
  local_->close();
  Error err = writer.get();
  EXPECT_TRUE(err.is(Errc::closed)) << err.message();
}

TEST_F(ConnTest, EverythingFailsAfterClose) {
  EXPECT_FALSE(local_->close());
  EXPECT_TRUE(local_->close().is(Errc::closed));  // a second close reports it
  char buf[4];
  EXPECT_TRUE(local_->read(buf, sizeof buf).error().is(Errc::closed));
  EXPECT_TRUE(local_->write("x", 1).is(Errc::closed));
  EXPECT_TRUE(local_->waitReadable().is(Errc::closed));
}

TEST_F(ConnTest, WritevSendsEveryPieceInOrder) {
  std::string big(3 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  std::string head = "head:", tail = ":tail";
  iovec iov[4] = {
      {head.data(), head.size()}, {nullptr, 0}, {big.data(), big.size()}, {tail.data(), tail.size()}};

  // The peer reads while we write, since the pieces exceed the socket buffers.
  auto received = std::async(std::launch::async, [&] {
    std::string all;
    char buf[65536];
    while (auto got = peer_->read(buf, sizeof buf)) all.append(buf, *got);
    return all;
  });
  ASSERT_FALSE(local_->writev(iov, 4));
  local_->shutdownWrite();
  EXPECT_TRUE(received.get() == head + big + tail);
}

TEST_F(ConnTest, ShutdownWriteEndsOnlyOurSide) {
  local_->shutdownWrite();
  char buf[4];
  EXPECT_TRUE(peer_->read(buf, sizeof buf).error().is(Errc::eof));
  ASSERT_FALSE(peer_->write("back", 4));
  EXPECT_EQ(readSome(*local_), "back");
}

TEST_F(ConnTest, PeerAddressIsLoopbackWithPort) {
  std::string addr = local_->peerAddress();
  EXPECT_EQ(addr.rfind("127.0.0.1:", 0), 0u) << addr;
  EXPECT_GT(addr.size(), std::string("127.0.0.1:").size());
}

}  // namespace
}  // namespace zel
