// The profiles root of a chosen folder, and lexical path cleaning.
#include "share/profiles_root.h"

#include <vector>

#include "core/ascii.h"

namespace zel {
namespace {

// Trailing slashes are dropped before taking the text after the last '/', so "a/b//" gives "b" and
// "/" gives "".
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
      // A ".." cancels the last kept name, but stacks on an earlier ".." or an empty start; at a
      // rooted start it is dropped, so "/../a" gives "/a".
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
  // A rooted path with nothing kept is "/"; a relative one is "" and becomes ".".
  return out.empty() ? "." : out;
}

std::string profilesRoot(std::string_view folder) {
  // A matching folder is returned exactly as given, uncleaned and with any trailing slashes.
  if (equalsCaseFolded(lastElement(folder), kProfilesFolderName)) return std::string(folder);
  // Joining would make "/ZEL Overlay Profiles", so an empty folder gets the bare relative name.
  if (folder.empty()) return cleanPath(kProfilesFolderName);
  std::string joined(folder);
  joined += '/';
  joined += kProfilesFolderName;
  return cleanPath(joined);
}

}  // namespace zel
