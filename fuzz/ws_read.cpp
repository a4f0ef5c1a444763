// Fuzzes wsConn::read with arbitrary bytes from the page: the input goes into one
// end of a socket pair, which is then shut for writing, and messages are read from
// the other end until an error. The socket buffers hold the whole input and all that
// the connection writes back (pongs, closes), so no write waits and no second thread
// is needed; what came back is read once the connection is closed.
//
// A small reference reader, written straight from the frame rules, says what must
// come out of the same bytes: the messages, how reading ends (end of stream, too
// big, bad frame, cut short) and the exact frames sent back. Any difference aborts.
// Frames come masked (as a browser sends them) or unmasked (as a server would); the
// seeds and fuzz/ws_read.dict carry lengths just under, at and over the 64 MiB limit
// in the 16- and 64-bit forms, the latter also with the top bit set. A length over the
// limit is refused before any payload is read, so that path costs nothing however
// large the claim.
//
// The harness's own failures (a socket pair it cannot make) are no finding: they
// print "harness failure" and end the process with kHarnessFailure, which
// scripts/fuzz reports apart from crashes.
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/eintr.h"
#include "net/buf_reader.h"
#include "net/conn.h"
#include "ws/ws_conn.h"

namespace {

// Inputs longer than this are skipped: the socket buffers below must hold all of one
// input and everything sent back for it.
constexpr size_t kMaxInput = 64 * 1024;
constexpr int kSocketBuffer = 4 * kMaxInput;

// The exit status of a harness failure; libFuzzer's own statuses and sanitizer reports
// use others.
constexpr int kHarnessFailure = 86;

// A fault of the harness, not of the code under test.
[[noreturn]] void harnessFailure(const char* what, int err) {
  std::fprintf(stderr, "ws_read: harness failure: %s: %s\n", what, std::strerror(err));
  std::_Exit(kHarnessFailure);
}

enum class End { eof, tooBig, badFrame, cutShort };

const char* endName(End e) {
  switch (e) {
    case End::eof: return "end of stream";
    case End::tooBig: return "too big";
    case End::badFrame: return "bad frame";
    case End::cutShort: return "cut short";
  }
  return "?";
}

struct Outcome {
  std::vector<std::string> messages;
  End end = End::eof;
  std::string replies;  // frames sent back to the page
};

// An unmasked final frame as the connection writes it.
std::string frame(uint8_t opcode, std::string_view payload) {
  std::string out(1, static_cast<char>(0x80 | opcode));
  uint64_t n = payload.size();
  if (n < 126) {
    out += static_cast<char>(n);
  } else if (n < 65536) {
    out += static_cast<char>(126);
    for (int shift : {8, 0}) out += static_cast<char>(n >> shift);
  } else {
    out += static_cast<char>(127);
    for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>(n >> shift);
  }
  return out.append(payload);
}

// The reference reader over the whole stream.
class Reference {
 public:
  explicit Reference(std::string_view in) : in_(in) {}

  Outcome run() {
    Outcome out;
    out.end = readAll(out);
    return out;
  }

 private:
  bool take(size_t n, std::string_view& got) {
    if (in_.size() - at_ < n) return false;
    got = in_.substr(at_, n);
    at_ += n;
    return true;
  }

  static uint64_t bigEndian(std::string_view bytes) {
    uint64_t v = 0;
    for (char c : bytes) v = (v << 8) | static_cast<uint8_t>(c);
    return v;
  }

  struct Header {
    uint8_t b0 = 0;
    bool masked = false;
    uint64_t len = 0;
  };

  // The next frame header, or nothing when the stream ends inside it.
  std::optional<Header> header() {
    std::string_view head, ext;
    if (!take(2, head)) return std::nullopt;
    Header h{static_cast<uint8_t>(head[0]), (head[1] & 0x80) != 0, static_cast<uint8_t>(head[1]) & 0x7Fu};
    if (h.len < 126) return h;
    if (!take(h.len == 126 ? 2 : 8, ext)) return std::nullopt;
    h.len = bigEndian(ext);
    return h;
  }

  static std::string unmasked(std::string_view payload, std::string_view key) {
    std::string plain(payload);
    if (key.empty()) return plain;
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<char>(plain[i] ^ key[i % 4]);
    return plain;
  }

