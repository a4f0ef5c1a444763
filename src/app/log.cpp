// Log lines with a local timestamp, and %q quoting.
#include "app/log.h"

#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <iterator>

namespace zel {
namespace {

// Code points that are not printable beyond ASCII: C1 controls, spaces other than
// U+0020, line and paragraph separators, format characters (invisible, and some
// reorder text), private use and noncharacters.
struct Range {
  char32_t first, last;
};
constexpr Range kUnprintable[] = {
    {0x80, 0xa0},       {0xad, 0xad},       {0x600, 0x605},     {0x61c, 0x61c},
    {0x6dd, 0x6dd},     {0x70f, 0x70f},     {0x890, 0x891},     {0x8e2, 0x8e2},
    {0x1680, 0x1680},   {0x180e, 0x180e},   {0x2000, 0x200f},   {0x2028, 0x202f},
    {0x205f, 0x206f},   {0x3000, 0x3000},   {0xd800, 0xf8ff},   {0xfdd0, 0xfdef},
    {0xfeff, 0xfeff},   {0xfff9, 0xfffb},   {0x110bd, 0x110bd}, {0x110cd, 0x110cd},
    {0x13430, 0x1343f}, {0x1bca0, 0x1bca3}, {0x1d173, 0x1d17a}, {0xe0000, 0xe007f},
    {0xf0000, 0x10ffff},
};

bool isPrint(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7f;
  if ((r & 0xfffe) == 0xfffe) return false;  // U+xFFFE and U+xFFFF in every plane
  for (const Range& range : kUnprintable) {
    if (r >= range.first && r <= range.last) return false;
  }
  return true;
}

// Decodes one UTF-8 character at the front of `s` into `r`; returns its length, or
// 0 when the first byte does not begin a valid, shortest-form encoding.
size_t decodeRune(std::string_view s, char32_t& r) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = byte(0);
  if (b0 < 0x80) {
    r = b0;
    return 1;
  }
  size_t len;
  char32_t min;
  if (b0 >= 0xc2 && b0 <= 0xdf) len = 2, min = 0x80, r = b0 & 0x1f;
  else if (b0 >= 0xe0 && b0 <= 0xef) len = 3, min = 0x800, r = b0 & 0x0f;
  else if (b0 >= 0xf0 && b0 <= 0xf4) len = 4, min = 0x10000, r = b0 & 0x07;
  else return 0;
  if (s.size() < len) return 0;
  for (size_t i = 1; i < len; ++i) {
    if ((byte(i) & 0xc0) != 0x80) return 0;
    r = (r << 6) | (byte(i) & 0x3f);
  }
  if (r < min || r > 0x10ffff || (r >= 0xd800 && r <= 0xdfff)) return 0;
  return len;
}

void appendHex(std::string& out, char32_t v, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(v >> shift) & 0xf];
}

void appendEscaped(std::string& out, char32_t r) {
  switch (r) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
  }
  if (r < 0x20 || r == 0x7f) {
    out += "\\x";
    appendHex(out, r, 2);
  } else if (r < 0x10000) {
    out += "\\u";
    appendHex(out, r, 4);
  } else {
    out += "\\U";
    appendHex(out, r, 8);
  }
}

}  // namespace

Log::Log() : Log(fdWriter(STDERR_FILENO), [] { return std::chrono::system_clock::now(); }) {}

Log::Log(Writer writer, Now now) : now_(std::move(now)), writer_(std::move(writer)) {}

void Log::print(std::string_view message) {
  std::string line = logTimestamp(now_());
  line.append(message).push_back('\n');
  MutexLock lock(mu_);
  writer_(line);
}

Log::Writer fdWriter(int fd) {
  return [fd](std::string_view line) {
    while (!line.empty()) {
      ssize_t n = ::write(fd, line.data(), line.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // nowhere left to report it
      line.remove_prefix(static_cast<size_t>(n));
    }
  };
}

std::string logTimestamp(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  char buf[32];
  size_t n = std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &tm);
  return std::string(buf, n);
}

std::string quote(std::string_view s) {
  std::string out = "\"";
  while (!s.empty()) {
    char32_t r;
    size_t len = decodeRune(s, r);
    if (len == 0) {  // a byte that is not valid UTF-8
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(s[0]), 2);
      s.remove_prefix(1);
      continue;
    }
    if (r == '"' || r == '\\') {
      out += '\\';
      out += static_cast<char>(r);
    } else if (isPrint(r)) {
      out.append(s.substr(0, len));
    } else {
      appendEscaped(out, r);
    }
    s.remove_prefix(len);
  }
  out += '"';
  return out;
}

}  // namespace zel
