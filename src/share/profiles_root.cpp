// The profiles root of a chosen folder, and lexical path cleaning.
#include "share/profiles_root.h"

#include <vector>

namespace zel {
namespace {

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `s` equals the ASCII text `target` under simple case folding. Besides
// upper and lower case, two characters fold onto ASCII letters: LONG S (U+017F)
// onto "s" and KELVIN SIGN (U+212A) onto "k"; the folder name holds no "k".
bool equalFoldAscii(std::string_view s, std::string_view target) {
  static constexpr std::string_view kLongS = "\xC5\xBF";
  for (char t : target) {
    char want = asciiLower(t);
    if (!s.empty() && asciiLower(s[0]) == want) {
      s.remove_prefix(1);
    } else if (want == 's' && s.starts_with(kLongS)) {
      s.remove_prefix(kLongS.size());
    } else {
      return false;
    }
  }
  return s.empty();
}

std::string_view lastElement(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string cleanPath(std::string_view path) {
  if (path.empty()) return ".";
  bool rooted = path.front() == '/';
  std::vector<std::string_view> kept;
  size_t i = 0;
  while (i < path.size()) {
    size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view elem = path.substr(i, end - i);
    i = end + 1;
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!rooted) {
        kept.push_back(elem);  // a relative path may climb above its start
      }
      continue;
    }
    kept.push_back(elem);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < kept.size(); k++) {
    if (k > 0) out += '/';
    out += kept[k];
  }
  return out.empty() ? "." : out;
}

std::string profilesRoot(std::string_view folder) {
  if (equalFoldAscii(lastElement(folder), kProfilesFolderName)) return std::string(folder);
  if (folder.empty()) return cleanPath(kProfilesFolderName);
  std::string joined(folder);
  joined += '/';
  joined += kProfilesFolderName;
  return cleanPath(joined);
}

}  // namespace zel
