// A buffered reader over a Conn. Its buffer can be inspected and consumed directly,
// so a parser can take a head out of it and leave every byte behind that head in
// place for whoever reads next.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "core/error.h"
#include "net/conn.h"

namespace zel {

class BufReader {
 public:
  BufReader(std::shared_ptr<Conn> conn, size_t capacity = 4096);

  // Bytes read from the connection but not yet consumed.
  std::string_view buffered() const;
  void consume(size_t n);
  // Reads more from the connection into the buffer (moving unconsumed bytes to the
  // front first). Fails with Errc::headerTooLarge when the buffer is already full.
  Error fill();

  // Reads up to n bytes: from the buffer if it holds any, else from the connection.
  Result<size_t> read(void* buf, size_t n);
  // Reads exactly n bytes; a stream that ends part way gives an error other than eof.
  Error readFull(void* buf, size_t n);
  // Gives the buffer's memory back when it holds no bytes; the next fill takes new.
  // For a reader that is done with its heads but stays while its connection does.
  void releaseIfEmpty();

  Conn& conn() { return *conn_; }
  size_t capacity() const { return capacity_; }

 private:
  std::shared_ptr<Conn> conn_;
  // Taken at the first fill, and left uninitialised: a connection mostly fills a few
  // hundred bytes of it, and clearing the rest would touch every page of a large
  // buffer (on a virtual machine each first touch of a page is a costly fault).
  std::unique_ptr<char[]> buf_;
  size_t capacity_;
  size_t start_ = 0;  // first unconsumed byte
  size_t end_ = 0;    // one past the last buffered byte
};

}  // namespace zel
