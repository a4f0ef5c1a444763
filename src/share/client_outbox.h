// The outgoing side of one /files connection: a bounded queue of whole messages and
// a thread of its own that writes them to the connection in order, one text frame
// each. Whoever sends never waits on the panel's socket, so a panel that stops
// reading holds up only itself; once it falls too far behind it is dropped.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "core/error.h"
#include "core/mutex.h"
#include "share/messages.h"
#include "ws/ws_conn.h"

namespace zel {

// Bytes of messages that may wait behind the one being written and the next in line:
// two of the largest messages a panel may send (2 × 64 MiB).
inline constexpr size_t kOutboxLimit = 2 * kMaxMessage;

class ClientOutbox {
 public:
  // Starts the writer for `ws`. Without a thread to be had the connection is
  // dropped at once, as for a failed write.
  ClientOutbox(std::shared_ptr<wsConn> ws, size_t limit);
  ClientOutbox(const ClientOutbox&) = delete;
  ClientOutbox& operator=(const ClientOutbox&) = delete;
  ~ClientOutbox() { close(); }

  // Queues `msg` behind every message queued before it. Besides two messages (the
  // one being written, or about to be, and the next in line), at most `limit` bytes
  // may wait: a message that would take them past it drops the connection at once
  // instead. So a panel that reads is never dropped for one large message, whatever
  // its size. Fails once the
  // connection is dropped or the outbox closed.
  Error push(std::shared_ptr<const PiecedMsg> msg) EXCLUDES(mu_);
  // Ends the writer: queued messages are dropped; a frame being written is finished
  // (or fails at its deadline) first. Later pushes fail. Any thread but the writer.
  void close() EXCLUDES(mu_);

 private:
  void run() EXCLUDES(mu_);
  // Stops queuing and writing and closes the connection at once, without a further
  // write: for a stream cut inside a frame, a panel gone, or one too far behind.
  void drop() EXCLUDES(mu_);
  // Bytes queued behind the two messages that are never counted: the one being
  // written (or the first in line, when none is) and the next.
  size_t behind() const REQUIRES(mu_);
  // Ends queuing; returns what waited, to be freed outside the lock.
  std::deque<std::shared_ptr<const PiecedMsg>> shut() REQUIRES(mu_);

  const std::shared_ptr<wsConn> ws_;
  const size_t limit_;
  Mutex mu_;
  CondVar wake_{mu_};  // a message was queued, or the outbox shut
  std::deque<std::shared_ptr<const PiecedMsg>> queue_ GUARDED_BY(mu_);  // not yet taken by the writer
  size_t queued_ GUARDED_BY(mu_) = 0;  // bytes in queue_
  bool writing_ GUARDED_BY(mu_) = false;  // the writer is writing a message it took
  bool shut_ GUARDED_BY(mu_) = false;   // dropped or closed: nothing more is queued or written
  std::once_flag joined_;               // the writer is waited for once, by whoever closes first
  std::thread writer_;                  // started last, when everything above is ready
};

}  // namespace zel
