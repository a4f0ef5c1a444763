// The handshake with OBS: the upgrade request built from the page's request, OBS's
// response head read without taking a byte behind it, and the 101 answer for the
// page rewritten from that head.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "net/buf_reader.h"
#include "net/conn.h"
#include "net/http_request.h"

namespace zel {

// A parsed HTTP response head: the status code and the header fields in the order received.
struct ResponseHead {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
};

// "GET / HTTP/1.1", Host, then the page's WebSocket handshake headers (every value,
// in order) and nothing else of the page's request.
std::string obsUpgradeRequest(const HttpRequest& page, std::string_view obsAddress);

// Reads one response head through `reader`; every byte behind the head stays buffered.
Result<ResponseHead> readResponseHead(BufReader& reader);

// Sends the upgrade request and reads OBS's answer, both within `limit`; succeeds only
// on status 101. The connection's deadlines are cleared afterwards.
Result<ResponseHead> obsHandshake(Conn& obs, BufReader& reader, const HttpRequest& page,
                                  std::string_view obsAddress, std::chrono::nanoseconds limit);

// "Sec-WebSocket-Accept" -> "Sec-Websocket-Accept": upper case at the start and after
// each '-', lower case elsewhere.
std::string canonicalHeaderName(std::string_view name);

// The page's 101 answer: status line, OBS's fields under canonical names sorted by
// name (values in received order, line breaks made spaces, blanks trimmed), blank line.
std::string switchingAnswer(const ResponseHead& head);

}  // namespace zel
