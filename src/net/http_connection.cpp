// HttpServer::Connection: one accepted connection's request loop. It reads a request
// head, runs the handler, sends its answer and drops any request body, until the
// connection ends, fails or is taken over. Everything here runs on that
// connection's own thread; the server's lock is taken only to detach a connection
// that is taken over.
//
// Heads are parsed by Beast's request parser fed from the BufReader's buffer; the
// parser says how many bytes it used, so whatever the client sent behind a head
// stays in the buffer, for the next request or for the handler that takes over.
#include "net/http_server.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/status.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <limits>

#include "core/ascii.h"

namespace zel {
namespace http = boost::beast::http;

namespace {

using Parser = http::request_parser<http::buffer_body>;

constexpr char kBadRequest[] =
    "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
    "Connection: close\r\n\r\n400 Bad Request";
constexpr char kHeaderTooLarge[] =
    "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain; charset=utf-8\r\n"
    "Connection: close\r\n\r\n431 Request Header Fields Too Large";

// How long a closing connection keeps reading (and dropping) what the client still
// sends, so that unread input does not turn the close into a reset that could
// destroy the answer before the client has read it.
constexpr std::chrono::milliseconds kLingerTime{500};
constexpr size_t kMinReaderCapacity = 4096;
// How long a new connection's thread stays awake for the first bytes of its request.
constexpr std::chrono::microseconds kFirstBytesSpin{50};

std::string statusLine(int status) {
  std::string_view reason = http::obsolete_reason(static_cast<http::status>(status));
  std::string code = std::to_string(status);
  std::string text = reason == "<unknown-status>" ? "status code " + code : std::string(reason);
  return "HTTP/1.1 " + code + " " + text + "\r\n";
}

// 1xx, 204 and 304 answers carry neither a body nor a Content-Length.
bool bodyAllowedForStatus(int status) { return status >= 200 && status != 204 && status != 304; }

// The IMF-fixdate of RFC 9110, e.g. "Sun, 06 Nov 1994 08:49:37 GMT".
std::string httpDate(std::chrono::system_clock::time_point t) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm utc{};
  gmtime_r(&secs, &utc);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[utc.tm_wday], utc.tm_mday,
                kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
  return buf;
}

// Header text must not break out of its line.
std::string oneLine(std::string_view s) {
  std::string out(s);
  std::replace_if(
      out.begin(), out.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  return out;
}

}  // namespace

// One connection's request loop. Runs on the connection's own thread only.
class HttpServer::Connection {
 public:
  Connection(HttpServer& server, std::shared_ptr<Conn> conn)
      : server_(server),
        conn_(std::move(conn)),
        reader_(std::make_unique<BufReader>(conn_,
                                            std::max(server.options_.maxHeaderBytes, kMinReaderCapacity))) {}

  void run();

 private:
  class Response;
  enum class Head { ok, gone, tooLarge, malformed };

  Head readHead(Parser& parser);
  bool buildRequest(Parser& parser, HttpRequest& req);
  bool mustCloseForBody(Parser& parser, const HttpRequest& req) const;
  bool serveRequest(Parser& parser, const HttpRequest& req);
  bool discardBody(Parser& parser);
  void reply(std::string_view bytes);
  void lingerClose();

  HttpServer& server_;
  std::shared_ptr<Conn> conn_;
  std::unique_ptr<BufReader> reader_;  // moved out by a take-over
  bool takenOver_ = false;
};

// The ResponseWriter of one request; used on the connection's thread only.
class HttpServer::Connection::Response : public ResponseWriter {
 public:
  Response(Connection& owner, const HttpRequest& req, bool announceClose)
      : owner_(owner), headOnly_(req.method == "HEAD"), announceClose_(announceClose) {}

  void setHeader(std::string_view name, std::string_view value) override;
  Error write(int status, std::string_view body) override;
  Error error(int status, std::string_view message) override;
  Result<TakenOver> takeOver() override;
  const Conn& conn() const override { return *owner_.conn_; }

