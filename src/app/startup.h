// The start sequence: take the listen address, which doubles as the single-instance
// lock. When it is taken, ask the holder who it is: the predecessor is stopped and
// the address taken over; another copy of this application, or anything else, is
// reported to the user in an alert and the process is to end.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "app/owner.h"
#include "core/app_info.h"
#include "core/error.h"
#include "platform/desktop.h"

namespace zel {

inline constexpr const char* kAlreadyRunningTitle = "ZEL Overlay Connector is already running";
inline constexpr const char* kAlreadyRunningMessage = "Look for its icon in the menu bar (top right of the screen).";
inline constexpr const char* kCannotStartTitle = "ZEL Overlay Connector couldn't start";
inline constexpr const char* kCannotStartMessage =
    "Another program on this computer is using port 4456. Restart the computer and try again.";

struct StartOptions {
  std::string address = kListenAddress;
  Desktop* desktop = nullptr;  // shows the alerts; required
  // Binding the address; listenTCP when empty.
  std::function<Result<int>(const std::string& address)> listen;
  // Stopping the predecessor; zel::quitLegacy when empty.
  std::function<void()> quitLegacy;
  int retries = 25;                                        // listen attempts after quitLegacy
  std::chrono::milliseconds retryInterval{200};            // wait before each of them
  std::chrono::milliseconds ownerTimeout = kOwnerTimeout;  // each question to the holder
};

struct Started {
  int fd = -1;         // the listening socket, when it was obtained
  int exitStatus = 0;  // otherwise the status the process ends with
  bool ok() const { return fd >= 0; }
};

// Runs the sequence on the calling thread; alerts are waited for.
Started startListening(const StartOptions& options);

}  // namespace zel
