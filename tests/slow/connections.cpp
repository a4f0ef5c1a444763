// A WebSocket client of the connector for the load and abuse tests.
#include "ws_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "socket_io.h"
#include "ws_handshake.h"

namespace slow {

int connectWithLimits(int port, int timeoutSec, std::string& err) {
  int fd = bench::connectLoopback(port, err);
  if (fd < 0) return -1;
  timeval limit{timeoutSec, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  return fd;
}

std::string maskedFrame(uint8_t opcode, std::string_view payload, bool fin) {
  std::string f;
  f.push_back(static_cast<char>((fin ? 0x80 : 0) | opcode));
  const uint64_t n = payload.size();
  const int lengthBytes = n < 126 ? 0 : n < 65536 ? 2 : 8;
  f.push_back(static_cast<char>(0x80 | (lengthBytes == 0 ? n : lengthBytes == 2 ? 126 : 127)));
  for (int shift = 8 * (lengthBytes - 1); shift >= 0; shift -= 8) f.push_back(static_cast<char>(n >> shift));
  const unsigned char mask[4] = {0x37, 0xfa, 0x21, 0x3d};
  f.append(reinterpret_cast<const char*>(mask), 4);
  for (size_t i = 0; i < n; ++i) f.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
  return f;
}

std::optional<WsClient> WsClient::open(const std::string& target, const std::string& origin, std::string& err,
                                      int receiveLimitSec) {
  int fd = connectWithLimits(kConnectorPort, 30, err);
  if (fd < 0) return std::nullopt;
  WsClient client(fd);
  const std::string key = bench::randomKey();
  const std::string request = bench::upgradeRequest(target, "127.0.0.1:4456", origin, key);
  if (!bench::writeAll(fd, request.data(), request.size(), err)) return std::nullopt;
  auto head = bench::readHead(fd, err);
  if (!head) return std::nullopt;
  if (head->rfind("HTTP/1.1 101 ", 0) != 0) {
    err = "no 101 answer to " + target + ": " + head->substr(0, head->find('\r'));
    return std::nullopt;
  }
  if (bench::headerValue(*head, "Sec-WebSocket-Accept") != bench::acceptValue(key)) {
    err = "wrong Sec-WebSocket-Accept for " + target;
    return std::nullopt;
  }
  timeval limit{receiveLimitSec, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return client;
}

WsClient::WsClient(WsClient&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

WsClient::~WsClient() {
  if (fd_ >= 0) ::close(fd_);
}

bool WsClient::sendText(std::string_view text, std::string& err) { return sendRaw(maskedFrame(1, text), err); }

bool WsClient::sendRaw(std::string_view bytes, std::string& err) {
  return bench::writeAll(fd_, bytes.data(), bytes.size(), err);
}

bool WsClient::readFrame(Frame& frame, std::string& err, uint64_t maxPayload) {
  unsigned char h[10];
  if (!bench::readExact(fd_, h, 2, err)) return false;
  frame.opcode = h[0] & 0x0f;
  frame.fin = (h[0] & 0x80) != 0;
  uint64_t len = h[1] & 0x7f;
  const size_t extra = len == 126 ? 2 : len == 127 ? 8 : 0;
  if (extra > 0) {
    if (!bench::readExact(fd_, h + 2, extra, err)) return false;
    len = 0;
    for (size_t i = 0; i < extra; ++i) len = len << 8 | h[2 + i];
  }
  if (h[1] & 0x80) {
    err = "the connector sent a masked frame";
    return false;
  }
  if (len > maxPayload) {
    err = "the connector announced a frame of " + std::to_string(len) + " bytes";
    return false;
  }
  frame.payload.resize(len);
  return len == 0 || bench::readExact(fd_, frame.payload.data(), len, err);
}

bool closedWithin(int fd, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  char scratch[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    ssize_t n = ::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
  }
}

void WsClient::shutdown() { ::shutdown(fd_, SHUT_RDWR); }

std::string closeText(const Frame& frame) {
  if (frame.payload.size() < 2) return "(no code)";
  const int code = (static_cast<unsigned char>(frame.payload[0]) << 8) | static_cast<unsigned char>(frame.payload[1]);
  return std::to_string(code) + " " + frame.payload.substr(2);
}

}  // namespace slow
