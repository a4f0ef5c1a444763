// Profile path rule, written as plain character-class checks.
#include "share/profile_path.h"

#include <algorithm>

namespace zel {
namespace {

constexpr std::string_view kSuffix = ".json";
constexpr size_t kMaxSegment = 64;

bool isAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool isNameChar(char c) { return isAlnum(c) || c == '_' || c == '-'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool startsWithWord(std::string_view s, std::string_view lowerWord) {
  return s.size() >= lowerWord.size() && std::equal(lowerWord.begin(), lowerWord.end(), s.begin(),
                                                    [](char w, char c) { return w == lower(c); });
}

bool isNameSegment(std::string_view s) {
  return !s.empty() && s.size() <= kMaxSegment && isAlnum(s[0]) &&
         std::all_of(s.begin() + 1, s.end(), isNameChar);
}

// Device names that some systems refuse as file names, whatever the extension.
bool isReservedName(std::string_view s) {
  auto is = [&](std::string_view word) { return startsWithWord(s, word); };
  if (s.size() == 3) return is("con") || is("prn") || is("aux") || is("nul");
  if (s.size() == 4 && s[3] >= '0' && s[3] <= '9') return is("com") || is("lpt");
  return false;
}

}  // namespace

bool validPath(std::string_view path) {
  auto slashes = std::count(path.begin(), path.end(), '/');
  if (slashes != 1 && slashes != 2) return false;
  if (path.size() < kSuffix.size() || !path.ends_with(kSuffix)) return false;
  std::string_view rest = path.substr(0, path.size() - kSuffix.size());
  for (;;) {
    size_t cut = rest.find('/');
    std::string_view segment = rest.substr(0, cut);
    if (!isNameSegment(segment) || isReservedName(segment)) return false;
    if (cut == std::string_view::npos) return true;
    rest.remove_prefix(cut + 1);
  }
}

}  // namespace zel
