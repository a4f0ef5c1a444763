// Profile path rule, written as plain character-class checks.
#include "share/profile_path.h"

#include <algorithm>

#include "core/ascii.h"

namespace zel {
namespace {

constexpr std::string_view kSuffix = ".json";
// The limit is inclusive: a segment of exactly 64 characters passes.
constexpr size_t kMaxSegment = 64;

bool isNameChar(char c) { return isAsciiAlnum(c) || c == '_' || c == '-'; }

bool isNameSegment(std::string_view s) {
  // A segment needs 1 to kMaxSegment characters, the first a letter or digit and the rest letters,
  // digits, '_' or '-'. So "", "-a" and "a.b" all fail.
  return !s.empty() && s.size() <= kMaxSegment && isAsciiAlnum(s[0]) &&
         std::all_of(s.begin() + 1, s.end(), isNameChar);
}

// Device names that some systems refuse as file names, whatever the extension.
bool isReservedName(std::string_view s) {
  // Compares only the first word.size() characters, ignoring case; the length checks below make
  // that the whole segment.
  auto is = [&](std::string_view word) { return equalsIgnoreCase(s.substr(0, word.size()), word); };
  if (s.size() == 3) return is("con") || is("prn") || is("aux") || is("nul");
  // Only 4-character names ending in a digit match here, so "com10" and "comx" pass while "Com1"
  // fails.
  if (s.size() == 4 && isAsciiDigit(s[3])) return is("com") || is("lpt");
  return false;
}

}  // namespace

bool validPath(std::string_view path) {
  auto slashes = std::count(path.begin(), path.end(), '/');
  // One or two slashes give two or three segments; empty segments are rejected later by
  // isNameSegment.
  if (slashes != 1 && slashes != 2) return false;
  if (path.size() < kSuffix.size() || !path.ends_with(kSuffix)) return false;
  // Once the suffix is cut, "show/.json" leaves an empty last segment, which then fails.
  std::string_view rest = path.substr(0, path.size() - kSuffix.size());
  for (;;) {
    size_t cut = rest.find('/');
    std::string_view segment = rest.substr(0, cut);
    if (!isNameSegment(segment) || isReservedName(segment)) return false;
    // No slash is left, so this was the last segment and all segments passed.
    if (cut == std::string_view::npos) return true;
    rest.remove_prefix(cut + 1);
  }
}

}  // namespace zel
