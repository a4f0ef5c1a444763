// Starting at login and the predecessor's leftovers: the decisions and the file of
// our own that records the switch (a launch agent property list, or an XDG
// autostart entry on Linux desktops), on top of the desktop's login-item service.
#pragma once

#include <optional>
#include <string>

#include "platform/desktop.h"

namespace zel {

// The application's label, also its bundle identifier.
inline constexpr const char* kAppLabel = "io.kestrune.overlay-connector";

class Autostart {
 public:
  // Asks the desktop once whether it has a login-item service; the answer is kept.
  explicit Autostart(Desktop& desktop);

  // The absolute path of the running executable, symbolic links resolved; "" when
  // the system gave no path.
  std::string exePath();
  // The reason, for the user, why starting at login can't work from where the
  // executable lies; "" when it can.
  std::string autostartBlocked();
  // Whether starting at login is on now.
  bool autostartEnabled();
  // Switches starting at login; the error text for the user, or nothing.
  std::optional<std::string> setAutostart(bool on);
  // Removes what the predecessor application left behind; reports only a file that
  // could not be removed, as one line on standard error.
  void removeLegacy();

  // The file of our own, and writing or removing it.
  std::string agentPath();
  std::optional<std::string> setAgent(bool on);

 private:
  Desktop& desktop_;
  const bool loginItemAPI_;
};

}  // namespace zel
