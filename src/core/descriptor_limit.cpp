// Raising the soft limit on open descriptors.
#include "core/descriptor_limit.h"

#include <algorithm>
#include <cerrno>

namespace zel {

rlim_t raisedSoftLimit(rlim_t soft, rlim_t hard, rlim_t cap, rlim_t openMax) {
  rlim_t target = std::min(hard, cap);
  // With an unlimited hard limit, min(hard, cap) is just the cap, so OPEN_MAX may lower it
  // further: cap 65536 with openMax 10240 gives 10240.
  if (hard == RLIM_INFINITY) target = std::min(target, openMax);
  // A soft limit already above the target, such as 100000 over a cap of 65536, is kept.
  return std::max(soft, target);
}

Result<rlim_t> raiseDescriptorLimit(rlim_t cap) {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return Error::fromErrno("getrlimit RLIMIT_NOFILE", errno);
  rlim_t target = raisedSoftLimit(lim.rlim_cur, lim.rlim_max, cap);
  // Nothing to raise: the current soft limit is returned without calling setrlimit.
  if (target == lim.rlim_cur) return target;
  lim.rlim_cur = target;
  if (setrlimit(RLIMIT_NOFILE, &lim) != 0) return Error::fromErrno("setrlimit RLIMIT_NOFILE", errno);
  return target;
}

}  // namespace zel
