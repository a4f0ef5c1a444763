// Tests of profile versions.
#include "share/version.h"

#include <gtest/gtest.h>

namespace zel {
namespace {

// Expected values: the first 16 hex digits of `sha256sum` of the same bytes. Hashed
// whole, and piece by piece (a byte at a time, so every split is one of the pieces).
TEST(Version, FirstEightBytesOfSha256InLowerHex) {
  const struct {
    std::string content;
    std::string v;
  } cases[] = {
      {"", "e3b0c44298fc1c14"},
      {"{}", "44136fa355b3678a"},
      {"{\"a\":1}", "015abd7f5cc57a2d"},
      {"{\"a\": 1}", "f9d86028c6e0d64e"},  // the exact bytes count, not the JSON value
      {std::string("\0\xff", 2), "06eb7d6a69ee19e5"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(version(c.content), c.v) << "content: \"" << c.content << "\"";
    VersionHash pieces;
    for (char b : c.content) pieces.add(std::string_view(&b, 1));
    EXPECT_EQ(pieces.str(), c.v) << "in pieces: \"" << c.content << "\"";
  }
}

}  // namespace
}  // namespace zel
