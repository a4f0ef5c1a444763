// The AppleScript that shows an alert on macOS, run through osascript.
#pragma once

#include <string>
#include <string_view>

namespace zel {

// `s` inside a double-quoted AppleScript string: each \ doubled and each " preceded
// by a \, in one pass from left to right.
std::string appleScriptQuoted(std::string_view s);

// The one-line script of an informational alert with `title` and `message`.
std::string alertScript(std::string_view title, std::string_view message);

}  // namespace zel
