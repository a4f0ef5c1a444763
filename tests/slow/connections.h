// Connections to the connector for the load and abuse tests: a plain socket and a WebSocket
// client (the test kit's), both with time limits, so a connector that stops answering fails
// the test instead of hanging it.
#pragma once

#include <optional>
#include <string>

#include "support/ws_client.h"

namespace slow {

using zel::testkit::closeText;
using zel::testkit::ServerFrame;
using zel::testkit::WsClient;

inline constexpr int kConnectorPort = 4456;
inline constexpr const char* kAllowedOrigin = "http://localhost:8080";

// Connects to 127.0.0.1:port with receive and send time limits of timeoutSec seconds;
// -1 with err set on failure.
int connectWithLimits(int port, int timeoutSec, std::string& err);

// A WebSocket upgraded on the connector for target (path and query) with the given Origin,
// once the 101 answer has been read; a refusal shows up as the first frame. Sends fail
// after 30 s without progress, reads after receiveLimitSec seconds without data (0: no
// limit, for a connection that may rightly hear nothing for long).
std::optional<WsClient> openWs(const std::string& target, const std::string& origin, std::string& err,
                               int receiveLimitSec = 30);

}  // namespace slow
