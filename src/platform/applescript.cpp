// alertScript: escaping for AppleScript string literals and the alert command.
#include "platform/applescript.h"

namespace zel {

std::string appleScriptQuoted(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

std::string alertScript(std::string_view title, std::string_view message) {
  return "display alert \"" + appleScriptQuoted(title) + "\" message \"" + appleScriptQuoted(message) +
         "\" as informational";
}

}  // namespace zel
