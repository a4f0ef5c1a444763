// xdgAutostartEntry: the Desktop Entry text, byte for byte.
#include "platform/xdg_autostart.h"

namespace zel {
namespace {

// The path quoted as one argument of an Exec value.
std::string quotedArg(std::string_view path) {
  std::string out = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  return out + "\"";
}

// `value` with the escapes of a Desktop Entry string value; no line break remains.
std::string stringValue(std::string_view value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

std::string desktopExecArg(std::string_view exePath) { return stringValue(quotedArg(exePath)); }

std::string xdgAutostartEntry(std::string_view name, std::string_view exePath) {
  std::string out = "[Desktop Entry]\nType=Application\n";
  out += "Name=" + stringValue(name) + "\n";
  out += "Exec=" + desktopExecArg(exePath) + "\n";
  out += "X-GNOME-Autostart-enabled=true\n";
  return out;
}

}  // namespace zel
