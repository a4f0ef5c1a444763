// The connector's error category and the Error value type.
#include "core/error.h"

#include <cstring>

namespace zel {
namespace {

// Maps each Errc to the fixed text that callers and tests compare against; Error(Errc) takes its
// message from here.
class Category : public std::error_category {
 public:
  const char* name() const noexcept override { return "zel"; }
  std::string message(int ev) const override {
    // Values outside the enum, 0 among them, match no case and fall through to "unknown error".
    switch (static_cast<Errc>(ev)) {
      case Errc::eof: return "EOF";
      case Errc::timeout: return "i/o timeout";
      case Errc::closed: return "use of closed network connection";
      case Errc::notLocal: return "not on the local network";
      case Errc::tooBig: return "message too big";
      case Errc::badFrame: return "bad frame";
      case Errc::takenOver: return "connection has been taken over";
      case Errc::headerTooLarge: return "request header too large";
      case Errc::badRequest: return "malformed HTTP request";
      case Errc::badResponse: return "malformed HTTP response";
      case Errc::canceled: return "operation canceled";
    }
    return "unknown error";
  }
};

}  // namespace

// A function-local static, so it is built once on first use. std::error_code compares categories
// by identity, so every Errc code must come from this one object for is() and the == checks to
// match.
const std::error_category& zelCategory() {
  static const Category category;
  return category;
}

std::error_code make_error_code(Errc e) { return {static_cast<int>(e), zelCategory()}; }

// The cause is held as a shared pointer to const, so copies of an Error share one cause chain.
Error::Error(std::error_code code, std::string message, std::shared_ptr<const Error> cause)
    : code_(code), message_(std::move(message)), cause_(std::move(cause)) {}

// message_ is built from code_, which works because code_ is declared before message_ and is
// therefore initialised first.
Error::Error(Errc e) : code_(make_error_code(e)), message_(code_.message()) {}

Error Error::fromErrno(std::string_view op, int err) {
  std::string reason = std::strerror(err);
  // The reason's first letter is lowered: "Connection refused" becomes "connection refused", which
  // fits after "op: ".
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  std::string message(op);
  message.append(": ").append(reason);
  // The generic category lets the code compare equal to std::errc values such as
  // no_such_file_or_directory.
  return Error(std::error_code(err, std::generic_category()), std::move(message));
}

Error Error::wrap(std::string_view context, const Error& cause) {
  std::string message(context);
  message.append(": ").append(cause.message());
  // The wrapper keeps the cause's code, so outer.code() still equals the innermost code; is()
  // walks the chain as well.
  return Error(cause.code(), std::move(message), std::make_shared<const Error>(cause));
}

bool notExist(const Error& err) { return err.code() == std::errc::no_such_file_or_directory; }

bool nothingAtPath(const Error& err) { return notExist(err) || err.code() == std::errc::not_a_directory; }

bool Error::is(Errc e) const {
  // Checks this error first, then each cause in turn. A default Error has an empty code and no
  // cause, so it matches nothing.
  for (const Error* p = this; p != nullptr; p = p->cause()) {
    if (p->code() == make_error_code(e)) return true;
  }
  return false;
}

}  // namespace zel
