// A benchmark client of the echo server, either directly or through the connector's /obs
// relay: it opens the WebSocket itself and then sends ready-made masked frames, which the
// echo server sends back byte for byte.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "support/ws_client.h"

namespace bench {

enum class Path { direct, relay };

const char* pathName(Path path);

// One binary frame as a client sends it (masked), with a payload of n pattern bytes.
std::vector<char> maskedFrame(size_t n);

// An open WebSocket to the echo server.
class EchoClient {
 public:
  // Connects and completes the handshake; through the relay with an allowed Origin.
  static EchoClient open(Path path, int echoPort, std::string& err);
  EchoClient(EchoClient&& other) noexcept = default;
  EchoClient& operator=(EchoClient&&) = delete;

  bool ok() const { return client_.has_value(); }
  int fd() const { return client_->fd(); }
  // Sends the frame and reads the same number of bytes back; false with err set when they
  // differ (naming the close code and reason when the connector refused instead).
  bool roundTrip(const std::vector<char>& frame, std::vector<char>& scratch, std::string& err);

 private:
  explicit EchoClient(std::optional<zel::testkit::WsClient> client) : client_(std::move(client)) {}
  std::optional<zel::testkit::WsClient> client_;
};

}  // namespace bench
