// Headless mode: the endpoint served in the foreground, without a menu bar, with
// every change in the number of open relays written to the log.
#pragma once

#include <functional>
#include <string>

#include "app/log.h"

namespace zel {

// Serves on the listening socket `listenFd` (taken at start) until serving fails,
// logs why and returns the process's exit status, 1. The socket is closed then.
// `folder` is the shared folder from the command line, "" for none. When `endProcess`
// is given it is called with that status right after the log line, before anything
// is torn down: open relays would otherwise keep the process from ending.
int runHeadless(int listenFd, const std::string& folder, Log& log,
                const std::function<void(int status)>& endProcess = {});

// The relay's OnChange hook in headless mode: "N connected (last: OBS from ORIGIN)".
std::function<void(int count, const std::string& obsAddress, const std::string& origin)> changeLog(Log& log);

}  // namespace zel
