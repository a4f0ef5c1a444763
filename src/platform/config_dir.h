// The user's configuration directory, by one rule for the settings file and the
// desktop: ~/Library/Application Support on macOS; elsewhere $XDG_CONFIG_HOME when it
// is an absolute path, else ~/.config.
#pragma once

#include <string>
#include <string_view>

namespace zel {

// The directory for these values of HOME and XDG_CONFIG_HOME (the latter unused on
// macOS), or "" when neither gives one.
std::string configDirFor(std::string_view home, std::string_view xdgConfigHome);

}  // namespace zel
