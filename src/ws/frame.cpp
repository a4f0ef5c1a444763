// WebSocket frame headers, masking and close payloads, over byte buffers.
#include "ws/frame.h"

#include <cstring>

namespace zel {

namespace {

// Folds `n` bytes into one value, most significant first: {0x01, 0x2C} gives 0x012C, which is 300.
// Callers pass 2 or 8, so the result always fits in 64 bits.
uint64_t bigEndian(const uint8_t* p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

// Writes the low `n` bytes of `v`, most significant first; for n = 2 and v = 300 it writes 0x01
// then 0x2C. Bytes above the n-th are dropped, so the caller picks an `n` that holds the value.
void putBigEndian(uint8_t* p, uint64_t v, size_t n) {
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(v >> (8 * (n - 1 - i)));
}

}  // namespace

bool isDataOpcode(uint8_t op) { return op == kOpContinuation || op == kOpText || op == kOpBinary; }

bool isControlOpcode(uint8_t op) { return op == kOpClose || op == kOpPing || op == kOpPong; }

size_t encodeFrameHeader(const FrameHeader& h, std::span<uint8_t, kMaxFrameHeader> out) {
  // FIN goes in the top bit, the reserved bits in bits 6 to 4 and the opcode in the low nibble.
  // The masks keep oversized fields from spilling into their neighbours: a final text frame gives
  // 0x81.
  out[0] = static_cast<uint8_t>((h.fin ? 0x80 : 0) | (h.rsv & 0x07) << 4 | (h.opcode & 0x0F));
  const uint8_t maskBit = h.masked ? 0x80 : 0;
  size_t size = 2;
  // The shortest form is chosen because 126 and 127 in the 7-bit field are markers. So 125 is
  // written as 0x7D, 126 as 0x7E 0x00 0x7E, and 65536 needs the 64-bit form.
  if (h.length < 126) {
    out[1] = static_cast<uint8_t>(maskBit | h.length);
  } else if (h.length < 65536) {
    out[1] = static_cast<uint8_t>(maskBit | 126);
    putBigEndian(&out[2], h.length, 2);
    size = 4;
  } else {
    out[1] = static_cast<uint8_t>(maskBit | 127);
    putBigEndian(&out[2], h.length, 8);
    size = 10;
  }
  if (!h.masked) return size;
  // The key starts right after the length field, so a masked 16-bit header is 4 + 4 = 8 bytes.
  std::memcpy(&out[size], h.key.data(), h.key.size());
  return size + h.key.size();
}

std::string encodeFrame(FrameHeader h, std::string_view payload) {
  // The payload's size always replaces whatever length the caller set, so the header cannot
  // disagree with the bytes that follow.
  h.length = payload.size();
  std::array<uint8_t, kMaxFrameHeader> head;
  const size_t headSize = encodeFrameHeader(h, head);
  std::string frame;
  frame.reserve(headSize + payload.size());
  frame.append(reinterpret_cast<const char*>(head.data()), headSize);
  frame.append(payload);
  // Masks the copied payload in place at offset 0, because the payload begins at its first byte.
  // XOR undoes itself, so the same call serves both directions.
  if (h.masked) unmask(frame.data() + headSize, payload.size(), h.key, 0);
  return frame;
}

size_t frameLengthEnd(uint8_t b1) {
  // Only the low seven bits pick the length form; the mask bit is stripped with 0x7F.
  switch (b1 & 0x7F) {
    case 126: return 4;
    case 127: return 10;
    default: return 2;
  }
}

size_t frameHeaderSize(uint8_t b1) { return frameLengthEnd(b1) + ((b1 & 0x80) != 0 ? 4 : 0); }

std::optional<FrameHeader> decodeFrameHeader(std::span<const uint8_t> in) {
  // Two bytes are needed to read the second byte, then the whole length field. The masking key is
  // not required here.
  if (in.size() < 2 || in.size() < frameLengthEnd(in[1])) return std::nullopt;
  FrameHeader h;
  h.fin = (in[0] & 0x80) != 0;
  h.rsv = (in[0] >> 4) & 0x07;
  h.opcode = in[0] & 0x0F;
  h.masked = (in[1] & 0x80) != 0;
  const size_t lengthEnd = frameLengthEnd(in[1]);
  h.length = lengthEnd == 2 ? (in[1] & 0x7F) : bigEndian(&in[2], lengthEnd - 2);
  // The key is copied only when all four bytes are present; otherwise it stays zero-filled, and
  // the caller can fetch the key later.
  if (h.masked && in.size() >= lengthEnd + h.key.size()) std::memcpy(h.key.data(), &in[lengthEnd], h.key.size());
  return h;
}

void unmask(char* data, size_t n, std::span<const uint8_t, 4> key, uint64_t offset) {
  // The key repeated to 8 bytes, rotated so that k[0] belongs to data[0].
  uint8_t k[8];
  // For offset 5, k is key[1], key[2], key[3], key[0], and so on: data[0] is the sixth payload
  // byte, and (5 + 0) % 4 = 1.
  for (size_t i = 0; i < 8; ++i) k[i] = key[(offset + i) % 4];
  uint64_t wide;
  std::memcpy(&wide, k, 8);
  size_t i = 0;
  // Eight bytes at a time through memcpy, which avoids unaligned access. Because 8 is a multiple
  // of 4, the same `wide` word fits every block. Byte order does not matter, since `k` and the
  // data are laid out in memory the same way.
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, data + i, 8);
    w ^= wide;
    std::memcpy(data + i, &w, 8);
  }
  // The tail indexes k by i % 8, which equals key[(offset + i) % 4] because 8 is a multiple of 4.
  for (; i < n; ++i) data[i] = static_cast<char>(data[i] ^ k[i % 8]);
}

std::string closePayload(uint16_t code, std::string_view reason) {
  // Capping at 123 keeps 2 code bytes plus the reason within 125, the 7-bit length of a control
  // frame.
  reason = reason.substr(0, kMaxCloseReason);
  std::string payload;
  payload.reserve(2 + reason.size());
  // The code is big-endian: 1000 becomes 0x03 0xE8.
  payload += static_cast<char>(code >> 8);
  payload += static_cast<char>(code & 0xFF);
  payload += reason;
  return payload;
}

std::optional<CloseStatus> parseClosePayload(std::string_view payload) {
  // An empty payload is reported as kCloseNoStatus with an empty reason.
  if (payload.empty()) return CloseStatus{kCloseNoStatus, {}};
  // A single byte cannot hold the 2-byte code.
  if (payload.size() == 1) return std::nullopt;
  const auto code = static_cast<uint16_t>(static_cast<uint8_t>(payload[0]) << 8 | static_cast<uint8_t>(payload[1]));
  // The reason is a view into `payload`, so it is only valid while the caller's buffer lives.
  return CloseStatus{code, payload.substr(2)};
}

}  // namespace zel
