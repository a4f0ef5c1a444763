// launchAgentPlist: the property list text, byte for byte.
#include "platform/launch_agent.h"

namespace zel {

// Only these three characters are replaced; quotes pass through unchanged, since the output never
// puts text inside an attribute. Each character is read once, so an existing entity such as &amp;
// gets its ampersand escaped again.
std::string xmlEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string launchAgentPlist(std::string_view label, std::string_view exePath) {
  // Escaped once and reused for both Label and AssociatedBundleIdentifiers, which carry the same
  // value.
  const std::string l = xmlEscape(label);
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n"
      "<dict>\n";
  out += "\t<key>Label</key><string>" + l + "</string>\n";
  out += "\t<key>ProgramArguments</key><array><string>" + xmlEscape(exePath) + "</string></array>\n";
  out += "\t<key>RunAtLoad</key><true/>\n";
  out += "\t<key>ProcessType</key><string>Interactive</string>\n";
  out += "\t<key>AssociatedBundleIdentifiers</key><string>" + l + "</string>\n";
  out += "</dict>\n</plist>\n";
  return out;
}

}  // namespace zel
