// The WebSocket opening handshake answer, the close frame, and the refusal.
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

std::string closeFrame(uint16_t code, std::string_view reason) {
  reason = reason.substr(0, kMaxCloseReason);
  std::string frame;
  frame.reserve(4 + reason.size());
  frame += static_cast<char>(0x88);  // FIN, opcode close
  frame += static_cast<char>(reason.size() + 2);  // unmasked; at most 125
  frame += static_cast<char>(code >> 8);
  frame += static_cast<char>(code & 0xff);
  frame += reason;
  return frame;
}

void rejectWS(ResponseWriter& w, std::string_view key, std::string_view protocol, int code,
              std::string_view reason) {
  Result<TakenOver> taken = w.takeOver();
  if (!taken) {
    w.error(502, reason);
    return;
  }
  Conn& conn = *taken->conn;
  CloseOnExit closer{conn};
  conn.setDeadline(Clock::now() + kRefusalTime);

  // Answer and close frame leave together in one flush.
  taken->writer->write(handshakeAnswer(key, protocol));
  taken->writer->write(closeFrame(static_cast<uint16_t>(code), reason));
  if (taken->writer->flush()) return;

  // Give the page a moment to answer the close; whatever comes is dropped.
  std::array<char, kRefusalDrain> drain;
  (void)conn.read(drain.data(), drain.size());
}

}  // namespace zel
