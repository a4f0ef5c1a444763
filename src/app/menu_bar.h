// Menu-bar mode: the endpoint served on a thread of its own while the main thread
// runs the menu-bar kit, with the menu showing the relays and the shared folder.
#pragma once

#include <functional>
#include <string>

#include "platform/desktop.h"
#include "platform/menu_kit.h"

namespace zel {

// Loads the settings from `settingsPath`, wires the share service, the relay and the
// menu, serves on the listening socket `listenFd` (taken at start) and runs `kit` on
// the calling thread, the main thread. When the kit's run returns (after a quit, or
// after the session ended, which closes the server), returns the process's exit
// status, 0. When `endProcess` is given it is called with that status at once, before
// anything is torn down: open relays, alerts and folder pickers would otherwise keep
// the process from ending. Without it, everything is stopped and waited for, the
// menu's click loop included, which ends only with a click on quit.
int runMenuBar(int listenFd, Desktop& desktop, MenuKit& kit, const std::string& settingsPath,
               const std::function<void(int status)>& endProcess = {});

}  // namespace zel
