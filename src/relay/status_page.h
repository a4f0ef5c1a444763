// The plain-text status page at "/": names the application and its version. Pages
// on allowed origins may read it (CORS), so a hosted panel can fetch it first to
// learn that the connector runs and to get the browser's local-network permission.
#pragma once

#include "net/http_server.h"

namespace zel {

// The status sentence: "ZEL Overlay Connector 1.3.0 is running.\n".
std::string statusText();
// Answers a request for "/" that is not a WebSocket upgrade, whatever its method.
void serveStatus(ResponseWriter& w, const HttpRequest& req);

}  // namespace zel
