// The program's entry point: take the listen address (the single-instance lock),
// read the command line, run headless mode.
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "app/args.h"
#include "app/headless.h"
#include "app/log.h"
#include "app/startup.h"
#include "platform/desktop.h"

namespace {

constexpr const char* kNoMenuBar =
    "ZEL Overlay Connector: the menu bar needs a desktop session, which this build does not offer. "
    "Start it with --no-tray to serve without one.\n";

}  // namespace

int main(int argc, char** argv) {
  // A peer or a log reader that has gone away shows up as a write error, not a signal.
  std::signal(SIGPIPE, SIG_IGN);

  auto desktop = zel::newDesktop();
  zel::StartOptions options;
  options.desktop = desktop.get();
  zel::Started started = zel::startListening(options);
  if (!started.ok()) return started.exitStatus;

  zel::Args args = zel::parseArgs(argc, argv);
  if (!args.headless) {
    std::fputs(kNoMenuBar, stderr);
    return 1;
  }
  zel::Log log;
  return zel::runHeadless(started.fd, args.folder, log, [](int status) { std::_Exit(status); });
}
