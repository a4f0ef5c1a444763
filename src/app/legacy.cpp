// quitLegacy through pkill, run without a shell.
#include "app/legacy.h"

#include "platform/command.h"

namespace zel {

void quitLegacy() { (void)runCommand({"pkill", "-f", kLegacyProcessPattern}); }

}  // namespace zel
