// A client of the connector's WebSocket endpoints for the load and abuse tests: the upgrade
// request, masked frames out, whole frames in, over one blocking socket with a receive time
// limit, so a connector that stops answering fails the test instead of hanging it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace slow {

inline constexpr int kConnectorPort = 4456;
inline constexpr const char* kAllowedOrigin = "http://localhost:8080";

// Connects to 127.0.0.1:port with receive and send time limits of timeoutSec seconds;
// -1 with err set on failure.
int connectWithLimits(int port, int timeoutSec, std::string& err);

// True when the peer ends the connection (end of stream or reset) within timeoutMs, whatever
// it sends before that.
bool closedWithin(int fd, int timeoutMs);

// One frame as a client sends it: FIN as given, masked.
std::string maskedFrame(uint8_t opcode, std::string_view payload, bool fin = true);

struct Frame {
  uint8_t opcode = 0;
  bool fin = false;
  std::string payload;
};

class WsClient {
 public:
  // Connects to the connector and upgrades target (path and query) with the given Origin.
  // Succeeds once the 101 answer has been read; a refusal shows up as the first frame.
  // Reads fail after receiveLimitSec seconds without data (0: no limit, for a connection
  // that may rightly hear nothing for long).
  static std::optional<WsClient> open(const std::string& target, const std::string& origin, std::string& err,
                                      int receiveLimitSec = 30);

  WsClient(WsClient&& other) noexcept;
  WsClient& operator=(WsClient&&) = delete;
  ~WsClient();

  bool sendText(std::string_view text, std::string& err);
  bool sendRaw(std::string_view bytes, std::string& err);
  // Reads the next frame. Fails at the end of the stream, on a read error or time-out, or
  // for a payload above maxPayload (the test's own guard).
  bool readFrame(Frame& frame, std::string& err, uint64_t maxPayload = 64 << 20);
  bool closedWithin(int timeoutMs) { return slow::closedWithin(fd_, timeoutMs); }
  // Ends both directions, so that a reader on another thread returns.
  void shutdown();

 private:
  explicit WsClient(int fd) : fd_(fd) {}
  int fd_;
};

// The close code and reason of a close frame's payload, as "CODE REASON".
std::string closeText(const Frame& frame);

}  // namespace slow
