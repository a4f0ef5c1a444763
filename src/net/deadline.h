// Deadlines: absolute times on the steady clock, after which a wait gives up. The
// two conversions every wait needs: a time limit into a deadline, and a deadline
// into poll()'s timeout.
#pragma once

#include <chrono>

namespace zel {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;  // Deadline::max() means none

// now + limit, without overflowing for very long limits (Deadline::max() then).
Deadline deadlineAfter(std::chrono::nanoseconds limit);

// Milliseconds from now until `deadline` for poll(), rounded up: -1 for none, 0 once
// it has passed, at most 2^30.
int pollTimeout(Deadline deadline);

}  // namespace zel