  bool written() const { return written_; }
  const Error& writeError() const { return writeError_; }

 private:
  Connection& owner_;
  bool headOnly_;       // a HEAD request: no body goes out
  bool announceClose_;  // the server closes after this response on its own account
  std::vector<std::pair<std::string, std::string>> headers_;
  bool written_ = false;
  Error writeError_;
};

void HttpServer::Connection::Response::setHeader(std::string_view name, std::string_view value) {
  std::string line = oneLine(value);
  for (auto& [key, old] : headers_) {
    if (equalsIgnoreCase(key, name)) {
      old = std::move(line);
      return;
    }
  }
  headers_.emplace_back(oneLine(name), std::move(line));
}

Error HttpServer::Connection::Response::write(int status, std::string_view body) {
  if (owner_.takenOver_) return Errc::takenOver;
  if (written_) {
    return Error(std::make_error_code(std::errc::operation_not_permitted), "http: response already written");
  }
  written_ = true;
  std::string head = statusLine(status);
  for (const auto& [name, value] : headers_) head.append(name).append(": ").append(value).append("\r\n");
  if (announceClose_) head.append("Connection: close\r\n");
  head.append("Date: ").append(httpDate(std::chrono::system_clock::now())).append("\r\n");
  bool bodyAllowed = bodyAllowedForStatus(status);
  if (bodyAllowed) head.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
  head.append("\r\n");
  size_t bodySize = headOnly_ || !bodyAllowed ? 0 : body.size();
  iovec iov[2] = {{head.data(), head.size()}, {const_cast<char*>(body.data()), bodySize}};
  writeError_ = owner_.conn_->writev(iov, 2);
  return writeError_;
}

Error HttpServer::Connection::Response::error(int status, std::string_view message) {
  setHeader("Content-Type", "text/plain; charset=utf-8");
  setHeader("X-Content-Type-Options", "nosniff");
  std::string body(message);
  body.push_back('\n');
  return write(status, body);
}

Result<TakenOver> HttpServer::Connection::Response::takeOver() {
  if (owner_.takenOver_ || written_) return Errc::takenOver;
  if (!owner_.server_.detach(owner_.conn_)) return Errc::closed;
  owner_.takenOver_ = true;
  return TakenOver{owner_.conn_, std::move(owner_.reader_), std::make_unique<BufWriter>(owner_.conn_)};
}

void HttpServer::Connection::run() {
  // A client sends its request as soon as it has connected, and the connection is
  // often taken up a little before the bytes arrive: waiting awake for them briefly
  // costs less than being woken.
  (void)conn_->spinUntilReadable(kFirstBytesSpin);
  for (;;) {
    // The head time limit runs from when we start waiting, so it also ends idle
    // keep-alive connections.
    conn_->setReadDeadline(Clock::now() + server_.options_.headerTimeout);
    Parser parser;
    parser.header_limit(static_cast<std::uint32_t>(
        std::min<size_t>(server_.options_.maxHeaderBytes, std::numeric_limits<std::uint32_t>::max())));
    parser.body_limit(boost::none);  // bodies are bounded while they are dropped
    HttpRequest req;
    switch (readHead(parser)) {
      case Head::gone:
        return;
      case Head::tooLarge:
        return reply(kHeaderTooLarge);
      case Head::malformed:
        return reply(kBadRequest);
      case Head::ok:
        break;
    }
    if (!buildRequest(parser, req)) return reply(kBadRequest);
    conn_->setReadDeadline(Deadline::max());
    if (!serveRequest(parser, req)) return;
    conn_->setReadDeadline(Clock::now() + server_.options_.headerTimeout);
    if (!discardBody(parser)) return lingerClose();
  }
}

HttpServer::Connection::Head HttpServer::Connection::readHead(Parser& parser) {
  size_t used = 0;  // head bytes the parser has already taken
  for (;;) {
    std::string_view in = reader_->buffered();
    if (!in.empty()) {
      boost::beast::error_code ec;
      size_t n = parser.put(boost::asio::buffer(in.data(), in.size()), ec);
      reader_->consume(n);
      used += n;
      // The parser bounds each call, not the head: lines taken by earlier calls count too.
      if (used > server_.options_.maxHeaderBytes) return Head::tooLarge;
      if (parser.is_header_done()) return Head::ok;
      if (ec == http::error::header_limit) return Head::tooLarge;
      if (ec && ec != http::error::need_more) return Head::malformed;
      if (used + reader_->buffered().size() >= server_.options_.maxHeaderBytes) return Head::tooLarge;
      if (n > 0) continue;
    }
    Error err = reader_->fill();
    if (err.is(Errc::headerTooLarge)) return Head::tooLarge;
    if (err) return Head::gone;
  }
}

bool HttpServer::Connection::buildRequest(Parser& parser, HttpRequest& req) {
  const auto& msg = parser.get();
  if (msg.version() / 10 != 1) return false;
  req.version = msg.version() == 10 ? 10 : 11;
  req.method = std::string(msg.method_string());
  if (req.setTarget(msg.target())) return false;
  for (const auto& field : msg) req.addHeader(field.name_string(), field.value());
  return true;
}

// A body the server will not read: larger than it drops, or one the client holds
// back until it hears "100 Continue", which this server never sends.
bool HttpServer::Connection::mustCloseForBody(Parser& parser, const HttpRequest& req) const {
  if (parser.is_done()) return false;
  auto length = parser.content_length();
  if (length && *length > server_.options_.maxBodyBytes) return true;
  return equalsIgnoreCase(req.header("Expect"), "100-continue");
}

// Runs the handler and sends its answer; false when the connection is finished
// (taken over, closed or broken).
bool HttpServer::Connection::serveRequest(Parser& parser, const HttpRequest& req) {
  bool keepAlive = parser.keep_alive();
  bool closeForBody = mustCloseForBody(parser, req);
  Response w(*this, req, keepAlive && closeForBody && req.version == 11);
  server_.handler_(w, req);
  if (takenOver_) return false;
  if (!w.written()) w.write(200, "");
  if (w.writeError()) return false;
  if (keepAlive && !closeForBody) return true;
  if (!parser.is_done()) lingerClose();
  return false;
}

// Reads and drops the rest of the request body, at most maxBodyBytes of it; false
// when the body is larger or the connection fails.
bool HttpServer::Connection::discardBody(Parser& parser) {
  char scratch[8192];
  size_t dropped = 0;
  while (!parser.is_done()) {
    auto& body = parser.get().body();
    body.data = scratch;
    body.size = sizeof scratch;
    std::string_view in = reader_->buffered();
    if (!in.empty()) {
      boost::beast::error_code ec;
      size_t n = parser.put(boost::asio::buffer(in.data(), in.size()), ec);
      reader_->consume(n);
      dropped += sizeof scratch - body.size;
      if (dropped > server_.options_.maxBodyBytes) return false;
      if (ec && ec != http::error::need_more && ec != http::error::need_buffer) return false;
      if (n > 0 || ec == http::error::need_buffer) continue;
    }
    if (reader_->fill()) return false;
  }
  return true;
}

void HttpServer::Connection::reply(std::string_view bytes) {
  if (Error err = conn_->write(bytes.data(), bytes.size())) return;
  lingerClose();
}

void HttpServer::Connection::lingerClose() {
  conn_->shutdownWrite();
  conn_->setReadDeadline(Clock::now() + kLingerTime);
  char scratch[4096];
  while (conn_->read(scratch, sizeof scratch)) {
  }
  conn_->close();
}

void HttpServer::runConnection(std::shared_ptr<Conn> conn) {
  try {
    Connection(*this, conn).run();
  } catch (...) {
    // A failure inside one request (out of memory, a throwing handler) ends only
    // that connection.
  }
  connectionEnded(conn);
}

}  // namespace zel
