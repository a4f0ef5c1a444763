// A /files connection as the benchmark's panels use it.
#include "files_client.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

#include "fail.h"
#include "socket_io.h"
#include "ws_handshake.h"

namespace bench::files {

namespace {

constexpr int kConnectorPort = 4456;
constexpr const char* kOrigin = "http://localhost:8080";

}  // namespace

FilesClient::FilesClient() {
  std::string err;
  fd_ = bench::connectLoopback(kConnectorPort, err);
  if (fd_ < 0) fail(err);
  const std::string request =
      bench::upgradeRequest("/files", "127.0.0.1:4456", kOrigin, bench::randomKey());
  if (!bench::writeAll(fd_, request.data(), request.size(), err)) fail("/files upgrade " + err);
  auto head = bench::readHead(fd_, err);
  if (!head) fail("/files upgrade " + err);
  if (head->rfind("HTTP/1.1 101 ", 0) != 0)
    fail("/files upgrade refused: " + head->substr(0, head->find('\r')));
}

FilesClient::~FilesClient() { ::close(fd_); }

void FilesClient::send(const std::string& text) {
  std::string frame = textFrame(text);
  std::string err;
  if (!bench::writeAll(fd_, frame.data(), frame.size(), err)) fail("/files send " + err);
}

bool FilesClient::tryRead(Frame& payload, size_t& n, std::string& err) {
  unsigned char h[10];
  if (!bench::readExact(fd_, h, 2, err)) return false;
  headerAt_ = Clock::now();
  uint64_t len = h[1] & 0x7f;
  size_t extra = len == 126 ? 2 : len == 127 ? 8 : 0;
  if (extra > 0) {
    if (!bench::readExact(fd_, h + 2, extra, err)) return false;
    len = 0;
    for (size_t i = 0; i < extra; ++i) len = len << 8 | h[2 + i];
  }
  if (payload.buf.size() < len) payload.buf.resize(len);
  payload.size = len;
  if (len > 0 && !bench::readExact(fd_, payload.buf.data(), len, err)) return false;
  if ((h[0] & 0x0f) == 8) {
    err = "the connector closed the connection";
    return false;
  }
  n = 2 + extra + len;
  return true;
}

size_t FilesClient::read(Frame& payload) {
  size_t n = 0;
  std::string err;
  if (!tryRead(payload, n, err)) fail("/files read: " + err);
  return n;
}

void FilesClient::shutdown() { ::shutdown(fd_, SHUT_RDWR); }

size_t FilesClient::readUntil(const std::string& prefix, Frame& payload) {
  for (;;) {
    size_t n = read(payload);
    if (payload.text().starts_with(prefix)) return n;
  }
}

std::string FilesClient::textFrame(const std::string& text) {
  std::string f;
  f.push_back(static_cast<char>(0x81));
  const uint64_t n = text.size();
  if (n < 126) {
    f.push_back(static_cast<char>(0x80 | n));
  } else if (n < 65536) {
    f.push_back(static_cast<char>(0x80 | 126));
    for (int s = 8; s >= 0; s -= 8) f.push_back(static_cast<char>(n >> s));
  } else {
    f.push_back(static_cast<char>(0x80 | 127));
    for (int s = 56; s >= 0; s -= 8) f.push_back(static_cast<char>(n >> s));
  }
  const unsigned char mask[4] = {0x37, 0xfa, 0x21, 0x3d};
  f.append(reinterpret_cast<const char*>(mask), 4);
  for (size_t i = 0; i < n; ++i) f.push_back(static_cast<char>(text[i] ^ mask[i % 4]));
  return f;
}

}  // namespace bench::files
