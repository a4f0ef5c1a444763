// The process's limit on open descriptors, raised at start. Desktop sessions often
// hand programs a soft limit of 1,024 (256 on macOS) under a much higher hard limit;
// every panel connection holds a descriptor and every relay six, so the connector
// asks for the hard limit, within a cap.
#pragma once

#include <sys/resource.h>

#include "core/error.h"
#include "core/system_calls.h"

namespace zel {

// Never asked for beyond this, however high the hard limit: room for thousands of
// panels and relays while the kernel's per-process tables stay small.
inline constexpr rlim_t kDescriptorCap = 65536;

// The soft limit to ask for: the hard limit capped at `cap`, never below `soft`.
// An unlimited hard limit is capped at `openMax` too: where the system defines
// OPEN_MAX (macOS), setting a soft limit above it fails.
rlim_t raisedSoftLimit(rlim_t soft, rlim_t hard, rlim_t cap, rlim_t openMax = kOpenMax);

// Raises the soft limit of this process to raisedSoftLimit(). Returns the soft limit
// in force afterwards; on failure the limit stays as it was.
Result<rlim_t> raiseDescriptorLimit(rlim_t cap = kDescriptorCap);

}  // namespace zel
