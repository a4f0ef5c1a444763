// The server side of the WebSocket opening handshake as the echo server speaks it.
#include "ws_handshake.h"

#include "ws/handshake.h"

namespace bench {

std::string switchingAnswer(const std::string& key, bool agree) {
  std::string answer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                       "Sec-WebSocket-Accept: " + zel::acceptKey(key) + "\r\n";
  if (agree) answer += std::string("Sec-WebSocket-Protocol: ") + kSubprotocol + "\r\n";
  return answer + "\r\n";
}

}  // namespace bench
