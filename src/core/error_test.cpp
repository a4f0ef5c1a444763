// Tests for Error and Result: messages, wrapping, and finding a fixed error in a chain.
#include "core/error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace zel {
namespace {

// A default Error holds a zero code, so its bool is false and it has no cause.
TEST(ErrorTest, DefaultIsNoError) {
  Error none;
  EXPECT_FALSE(none);
  EXPECT_FALSE(none.is(Errc::eof));
  EXPECT_EQ(none.cause(), nullptr);
}

TEST(ErrorTest, FixedErrorsCarryTheirText) {
  struct Case {
    Errc code;
    const char* text;
  } cases[] = {
      {Errc::eof, "EOF"},
      {Errc::timeout, "i/o timeout"},
      {Errc::closed, "use of closed network connection"},
      {Errc::notLocal, "not on the local network"},
      {Errc::tooBig, "message too big"},
      {Errc::takenOver, "connection has been taken over"},
  };
  for (const auto& c : cases) {
    // Converts through the implicit Errc constructor, so the message comes from the category's
    // text for that code.
    Error err = c.code;
    EXPECT_TRUE(err) << c.text;
    EXPECT_EQ(err.message(), c.text);
    EXPECT_TRUE(err.is(c.code)) << c.text;
    EXPECT_EQ(err.code(), make_error_code(c.code)) << c.text;
  }
}

TEST(ErrorTest, FromErrnoNamesTheOperationAndTheReason) {
  // strerror gives "Connection refused"; fromErrno lowers the first letter. The generic category
  // lets the code equal both an error_code and std::errc::connection_refused.
  Error err = Error::fromErrno("connect 10.0.0.1:4455", ECONNREFUSED);
  EXPECT_EQ(err.message(), "connect 10.0.0.1:4455: connection refused");
  EXPECT_EQ(err.code(), std::error_code(ECONNREFUSED, std::generic_category()));
  EXPECT_EQ(err.code(), std::errc::connection_refused);
}

TEST(ErrorTest, WrapKeepsTheChain) {
  Error inner = Errc::notLocal;
  Error middle = Error::wrap("dial 8.8.8.8:4455", inner);
  Error outer = Error::wrap("relay", middle);

  EXPECT_EQ(outer.message(), "relay: dial 8.8.8.8:4455: not on the local network");
  EXPECT_TRUE(outer.is(Errc::notLocal));
  EXPECT_FALSE(outer.is(Errc::timeout));
  ASSERT_NE(outer.cause(), nullptr);
  EXPECT_EQ(outer.cause()->message(), middle.message());
  ASSERT_NE(outer.cause()->cause(), nullptr);
  EXPECT_EQ(outer.cause()->cause()->message(), "not on the local network");

  // A cause found deep in the chain, under a system error on top.
  Error sys(std::make_error_code(std::errc::io_error), "read", std::make_shared<const Error>(Errc::tooBig));
  // is() finds tooBig one level down, under an io_error code at the top.
  EXPECT_TRUE(sys.is(Errc::tooBig));
  // fromErrno makes no cause, so the chain holds only EIO.
  EXPECT_FALSE(Error::fromErrno("read", EIO).is(Errc::tooBig));
}

// ENOTDIR counts as nothing at the path but not as "does not exist". EACCES, EISDIR and the empty
// Error match neither.
TEST(ErrorTest, MissingFilesAreToldApartFromOtherFailures) {
  struct Case {
    Error err;
    bool notExist, nothingAtPath;
  } cases[] = {
      {Error::fromErrno("open a", ENOENT), true, true},
      {Error::fromErrno("open a/b", ENOTDIR), false, true},
      {Error::fromErrno("open a", EACCES), false, false},
      {Error::fromErrno("open a", EISDIR), false, false},
      {Error(), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err.message());
    EXPECT_EQ(notExist(c.err), c.notExist);
    EXPECT_EQ(nothingAtPath(c.err), c.nothingAtPath);
  }
}

TEST(ResultTest, HoldsAValueOrAnError) {
  // An int picks the value constructor (variant index 0), so ok() is true.
  Result<int> good = 42;
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 42);

  Result<int> bad = Errc::timeout;
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.error().is(Errc::timeout));

  // The Errc converts to an Error for wrap, giving the message "x: EOF" with the eof error as its
  // cause.
  Result<std::string> wrapped = Error::wrap("x", Errc::eof);
  ASSERT_FALSE(wrapped);
  EXPECT_EQ(wrapped.error().message(), "x: EOF");
}

}  // namespace
}  // namespace zel
