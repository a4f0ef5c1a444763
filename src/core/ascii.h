// ASCII text helpers: character classes, letter case, case-insensitive comparison,
// trimming and the HTTP token check. Only ASCII bytes are ever changed or matched
// loosely; other bytes compare as they are, whatever the process's locale.
#pragma once

#include <string>
#include <string_view>

namespace zel {

// Space and tab: the blanks HTTP allows around header values and list items.
inline constexpr std::string_view kBlanks = " \t";
// What isspace counts as white space in the "C" locale.
inline constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";

constexpr bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool isAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool isAsciiAlnum(char c) { return isAsciiAlpha(c) || isAsciiDigit(c); }

constexpr char toLowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char toUpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

inline std::string toLowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = toLowerAscii(c);
  return out;
}

// Whether `a` and `b` are equal when the case of ASCII letters is ignored.
constexpr bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (toLowerAscii(a[i]) != toLowerAscii(b[i])) return false;
  }
  return true;
}

// `s` without the characters of `set` at either end.
constexpr std::string_view trim(std::string_view s, std::string_view set) {
  size_t first = s.find_first_not_of(set);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(set) - first + 1);
}
constexpr std::string_view trimBlanks(std::string_view s) { return trim(s, kBlanks); }
constexpr std::string_view trimWhiteSpace(std::string_view s) { return trim(s, kWhiteSpace); }

// An HTTP token (RFC 9110 tchar): one or more letters, digits and !#$%&'*+-.^_`|~.
constexpr bool isHttpToken(std::string_view s) {
  constexpr std::string_view kSymbols = "!#$%&'*+-.^_`|~";
  if (s.empty()) return false;
  for (char c : s) {
    if (!isAsciiAlnum(c) && kSymbols.find(c) == std::string_view::npos) return false;
  }
  return true;
}

// Whether the UTF-8 text `s` equals the ASCII text `ascii` under Unicode simple case
// folding. Besides the case of ASCII letters, two characters fold onto ASCII
// letters and count as them: LONG S (U+017F) as "s" and KELVIN SIGN (U+212A) as "k".
constexpr bool equalsCaseFolded(std::string_view s, std::string_view ascii) {
  constexpr std::string_view kLongS = "\xC5\xBF";
  constexpr std::string_view kKelvin = "\xE2\x84\xAA";
  for (char t : ascii) {
    char want = toLowerAscii(t);
    if (!s.empty() && toLowerAscii(s[0]) == want) {
      s.remove_prefix(1);
    } else if (want == 's' && s.starts_with(kLongS)) {
      s.remove_prefix(kLongS.size());
    } else if (want == 'k' && s.starts_with(kKelvin)) {
      s.remove_prefix(kKelvin.size());
    } else {
      return false;
    }
  }
  return s.empty();
}

}  // namespace zel
