// Tests for the ASCII text helpers: only ASCII letters change case, the two trimming
// sets, the token characters, and the case folding that counts long s and Kelvin.
#include "core/ascii.h"

#include <gtest/gtest.h>

namespace zel {
namespace {

TEST(AsciiTest, LowerCasingChangesOnlyAsciiLetters) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"", ""},
      {"WebSocket", "websocket"},
      {"HTTPS://PANEL.Example:8080/", "https://panel.example:8080/"},
      {"@[`{", "@[`{"},                      // the neighbours of A-Z and a-z
      {"\xC3\x84\xC3\xA4", "\xC3\x84\xC3\xA4"},  // Ä ä: not ASCII, left alone
      {std::string_view("A\0B", 3), std::string_view("a\0b", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(toLowerAscii(c.in), c.want) << c.in;
  EXPECT_EQ(toUpperAscii('a'), 'A');
  EXPECT_EQ(toUpperAscii('z'), 'Z');
  EXPECT_EQ(toUpperAscii('{'), '{');
  EXPECT_EQ(toUpperAscii('\xE4'), '\xE4');
}

TEST(AsciiTest, EqualsIgnoreCaseFoldsOnlyAsciiLetters) {
  struct Case {
    std::string_view a, b;
    bool equal;
  } cases[] = {
      {"", "", true},
      {"websocket", "WebSocket", true},
      {"100-CONTINUE", "100-continue", true},
      {"websocket", "websockets", false},
      {"websocket", "websocked", false},
      {"@", "`", false},                      // 0x40 and 0x60 differ by the case bit only
      {"[", "{", false},
      {"\xC3\x84", "\xC3\xA4", false},        // Ä and ä: not ASCII
      {"\xC5\xBF", "s", false},               // long s is not folded here
      {"I", "i", true},                       // the same in every locale
  };
  for (const auto& c : cases) {
    EXPECT_EQ(equalsIgnoreCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(equalsIgnoreCase(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
}

TEST(AsciiTest, TrimmingTakesItsSetOffBothEnds) {
  struct Case {
    std::string_view in, blanks, whiteSpace;
  } cases[] = {
      {"", "", ""},
      {" \t ", "", ""},
      {"chat", "chat", "chat"},
      {" \tchat, v2 \t", "chat, v2", "chat, v2"},
      {"\r\n chat \v\f", "\r\n chat \v\f", "chat"},  // line ends are not HTTP blanks
      {"\t\n\v\f\r 192.168.1.20 \r", "\n\v\f\r 192.168.1.20 \r", "192.168.1.20"},
      {"\xA0x\xA0", "\xA0x\xA0", "\xA0x\xA0"},       // no-break space is not ASCII
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trimBlanks(c.in), c.blanks) << c.in;
    EXPECT_EQ(trimWhiteSpace(c.in), c.whiteSpace) << c.in;
  }
  EXPECT_EQ(trim("[[::1]]", "[]"), "::1");
  EXPECT_EQ(trim("[]", "[]"), "");
}

TEST(AsciiTest, HttpTokenIsOneOrMoreTokenCharacters) {
  struct Case {
    std::string_view in;
    bool token;
  } cases[] = {
      {"chat", true},
      {"obswebsocket.json", true},
      {"Az09!#$%&'*+-.^_`|~", true},
      {"", false},
      {"a b", false},
      {"a\tb", false},
      {"a,b", false},
      {"a/b", false},
      {"\"a\"", false},
      {"(a)", false},
      {"a;b=c", false},
      {"a\x7F", false},
      {"caf\xC3\xA9", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isHttpToken(c.in), c.token) << c.in;
}

TEST(AsciiTest, CaseFoldingCountsLongSAndKelvinAsAsciiLetters) {
  struct Case {
    std::string_view s, ascii;
    bool equal;
  } cases[] = {
      {"ZEL Overlay Profiles", "ZEL Overlay Profiles", true},
      {"zel overlay profiles", "ZEL Overlay Profiles", true},
      {"ZEL OVERLAY PROFILES", "zel overlay profiles", true},
      {"ZEL Overlay Profile\xC5\xBF", "ZEL Overlay Profiles", true},  // long s
      {"\xC5\xBF" "etupDone", "setupDone", true},
      {"\xE2\x84\xAA" "ey", "key", true},                             // Kelvin sign
      {"\xE2\x84\xAA" "ey", "KEY", true},
      {"\xC5\xBF", "k", false},                                       // each only for its letter
      {"\xE2\x84\xAA", "s", false},
      {"\xC5\xBF", "\xC5\xBF", true},                                 // other bytes as they are
      {"\xC5", "s", false},                                           // a cut-off long s
      {"\xE2\x84", "k", false},
      {"ZEL Overlay Profiles ", "ZEL Overlay Profiles", false},
      {"ZEL Overlay Profile", "ZEL Overlay Profiles", false},
      {"", "", true},
      {"", "s", false},
      {"s", "", false},
      {"\xC3\x9F", "ss", false},  // sharp s folds to "ss" only under full folding
  };
  for (const auto& c : cases) EXPECT_EQ(equalsCaseFolded(c.s, c.ascii), c.equal) << c.s << " / " << c.ascii;
}

TEST(AsciiTest, CharacterClasses) {
  for (int i = 0; i < 256; ++i) {
    char c = static_cast<char>(i);
    bool digit = i >= '0' && i <= '9';
    bool alpha = (i >= 'A' && i <= 'Z') || (i >= 'a' && i <= 'z');
    EXPECT_EQ(isAsciiDigit(c), digit) << i;
    EXPECT_EQ(isAsciiAlpha(c), alpha) << i;
    EXPECT_EQ(isAsciiAlnum(c), digit || alpha) << i;
  }
}

}  // namespace
}  // namespace zel
