// Tests for the JSON string and number writer: every escaping rule, byte for byte.
#include "share/json_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace zel {
namespace {

using namespace std::string_literals;

std::string str(std::string_view s) {
  std::string out;
  jsonStr(out, s);
  return out;
}

TEST(JsonWriter, StringEscapes) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"", R"("")"},
      {"plain show/intro.json", R"("plain show/intro.json")"},
      {"a\"b\\c/d", R"("a\"b\\c/d")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {"\x00\x01\x07\x0b\x0e\x1f"s, R"("\u0000\u0001\u0007\u000b\u000e\u001f")"},
      {"\x7f", "\"\x7f\""},  // DEL is not a control character here
      {"<b> & </b>", R"("\u003cb\u003e \u0026 \u003c/b\u003e")"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xA5", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xA5\""},
      {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},  // a real U+FFFD passes through
      {"a\xE2\x80\xA8z\xE2\x80\xA9", R"("a\u2028z\u2029")"},
      {"\xE2\x80\xA7\xE2\x80\xAA", "\"\xE2\x80\xA7\xE2\x80\xAA\""},  // their neighbours do not
      // Each byte that is not part of valid UTF-8 becomes one \ufffd.
      {"\xff", R"("\ufffd")"},
      {"a\x80z", R"("a\ufffdz")"},
      {"\xC3", R"("\ufffd")"},                                  // cut short at the end
      {"\xC3(", R"("\ufffd(")"},                                // bad continuation
      {"\xE2\x82", R"("\ufffd\ufffd")"},                        // 3-byte sequence cut short
      {"\xC0\xAF", R"("\ufffd\ufffd")"},                        // overlong "/"
      {"\xC1\xBF", R"("\ufffd\ufffd")"},                        // overlong
      {"\xE0\x80\xAF", R"("\ufffd\ufffd\ufffd")"},              // overlong, 3 bytes
      {"\xF0\x80\x80\xAF", R"("\ufffd\ufffd\ufffd\ufffd")"},    // overlong, 4 bytes
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},              // surrogate U+D800
      {"\xED\xBF\xBF", R"("\ufffd\ufffd\ufffd")"},              // surrogate U+DFFF
      {"\xED\x9F\xBF", "\"\xED\x9F\xBF\""},                     // U+D7FF is fine
      {"\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},    // above U+10FFFF
      {"\xF4\x8F\xBF\xBF", "\"\xF4\x8F\xBF\xBF\""},             // U+10FFFF is fine
      {"\xF5\x80\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"<\xff&", R"("\u003c\ufffd\u0026")"},
  };
  for (const Case& c : cases) EXPECT_EQ(str(c.in), c.out) << c.in;
}

TEST(JsonWriter, AppendsToWhatIsThere) {
  std::string out = "{\"k\":";
  jsonStr(out, "v");
  jsonNum(out, 7);
  EXPECT_EQ(out, "{\"k\":\"v\"7");
}

TEST(JsonWriter, Numbers) {
  struct Case {
    int64_t n;
    const char* out;
  } cases[] = {
      {0, "0"},
      {42, "42"},
      {-1, "-1"},
      {std::numeric_limits<int64_t>::max(), "9223372036854775807"},
      {std::numeric_limits<int64_t>::min(), "-9223372036854775808"},
  };
  for (const Case& c : cases) {
    std::string out;
    jsonNum(out, c.n);
    EXPECT_EQ(out, c.out);
  }
}

}  // namespace
}  // namespace zel
