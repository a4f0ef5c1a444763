// A benchmark client of the echo server, directly or through the connector's /obs relay.
#include "echo_client.h"

#include <algorithm>
#include <utility>

namespace bench {
namespace {

constexpr int kConnectorPort = 4456;
constexpr const char* kAllowedOrigin = "http://localhost:8080";

std::string relayTarget(int echoPort) { return "/obs?host=127.0.0.1&port=" + std::to_string(echoPort); }

// What a close frame says, for a refusal that arrived where an echo was expected.
std::string closeFrameText(const std::vector<char>& got) {
  // Fewer than four bytes leave no room for a status code. Bytes 2 and 3 hold the code,
  // big-endian. The low seven bits of byte 1 give the payload length, and n caps the reason at
  // what was read: a payload length of 10 gives n = 12, so the reason is got[4] to got[11].
  if (got.size() < 4) return "a close frame";
  const int code = (static_cast<unsigned char>(got[2]) << 8) | static_cast<unsigned char>(got[3]);
  const size_t n = std::min(got.size(), static_cast<size_t>(static_cast<unsigned char>(got[1]) & 0x7f) + 2);
  return "close " + std::to_string(code) + " \"" + std::string(got.begin() + 4, got.begin() + n) + "\"";
}

}  // namespace

const char* pathName(Path path) { return path == Path::direct ? "direct" : "relay"; }

std::vector<char> maskedFrame(size_t n) {
  std::string payload(n, '\0');
  for (size_t i = 0; i < n; ++i) payload[i] = static_cast<char>(i * 7 + 1);
  const std::string frame = zel::testkit::clientFrame(0x82, payload, zel::MaskKey{0x5a, 0xc3, 0x96, 0x3c});
  return {frame.begin(), frame.end()};
}

EchoClient EchoClient::open(Path path, int echoPort, std::string& err) {
  // The direct path connects to the echo port at "/"; the relay path connects to the connector,
  // and the echo port travels in the query.
  const int port = path == Path::direct ? echoPort : kConnectorPort;
  const std::string target = path == Path::direct ? "/" : relayTarget(echoPort);
  auto client = zel::testkit::WsClient::open(port, target, kAllowedOrigin);
  if (!client) {
    err = std::string(pathName(path)) + ": " + client.error().message();
    return EchoClient(std::nullopt);
  }
  return EchoClient(std::move(*client));
}

bool EchoClient::roundTrip(const std::vector<char>& frame, std::vector<char>& scratch, std::string& err) {
  // The echo server returns exactly the bytes it received, so the reply is read as that many raw
  // bytes rather than parsed as a frame.
  scratch.resize(frame.size());
  zel::Error e = client_->sendRaw(std::string_view(frame.data(), frame.size()));
  if (!e) e = client_->readExact(scratch.data(), scratch.size());
  if (e) {
    err = e.message();
    return false;
  }
  if (scratch == frame) return true;
  // A first byte of 0x88 is a final close frame, so the connector refused the connection rather
  // than echoing a differing frame.
  err = static_cast<unsigned char>(scratch[0]) == 0x88 ? "refused: " + closeFrameText(scratch)
                                                        : "the echo differs from what was sent";
  return false;
}

}  // namespace bench
