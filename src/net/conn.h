// A TCP connection over a non-blocking socket, driven by poll(), with deadlines in
// the manner of Go's net.Conn: once a deadline has passed, reads (or writes) fail
// with Errc::timeout until the deadline is changed. Deadline changes take effect
// at the next wait. close() may be called from any thread and wakes a thread
// blocked in read() or write() on this connection (it shuts the socket down first;
// the descriptor itself is released by the destructor).
#pragma once

#include <sys/uio.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>

#include "core/error.h"
#include "net/deadline.h"

namespace zel {

class Conn {
 public:
  // Takes ownership of `fd` and makes it non-blocking.
  explicit Conn(int fd);
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Reads up to n bytes; returns at least 1, or Errc::eof at end of stream, or an error.
  Result<size_t> read(void* buf, size_t n);
  // Writes all n bytes or fails.
  Error write(const void* buf, size_t n);
  // Writes every byte of every piece, in order, with as few system calls as it can.
  Error writev(const iovec* iov, int count);

  void setDeadline(Deadline t);  // both directions
  void setReadDeadline(Deadline t);
  void setWriteDeadline(Deadline t);
  void clearDeadlines() { setDeadline(Deadline::max()); }

  // Waits until the socket is readable (or hung up); for zero-copy loops.
  Error waitReadable();
  Error waitWritable();
  // Stays awake for up to `most` while nothing is readable, then returns whether
  // something is. For an answer a peer on this computer sends within microseconds:
  // a thread that sleeps for it may take longer to be woken than the peer to answer.
  bool spinUntilReadable(std::chrono::microseconds most);

  // Shuts the socket down both ways and marks the connection closed; idempotent.
  Error close();
  // Shuts down the sending side only (the peer sees end of stream).
  void shutdownWrite();
  bool closed() const { return closed_.load(); }
  int fd() const { return fd_; }
  // "ip:port" of the peer, for logs.
  std::string peerAddress() const;

 private:
  Error wait(short events, const std::atomic<Deadline::rep>& deadline);

  int fd_;
  std::atomic<bool> closed_{false};
  std::atomic<Deadline::rep> readDeadline_{Deadline::max().time_since_epoch().count()};
  std::atomic<Deadline::rep> writeDeadline_{Deadline::max().time_since_epoch().count()};
};

}  // namespace zel
