// The macOS folder picker (an NSOpenPanel on the main thread) as a plain C function,
// implemented in folder_picker_mac.mm.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Shows the panel with `message` (UTF-8, never null), starting in `current` (UTF-8,
// or null for the system's choice), and blocks until it closes. The chosen folder's
// path on the heap, which the caller frees with free(), or null when none was
// chosen. May be called from any thread, the main thread included; from any other
// thread, the main thread must be running its event loop.
char* pickFolder(const char* message, const char* current);

#ifdef __cplusplus
}
#endif
