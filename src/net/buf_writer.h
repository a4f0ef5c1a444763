// A buffered writer over a Conn: collects small writes and sends them with flush().
// The first failure is kept and reported by every later flush.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"
#include "net/conn.h"

namespace zel {

class BufWriter {
 public:
  explicit BufWriter(std::shared_ptr<Conn> conn);
  void write(std::string_view bytes);
  Error flush();

 private:
  std::shared_ptr<Conn> conn_;
  std::string pending_;
  Error err_;
};

}  // namespace zel
