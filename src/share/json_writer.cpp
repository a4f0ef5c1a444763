// JSON strings and numbers for the share messages.
#include "share/json_writer.h"

#include <charconv>
#include <cstddef>

namespace zel {
namespace {

// The length of the valid UTF-8 sequence at the front of `s` (2 to 4 bytes; the
// first byte is known to be >= 0x80), or 0 when that byte does not begin one:
// overlong forms, surrogates and values above U+10FFFF are invalid.
size_t utf8SeqLen(std::string_view s) {
  auto at = [&](size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0; };
  auto cont = [&](size_t i) { return (at(i) & 0xC0) == 0x80; };
  unsigned char b0 = at(0), b1 = at(1);
  if (b0 >= 0xC2 && b0 <= 0xDF) return cont(1) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    bool second = b0 == 0xE0 ? (b1 >= 0xA0 && b1 <= 0xBF)    // no overlong forms
                  : b0 == 0xED ? (b1 >= 0x80 && b1 <= 0x9F)  // no surrogates
                               : cont(1);
    return second && cont(2) ? 3 : 0;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    bool second = b0 == 0xF0 ? (b1 >= 0x90 && b1 <= 0xBF)    // no overlong forms
                  : b0 == 0xF4 ? (b1 >= 0x80 && b1 <= 0x8F)  // nothing above U+10FFFF
                               : cont(1);
    return second && cont(2) && cont(3) ? 4 : 0;
  }
  return 0;
}

// The escape for an ASCII byte, or "" when it is written as it is.
std::string_view asciiEscape(unsigned char c, char (&buf)[6]) {
  switch (c) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case '\b': return "\\b";
    case '\t': return "\\t";
    case '\n': return "\\n";
    case '\f': return "\\f";
    case '\r': return "\\r";
    case '<': return "\\u003c";
    case '>': return "\\u003e";
    case '&': return "\\u0026";
    default: break;
  }
  if (c >= 0x20) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  buf[0] = '\\', buf[1] = 'u', buf[2] = '0', buf[3] = '0', buf[4] = kHex[c >> 4], buf[5] = kHex[c & 0xF];
  return {buf, 6};
}

}  // namespace

void jsonStr(std::string& out, std::string_view text) {
  out += '"';
  size_t plain = 0;  // start of the run of bytes not yet copied
  size_t i = 0;
  auto flushTo = [&](size_t end) { out.append(text.data() + plain, end - plain); };
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      char buf[6];
      std::string_view esc = asciiEscape(c, buf);
      if (esc.empty()) {
        i++;
        continue;
      }
      flushTo(i);
      out += esc;
      plain = ++i;
      continue;
    }
    size_t n = utf8SeqLen(text.substr(i));
    if (n == 0) {
      flushTo(i);
      out += "\\ufffd";
      plain = ++i;
      continue;
    }
    if (n == 3 && c == 0xE2 && text[i + 1] == '\x80' && (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
      flushTo(i);
      out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      plain = i + 3;
    }
    i += n;
  }
  flushTo(i);
  out += '"';
}

void jsonNum(std::string& out, int64_t n) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, res.ptr);
}

}  // namespace zel
