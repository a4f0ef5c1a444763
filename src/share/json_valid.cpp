// JSON validity, as RFC 8259 defines it: simdjson checks the UTF-8, and a plain
// grammar walk checks the rest. The walk keeps no copy and no tree of the document,
// so a 48 MiB profile costs no memory beyond its own bytes, and it takes numbers of
// any size and escaped lone surrogates, which are JSON although some parsers refuse them.
// The same walk finds the members of an object, as pieces of the text itself.
#include "share/json_valid.h"

#include <simdjson.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace zel {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A cursor over the text with one reader per grammar rule; each returns false
// at the first byte that breaks its rule.
class Grammar {
 public:
  explicit Grammar(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  bool document();
  bool object(const JsonMemberFn& member);

 private:
  bool atEnd() const { return p_ == end_; }
  bool eat(char c) {
    if (atEnd() || *p_ != c) return false;
    p_++;
    return true;
  }
  void skipSpace() {
    while (!atEnd() && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) p_++;
  }
  bool digits() {
    const char* start = p_;
    while (!atEnd() && isDigit(*p_)) p_++;
    return p_ != start;
  }
  bool literal(std::string_view word) {
    if (static_cast<size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word)
      return false;
    p_ += word.size();
    return true;
  }
  bool escape();
  void skipPlainChars();
  bool string();
  bool number();
  bool scalar();
  bool memberKey();
  bool value();

  const char* p_;
  const char* end_;
};

bool Grammar::escape() {
  if (atEnd()) return false;
  char c = *p_++;
  if (c != 'u')
    return c == '"' || c == '\\' || c == '/' || c == 'b' || c == 'f' || c == 'n' || c == 'r' || c == 't';
  for (int i = 0; i < 4; i++) {
    if (atEnd() || !isHex(*p_)) return false;
    p_++;
  }
  return true;
}

bool Grammar::string() {
  if (!eat('"')) return false;
  for (;;) {
    skipPlainChars();
    if (atEnd()) return false;
    unsigned char c = static_cast<unsigned char>(*p_++);
    if (c == '"') return true;
    if (c < 0x20) return false;
    if (c == '\\' && !escape()) return false;
  }
}

// Skips string bytes that need no look: eight at a time while none of them is
// '"', '\\' or a control character.
void Grammar::skipPlainChars() {
  constexpr uint64_t kOnes = 0x0101010101010101;
  constexpr uint64_t kHighs = 0x8080808080808080;
  auto hasZeroByte = [](uint64_t w) { return (w - kOnes) & ~w & kHighs; };
  while (end_ - p_ >= 8) {
    uint64_t w;
    std::memcpy(&w, p_, 8);
    uint64_t below20 = (w - kOnes * 0x20) & ~w & kHighs;
    if (below20 | hasZeroByte(w ^ (kOnes * '"')) | hasZeroByte(w ^ (kOnes * '\\'))) return;
    p_ += 8;
  }
}

bool Grammar::number() {
  eat('-');
  if (!eat('0') && (atEnd() || *p_ < '1' || *p_ > '9' || !digits())) return false;
  if (eat('.') && !digits()) return false;
  if (eat('e') || eat('E')) {
    if (!eat('+')) eat('-');
    if (!digits()) return false;
  }
  return true;
}

bool Grammar::scalar() {
  if (atEnd()) return false;
  switch (*p_) {
    case '"':
      return string();
    case 't':
      return literal("true");
    case 'f':
      return literal("false");
    case 'n':
      return literal("null");
    default:
      return number();
  }
}

// A member's name and the colon after it, with the whitespace around them.
bool Grammar::memberKey() {
  if (!string()) return false;
  skipSpace();
  if (!eat(':')) return false;
  skipSpace();
  return true;
}

bool Grammar::document() {
  skipSpace();
  if (!value()) return false;
  skipSpace();
  return atEnd();
}

// One value and nothing after it. Iterative, so that nesting depth costs one byte of
// stack per level and never the thread's own stack.
bool Grammar::value() {
  std::vector<char> open;  // the closing bracket of every container still open
  for (;;) {
    if (eat('[')) {
      skipSpace();
      if (!eat(']')) {
        open.push_back(']');
        continue;
      }
    } else if (eat('{')) {
      skipSpace();
      if (!eat('}')) {
        if (!memberKey()) return false;
        open.push_back('}');
        continue;
      }
    } else if (!scalar()) {
      return false;
    }
    // A value has ended: close containers until one continues with ",".
    for (;;) {
      if (open.empty()) return true;
      skipSpace();
      if (eat(open.back())) {
        open.pop_back();
        continue;
      }
      if (!eat(',')) return false;
      skipSpace();
      if (open.back() == '}' && !memberKey()) return false;
      break;
    }
  }
}

// A document whose value is an object, handing each member to `member`.
bool Grammar::object(const JsonMemberFn& member) {
  skipSpace();
  if (!eat('{')) return false;
  skipSpace();
  if (!eat('}')) {
    for (;;) {
      const char* name = p_;
      if (!string()) return false;
      const size_t nameSize = static_cast<size_t>(p_ - name);
      skipSpace();
      if (!eat(':')) return false;
      skipSpace();
      const char* start = p_;
      if (!value()) return false;
      if (!member({name, nameSize}, {start, static_cast<size_t>(p_ - start)})) return false;
      skipSpace();
      if (eat('}')) break;
      if (!eat(',')) return false;
      skipSpace();
    }
  }
  skipSpace();
  return atEnd();
}

}  // namespace

bool validJson(std::string_view text) {
  return simdjson::validate_utf8(text.data(), text.size()) && Grammar(text).document();
}

bool jsonObjectMembers(std::string_view text, const JsonMemberFn& member) {
  return simdjson::validate_utf8(text.data(), text.size()) && Grammar(text).object(member);
}

}  // namespace zel
