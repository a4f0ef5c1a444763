// The descriptor reserve: the decision, the process-wide count of claims, and
// recognising a shortage.
#include "core/descriptor_reserve.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <utility>

namespace zel {
namespace {

std::atomic<size_t> claimed{0};

}  // namespace

bool reachesReserve(size_t inUse, size_t limit, size_t reserve) {
  return limit < reserve || inUse > limit - reserve;
}

size_t descriptorLimitNow() {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  return static_cast<size_t>(std::min<rlim_t>(lim.rlim_cur, SIZE_MAX));
}

DescriptorClaim::DescriptorClaim(DescriptorClaim&& other) noexcept : n_(std::exchange(other.n_, 0)) {}

DescriptorClaim& DescriptorClaim::operator=(DescriptorClaim&& other) noexcept {
  if (this != &other) {
    claimed.fetch_sub(n_);
    n_ = std::exchange(other.n_, 0);
  }
  return *this;
}

DescriptorClaim::~DescriptorClaim() { claimed.fetch_sub(n_); }

DescriptorClaim DescriptorClaim::take(size_t n, int newest, size_t limit) {
  const size_t below = newest >= 0 ? static_cast<size_t>(newest) + 1 : 0;
  size_t now = claimed.load();
  do {
    if (reachesReserve(std::max(now + n, below), limit)) return {};
  } while (!claimed.compare_exchange_weak(now, now + n));
  return DescriptorClaim(n);
}

size_t DescriptorClaim::held() { return claimed.load(); }

// Compares categories by address, calling nothing on them: this runs when no
// descriptor is left, and a sanitizer's check of such a call needs one.
bool descriptorsRanShort(const Error& err) {
  const std::error_code code = err.code();
  const std::error_category* category = &code.category();
  const bool fromErrno = category == &std::generic_category() || category == &std::system_category();
  return fromErrno && (code.value() == EMFILE || code.value() == ENFILE);
}

}  // namespace zel
