// acceptWS: the handshake answer, then the connection as a wsConn.
#include "ws/accept_ws.h"

#include <utility>

#include "ws/handshake.h"

namespace zel {

Result<std::shared_ptr<wsConn>> acceptWS(ResponseWriter& w, std::string_view key) {
  auto taken = w.takeOver();
  if (!taken) return taken.error();
  TakenOver& t = *taken;
  // An accepted WebSocket has no time limit on reads; frame writes set their own.
  t.conn->clearDeadlines();
  t.writer->write(handshakeAnswer(key));
  if (Error err = t.writer->flush()) {
    (void)t.conn->close();
    return err;
  }
  // The reader may already hold the first frame bytes, sent behind the handshake.
  return std::make_shared<wsConn>(std::move(t.conn), std::move(t.reader));
}

}  // namespace zel
