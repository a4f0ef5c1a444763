// BufWriter: collects writes and sends them in one go.
#include "net/buf_writer.h"

namespace zel {

BufWriter::BufWriter(std::shared_ptr<Conn> conn) : conn_(std::move(conn)) {}

void BufWriter::write(std::string_view bytes) { pending_.append(bytes); }

Error BufWriter::flush() {
  if (err_) return err_;
  if (!pending_.empty()) err_ = conn_->write(pending_.data(), pending_.size());
  pending_.clear();
  return err_;
}

}  // namespace zel
