// The client side of WebSocket for tests and benchmarks.
#include "support/ws_client.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <span>
#include <utility>

#include "core/ascii.h"
#include "core/eintr.h"
#include "core/system_calls.h"
#include "support/loopback_tcp.h"
#include "ws/handshake.h"

namespace zel::testkit {

namespace {

constexpr size_t kMaxHead = 16 * 1024;

// Splits the frame's first wire byte: 0x80 is FIN, bits 4 to 6 are the reserved bits and the low
// four bits are the opcode. For example, 0xC2 gives fin true, rsv 4 and opcode 2. Without a key
// the header is unmasked and carries a zero key.
FrameHeader clientHeader(uint8_t b0, uint64_t length, const std::optional<MaskKey>& key) {
  return {.fin = (b0 & 0x80) != 0,
          .rsv = static_cast<uint8_t>((b0 >> 4) & 0x07),
          .opcode = static_cast<uint8_t>(b0 & 0x0F),
          .masked = key.has_value(),
          .key = key.value_or(MaskKey{}),
          .length = length};
}

// The first value of header `name` in an HTTP head, the name compared without regard
// to case; "" when absent.
std::string_view headerValue(std::string_view head, std::string_view name) {
  // Scanning starts after the first CRLF, so the status line is never read as a header. Each pass
  // takes the text between two CRLFs. After the final CRLF, find gives npos, substr yields the
  // empty rest, and the loop ends.
  for (size_t end = head.find("\r\n"); end != std::string_view::npos;) {
    const size_t start = end + 2;
    end = head.find("\r\n", start);
    const std::string_view line = head.substr(start, end - start);
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos && equalsIgnoreCase(line.substr(0, colon), name)) {
      return trimBlanks(line.substr(colon + 1));
    }
  }
  return {};
}

}  // namespace

// Encodes into a buffer of the largest header size and keeps only the n bytes used. A length of
// 256, for example, comes out as the 0x7E marker and two length bytes.
std::string clientFrameHeader(uint8_t b0, uint64_t length, std::optional<MaskKey> key) {
  std::array<uint8_t, kMaxFrameHeader> head;
  const size_t n = encodeFrameHeader(clientHeader(b0, length, key), head);
  return std::string(reinterpret_cast<const char*>(head.data()), n);
}

// The payload is appended unmasked, then masked in place from where the header ends. The key
// position therefore restarts at zero for the payload.
std::string clientFrame(uint8_t b0, std::string_view payload, std::optional<MaskKey> key) {
  std::string frame = clientFrameHeader(b0, payload.size(), key);
  const size_t start = frame.size();
  frame.append(payload);
  if (key) maskBytes(frame.data() + start, payload.size(), *key);
  return frame;
}

// Byte i takes key byte (offset + i) mod 4, so masking can resume mid-payload: at offset 4004 the
// first byte takes key[0]. Running the same key over the bytes again restores them, since XOR
// undoes itself.
void maskBytes(char* data, size_t n, const MaskKey& key, uint64_t offset) {
  for (size_t i = 0; i < n; ++i) data[i] = static_cast<char>(data[i] ^ key[(offset + i) % 4]);
}

std::string upgradeRequest(std::string_view target, std::string_view host, std::string_view origin,
                           std::string_view key) {
  std::string r = "GET ";
  r.append(target).append(" HTTP/1.1\r\nHost: ").append(host);
  r.append("\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: ").append(key);
  r.append("\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: obswebsocket.json\r\nOrigin: ").append(origin);
  return r.append("\r\n\r\n");
}

// 16 bytes make 6 Base64 groups of up to 3 bytes, 4 characters each, so the key is always 24
// characters with padding.
std::string randomKey() {
  unsigned char raw[16] = {};
  RAND_bytes(raw, sizeof raw);
  std::string out(25, '\0');  // 24 characters and the NUL EVP_EncodeBlock writes
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), raw, sizeof raw);
  out.pop_back();
  return out;
}

// Only payloads of two bytes or more reach parseClosePayload. The reason follows the code after
// one space, so a bare code gives "1000 ".
std::string closeText(std::string_view payload) {
  if (payload.size() < 2) return "(no code)";
  auto status = parseClosePayload(payload);
  return std::to_string(status->code) + " " + std::string(status->reason);
}

// The moved-from client holds -1, so only the new owner's destructor closes the socket.
WsClient::WsClient(WsClient&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), readLimit_(other.readLimit_) {}

WsClient::~WsClient() {
  if (fd_ >= 0) ::close(fd_);
}

