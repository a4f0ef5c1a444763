// Tests of the frame unit over byte buffers: headers in every length form, masked and
// unmasked, cut short, and as the bytes say when they break the frame rules; whole
// frames; masking; close payloads.
#include "ws/frame.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zel {
namespace {

using namespace std::literals;

// The masking key for every masked case. kKeyBytes holds the same four bytes as a string, so they
// can be appended to expected wire headers.
constexpr MaskKey kKey = {0x37, 0xFA, 0x21, 0x3D};
const std::string kKeyBytes = "\x37\xFA\x21\x3D"s;

// Views the string's bytes without copying; the string must outlive the span.
std::span<const uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// The array converts to the fixed-extent span of 14. Only the returned count of bytes is kept,
// because the rest of the buffer is uninitialised.
std::string encoded(const FrameHeader& h) {
  uint8_t out[kMaxFrameHeader];
  return std::string(reinterpret_cast<const char*>(out), encodeFrameHeader(h, out));
}

// Payload bytes that differ from position to position.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  // Adding 131, an odd step, within each 256-byte run visits every byte value (0, 131, 6, 137,
  // ...). The i >> 8 term shifts later runs so they do not repeat the first.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 131 + (i >> 8));
  return s;
}

// Masks byte by byte, independently of the word-wide unmask.
void maskBytes(char* data, size_t n, uint64_t offset) {
  // A reference result, computed the slow way, to check the word-wide unmask against.
  for (size_t i = 0; i < n; ++i) data[i] = static_cast<char>(data[i] ^ kKey[(offset + i) % 4]);
}

struct HeaderCase {
  const char* name;
  FrameHeader header;
  std::string wire;
  // Cases with shortest = false carry a longer length form than the encoder chooses, so they are
  // only decoded.
  bool shortest = true;  // the form encodeFrameHeader writes; otherwise only decoded
};

// Gives any header the mask bit and kKey, so masked cases differ from their unmasked twins only
// there.
FrameHeader masked(FrameHeader h) {
  h.masked = true;
  h.key = kKey;
  return h;
}

std::vector<HeaderCase> headerCases() {
  // 2^63 checks that a 64-bit length with its top bit set comes through unchanged.
  constexpr uint64_t kTopBit = uint64_t{1} << 63;
  // The s-suffix keeps the embedded 0x00 bytes inside each wire string instead of ending it there.
  return {
      {"empty text", {.opcode = kOpText, .length = 0}, "\x81\x00"s},
      {"7-bit, largest", {.opcode = kOpText, .length = 125}, "\x81\x7D"s},
      {"16-bit, smallest", {.opcode = kOpText, .length = 126}, "\x81\x7E\x00\x7E"s},
      {"16-bit", {.opcode = kOpBinary, .length = 300}, "\x82\x7E\x01\x2C"s},
      {"16-bit, largest", {.opcode = kOpText, .length = 65535}, "\x81\x7E\xFF\xFF"s},
      {"64-bit, smallest", {.opcode = kOpText, .length = 65536}, "\x81\x7F\x00\x00\x00\x00\x00\x01\x00\x00"s},
      {"64-bit, largest", {.opcode = kOpBinary, .length = std::numeric_limits<uint64_t>::max()},
       "\x82\x7F\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"s},
      {"masked 7-bit", masked({.opcode = kOpText, .length = 5}), "\x81\x85"s + kKeyBytes},
      {"masked empty", masked({.opcode = kOpText, .length = 0}), "\x81\x80"s + kKeyBytes},
      {"masked 16-bit", masked({.opcode = kOpBinary, .length = 300}), "\x82\xFE\x01\x2C"s + kKeyBytes},
      {"masked 64-bit", masked({.opcode = kOpBinary, .length = 64 << 20}),
       "\x82\xFF\x00\x00\x00\x00\x04\x00\x00\x00"s + kKeyBytes},
      {"first fragment", {.fin = false, .opcode = kOpText, .length = 3}, "\x01\x03"s},
      {"middle fragment", {.fin = false, .opcode = kOpContinuation, .length = 3}, "\x00\x03"s},
      {"last fragment", {.opcode = kOpContinuation, .length = 2}, "\x80\x02"s},
      {"all reserved bits", {.rsv = 7, .opcode = kOpText, .length = 1}, "\xF1\x01"s},
      {"RSV1", {.rsv = 4, .opcode = kOpText, .length = 1}, "\xC1\x01"s},
      {"close", {.opcode = kOpClose, .length = 2}, "\x88\x02"s},
      {"masked ping", masked({.opcode = kOpPing, .length = 4}), "\x89\x84"s + kKeyBytes},
      {"pong", {.opcode = kOpPong, .length = 4}, "\x8A\x04"s},
      // Against the frame rules, but decoded as the bytes say: the reader decides.
      {"16-bit form of a short length", {.opcode = kOpText, .length = 5}, "\x81\x7E\x00\x05"s, false},
      {"64-bit form of a 16-bit length", {.opcode = kOpText, .length = 126},
       "\x81\x7F\x00\x00\x00\x00\x00\x00\x00\x7E"s, false},
      {"64-bit length with its top bit set", masked({.opcode = kOpBinary, .length = kTopBit}),
       "\x82\xFF\x80\x00\x00\x00\x00\x00\x00\x00"s + kKeyBytes},
      {"opcode 3", {.opcode = 3, .length = 1}, "\x83\x01"s},
      {"opcode 15", {.opcode = 15, .length = 0}, "\x8F\x00"s},
      {"control frame over 125 bytes", {.opcode = kOpPing, .length = 200}, "\x89\x7E\x00\xC8"s},
      {"fragmented control frame", {.fin = false, .opcode = kOpPing, .length = 0}, "\x09\x00"s},
  };
}

