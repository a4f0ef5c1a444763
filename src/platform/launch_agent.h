// The launchd property list that makes the application start when the user logs in.
#pragma once

#include <string>
#include <string_view>

namespace zel {

// `s` as XML character data: each &, < and > written as an entity, left to right.
std::string xmlEscape(std::string_view s);

// The whole launch agent file for `label` (also the bundle identifier) running the
// executable at `exePath`: fixed layout, one key and its value per tab-indented line.
std::string launchAgentPlist(std::string_view label, std::string_view exePath);

}  // namespace zel
