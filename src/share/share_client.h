// One registered /files connection: where the share service's messages to one panel
// go, through that panel's own writer.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include "core/error.h"
#include "share/client_outbox.h"
#include "share/messages.h"
#include "ws/ws_conn.h"

namespace zel {

class shareClient {
 public:
  // Starts the client's writer (see ClientOutbox), which lets at most `outboxLimit`
  // bytes of messages wait behind the one it writes.
  explicit shareClient(std::shared_ptr<wsConn> conn, size_t outboxLimit = kOutboxLimit)
      : ws(std::move(conn)), outbox_(ws, outboxLimit) {}

  const std::shared_ptr<wsConn> ws;  // where messages to this client go

  // Queues one message, to be written as a text frame after every message queued
  // before it; never waits on the panel. Fails once the client is dropped: a write
  // failed (the stream is cut inside a frame, or the panel is gone) or too much
  // waited. Its connection is then closed at once, without a further write, and its
  // reading thread ends and unregisters it.
  Error send(std::string msg) { return send(std::make_shared<const PiecedMsg>(std::move(msg))); }
  // The same for a message built once for several clients.
  Error send(std::shared_ptr<const PiecedMsg> msg) { return outbox_.push(std::move(msg)); }

 private:
  friend class Share;  // ends the writer when the client leaves or the service stops

  ClientOutbox outbox_;
};

}  // namespace zel
