// wsConn: reading whole messages from WebSocket frames and writing single frames.
#include "ws/ws_conn.h"

#include <sys/uio.h>

#include <algorithm>
#include <cstdint>
#include <system_error>
#include <utility>
#include <vector>

#include "core/scope_exit.h"
#include "core/system_calls.h"

namespace zel {
namespace {

// Payload bytes made room for and read at a time.
constexpr size_t kReadPiece = 256 * 1024;

// The end of the stream inside a frame is a failure, not a clean end.
Error unexpectedEof() { return Error(std::make_error_code(std::errc::io_error), "unexpected EOF"); }

// Asks for huge pages under a large message buffer, so that filling it takes a few page
// faults instead of one per 4 KiB page (which can cost more than the copy itself).
void adviseHugePagesUnder(std::string& buf) {
  constexpr uintptr_t kHuge = 2 * 1024 * 1024;
  if (buf.capacity() < kHuge) return;
  auto start = reinterpret_cast<uintptr_t>(buf.data());
  uintptr_t from = (start + kHuge - 1) & ~(kHuge - 1);
  uintptr_t to = (start + buf.capacity()) & ~(kHuge - 1);
  if (to > from) adviseHugePages(reinterpret_cast<void*>(from), to - from);
}

// Below this size a fragmented message grows by doubling; beyond it, it gets room for
// the largest message.
constexpr size_t kSmallMessage = 1 << 20;

// Makes room in `msg` for n more bytes (see wsConn::read).
void makeRoom(std::string& msg, size_t n, bool fragmented) {
  const size_t need = msg.size() + n;
  if (msg.capacity() >= need) return;
  if (!fragmented) {
    msg.reserve(need);
  } else if (need <= kSmallMessage) {
    msg.reserve(std::max(need, std::min(2 * msg.capacity(), kSmallMessage)));
  } else {
    msg.reserve(kMaxMessage);
  }
  adviseHugePagesUnder(msg);
}

}  // namespace

wsConn::wsConn(std::shared_ptr<Conn> c, std::unique_ptr<BufReader> r) : c_(std::move(c)), r_(std::move(r)) {}

Error wsConn::readOwed(void* buf, size_t n) {
  Error err = r_->readFull(buf, n);
  return err.is(Errc::eof) ? unexpectedEof() : err;
}

Result<FrameHeader> wsConn::readHeader() {
  uint8_t b[kMaxFrameHeader];
  if (Error err = r_->readFull(b, 2)) return err;  // eof only when no byte came
  const size_t lengthEnd = frameLengthEnd(b[1]);
  if (Error err = readOwed(b + 2, lengthEnd - 2)) return err;
  return *decodeFrameHeader(std::span<const uint8_t>(b, lengthEnd));
}

Error wsConn::readPayload(std::string& to, size_t n, const FrameHeader& h) {
  size_t base = to.size();
  size_t done = 0;
  while (done < n) {
    // Zero-fill only the piece about to be read; unmask what arrives while it is in the cache.
    size_t want = std::min(n - done, kReadPiece);
    to.resize(base + done + want);
    auto got = r_->read(to.data() + base + done, want);
    if (!got) return got.error().is(Errc::eof) ? unexpectedEof() : got.error();
    if (h.masked) unmask(to.data() + base + done, *got, h.key, done);
    done += *got;
    to.resize(base + done);
  }
  return {};
}

// Room for a message is made when its first frame comes: exactly that frame's size for
// a message in one frame. A fragmented message grows by doubling while it is small and
// then gets room for the largest message at once: address space until bytes arrive,
// and it never moves again, so a large message is never copied or held twice.
Result<std::string> wsConn::read(MessageBudget::Lease& held, Clock::duration arrival) {
  std::string msg;
  bool fragmented = false;  // a first fragment without FIN came
  // Only a message under way has a read deadline; the wait for the next one has none.
  ScopeExit noDeadline{[this] { c_->setReadDeadline(Deadline::max()); }};
  for (;;) {
    auto h = readHeader();
    if (!h) return h.error();
    // Unsigned, and the second test cannot overflow: msg.size() never exceeds the limit.
    if (h->length > kMaxMessage || h->length > kMaxMessage - msg.size()) {
      (void)writeFrame(kOpClose, closePayload(kCloseTooBig, "too big"));
      return Errc::tooBig;
    }
    const uint8_t op = h->opcode;
    if (!isDataOpcode(op) && !isControlOpcode(op)) return Errc::badFrame;
    // Only a frame that passed both checks has its masking key read.
    if (h->masked) {
      if (Error err = readOwed(h->key.data(), h->key.size())) return err;
    }
    auto n = static_cast<size_t>(h->length);
    const bool fin = h->fin;
    if (isDataOpcode(op)) {
      if (!fragmented) {
        fragmented = !fin;
        held.take(fin ? n : kMaxMessage);
        if (arrival != Clock::duration::max()) c_->setReadDeadline(Clock::now() + arrival);
      }
      makeRoom(msg, n, fragmented);
      // Straight into the message: a single-frame message is never copied.
      if (Error err = readPayload(msg, n, *h)) return err;
      if (!fin) continue;
      held.shrinkTo(msg.size());
      return msg;
    }
    // A control frame inside a fragmented message must not wait (see MessageBudget).
    MessageBudget::Lease control = held.sibling();
    if (fragmented) {
      control.takeNow(n);
    } else {
      control.take(n);
    }
    std::string payload;
    payload.reserve(n);
    if (Error err = readPayload(payload, n, *h)) return err;
    if (op == kOpClose) {
      (void)writeFrame(kOpClose, closePayload(kCloseNormal));
      return Errc::eof;
    }
    if (op == kOpPing) (void)writeFrame(kOpPong, payload);
  }
}

Error wsConn::writeFrame(uint8_t opcode, std::string_view payload) {
  return writeFrame(opcode, std::span<const std::string_view>(&payload, 1));
}

Error wsConn::writeFrame(uint8_t opcode, std::span<const std::string_view> payload) {
  size_t length = 0;
  for (std::string_view piece : payload) length += piece.size();
  uint8_t header[kMaxFrameHeader];
  std::vector<iovec> iov;
  iov.reserve(payload.size() + 1);
  iov.push_back({header, encodeFrameHeader({.opcode = opcode, .length = length}, header)});
  for (std::string_view piece : payload) iov.push_back({const_cast<char*>(piece.data()), piece.size()});
  MutexLock lock(wmu_);
  c_->setWriteDeadline(Clock::now() + kFrameWriteTimeout);
  return c_->writev(iov.data(), static_cast<int>(iov.size()));
}

Error wsConn::Close() {
  (void)writeFrame(kOpClose, closePayload(kCloseNormal));
  return c_->close();
}

}  // namespace zel
