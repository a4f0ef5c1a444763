// The Linux desktop: alerts through zenity when a display is there, otherwise one
// line on standard error.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/command.h"
#include "platform/desktop.h"

namespace zel {
namespace {

bool hasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') return true;
  }
  return false;
}

// zenity reads backslash escapes (\n, \t, ...) in its dialog text; doubling every
// backslash makes it show the text exactly as given.
std::string zenityText(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// True when zenity showed the alert and it was acknowledged. A zenity that cannot
// open its window exits just like one that was closed, so anything but OK counts
// as not shown.
bool zenityAlert(const std::string& title, const std::string& message) {
  auto status = runCommand({"zenity", "--info", "--no-markup", "--title=" + title,
                            "--text=" + zenityText(message)});
  return status.ok() && *status == 0;
}

void writeStderrLine(const std::string& title, const std::string& message) {
  std::string line = title + ": " + message + "\n";
  std::string_view left = line;
  while (!left.empty()) {
    ssize_t n = ::write(STDERR_FILENO, left.data(), left.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    left.remove_prefix(static_cast<size_t>(n));
  }
}

class LinuxDesktop : public Desktop {
 public:
  void alert(const std::string& title, const std::string& message) override {
    if (hasDisplay() && zenityAlert(title, message)) return;
    writeStderrLine(title, message);
  }
  void openURL(const std::string&) override {}
  void openFolder(const std::string&) override {}
  FolderPick pickFolder(const std::string&) override { return {}; }
  std::string homeDir() override { return ""; }
  std::string configDir() override { return ""; }
  std::string startedPath() override { return ""; }
  std::string startCwd() override { return ""; }
  AutostartStyle autostartStyle() override { return AutostartStyle::xdgEntry; }
  int hasLoginItemAPI() override { return 0; }
  int loginItemStatus() override { return 0; }
  std::optional<std::string> loginItemSet(bool) override { return "needs macOS 13"; }
  void openLoginItems() override {}
};

}  // namespace

std::unique_ptr<Desktop> newDesktop() { return std::make_unique<LinuxDesktop>(); }

}  // namespace zel
