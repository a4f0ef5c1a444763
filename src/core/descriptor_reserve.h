// Descriptors kept free for the share service's folder work. Connections may hold
// descriptors only up to the process's limit less a reserve: a connection that would
// reach into it is closed at once, and a relay that would need more is refused, so
// that a poll or a write can always open the folders and files it works on.
#pragma once

#include <cstddef>

#include "core/error.h"

namespace zel {

// The share worker holds a handful of descriptors at once (a scan one per open
// folder level, three at most, and one file, twice over while a first scan runs in
// two halves; a write the profiles root, up to two folders, the current file and
// its temporary file), and the process about a dozen outside connections (standard
// streams, the listening socket, the server's wake pipe; in menu-bar mode the
// display and session-bus connections and an alert's pipes). 64 covers both with
// room to spare and is little beside a limit of 1,024.
inline constexpr size_t kDescriptorReserve = 64;

// Whether `inUse` open descriptors would leave fewer than `reserve` of `limit` free.
bool reachesReserve(size_t inUse, size_t limit, size_t reserve = kDescriptorReserve);

// The soft limit on open descriptors in force now; SIZE_MAX when unlimited.
size_t descriptorLimitNow();

// Descriptors claimed by a connection, counted across the process, so that what
// connections hold counts wherever their descriptors' numbers lie. Move-only; the
// descriptors are given back when the claim goes.
class DescriptorClaim {
 public:
  DescriptorClaim() = default;  // claims nothing
  DescriptorClaim(DescriptorClaim&& other) noexcept;
  DescriptorClaim& operator=(DescriptorClaim&& other) noexcept;
  ~DescriptorClaim();

  // Claims `n` (at least 1) descriptors. `newest` is a descriptor just obtained, or
  // -1: the system hands out the lowest free number, so every number below it was in
  // use, which counts the descriptors that the process holds outside connections too.
  // Claims nothing (false) when what connections would then hold, or newest + 1,
  // reaches into the reserve under `limit`.
  static DescriptorClaim take(size_t n, int newest = -1, size_t limit = descriptorLimitNow());

  explicit operator bool() const { return n_ > 0; }
  // Descriptors claimed across the process now.
  static size_t held();

 private:
  explicit DescriptorClaim(size_t n) : n_(n) {}
  size_t n_ = 0;
};

// Whether an error comes from running out of descriptors (EMFILE, ENFILE).
bool descriptorsRanShort(const Error& err);

}  // namespace zel
