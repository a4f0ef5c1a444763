// The outgoing queue of one /files connection and its writer thread.
#include "share/client_outbox.h"

#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace zel {

// The writer thread starts in the body, after every member is initialised. If no thread can be
// had, drop() shuts the outbox and drops the connection, so every later push() returns
// Errc::closed. The destructor's close() then finds writer_ not joinable and skips the join.
ClientOutbox::ClientOutbox(std::shared_ptr<wsConn> ws, size_t limit) : ws_(std::move(ws)), limit_(limit) {
  try {
    writer_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    drop();
  }
}

Error ClientOutbox::push(std::shared_ptr<const PiecedMsg> msg) {
  {
    MutexLock lock(mu_);
    if (shut_) return Errc::closed;
    queued_ += msg->size();
    queue_.push_back(std::move(msg));
    // With limit 64 KiB and the writer busy on a 1 MiB message, the queue holds b (128 KiB), c (64
    // KiB − 1) and d (1). behind() skips b, which leaves 65 536 = limit, so d is kept. One more
    // byte makes it 65 537, and the connection is dropped.
    if (behind() <= limit_) {
      wake_.signal();
      return {};
    }
  }
  // This runs outside the block because drop() takes mu_ itself.
  drop();
  return Error(std::make_error_code(std::errc::no_buffer_space), "panel too far behind: dropped");
}

void ClientOutbox::close() {
  {
    // The taken messages are freed when this scope ends, after mu_ is released. The wake that
    // follows lets a waiting writer see shut_ and return.
    std::deque<std::shared_ptr<const PiecedMsg>> dropped;
    {
      MutexLock lock(mu_);
      dropped = shut();
    }
    wake_.signalAll();
  }
  // call_once makes the join happen only once when close() is called both directly and from the
  // destructor.
  std::call_once(joined_, [this] {
    if (writer_.joinable()) writer_.join();
  });
}

void ClientOutbox::drop() {
  {
    std::deque<std::shared_ptr<const PiecedMsg>> dropped;
    {
      MutexLock lock(mu_);
      dropped = shut();
    }
    wake_.signalAll();
  }
  // The connection is dropped only after shut_ is set, so nothing new is queued or taken while it
  // closes.
  ws_->drop();
}

size_t ClientOutbox::behind() const {
  size_t counted = queued_;
  // The message being written has already left queue_, so only one queued message is skipped while
  // writing_ is set. Two are skipped while it is clear.
  for (size_t i = 0; i < queue_.size() && i < (writing_ ? 1u : 2u); i++) counted -= queue_[i]->size();
  return counted;
}

std::deque<std::shared_ptr<const PiecedMsg>> ClientOutbox::shut() {
  shut_ = true;
  queued_ = 0;
  return std::exchange(queue_, {});
}

void ClientOutbox::run() {
  for (;;) {
    std::shared_ptr<const PiecedMsg> msg;
    {
      MutexLock lock(mu_);
      writing_ = false;
      while (!shut_ && queue_.empty()) wake_.wait();
      // Once shut, the writer returns even if it was woken for a message; shut() has already
      // emptied queue_.
      if (shut_) return;
      msg = std::move(queue_.front());
      queue_.pop_front();
      queued_ -= msg->size();
      writing_ = true;
    }
    const std::vector<std::string_view> pieces = msg->pieces();
    // A failed send ends the writer through drop(), which marks the outbox shut so later pushes
    // fail.
    if (ws_->sendText(pieces)) return drop();
    // The message is released here so its bytes are not held while the writer waits.
    msg.reset();  // freed before waiting for the next
  }
}

}  // namespace zel
