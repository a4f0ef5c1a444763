// The WebSocket opening handshake as the benchmark tools speak it: the client's upgrade
// request and the server's 101 answer.
#pragma once

#include <string>

namespace bench {

inline constexpr const char* kSubprotocol = "obswebsocket.json";

// Sec-WebSocket-Accept for a key: Base64 of the SHA-1 of the key and the protocol's GUID.
std::string acceptValue(const std::string& key);
// A fresh Sec-WebSocket-Key: 16 random bytes in Base64.
std::string randomKey();
// An upgrade request for target (path and query) that offers kSubprotocol.
std::string upgradeRequest(const std::string& target, const std::string& host, const std::string& origin,
                           const std::string& key);
// The 101 answer to a request with this key; agrees kSubprotocol when agree is set.
std::string switchingAnswer(const std::string& key, bool agree);

}  // namespace bench
