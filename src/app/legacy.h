// Stopping the predecessor application, the ZEL OBS Connector.
#pragma once

namespace zel {

// The predecessor's executable inside its application bundle, as an extended regular
// expression over a process's full command line: the path, then a space or the end.
inline constexpr const char* kLegacyProcessPattern = "/Contents/MacOS/zel-obs-connector( |$)";

// Sends every running copy of the predecessor the default termination signal and
// waits for pkill to finish. Reports nothing: whether the address comes free decides.
void quitLegacy();

}  // namespace zel
