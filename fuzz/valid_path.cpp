// Fuzzes validPath against a plain reference: split at "/", two or three segments,
// a ".json" ending, each segment (the last without ".json") a short name that is not a
// reserved device name. Any disagreement aborts, printing the path.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "share/profile_path.h"

namespace {

const std::regex kName("[A-Za-z0-9][A-Za-z0-9_-]{0,63}");
const std::regex kReserved("con|prn|aux|nul|com[0-9]|lpt[0-9]", std::regex::icase);

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> pieces(1);
  for (char c : s) {
    if (c == sep) {
      pieces.emplace_back();
    } else {
      pieces.back() += c;
    }
  }
  return pieces;
}

bool referenceValidPath(const std::string& path) {
  auto segments = split(path, '/');
  if (segments.size() != 2 && segments.size() != 3) return false;
  if (path.size() < 5 || path.substr(path.size() - 5) != ".json") return false;
  // The ".json" lies wholly in the last segment unless a "/" sits inside it, and then
  // the last segment is shorter than 5 bytes and cannot end in ".json".
  std::string& last = segments.back();
  if (last.size() < 5) return false;
  last.resize(last.size() - 5);
  for (const auto& s : segments) {
    if (!std::regex_match(s, kName) || std::regex_match(s, kReserved)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string path(reinterpret_cast<const char*>(data), size);
  bool got = zel::validPath(path);
  if (got != referenceValidPath(path)) {
    std::fprintf(stderr, "valid_path: validPath(\"%s\") = %d, reference says %d\n", path.c_str(), got, !got);
    std::abort();
  }
  return 0;
}
