// The server side of the WebSocket opening handshake as the echo server speaks it: the 101
// answer. (Clients use the test kit's upgrade request.)
#pragma once

#include <string>

namespace bench {

inline constexpr const char* kSubprotocol = "obswebsocket.json";

// The 101 answer to a request with this key; agrees kSubprotocol when agree is set.
std::string switchingAnswer(const std::string& key, bool agree);

}  // namespace bench
