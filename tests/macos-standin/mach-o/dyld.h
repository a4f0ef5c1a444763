// Used only by scripts/check-macos: the one function of Apple's <mach-o/dyld.h> that
// the macOS desktop uses, as Apple declares it.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Copies the executable's path into buf; 0, or -1 with *bufsize set to the size needed.
int _NSGetExecutablePath(char* buf, uint32_t* bufsize);

#ifdef __cplusplus
}
#endif
