// The program's entry point: take the listen address (the single-instance lock),
// read the command line, run headless mode or menu-bar mode.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/args.h"
#include "app/headless.h"
#include "app/log.h"
#include "app/menu_bar.h"
#include "app/settings.h"
#include "app/startup.h"
#include "core/descriptor_limit.h"
#include "platform/desktop.h"
#include "platform/menu_kit.h"

int main(int argc, char** argv) {
  // A peer or a log reader that has gone away shows up as a write error, not a signal.
  std::signal(SIGPIPE, SIG_IGN);
  // Room for many panels and relays; where it cannot be raised, the limit stays.
  (void)zel::raiseDescriptorLimit();

  auto desktop = zel::newDesktop();
  zel::StartOptions options;
  options.desktop = desktop.get();
  zel::Started started = zel::startListening(options);
  if (!started.ok()) return started.exitStatus;

  // Open relays, alerts and pickers must not hold up the end of the process.
  auto endProcess = [](int status) { std::_Exit(status); };
  zel::Args args = zel::parseArgs(argc, argv);
  if (args.headless) {
    zel::Log log;
    return zel::runHeadless(started.fd, args.folder, log, endProcess);
  }
  std::string why;
  std::unique_ptr<zel::MenuKit> kit = zel::newMenuKit(&why);
  if (!kit) {
    std::fprintf(stderr,
                 "ZEL Overlay Connector: the menu bar needs a desktop session (%s). "
                 "Start it with --no-tray to serve without one.\n",
                 why.c_str());
    return 1;
  }
  return zel::runMenuBar(started.fd, *desktop, *kit, zel::settingsPath(), endProcess);
}
