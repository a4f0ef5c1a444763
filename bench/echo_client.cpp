// A benchmark client of the echo server, directly or through the connector's /obs relay.
#include "echo_client.h"

#include <unistd.h>

#include <cstring>
#include <utility>

#include "socket_io.h"
#include "ws_handshake.h"

namespace bench {
namespace {

constexpr int kConnectorPort = 4456;
constexpr const char* kAllowedOrigin = "http://localhost:8080";

std::string relayTarget(int echoPort) { return "/obs?host=127.0.0.1&port=" + std::to_string(echoPort); }

// What a close frame says, for a refusal that arrived where an echo was expected.
std::string closeFrameText(const std::vector<char>& got) {
  if (got.size() < 4) return "a close frame";
  const int code = (static_cast<unsigned char>(got[2]) << 8) | static_cast<unsigned char>(got[3]);
  const size_t n = std::min(got.size(), static_cast<size_t>(static_cast<unsigned char>(got[1]) & 0x7f) + 2);
  return "close " + std::to_string(code) + " \"" + std::string(got.begin() + 4, got.begin() + n) + "\"";
}

bool handshake(int fd, const std::string& target, const std::string& host, std::string& err) {
  const std::string key = randomKey();
  const std::string request = upgradeRequest(target, host, kAllowedOrigin, key);
  if (!writeAll(fd, request.data(), request.size(), err)) return false;
  auto head = readHead(fd, err);
  if (!head) return false;
  if (head->rfind("HTTP/1.1 101 ", 0) != 0) {
    err = "no 101 answer: " + head->substr(0, head->find("\r\n"));
    return false;
  }
  if (headerValue(*head, "Sec-WebSocket-Accept") != acceptValue(key)) {
    err = "wrong Sec-WebSocket-Accept in the 101 answer";
    return false;
  }
  return true;
}

}  // namespace

const char* pathName(Path path) { return path == Path::direct ? "direct" : "relay"; }

std::vector<char> maskedFrame(size_t n) {
  std::vector<char> frame;
  frame.reserve(n + 14);
  frame.push_back(static_cast<char>(0x82));
  const int lengthBytes = n < 126 ? 0 : n < 65536 ? 2 : 8;
  frame.push_back(static_cast<char>(0x80 | (lengthBytes == 0 ? n : lengthBytes == 2 ? 126 : 127)));
  for (int shift = 8 * (lengthBytes - 1); shift >= 0; shift -= 8) frame.push_back(static_cast<char>(n >> shift));
  const unsigned char mask[4] = {0x5a, 0xc3, 0x96, 0x3c};
  for (unsigned char m : mask) frame.push_back(static_cast<char>(m));
  for (size_t i = 0; i < n; ++i) frame.push_back(static_cast<char>((i * 7 + 1) ^ mask[i % 4]));
  return frame;
}

EchoClient EchoClient::open(Path path, int echoPort, std::string& err) {
  const int port = path == Path::direct ? echoPort : kConnectorPort;
  int fd = connectLoopback(port, err);
  if (fd < 0) return EchoClient(-1);
  const std::string target = path == Path::direct ? "/" : relayTarget(echoPort);
  if (!handshake(fd, target, "127.0.0.1:" + std::to_string(port), err)) {
    err = std::string(pathName(path)) + ": " + err;
    ::close(fd);
    return EchoClient(-1);
  }
  return EchoClient(fd);
}

EchoClient::EchoClient(EchoClient&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

EchoClient::~EchoClient() {
  if (fd_ >= 0) ::close(fd_);
}

bool EchoClient::roundTrip(const std::vector<char>& frame, std::vector<char>& scratch, std::string& err) {
  scratch.resize(frame.size());
  if (!writeAll(fd_, frame.data(), frame.size(), err) || !readExact(fd_, scratch.data(), scratch.size(), err)) {
    return false;
  }
  if (scratch == frame) return true;
  err = static_cast<unsigned char>(scratch[0]) == 0x88 ? "refused: " + closeFrameText(scratch)
                                                        : "the echo differs from what was sent";
  return false;
}

}  // namespace bench
