// The Linux desktop: alerts through zenity when a display is there (otherwise one
// line on standard error), xdg-open for web addresses and folders, the GTK folder
// chooser, the XDG folders, /proc for the executable, and no login-item service.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "platform/command.h"
#include "platform/config_dir.h"
#include "platform/desktop.h"
#include "platform/folder_chooser.h"
#include "platform/start_cwd.h"

namespace zel {
namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

bool hasDisplay() { return !env("DISPLAY").empty() || !env("WAYLAND_DISPLAY").empty(); }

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

// The target of the symbolic link at `path`, or "" when it can't be read.
std::string linkTarget(const char* path) {
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = ::readlink(path, buf.data(), buf.size());
    if (n < 0) return "";
    if (static_cast<size_t>(n) < buf.size()) return buf.substr(0, static_cast<size_t>(n));
    buf.resize(buf.size() * 2);
  }
}

class LinuxDesktop : public Desktop {
 public:
  void alert(const std::string& title, const std::string& message) override {
    if (hasDisplay() && zenityAlert(title, message)) return;
    writeStderrLine(title, message);
  }
  void openURL(const std::string& url) override { (void)startCommand({"xdg-open", url}); }
  void openFolder(const std::string& path) override { (void)startCommand({"xdg-open", path}); }
  FolderPick pickFolder(const std::string& current) override { return pickFolderGtk(current); }

  std::string homeDir() override { return env("HOME"); }
  std::string configDir() override { return configDirFor(homeDir(), env("XDG_CONFIG_HOME")); }
  std::string startedPath() override { return linkTarget("/proc/self/exe"); }
  std::string startCwd() override { return zel::startCwd(); }

  AutostartStyle autostartStyle() override { return AutostartStyle::xdgEntry; }
  int hasLoginItemAPI() override { return 0; }
  int loginItemStatus() override { return 0; }
  std::optional<std::string> loginItemSet(bool) override { return "needs macOS 13"; }
  void openLoginItems() override {}
};

}  // namespace

std::unique_ptr<Desktop> newDesktop() { return std::make_unique<LinuxDesktop>(); }

}  // namespace zel
