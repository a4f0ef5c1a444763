// A /files connection as the benchmark's panels use it.
#include "files_client.h"

#include <cstdint>
#include <limits>

#include "fail.h"

namespace bench::files {

namespace {

constexpr int kConnectorPort = 4456;
constexpr const char* kOrigin = "http://localhost:8080";

zel::testkit::WsClient openFiles() {
  // A failed upgrade ends the driver through fail(), so every constructed FilesClient holds an
  // open connection.
  auto client = zel::testkit::WsClient::open(kConnectorPort, "/files", kOrigin);
  if (!client) fail("/files upgrade: " + client.error().message());
  return std::move(*client);
}

}  // namespace

FilesClient::FilesClient() : client_(openFiles()) {}

void FilesClient::send(const std::string& text) {
  if (zel::Error err = client_.sendText(text)) fail("/files send " + err.message());
}

bool FilesClient::tryRead(Frame& payload, size_t& n, std::string& err) {
  // The length limit is the largest uint64_t, so frames of any size pass, including a large "all"
  // message.
  auto head = client_.readFrameHead(std::numeric_limits<uint64_t>::max());
  if (!head) {
    err = head.error().message();
    return false;
  }
  // Stamped after the head arrives and before the payload is read; allDelivery uses it as the
  // first-byte time.
  headerAt_ = Clock::now();
  const uint64_t len = head->header.length;
  // The buffer grows only when it is too small and is never shrunk; size marks the valid part.
  if (payload.buf.size() < len) payload.buf.resize(len);
  payload.size = len;
  if (zel::Error e = client_.readExact(payload.buf.data(), len)) {
    err = e.message();
    return false;
  }
  // A close frame is read in full before it is reported as the end of the connection.
  if (head->header.opcode == zel::kOpClose) {
    err = "the connector closed the connection";
    return false;
  }
  // The wire size is the head's byte count plus the payload length.
  n = head->size + len;
  return true;
}

size_t FilesClient::read(Frame& payload) {
  size_t n = 0;
  std::string err;
  if (!tryRead(payload, n, err)) fail("/files read: " + err);
  return n;
}

void FilesClient::shutdown() { client_.shutdown(); }

size_t FilesClient::readUntil(const std::string& prefix, Frame& payload) {
  // Frames with other prefixes are discarded. A read failure ends the driver, so the loop returns
  // only on a match.
  for (;;) {
    size_t n = read(payload);
    if (payload.text().starts_with(prefix)) return n;
  }
}

}  // namespace bench::files
