// Errors as values: an error code, a message for people, and an optional cause.
// Callers find the fixed errors (errNotLocal, errTooBig, ...) anywhere in the cause
// chain with is().
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

namespace zel {

// The fixed errors that callers recognise by identity.
enum class Errc {
  eof = 1,        // "EOF": the peer ended the stream cleanly
  timeout,        // "i/o timeout": a deadline passed
  closed,         // "use of closed network connection"
  notLocal,       // "not on the local network" (errNotLocal)
  tooBig,         // "message too big" (errTooBig)
  badFrame,       // "bad frame"
  takenOver,      // "connection has been taken over"
  headerTooLarge, // "request header too large"
  badRequest,     // "malformed HTTP request"
  badResponse,    // "malformed HTTP response"
  canceled,       // "operation canceled"
};

const std::error_category& zelCategory();
std::error_code make_error_code(Errc e);

class Error {
 public:
  Error() = default;  // no error
  Error(std::error_code code, std::string message, std::shared_ptr<const Error> cause = {});
  Error(Errc e);  // NOLINT: the fixed errors convert implicitly

  // "op: reason" from an errno value, e.g. "connect 10.0.0.1:4455: connection refused".
  static Error fromErrno(std::string_view op, int err);
  // A new error whose message is `context + ": " + cause.message()`, keeping the cause.
  static Error wrap(std::string_view context, const Error& cause);

  explicit operator bool() const { return static_cast<bool>(code_); }
  std::error_code code() const { return code_; }
  const std::string& message() const { return message_; }
  const Error* cause() const { return cause_.get(); }
  // True when this error or any of its causes carries `e`.
  bool is(Errc e) const;

 private:
  std::error_code code_;
  std::string message_;
  std::shared_ptr<const Error> cause_;
};

// Whether `err` says that a file or folder does not exist (ENOENT).
bool notExist(const Error& err);
// Whether `err` says that nothing can be at the path: it does not exist, or a file
// stands where one of the folders on its way should be (ENOENT or ENOTDIR).
bool nothingAtPath(const Error& err);

// A value or an error, in the manner of std::expected.
template <class T>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}            // NOLINT
  Result(Error err) : v_(std::move(err)) {}             // NOLINT
  Result(Errc err) : v_(Error(err)) {}                  // NOLINT
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  T* operator->() { return &value(); }
  T& operator*() { return value(); }
  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

}  // namespace zel

template <>
struct std::is_error_code_enum<zel::Errc> : std::true_type {};