// The read limit is set before the upgrade is sent, so the handshake's reads obey it too. Host is
// the dialed address. On any failure the local client goes out of scope, and its destructor closes
// the socket.
Result<WsClient> WsClient::open(int port, std::string_view target, std::string_view origin,
                                std::chrono::milliseconds readLimit) {
  const std::string address = "127.0.0.1:" + std::to_string(port);
  WsClient client(dialTCP(address));
  if (client.fd_ < 0) return Error::fromErrno("connect " + address, errno);
  client.readLimit_ = readLimit;
  int on = 1;
  ::setsockopt(client.fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  const std::string key = randomKey();
  if (Error err = client.sendRaw(upgradeRequest(target, address, origin, key))) return err;
  auto head = client.readHead();
  if (!head) return head.error();
  // rfind at position 0 tests only the prefix. The message quotes the status line up to its first
  // CR.
  if (head->rfind("HTTP/1.1 101 ", 0) != 0) {
    return Error(make_error_code(Errc::badResponse), "no 101 answer to " + std::string(target) + ": " + head->substr(0, head->find('\r')));
  }
  if (headerValue(*head, "Sec-WebSocket-Accept") != acceptKey(key)) {
    return Error(make_error_code(Errc::badResponse), "wrong Sec-WebSocket-Accept for " + std::string(target));
  }
  return client;
}

// send may take fewer bytes than offered, so the loop drops what went out and sends the rest.
// EINTR is retried.
Error WsClient::sendRaw(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = retryEintr([&] { return ::send(fd_, bytes.data(), bytes.size(), kSendFlags); });
    if (n < 0) return Error::fromErrno("write", errno);
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Error WsClient::readExact(void* data, size_t n) {
  auto* p = static_cast<char*>(data);
  while (n > 0) {
    // With a non-negative limit, each recv waits behind its own poll. The limit therefore bounds
    // each silence, not the whole read: bytes arriving in pieces can take longer in total.
    if (readLimit_.count() >= 0) {
      pollfd pfd{fd_, POLLIN, 0};
      int ready = pollRetry(&pfd, 1, static_cast<int>(readLimit_.count()));
      if (ready < 0) return Error::fromErrno("poll", errno);
      if (ready == 0) return Errc::timeout;
    }
    ssize_t got = retryEintr([&] { return ::recv(fd_, p, n, 0); });
    if (got < 0) return Error::fromErrno("read", errno);
    // recv returning 0 means the peer ended the stream before n bytes came.
    if (got == 0) return Errc::eof;
    p += got;
    n -= static_cast<size_t>(got);
  }
  return {};
}

Result<std::string> WsClient::readHead() {
  std::string head;
  while (!head.ends_with("\r\n\r\n")) {
    // The size check runs before each byte is read. A head whose blank line completes at exactly
    // 16384 bytes is accepted; one still open at 16384 fails.
    if (head.size() >= kMaxHead) return Error(make_error_code(Errc::headerTooLarge), "HTTP head longer than 16 KiB");
    char c;
    if (Error err = readExact(&c, 1)) return err;
    head.push_back(c);
  }
  return head;
}

// Two bytes are read first; the second decides how many more make up the head, as lengthEnd. The
// masked and size checks both come before any payload byte is read, so a refused frame leaves its
// payload in the socket.
Result<FrameHead> WsClient::readFrameHead(uint64_t maxPayload) {
  std::array<uint8_t, kMaxFrameHeader> bytes;
  if (Error err = readExact(bytes.data(), 2)) return err;
  const size_t lengthEnd = frameLengthEnd(bytes[1]);
  if (Error err = readExact(bytes.data() + 2, lengthEnd - 2)) return err;
  FrameHeader h = *decodeFrameHeader(std::span<const uint8_t>(bytes.data(), lengthEnd));
  if (h.masked) return Error(make_error_code(Errc::badFrame), "the server sent a masked frame");
  if (h.length > maxPayload) {
    return Error(make_error_code(Errc::tooBig), "the server announced a frame of " + std::to_string(h.length) + " bytes");
  }
  return FrameHead{h, lengthEnd};
}

Result<ServerFrame> WsClient::readFrame(uint64_t maxPayload) {
  auto head = readFrameHead(maxPayload);
  if (!head) return head.error();
  ServerFrame frame{.header = head->header, .payload = {}};
  // The length is already capped by maxPayload. A zero length makes readExact return at once.
  frame.payload.resize(head->header.length);
  if (Error err = readExact(frame.payload.data(), frame.payload.size())) return err;
  return frame;
}

// Drains whatever arrives with non-blocking recv until recv reports end of stream or an error
// other than EAGAIN or EINTR. A poll that times out or fails goes back to the deadline check. With
// 20 ms and a silent open peer, poll waits about 20 ms and the function returns false.
bool closedWithin(int fd, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char scratch[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (pollRetry(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    ssize_t n = ::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
  }
}

// The descriptor stays open until the destructor, while the peer sees the stream end.
void WsClient::shutdown() { ::shutdown(fd_, SHUT_RDWR); }

}  // namespace zel::testkit
