// A /files connection as the benchmark's panels use it: the upgrade, masked text frames out,
// whole frames in, and the messages of the service that the measurements wait for.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "support/ws_client.h"

namespace bench::files {

using Clock = std::chrono::steady_clock;

// The start of the "all" message, and the greeting of a sync panel that asks for it.
inline const std::string kAllPrefix = "{\"op\":\"all\",";
inline const std::string kHelloSync = "{\"op\":\"hello\",\"sync\":true}";

// A received payload. The buffer only grows, so a large message read again costs no
// clearing of memory inside the timed span.
struct Frame {
  std::vector<char> buf;
  size_t size = 0;
  std::string_view text() const { return {buf.data(), size}; }
};

// One /files connection to the connector on 127.0.0.1:4456: handshake, masked text frames
// out, whole frames in. A failure ends the driver (fail()), except where tryRead says.
class FilesClient {
 public:
  FilesClient();

  void send(const std::string& text);

  // Reads the next frame's payload into payload and sets n to the frame's size on the wire;
  // false with err set at the end of the connection.
  bool tryRead(Frame& payload, size_t& n, std::string& err);

  // Reads the next frame's payload; returns the frame's size on the wire.
  size_t read(Frame& payload);

  // When the head of the frame read last arrived.
  Clock::time_point headerAt() const { return headerAt_; }

  // Ends both directions, so that a reader on another thread returns.
  void shutdown();

  // Reads frames until one whose text starts with prefix; returns that frame's wire size.
  size_t readUntil(const std::string& prefix, Frame& payload);

 private:
  zel::testkit::WsClient client_;
  Clock::time_point headerAt_;
};

}  // namespace bench::files
