// Clean-up attached right after a resource is obtained: an action run when the
// scope ends, on every way out.
#pragma once

namespace zel {

template <class F>
struct ScopeExit {
  F action;
  ~ScopeExit() { action(); }
};
template <class F>
ScopeExit(F) -> ScopeExit<F>;

}  // namespace zel
