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
// The predecessor's label, which names its start-at-login file.
inline constexpr const char* kLegacyLabel = "io.kestrune.obs-connector";

// Why starting at login can't work from a disk image or a translocated copy.
inline constexpr const char* kBlockedMessage =
    "Drag \"ZEL Overlay Connector\" into your Applications folder, then open it from there. It works for "
    "now, but it can only start by itself when you log in once it's in Applications.";
// What the user must do when the system holds the login item for approval.
inline constexpr const char* kApprovalMessage =
    "Turn on \"ZEL Overlay Connector\" in System Settings > General > Login Items (just opened for you).";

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

  // The file of our own, and writing or removing it. The path is "" when the
  // folder it belongs in is unknown (no home folder).
  std::string agentPath();
  std::optional<std::string> setAgent(bool on);

  // The predecessor's start-at-login file ("" when unknown), and removing it.
  std::string legacyAgentPath();
  void removeLegacyAutostart();

 private:
  // The start-at-login file named for `label` in this desktop's folder for them.
  std::string startFile(const char* label);
  // What the file of our own holds, for the executable at `exe`.
  std::string agentContent(const std::string& exe);
  std::optional<std::string> writeAgent();

  Desktop& desktop_;
  const bool loginItemAPI_;
};

}  // namespace zel
