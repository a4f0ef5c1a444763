// acceptWS: completes a WebSocket handshake on a request's connection and hands the
// connection over as a wsConn.
#pragma once

#include <memory>
#include <string_view>

#include "core/error.h"
#include "net/http_server.h"
#include "ws/ws_conn.h"

namespace zel {

// Takes the connection over, clears its deadlines and answers the handshake for
// `key` (never agreeing a subprotocol). On success the wsConn owns the connection;
// shared, because its owner's other threads write to it too. When the take-over
// fails nothing has been written; when the answer cannot be sent the connection is
// closed. Either way the error is returned.
Result<std::shared_ptr<wsConn>> acceptWS(ResponseWriter& w, std::string_view key);

}  // namespace zel
