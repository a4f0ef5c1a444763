// The server side of the WebSocket opening handshake, and the refusal: a page whose
// request is refused still completes the handshake and is then closed at once with
// an application close code and a sentence, which its WebSocket client reports.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "net/http_request.h"
#include "net/http_server.h"
#include "ws/frame.h"

namespace zel {

inline constexpr std::string_view kAcceptGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
inline constexpr std::chrono::seconds kRefusalTime{3};
inline constexpr size_t kRefusalDrain = 256;  // bytes of the page's answer read and dropped

// The Sec-WebSocket-Accept value for a Sec-WebSocket-Key, taken exactly as received.
std::string acceptKey(std::string_view key);

// The 101 answer; when `protocol` is not empty it is named as the agreed subprotocol.
std::string handshakeAnswer(std::string_view key, std::string_view protocol = {});

// The first subprotocol the request offers (first item of the first
// Sec-WebSocket-Protocol value, blanks trimmed); "" when none is offered or the
// item is not a valid token, so it can never alter the answer's framing.
std::string firstOfferedProtocol(const HttpRequest& req);

// Why a request is refused: a close code and a sentence for the user, of which the
// first kMaxCloseReason bytes go on the wire.
struct Refusal {
  uint16_t code;
  std::string reason;
};

// Refuses a WebSocket request: takes the connection over, answers the handshake
// (naming `protocol` when not empty, which browsers require when they offered one),
// sends the close frame, waits up to kRefusalTime for one read of the page's answer,
// and closes. When the connection cannot be taken over, answers 502 with the whole
// reason instead.
void rejectWS(ResponseWriter& w, std::string_view key, std::string_view protocol, const Refusal& refusal);

}  // namespace zel
