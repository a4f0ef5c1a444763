// The WebSocket opening handshake answer and the refusal.
#include "ws/handshake.h"

#include <openssl/evp.h>

#include <array>

#include "core/ascii.h"

namespace zel {

namespace {

// Closes the taken-over connection on every way out of rejectWS.
struct CloseOnExit {
  Conn& conn;
  ~CloseOnExit() { conn.close(); }
};

}  // namespace

std::string acceptKey(std::string_view key) {
  std::string text(key);
  text.append(kAcceptGuid);
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int digestLen = 0;
  EVP_Digest(text.data(), text.size(), digest.data(), &digestLen, EVP_sha1(), nullptr);
  // Base64 of 20 bytes is 28 characters, plus the terminating NUL EVP_EncodeBlock writes.
  std::array<unsigned char, 29> encoded{};
  int n = EVP_EncodeBlock(encoded.data(), digest.data(), static_cast<int>(digestLen));
  return std::string(reinterpret_cast<const char*>(encoded.data()), static_cast<size_t>(n));
}

std::string handshakeAnswer(std::string_view key, std::string_view protocol) {
  std::string answer =
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Accept: ";
  answer += acceptKey(key);
  answer += "\r\n";
  if (!protocol.empty()) {
    answer += "Sec-WebSocket-Protocol: ";
    answer += protocol;
    answer += "\r\n";
  }
  answer += "\r\n";
  return answer;
}

std::string firstOfferedProtocol(const HttpRequest& req) {
  const std::string offered = req.header("Sec-WebSocket-Protocol");
  std::string_view first = trimBlanks(std::string_view(offered).substr(0, offered.find(',')));
  return isHttpToken(first) ? std::string(first) : std::string();
}

void rejectWS(ResponseWriter& w, std::string_view key, std::string_view protocol, const Refusal& refusal) {
  Result<TakenOver> taken = w.takeOver();
  if (!taken) {
    w.error(502, refusal.reason);
    return;
  }
  Conn& conn = *taken->conn;
  CloseOnExit closer{conn};
  conn.setDeadline(Clock::now() + kRefusalTime);

  // Answer and close frame leave together in one flush.
  taken->writer->write(handshakeAnswer(key, protocol));
  taken->writer->write(encodeFrame({.opcode = kOpClose}, closePayload(refusal.code, refusal.reason)));
  if (taken->writer->flush()) return;

  // Give the page a moment to answer the close; whatever comes is dropped.
  std::array<char, kRefusalDrain> drain;
  (void)conn.read(drain.data(), drain.size());
}

}  // namespace zel
