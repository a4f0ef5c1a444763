// Tests for BufReader over a real loopback connection: filling and consuming the
// buffer, reads served from the buffer first, giving the buffer back, and readFull's
// end-of-stream rules.
#include "net/buf_reader.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>

#include "support/loopback_tcp.h"

namespace zel {
namespace {

using namespace std::chrono_literals;

class BufReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto [client, server] = testkit::tcpPair();
    ASSERT_GE(client, 0);
    conn_ = std::make_shared<Conn>(server);
    conn_->setDeadline(Clock::now() + 10s);  // no test may hang
    peer_ = std::make_unique<Conn>(client);
  }

  void send(std::string_view s) { ASSERT_FALSE(peer_->write(s.data(), s.size())); }

  // Fills until the buffer holds at least n bytes.
  void fillTo(BufReader& r, size_t n) {
    while (r.buffered().size() < n) ASSERT_FALSE(r.fill());
  }

  std::shared_ptr<Conn> conn_;
  std::unique_ptr<Conn> peer_;
};

TEST_F(BufReaderTest, FillAndConsumeKeepTheRestInOrder) {
  BufReader r(conn_, 32);
  send("GET / HTTP");
  fillTo(r, 10);
  EXPECT_EQ(r.buffered(), "GET / HTTP");
  r.consume(4);
  EXPECT_EQ(r.buffered(), "/ HTTP");

  // The next fill moves what is left to the front and appends behind it.
  send("/1.1\r\n\r\nXYZ");
  fillTo(r, 17);
  EXPECT_EQ(r.buffered(), "/ HTTP/1.1\r\n\r\nXYZ");
  r.consume(100);  // more than buffered: just empties it
  EXPECT_EQ(r.buffered(), "");
}

TEST_F(BufReaderTest, FillReportsAFullBuffer) {
  BufReader r(conn_, 8);
  send("0123456789");
  fillTo(r, 8);
  EXPECT_EQ(r.buffered(), "01234567");
  EXPECT_TRUE(r.fill().is(Errc::headerTooLarge));
  r.consume(3);
  ASSERT_FALSE(r.fill());  // room again once bytes are consumed
  EXPECT_EQ(r.buffered(), "3456789");
}

TEST_F(BufReaderTest, ReadServesBufferedBytesBeforeTheConnection) {
  BufReader r(conn_, 64);
  send("abcdef");
  fillTo(r, 6);
  char buf[16];
  auto got = r.read(buf, 4);
  ASSERT_TRUE(got);
  EXPECT_EQ(std::string(buf, *got), "abcd");
  // Only what is buffered, without waiting for more from the connection.
  got = r.read(buf, sizeof buf);
  ASSERT_TRUE(got);
  EXPECT_EQ(std::string(buf, *got), "ef");

  send("gh");
  got = r.read(buf, sizeof buf);
  ASSERT_TRUE(got);
  EXPECT_EQ(std::string(buf, *got), "gh");
}

TEST_F(BufReaderTest, LargeReadsGoStraightToTheConnection) {
  BufReader r(conn_, 8);
  std::string big(1000, 'q');
  send(big);
  std::string all(1000, '\0');
  ASSERT_FALSE(r.readFull(all.data(), all.size()));
  EXPECT_EQ(all, big);
  EXPECT_EQ(r.buffered(), "");
}

TEST_F(BufReaderTest, ReadFullGathersPiecesArrivingLater) {
  BufReader r(conn_, 4);
  send("ab");
  auto later = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(20ms);
    return peer_->write("cdefg", 5);
  });
  char buf[6];
  ASSERT_FALSE(r.readFull(buf, sizeof buf));
  EXPECT_EQ(std::string(buf, 6), "abcdef");
  EXPECT_FALSE(later.get());
  ASSERT_FALSE(r.readFull(buf, 1));
  EXPECT_EQ(buf[0], 'g');
}

// Giving the buffer back never drops bytes: a reader that holds some keeps them, and
// an emptied one reads on into a new buffer.
TEST_F(BufReaderTest, ReleasingTheBufferKeepsWhatItHolds) {
  BufReader r(conn_, 16);
  r.releaseIfEmpty();  // before any fill
  send("head|rest");
  fillTo(r, 9);
  r.consume(5);
  r.releaseIfEmpty();
  EXPECT_EQ(r.buffered(), "rest");
  r.consume(4);
  r.releaseIfEmpty();
  EXPECT_EQ(r.buffered(), "");
  send("more");
  fillTo(r, 4);
  EXPECT_EQ(r.buffered(), "more");
}

TEST_F(BufReaderTest, EndOfStreamRules) {
  BufReader r(conn_, 16);
  send("abc");
  peer_.reset();
  char buf[8];
  // Part way through: an error that is not a clean EOF.
  Error err = r.readFull(buf, 5);
  ASSERT_TRUE(err);
  EXPECT_FALSE(err.is(Errc::eof));
  EXPECT_EQ(err.message(), "unexpected EOF");
  // At a boundary: a clean EOF, from readFull, read and fill alike.
  EXPECT_TRUE(r.readFull(buf, 1).is(Errc::eof));
  EXPECT_TRUE(r.read(buf, 1).error().is(Errc::eof));
  EXPECT_TRUE(r.fill().is(Errc::eof));
}

}  // namespace
}  // namespace zel
