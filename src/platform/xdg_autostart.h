// The XDG autostart entry (a Desktop Entry file) that makes the application start
// when the user logs in to a Linux desktop.
#pragma once

#include <string>
#include <string_view>

namespace zel {

// `exePath` as the program of an Exec line: one double-quoted argument, with ", `,
// $ and \ escaped by a backslash inside the quotes and % doubled, then escaped as a
// string value of a Desktop Entry (\ as \\, newline, tab and carriage return as
// \n, \t, \r), so that a desktop reading the file runs exactly that path.
std::string desktopExecArg(std::string_view exePath);

// The whole entry: an application named `name` that runs `exePath`.
std::string xdgAutostartEntry(std::string_view name, std::string_view exePath);

}  // namespace zel