TEST(FrameHeader, EncodesAndDecodesEveryForm) {
  for (const HeaderCase& c : headerCases()) {
    SCOPED_TRACE(c.name);
    const auto b1 = static_cast<uint8_t>(c.wire[1]);
    // The header's size must follow from the second byte alone, because a reader learns it before
    // the rest arrives.
    EXPECT_EQ(frameHeaderSize(b1), c.wire.size());
    EXPECT_EQ(frameLengthEnd(b1), c.wire.size() - (c.header.masked ? 4 : 0));
    // The encoder never writes a longer length form, so only the shortest cases can round-trip
    // through encoding.
    if (c.shortest) {
      EXPECT_EQ(encoded(c.header), c.wire);
    }
    EXPECT_EQ(decodeFrameHeader(bytes(c.wire)), c.header);
    // Bytes after the header are not part of it.
    EXPECT_EQ(decodeFrameHeader(bytes(c.wire + "payload")), c.header);
  }
}

// Cut anywhere before the end of the payload length, a header decodes to nothing;
// cut inside the masking key, it decodes without the key.
TEST(FrameHeader, CutShort) {
  for (const HeaderCase& c : headerCases()) {
    SCOPED_TRACE(c.name);
    const size_t lengthEnd = frameLengthEnd(static_cast<uint8_t>(c.wire[1]));
    // Every prefix shorter than the full header is tried, from empty up to one byte short.
    for (size_t n = 0; n < c.wire.size(); ++n) {
      SCOPED_TRACE(testing::Message() << n << " bytes");
      std::optional<FrameHeader> got = decodeFrameHeader(bytes(c.wire.substr(0, n)));
      if (n < lengthEnd) {
        EXPECT_EQ(got, std::nullopt);
        continue;
      }
      // A cut inside the key leaves it zero-filled. For unmasked cases the key is already zero, so
      // this changes nothing.
      FrameHeader withoutKey = c.header;
      withoutKey.key = {};
      EXPECT_EQ(got, withoutKey);
    }
  }
}