  End readAll(Outcome& out) {
    std::string msg;
    for (;;) {
      if (at_ == in_.size()) return End::eof;  // the stream ended between frames
      auto h = header();
      if (!h) return End::cutShort;
      if (h->len > zel::kMaxMessage || msg.size() + h->len > zel::kMaxMessage) {
        out.replies += frame(zel::kOpClose, std::string_view("\x03\xF1too big", 9));
        return End::tooBig;
      }
      const uint8_t op = h->b0 & 0x0F;
      const bool data = op <= zel::kOpBinary;
      if (!data && op != zel::kOpClose && op != zel::kOpPing && op != zel::kOpPong) return End::badFrame;
      std::string_view key, payload;
      if (h->masked && !take(4, key)) return End::cutShort;
      if (!take(static_cast<size_t>(h->len), payload)) return End::cutShort;
      std::string plain = unmasked(payload, key);
      if (data) {
        msg += plain;
        if ((h->b0 & 0x80) != 0) out.messages.push_back(std::exchange(msg, {}));
      } else if (op == zel::kOpClose) {
        out.replies += frame(zel::kOpClose, std::string_view("\x03\xE8", 2));
        return End::eof;
      } else if (op == zel::kOpPing) {
        out.replies += frame(zel::kOpPong, plain);
      }
    }
  }

  std::string_view in_;
  size_t at_ = 0;
};

End endOf(const zel::Error& err) {
  if (err.is(zel::Errc::eof)) return End::eof;
  if (err.is(zel::Errc::tooBig)) return End::tooBig;
  if (err.is(zel::Errc::badFrame)) return End::badFrame;
  return End::cutShort;
}

void check(bool ok, const char* what, const Outcome& got, const Outcome& want) {
  if (ok) return;
  std::fprintf(stderr,
               "ws_read: %s: read gave %zu messages and ended with %s, %zu bytes sent back; "
               "the reference %zu messages, %s, %zu bytes\n",
               what, got.messages.size(), endName(got.end), got.replies.size(), want.messages.size(),
               endName(want.end), want.replies.size());
  std::abort();
}

// A socket pair, fds[0] the page's end and fds[1] the connection's: sends the input as
// the page and ends the page's sending side; its end stays open to receive.
void pageSends(std::string_view input, int (&fds)[2]) {
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) harnessFailure("socketpair", errno);
  for (int fd : fds) {
    for (int option : {SO_SNDBUF, SO_RCVBUF}) {
      if (::setsockopt(fd, SOL_SOCKET, option, &kSocketBuffer, sizeof kSocketBuffer) != 0) {
        harnessFailure("setsockopt", errno);
      }
    }
  }
  for (size_t done = 0; done < input.size();) {
    ssize_t sent =
        zel::retryEintr([&] { return ::send(fds[0], input.data() + done, input.size() - done, MSG_NOSIGNAL); });
    if (sent <= 0) harnessFailure("send", sent < 0 ? errno : EIO);
    done += static_cast<size_t>(sent);
  }
  ::shutdown(fds[0], SHUT_WR);
}

std::string pageReceives(int fd) {
  std::string received;
  char scratch[4096];
  for (ssize_t n; (n = zel::retryEintr([&] { return ::read(fd, scratch, sizeof scratch); })) > 0;) {
    received.append(scratch, static_cast<size_t>(n));
  }
  ::close(fd);
  return received;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  int fds[2];
  pageSends(input, fds);
  auto conn = std::make_shared<zel::Conn>(fds[1]);
  Outcome got;
  {
    zel::wsConn ws(conn, std::make_unique<zel::BufReader>(conn));
    for (;;) {
      auto msg = ws.read();
      if (!msg) {
        got.end = endOf(msg.error());
        break;
      }
      got.messages.push_back(std::move(*msg));
    }
  }
  (void)conn->close();
  got.replies = pageReceives(fds[0]);

  const Outcome want = Reference(input).run();
  check(got.messages == want.messages, "messages differ", got, want);
  check(got.end == want.end, "reading ended differently", got, want);
  check(got.replies == want.replies, "frames sent back differ", got, want);
  return 0;
}
