// Test helper: a display for the GTK tests, a private Xvfb (on the first free display
// number) that ends with the test process, so no window reaches the user's screen.
// The session bus is pointed nowhere, so nothing tries to start one for the tests.
#pragma once

#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "core/eintr.h"
#include "platform/gtk_main_thread.h"

namespace zel {

// Starts Xvfb and returns its display name (":N"), or "" when it cannot be started.
inline std::string startXvfb() {
  int fds[2];
  if (::pipe(fds) != 0) return "";
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(127);
    ::close(fds[0]);
    std::string fd = std::to_string(fds[1]);
    ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "1024x768x24",
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string number;
  char c;
  while (pid > 0 && retryEintr([&] { return ::read(fds[0], &c, 1); }) == 1 && c != '\n') number += c;
  ::close(fds[0]);
  return number.empty() ? "" : ":" + number;
}

// Sets GTK up on a display, once per test process; false when there is none to be had.
inline bool gtkTestDisplay() {
  static const bool ok = [] {
    std::string display = startXvfb();
    if (display.empty()) return false;
    ::setenv("DISPLAY", display.c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zel-test-bus", 1);
    return initGtkMainThread();
  }();
  return ok;
}

}  // namespace zel
