// The start sequence and its single-instance decisions.
#include "app/startup.h"

#include <thread>

#include "app/legacy.h"
#include "app/owner.h"
#include "net/listener.h"

namespace zel {
namespace {

// Stops the predecessor, then tries the address again up to options.retries times.
Result<int> takeOver(const StartOptions& options,
                     const std::function<Result<int>(const std::string&)>& listen) {
  // Uses the injected quitter when one is set, so a test can stand in for stopping the
  // predecessor; otherwise the library's quitLegacy runs.
  if (options.quitLegacy) options.quitLegacy();
  else quitLegacy();
  Result<int> fd = Error(Errc::canceled);
  // The result starts as canceled, so with retries of zero or less no attempt runs and that error
  // is returned. Each attempt first sleeps, giving the predecessor time to let go: with the
  // defaults, 25 attempts 200 ms apart wait about 5 s.
  for (int i = 0; i < options.retries; ++i) {
    std::this_thread::sleep_for(options.retryInterval);
    fd = listen(options.address);
    if (fd) break;
  }
  return fd;
}

}  // namespace

Started startListening(const StartOptions& options) {
  using Listen = std::function<Result<int>(const std::string&)>;
  Listen listen = options.listen ? options.listen : Listen(listenTCP);
  Result<int> fd = listen(options.address);
  if (!fd && portOwner(options.address, options.ownerTimeout) == kLegacyName) fd = takeOver(options, listen);
  if (fd) return Started{*fd, 0};

  // Asked again even after a failed takeover; a predecessor that still answers gives neither name
  // here, so it ends as a port conflict with status 1.
  if (portOwner(options.address, options.ownerTimeout) == kAppName) {
    options.desktop->alert(kAlreadyRunningTitle, kAlreadyRunningMessage);
    // Another copy already serves the user, so this process ends with status 0.
    return Started{-1, 0};
  }
  options.desktop->alert(kCannotStartTitle, kCannotStartMessage);
  return Started{-1, 1};
}

}  // namespace zel
