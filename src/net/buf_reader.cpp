// BufReader: a read buffer over a Conn whose contents a parser may consume directly.
#include "net/buf_reader.h"

#include <cstring>

namespace zel {

BufReader::BufReader(std::shared_ptr<Conn> conn, size_t capacity)
    : conn_(std::move(conn)), capacity_(capacity) {}

std::string_view BufReader::buffered() const { return {buf_.get() + start_, end_ - start_}; }

void BufReader::consume(size_t n) {
  // A count larger than what is buffered only empties the buffer; once empty, both offsets go back
  // to 0, so the next fill writes from the front without moving anything.
  start_ += std::min(n, end_ - start_);
  if (start_ == end_) start_ = end_ = 0;
}

Error BufReader::fill() {
  // Unconsumed bytes are moved to the front first, so the full-buffer error means the unconsumed
  // bytes alone fill the capacity. With capacity 8, all 8 buffered and 3 consumed, the 5 left move
  // to the front and 3 bytes of room open.
  if (start_ > 0) {
    std::memmove(buf_.get(), buf_.get() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  if (end_ == capacity_) return Errc::headerTooLarge;
  // Also taken again here after releaseIfEmpty gave the memory back.
  if (!buf_) buf_.reset(new char[capacity_]);
  auto got = conn_->read(buf_.get() + end_, capacity_ - end_);
  if (!got) return got.error();
  end_ += *got;
  return {};
}

Result<size_t> BufReader::read(void* buf, size_t n) {
  if (n == 0) return size_t{0};
  if (start_ < end_) {
    size_t take = std::min(n, end_ - start_);
    std::memcpy(buf, buf_.get() + start_, take);
    consume(take);
    return take;
  }
  // Large reads bypass the buffer; small ones refill it.
  if (n >= capacity_) return conn_->read(buf, n);
  if (Error err = fill()) return err;
  // After a successful fill the buffer holds at least one byte, so this call takes the buffered
  // branch and recurses no further.
  return read(buf, n);
}

void BufReader::releaseIfEmpty() {
  if (start_ == end_) buf_.reset();
}

Error BufReader::readFull(void* buf, size_t n) {
  auto* p = static_cast<char*>(buf);
  size_t done = 0;
  while (done < n) {
    auto got = read(p + done, n - done);
    if (!got) {
      // End of stream with nothing read passes through as a clean eof; after some bytes it becomes
      // an error that is not eof.
      if (done > 0 && got.error().is(Errc::eof)) return Error(std::make_error_code(std::errc::io_error), "unexpected EOF");
      return got.error();
    }
    done += *got;
  }
  return {};
}

}  // namespace zel
