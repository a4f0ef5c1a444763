// MessageBudget: one bound on the bytes of incoming messages held at once by many
// connections, from the moment a frame announces them until the message is done with.
//
// Each reader asks for bytes through a Lease before it reads them. A request that
// would go over the limit waits (the reader stops reading its socket) and requests
// are granted in the order they were made, so a large message is not starved by
// small ones and nothing is ever dropped. A request larger than the whole limit is
// let in alone, when nothing else is held, so every single message fits in the end.
//
// No reader may wait while it holds part of a message, or readers holding parts
// could wait for each other forever (each needing the bytes the others hold). So:
//   - a message in one frame takes its exact size, waiting in turn, before any of it
//     is read;
//   - the first frame of a fragmented message takes the largest message size at
//     once (waiting in turn); its later fragments are covered by it and never wait,
//     and the excess is given back when the message is complete;
//   - a control frame (ping, close) arriving between the fragments of a message is
//     granted at once, beyond the limit if need be, and given back as soon as it is
//     answered. At most limit / largest-message readers can be inside a fragmented
//     message, each with one control frame at a time, so the total stays below twice
//     the limit; everywhere else it stays below the limit.
// Every wait is therefore for bytes that are given back without any waiting reader's
// help: messages being read from their sockets, messages queued for the worker, and
// answered control frames.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/mutex.h"

namespace zel {

class MessageBudget {
 public:
  class Lease;

  explicit MessageBudget(size_t limit) : limit_(limit) {}
  MessageBudget(const MessageBudget&) = delete;
  MessageBudget& operator=(const MessageBudget&) = delete;

  // Bytes held by all leases now.
  size_t held() EXCLUDES(mu_);
  // Requests waiting for their turn or for room now.
  size_t waiting() EXCLUDES(mu_);
  size_t limit() const { return limit_; }

 private:
  void take(size_t n) EXCLUDES(mu_);
  void takeNow(size_t n) EXCLUDES(mu_);
  void give(size_t n) EXCLUDES(mu_);

  const size_t limit_;
  Mutex mu_;
  CondVar changed_{mu_};                 // signalled when bytes come back or a turn passes
  size_t held_ GUARDED_BY(mu_) = 0;      // may exceed limit_ by control frames, see above
  uint64_t nextTurn_ GUARDED_BY(mu_) = 0;  // the turn the next waiting request gets
  uint64_t turn_ GUARDED_BY(mu_) = 0;      // the turn being served
};

// Bytes of one budget held by one reader or one message; given back when the lease
// ends. A default lease belongs to no budget: it counts nothing and never waits.
class MessageBudget::Lease {
 public:
  Lease() = default;
  explicit Lease(MessageBudget& budget) : budget_(&budget) {}
  Lease(Lease&& other) noexcept;
  Lease& operator=(Lease&& other) noexcept;
  ~Lease() { shrinkTo(0); }

  // Adds n bytes, waiting in turn until they fit under the limit.
  void take(size_t n);
  // Adds n bytes at once, beyond the limit if need be.
  void takeNow(size_t n);
  // Gives back everything beyond n bytes.
  void shrinkTo(size_t n);
  size_t size() const { return n_; }
  // An empty lease on the same budget.
  Lease sibling() const;

 private:
  MessageBudget* budget_ = nullptr;
  size_t n_ = 0;
};

}  // namespace zel
