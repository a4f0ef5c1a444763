// The WebSocket opening handshake as the benchmark tools speak it.
#include "ws_handshake.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

namespace bench {
namespace {

std::string base64(const unsigned char* data, int n) {
  std::string out(static_cast<size_t>(4 * ((n + 2) / 3)), '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, n);
  return out;
}

}  // namespace

std::string acceptValue(const std::string& key) {
  const std::string text = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return base64(digest, SHA_DIGEST_LENGTH);
}

std::string randomKey() {
  unsigned char raw[16] = {};
  RAND_bytes(raw, sizeof raw);
  return base64(raw, sizeof raw);
}

std::string upgradeRequest(const std::string& target, const std::string& host, const std::string& origin,
                           const std::string& key) {
  return "GET " + target + " HTTP/1.1\r\nHost: " + host +
         "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
         "\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: " + kSubprotocol + "\r\nOrigin: " + origin +
         "\r\n\r\n";
}

std::string switchingAnswer(const std::string& key, bool agree) {
  std::string answer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                       "Sec-WebSocket-Accept: " + acceptValue(key) + "\r\n";
  if (agree) answer += std::string("Sec-WebSocket-Protocol: ") + kSubprotocol + "\r\n";
  return answer + "\r\n";
}

}  // namespace bench
