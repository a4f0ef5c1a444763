// ownerAt: a minimal HTTP/1.1 GET over our Conn, one deadline for the whole exchange,
// the response read with Beast's parser (sized, chunked or until close).
#include "app/owner.h"

#include <netdb.h>
#include <sys/socket.h>

#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/url/parse.hpp>
#include <memory>
#include <string_view>

#include "core/app_info.h"
#include "net/conn.h"
#include "net/dial.h"

namespace zel {
namespace {

namespace http = boost::beast::http;

struct Target {
  std::string host, port, hostHeader, path;
};

Result<Target> parseTarget(const std::string& url) {
  auto u = boost::urls::parse_uri(url);
  if (!u || u->scheme_id() != boost::urls::scheme::http || u->host_address().empty()) {
    return Error(Errc::badRequest);
  }
  Target t{u->host_address(), u->has_port() ? std::string(u->port()) : "80",
           std::string(u->encoded_host_and_port()), std::string(u->encoded_target())};
  if (t.path.empty() || t.path[0] != '/') t.path.insert(0, "/");
  return t;
}

// Tries each address of the host in turn until one connects or the deadline passes;
// the connection keeps the deadline for the rest of the exchange.
Result<std::shared_ptr<Conn>> dial(const Target& t, Deadline deadline) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (int rc = ::getaddrinfo(t.host.c_str(), t.port.c_str(), &hints, &list); rc != 0) {
    return Error(std::make_error_code(std::errc::host_unreachable),
                 "lookup " + t.host + ": " + ::gai_strerror(rc));
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(list, ::freeaddrinfo);
  Error last(std::make_error_code(std::errc::host_unreachable), "lookup " + t.host + ": no address");
  for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    auto conn = dialAddress(ai->ai_addr, ai->ai_addrlen, deadline, t.hostHeader);
    if (conn) {
      (*conn)->setDeadline(deadline);
      return conn;
    }
    last = conn.error();
    if (last.is(Errc::timeout)) break;
  }
  return last;
}

// Reads the answer and returns up to kOwnerBodyLimit bytes of its body. Fails only
// when no complete response head arrived; anything going wrong later just ends
// the body.
Result<std::string> readBody(Conn& conn) {
  http::response_parser<http::buffer_body> parser;
  parser.body_limit(boost::none);  // the body goes into `body` below and stops when that is full
  parser.eager(true);
  char body[kOwnerBodyLimit];
  parser.get().body().data = body;
  parser.get().body().size = sizeof body;
  parser.get().body().more = true;
  auto bodyBytes = [&] { return std::string(body, sizeof body - parser.get().body().size); };

  std::string in;
  char buf[4096];
  while (!parser.is_done()) {
    auto got = conn.read(buf, sizeof buf);
    boost::beast::error_code ec;
    if (!got) {
      if (got.error().is(Errc::eof) && parser.is_header_done()) parser.put_eof(ec);
      break;
    }
    in.append(buf, *got);
    while (!in.empty() && !parser.is_done()) {
      size_t used = parser.put(boost::asio::buffer(in), ec);
      in.erase(0, used);
      if (ec == http::error::need_more) break;
      if (ec) return parser.is_header_done() ? Result<std::string>(bodyBytes()) : Errc::badResponse;
    }
  }
  if (!parser.is_header_done()) return Error(Errc::badResponse);
  return bodyBytes();
}

Result<std::string> get(const std::string& url, std::chrono::milliseconds limit) {
  Deadline deadline = Clock::now() + limit;
  auto target = parseTarget(url);
  if (!target) return target.error();
  auto conn = dial(*target, deadline);
  if (!conn) return conn.error();
  std::string request = "GET " + target->path + " HTTP/1.1\r\nHost: " + target->hostHeader +
                        "\r\nUser-Agent: " + kAppName + "/" + kVersion + "\r\nConnection: close\r\n\r\n";
  if (Error err = (*conn)->write(request.data(), request.size())) return err;
  auto body = readBody(**conn);
  (*conn)->close();
  return body;
}

}  // namespace

std::string ownerAt(const std::string& url, std::chrono::milliseconds limit) {
  auto body = get(url, limit);
  if (!body) return "";
  for (std::string name : {kAppName, kLegacyName}) {
    if (body->starts_with(name + " ")) return name;
  }
  return "";
}

std::string portOwner(const std::string& address, std::chrono::milliseconds limit) {
  return ownerAt("http://" + address + "/", limit);
}

}  // namespace zel
