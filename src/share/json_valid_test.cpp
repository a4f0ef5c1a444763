// Tests of the JSON validity check.
#include "share/json_valid.h"

#include <gtest/gtest.h>

#include <string>

namespace zel {
namespace {

std::string nested(size_t depth, const std::string& open, const std::string& inner,
                   const std::string& close) {
  std::string s;
  for (size_t i = 0; i < depth; i++) s += open;
  s += inner;
  for (size_t i = 0; i < depth; i++) s += close;
  return s;
}

struct Case {
  std::string text;
  bool valid;
};

// Documents every JSON parser agrees on, and some that parsers tend to refuse
// although they are JSON (big numbers, lone surrogate escapes, deep nesting):
// those must be accepted, and errors next to them still found.
const Case kCases[] = {
    // Any value may stand at the top, with whitespace around it.
    {"{}", true},
    {"[]", true},
    {" {\"a\": [1, -2.5e+3, true, false, null, \"x\"]} \n", true},
    {"1", true},
    {"-0", true},
    {"0.5E-7", true},
    {"\"text\"", true},
    {"true", true},
    {"null", true},
    {" \t\r\n[ ] \t\r\n", true},
    {"{\"a\":{\"b\":[{}, [], \"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\"]}}", true},
    {"\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"", true},
    // Nothing, or more than one value.
    {"", false},
    {" \n", false},
    {"1 2", false},
    {"[1] x", false},
    {"{} {}", false},
    {"\"a\" \"b\"", false},
    {"[1]]", false},
    {"[1", false},
    {"{\"a\":1", false},
    {"\xef\xbb\xbf{}", false},
    // Broken grammar.
    {"[1,]", false},
    {"[,1]", false},
    {"{\"a\":1,}", false},
    {"{\"a\" 1}", false},
    {"{a:1}", false},
    {"{1:1}", false},
    {"['a']", false},
    {"tru", false},
    {"truex", false},
    {"nul", false},
    {"NaN", false},
    {"01", false},
    {"1.", false},
    {".5", false},
    {"-", false},
    {"+1", false},
    {"1e", false},
    {"1e+", false},
    {"0x10", false},
    {"\"a", false},
    {"\"\t\"", false},
    {"\"\\x\"", false},
    {"\"\\u12G4\"", false},
    {"\"\\u12\"", false},
    {std::string("[1,\0]", 5), false},
    {"\"\xff\"", false},
    {"\"\xc0\xaf\"", false},
    {"\"\xed\xa0\x80\"", false},
    // JSON all the same.
    {"123456789012345678901234567890", true},
    {"[18446744073709551616, -9223372036854775809]", true},
    {"1e400", true},
    {"{\"a\":-1e999}", true},
    {"\"\\ud800\"", true},
    {"[\"\\udc00x\", \"\\ud800\\u0041\"]", true},
    {nested(5000, "[", "", "]"), true},
    {nested(5000, "{\"a\":", "1", "}"), true},
    // ...and faults beside them.
    {"[1e400, tru]", false},
    {"[123456789012345678901234567890 1]", false},
    {"{\"a\":1e400 \"b\":1}", false},
    {"[\"\\ud800\", \"\\x\"]", false},
    {"[1e400, \"\xff\"]", false},
    {"1e400 1", false},
    {nested(5000, "[", "", "]") + "]", false},
    {nested(5000, "[", "", "]").substr(1), false},
    {nested(5000, "{\"a\":", "", "}"), false},
};

TEST(ValidJson, Table) {
  for (const Case& c : kCases) {
    std::string shown = c.text.size() > 60 ? c.text.substr(0, 60) + "..." : c.text;
    EXPECT_EQ(validJson(c.text), c.valid) << "text: " << shown;
  }
}

// Strings are skipped several bytes at a time; a quote, backslash or control
// character must be found wherever it falls in a long string.
TEST(ValidJson, EveryPositionInALongString) {
  const struct {
    std::string insert;
    bool valid;
  } cases[] = {
      {"\\n", true},   {"\\u20AC", true}, {"\xc3\xa9", true},
      {"\x7f", true},  {"\t", false},     {std::string(1, '\0'), false},
      {"\x1f", false}, {"\\q", false},    {"\"", false},
  };
  for (const auto& c : cases) {
    for (size_t at = 0; at <= 24; at++) {
      std::string text = "[\"" + std::string(24, 'a') + "\"]";
      text.insert(2 + at, c.insert);
      EXPECT_EQ(validJson(text), c.valid) << "text: " << text;
    }
  }
}

}  // namespace
}  // namespace zel
