// deadlineAfter and pollTimeout.
#include "net/deadline.h"

#include <algorithm>

namespace zel {

Deadline deadlineAfter(std::chrono::nanoseconds limit) {
  Deadline now = Clock::now();
  // Checking the room left before max() keeps the sum below from overflowing; nanoseconds::max(),
  // for instance, gives no deadline.
  if (limit >= std::chrono::duration_cast<std::chrono::nanoseconds>(Deadline::max() - now))
    return Deadline::max();
  return now + std::chrono::duration_cast<Clock::duration>(limit);
}

int pollTimeout(Deadline deadline) {
  if (deadline == Deadline::max()) return -1;
  auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  // Rounding up makes 300 µs left wait 1 ms, not 0, which would spin.
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<long long>(ms, 1 << 30));
}

}  // namespace zel
