// The client side of WebSocket for tests and benchmarks, on top of the frame unit:
// frames as a client sends them (masked, or exactly as a test wants them on the wire),
// the server's frames read back, and a blocking client over one socket (the upgrade
// request with an Origin, frames out, whole frames in with a time limit, and whether
// the server ends the connection).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "ws/frame.h"

namespace zel::testkit {

// The masking key of the test clients' frames.
inline constexpr MaskKey kClientKey{0x37, 0xfa, 0x21, 0x3d};

// A frame header as a client sends it. `b0` is the frame's first byte as it goes on the
// wire (FIN, the reserved bits and the opcode: 0x81 is a whole text frame); the length
// takes its shortest form; the key follows unless `key` is nothing (an unmasked frame).
std::string clientFrameHeader(uint8_t b0, uint64_t length, std::optional<MaskKey> key = kClientKey);

// A whole frame: that header, then `payload` masked with the key. The masking here goes
// byte by byte, apart from the frame unit's word-wide unmask that servers use, so tests
// of the server do not check that unmask against itself.
std::string clientFrame(uint8_t b0, std::string_view payload, std::optional<MaskKey> key = kClientKey);

// Masks (or unmasks) `n` bytes that start `offset` bytes into a payload, byte by byte.
void maskBytes(char* data, size_t n, const MaskKey& key, uint64_t offset = 0);

// An upgrade request for `target` (path and query) that offers the OBS subprotocol.
std::string upgradeRequest(std::string_view target, std::string_view host, std::string_view origin,
                           std::string_view key);

// A fresh Sec-WebSocket-Key: 16 random bytes in Base64.
std::string randomKey();

// One frame as the server sent it.
struct ServerFrame {
  FrameHeader header;
  std::string payload;
};

// A frame's head as read, and its size on the wire.
struct FrameHead {
  FrameHeader header;
  size_t size = 0;
};

// "CODE REASON" of a close frame's payload; "(no code)" when it has none.
std::string closeText(std::string_view payload);

// True when the peer of socket `fd` ends the connection (end of stream or reset) within
// `limit`, whatever it sends before that.
bool closedWithin(int fd, std::chrono::milliseconds limit);

// A blocking WebSocket client over one socket, which it owns. Reads fail with
// Errc::timeout after the read limit without data.
class WsClient {
 public:
  explicit WsClient(int fd) : fd_(fd) {}
  WsClient(WsClient&& other) noexcept;
  WsClient& operator=(WsClient&&) = delete;
  ~WsClient();

  // Connects to 127.0.0.1:port (without Nagle's delay), asks to upgrade `target` with
  // this Origin and reads the 101 answer, whose Sec-WebSocket-Accept must fit the key.
  // A refusal after the upgrade shows up as the first frame. `readLimit` is the first
  // read limit, the handshake's included.
  static Result<WsClient> open(int port, std::string_view target, std::string_view origin,
                               std::chrono::milliseconds readLimit = std::chrono::milliseconds(-1));

  int fd() const { return fd_; }
  // The longest silence a read waits through; negative: no limit (the start).
  void setReadLimit(std::chrono::milliseconds limit) { readLimit_ = limit; }

  Error sendRaw(std::string_view bytes);
  Error sendFrame(uint8_t b0, std::string_view payload, std::optional<MaskKey> key = kClientKey) {
    return sendRaw(clientFrame(b0, payload, key));
  }
  Error sendText(std::string_view text) { return sendFrame(0x80 | kOpText, text); }
  Error sendClose(uint16_t code, std::string_view reason = {}) {
    return sendFrame(0x80 | kOpClose, closePayload(code, reason));
  }

  // Exactly `n` bytes; Errc::eof when the stream ends first.
  Error readExact(void* data, size_t n);
  // An HTTP head, up to and including its blank line, read byte by byte so that nothing
  // behind it is taken; at most 16 KiB.
  Result<std::string> readHead();
  // The next frame, head and payload. A masked frame, or a payload above maxPayload (the
  // reader's own guard), fails before its payload is read.
  Result<ServerFrame> readFrame(uint64_t maxPayload = 64 << 20);
  // Only the next frame's head, with the same checks; the caller reads the payload (into
  // a buffer it reuses, say).
  Result<FrameHead> readFrameHead(uint64_t maxPayload = 64 << 20);

  bool closedWithin(std::chrono::milliseconds limit) { return testkit::closedWithin(fd_, limit); }
  // Ends both directions, so that a reader on another thread returns.
  void shutdown();

 private:
  int fd_;
  std::chrono::milliseconds readLimit_{-1};
};

}  // namespace zel::testkit
