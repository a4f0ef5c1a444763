// wsConn: the server side of an accepted WebSocket. It reads whole messages,
// answering pings and closes by itself, and writes single unfragmented, unmasked
// frames, one whole frame at a time, from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/mutex.h"
#include "net/buf_reader.h"
#include "net/conn.h"
#include "ws/frame.h"
#include "ws/message_budget.h"

namespace zel {

// Largest payload of one frame, and largest total of one message, that read() accepts.
inline constexpr uint64_t kMaxMessage = 64 * 1024 * 1024;
// Time allowed for writing one frame.
inline constexpr std::chrono::seconds kFrameWriteTimeout{30};
// Time allowed for the rest of a message to arrive once its budget is granted, so
// that a peer which announces a large message and then stalls cannot keep the
// budget from everyone else. Idle time between messages has no limit.
inline constexpr std::chrono::seconds kMessageArrivalTimeout{30};

class wsConn {
 public:
  // Made by acceptWS from a take-over: the raw connection and the reader over it,
  // which may already hold the first frame bytes.
  wsConn(std::shared_ptr<Conn> c, std::unique_ptr<BufReader> r);
  wsConn(const wsConn&) = delete;
  wsConn& operator=(const wsConn&) = delete;

  // Returns the next complete data message. Errc::eof when the peer sent a close
  // frame (answered with close 1000) or the stream ended before a frame;
  // Errc::tooBig (errTooBig) for a frame or message over kMaxMessage (answered with
  // close 1009 "too big", the payload left unread); Errc::badFrame for an unknown
  // opcode; otherwise the connection's error. One reader at a time.
  Result<std::string> read() {
    MessageBudget::Lease unbounded;
    return read(unbounded, Clock::duration::max());
  }
  // The same, taking every payload's bytes from `held`'s budget before reading them
  // (see MessageBudget for the order and the waits). On success `held` holds exactly
  // the message's size; on failure whatever it held so far. Once a message's first
  // frame has its bytes, the whole message must arrive within `arrival`
  // (Errc::timeout otherwise).
  Result<std::string> read(MessageBudget::Lease& held, Clock::duration arrival = kMessageArrivalTimeout);

  // Writes one complete frame; frames from different threads never interleave.
  Error writeFrame(uint8_t opcode, std::string_view payload) EXCLUDES(wmu_);
  // The same with a payload made of several pieces, written without joining them.
  Error writeFrame(uint8_t opcode, std::span<const std::string_view> payload) EXCLUDES(wmu_);
  Error sendText(std::string_view payload) { return writeFrame(kOpText, payload); }
  Error sendText(std::span<const std::string_view> payload) { return writeFrame(kOpText, payload); }
  // Sends close 1000 (its result ignored), then closes the connection.
  Error Close();
  // Closes the connection at once, without a frame: for a stream cut inside a
  // frame or a peer that is gone. Any thread; a blocked read or write wakes.
  void drop() { (void)c_->close(); }

 private:
  // The next frame header up to its payload length; the masking key is read later.
  Result<FrameHeader> readHeader();
  // Reads exactly n bytes that the current frame still owes.
  Error readOwed(void* buf, size_t n);
  // Reads a payload of n bytes, unmasked, onto the end of `to`, which has room for them.
  Error readPayload(std::string& to, size_t n, const FrameHeader& h);

  std::shared_ptr<Conn> c_;
  std::unique_ptr<BufReader> r_;  // used only by the one reading thread
  // Held for the whole of one frame write (deadline and gathered write), so that
  // frames from different threads go out one after the other.
  Mutex wmu_;
};

}  // namespace zel
