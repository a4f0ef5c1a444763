// WebSocket frames on the wire: opcodes, the frame header and its encoding and
// decoding over byte buffers (masked as a client sends frames, unmasked as a server
// does), masking, and close payloads. The connection (wsConn), the refusal and test
// clients all frame through this one unit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zel {

// Frame opcodes.
enum : uint8_t {
  kOpContinuation = 0,
  kOpText = 1,
  kOpBinary = 2,
  kOpClose = 8,
  kOpPing = 9,
  kOpPong = 10,
};

// A data frame starts or continues a message; a control frame stands alone. Any
// other opcode is unknown.
bool isDataOpcode(uint8_t op);
bool isControlOpcode(uint8_t op);

using MaskKey = std::array<uint8_t, 4>;

// One frame header. A decoded header keeps what the bytes said, unknown opcodes, set
// reserved bits and lengths of any size included: what is acceptable is the reader's
// decision.
struct FrameHeader {
  bool fin = true;           // the last frame of its message
  uint8_t rsv = 0;           // the three reserved bits, RSV1 highest (0 to 7)
  uint8_t opcode = kOpText;  // 4 bits
  bool masked = false;       // a client's frame: the masking key follows the length
  MaskKey key{};             // the masking key, when masked
  uint64_t length = 0;       // payload bytes

  bool operator==(const FrameHeader&) const = default;
};

// Longest header: 2 bytes, 8 of 64-bit length, 4 of masking key.
inline constexpr size_t kMaxFrameHeader = 14;

// Writes `h` into `out` with the shortest length form (7, 16 or 64 bits) and, when
// masked, its key; returns the header's size (2 to 14).
size_t encodeFrameHeader(const FrameHeader& h, std::span<uint8_t, kMaxFrameHeader> out);

// A whole frame: the header `h`, whose length is set to the payload's, then `payload`,
// masked with h.key when h.masked. E.g. a client's text frame:
//   encodeFrame({.opcode = kOpText, .masked = true, .key = key}, "hello")
std::string encodeFrame(FrameHeader h, std::string_view payload);

// Decoding follows the bytes as they arrive. The second byte tells how long the
// header is up to and including the payload length: 2, 4 or 10 bytes ...
size_t frameLengthEnd(uint8_t b1);
// ... and in all, with the masking key when the mask bit is set: 2 to 14 bytes.
size_t frameHeaderSize(uint8_t b1);

// Decodes the header at the start of `in`; nothing when `in` ends before the payload
// length does. The masking key is decoded when `in` holds it as well, so a reader may
// decode and check the length before reading the key.
std::optional<FrameHeader> decodeFrameHeader(std::span<const uint8_t> in);

// XORs data[i] with key[(offset + i) % 4] for every i: masks, or unmasks, a piece of
// a payload that starts `offset` bytes into it.
void unmask(char* data, size_t n, std::span<const uint8_t, 4> key, uint64_t offset);

// Close codes this end sends or reports.
inline constexpr uint16_t kCloseNormal = 1000;
inline constexpr uint16_t kCloseNoStatus = 1005;  // a close frame without a code; never sent
inline constexpr uint16_t kCloseTooBig = 1009;    // a message over the size limit

// Keeps a close payload within the 125 bytes of a control frame.
inline constexpr size_t kMaxCloseReason = 123;

// A close frame's payload: `code`, big-endian, then the first kMaxCloseReason bytes
// of `reason`.
std::string closePayload(uint16_t code, std::string_view reason = {});

struct CloseStatus {
  uint16_t code;
  std::string_view reason;  // within the parsed payload

  bool operator==(const CloseStatus&) const = default;
};

// The code and reason of a close frame's payload: kCloseNoStatus and no reason for
// an empty one; nothing for a single byte, which is malformed.
std::optional<CloseStatus> parseClosePayload(std::string_view payload);

}  // namespace zel