TEST(Frame, IsItsHeaderThenItsPayloadMaskedWithTheKey) {
  const std::string p300 = pattern(300);
  // 300 bytes force the 16-bit length form; the expected payload is masked by the reference
  // function from offset 0.
  std::string masked300 = p300;
  maskBytes(masked300.data(), masked300.size(), 0);
  struct Case {
    const char* name;
    FrameHeader header;
    std::string payload;
    std::string wire;
  };
  const Case cases[] = {
      // The worked examples of RFC 6455, section 5.7.
      {"unmasked text", {.opcode = kOpText}, "Hello", "\x81\x05Hello"s},
      {"masked text", {.opcode = kOpText, .masked = true, .key = kKey}, "Hello",
       "\x81\x85\x37\xFA\x21\x3D\x7F\x9F\x4D\x51\x58"s},
      {"first fragment", {.fin = false, .opcode = kOpText}, "Hel", "\x01\x03Hel"s},
      {"last fragment", {.opcode = kOpContinuation}, "lo", "\x80\x02lo"s},
      {"masked pong", {.opcode = kOpPong, .masked = true, .key = kKey}, "Hello",
       "\x8A\x85\x37\xFA\x21\x3D\x7F\x9F\x4D\x51\x58"s},
      {"the header's own length is replaced", {.opcode = kOpBinary, .length = 999}, "ab", "\x82\x02" "ab"s},
      {"masked 16-bit", {.opcode = kOpBinary, .masked = true, .key = kKey}, p300,
       "\x82\xFE\x01\x2C"s + kKeyBytes + masked300},
      {"empty close", {.opcode = kOpClose}, "", "\x88\x00"s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(encodeFrame(c.header, c.payload), c.wire);
  }
}

TEST(Unmask, MatchesByteByByteAtEveryOffsetAndLength) {
  // The lengths 7/8/9 and 15/16/17 fall on either side of the 8-byte word loop's edges. Offsets 0
  // to 5 cover every rotation of the key, and 4097 % 4 = 1 checks that large offsets wrap.
  for (size_t n : {0, 1, 3, 7, 8, 9, 15, 16, 17, 64, 100}) {
    for (uint64_t offset : {0, 1, 2, 3, 4, 5, 4097}) {
      SCOPED_TRACE(testing::Message() << n << " bytes at offset " << offset);
      std::string want = pattern(n), got = pattern(n);
      maskBytes(want.data(), n, offset);
      unmask(got.data(), n, kKey, offset);
      EXPECT_EQ(got, want);
    }
  }
}

TEST(CloseFrame, CarriesTheCodeAndAtMost123BytesOfTheReason) {
  // One reason over the 123-byte cap and one exactly at it; both must send 123 bytes.
  const std::string long200(200, 'r');
  const std::string exact123(123, 'e');
  struct Case {
    uint16_t code;
    std::string_view reason;
    std::string_view head;  // first four bytes
    size_t reasonSent;
  };
  // The head is 0x88, then the payload length, then the code. For example, a 60-byte reason gives
  // 62 = 0x3E, and 4902 = 0x1326.
  const Case cases[] = {
      {4902, "This web page isn't allowed to use the ZEL Overlay Connector", "\x88\x3e\x13\x26", 60},
      {4901, "Check the OBS computer and port in Connections", "\x88\x30\x13\x25", 46},
      {4900, long200, "\x88\x7d\x13\x24", 123},
      {4900, exact123, "\x88\x7d\x13\x24", 123},
      {1000, "", std::string_view("\x88\x02\x03\xe8", 4), 0},
      {kCloseTooBig, "too big", "\x88\x09\x03\xf1", 7},
  };
  for (const Case& c : cases) {
    // The default header is final and unmasked, so the code sits at bytes 2 and 3 and the reason
    // starts at byte 4.
    std::string frame = encodeFrame({.opcode = kOpClose}, closePayload(c.code, c.reason));
    EXPECT_EQ(frame.substr(0, 4), c.head) << c.code << " " << c.reason.size();
    EXPECT_EQ(frame.substr(4), c.reason.substr(0, c.reasonSent)) << c.code << " " << c.reason.size();
  }
}

TEST(ClosePayload, ParsesTheCodeAndReason) {
  struct Case {
    const char* name;
    std::string payload;
    std::optional<CloseStatus> want;
  };
  const Case cases[] = {
      {"empty", "", CloseStatus{kCloseNoStatus, ""}},
      {"one byte", "\x03"s, std::nullopt},
      {"code only", "\x03\xE8"s, CloseStatus{kCloseNormal, ""}},
      {"code and reason", "\x13\x26no"s, CloseStatus{4902, "no"}},
      {"largest code", "\xFF\xFF"s, CloseStatus{65535, ""}},
      {"reason with a NUL", "\x03\xF1\x00x"s, CloseStatus{kCloseTooBig, "\x00x"sv}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parseClosePayload(c.payload), c.want);
  }
  // closePayload trims the 200-byte reason to 123, so parsing yields 123 bytes of 'r'. The reason
  // stays valid because `cut` outlives the comparison.
  const std::string cut = closePayload(4900, std::string(200, 'r'));
  EXPECT_EQ(parseClosePayload(cut), (CloseStatus{4900, std::string(kMaxCloseReason, 'r')}));
}

}  // namespace
}  // namespace zel
