// Switches starting at login on the way the program does where the system has no
// login-item service (macOS 12 and earlier), for the home folder and the executable
// named on the command line, and prints the path of the launch agent file it wrote.
// check_bundle_plists.py reads that file.
#include <cstdio>

#include "platform/autostart.h"
#include "platform/fake_desktop.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: write_launch_agent HOME EXECUTABLE\n");
    return 64;
  }
  zel::FakeDesktop desktop;
  desktop.home = argv[1];
  desktop.started = argv[2];
  desktop.style = zel::AutostartStyle::launchAgent;
  zel::Autostart autostart(desktop);
  if (auto err = autostart.setAutostart(true)) {
    std::fprintf(stderr, "write_launch_agent: %s\n", err->c_str());
    return 1;
  }
  std::printf("%s\n", autostart.agentPath().c_str());
  return 0;
}
