// The handshake with OBS, and the 101 answer the page receives from it.
#include "relay/obs_handshake.h"

#include <algorithm>
#include <chrono>

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>

#include "core/ascii.h"
#include "net/deadline.h"

namespace zel {
namespace {

namespace http = boost::beast::http;

// How long the relay stays awake for OBS's answer before it sleeps on it.
constexpr std::chrono::microseconds kAnswerSpin{400};

// The page's headers that OBS receives, spelled as OBS receives them, in this order.
constexpr std::string_view kForwardedHeaders[] = {
    "Upgrade",
    "Connection",
    "Sec-WebSocket-Key",
    "Sec-WebSocket-Version",
    "Sec-WebSocket-Protocol",
    "Sec-WebSocket-Extensions",
};

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Line breaks become spaces; blanks at both ends go.
std::string cleanValue(std::string_view value) {
  std::string out(value);
  std::replace_if(
      out.begin(), out.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  size_t first = 0;
  while (first < out.size() && isBlank(out[first])) ++first;
  size_t last = out.size();
  while (last > first && isBlank(out[last - 1])) --last;
  return out.substr(first, last - first);
}

Error malformed(const boost::system::error_code& ec) {
  return Error(make_error_code(Errc::badResponse), "malformed HTTP response: " + ec.message());
}

}  // namespace

std::string obsUpgradeRequest(const HttpRequest& page, std::string_view obsAddress) {
  std::string out = "GET / HTTP/1.1\r\nHost: ";
  out.append(obsAddress).append("\r\n");
  for (std::string_view name : kForwardedHeaders) {
    for (const std::string& value : page.headerValues(name)) {
      out.append(name).append(": ").append(value).append("\r\n");
    }
  }
  out.append("\r\n");
  return out;
}

Result<ResponseHead> readResponseHead(BufReader& reader) {
  http::response_parser<http::empty_body> parser;
  parser.header_limit(static_cast<std::uint32_t>(reader.capacity()));
  while (!parser.is_header_done()) {
    std::string_view buffered = reader.buffered();
    boost::system::error_code ec;
    // The parser stops at the end of the head and reports how far it got, so
    // nothing behind the head is taken out of the reader.
    reader.consume(parser.put(boost::asio::const_buffer(buffered.data(), buffered.size()), ec));
    if (ec == http::error::need_more) {
      if (Error err = reader.fill()) return err;
    } else if (ec) {
      return malformed(ec);
    }
  }
  ResponseHead head;
  head.status = static_cast<int>(parser.get().result_int());
  for (const auto& field : parser.get()) {
    head.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  return head;
}

Result<ResponseHead> obsHandshake(Conn& obs, BufReader& reader, const HttpRequest& page,
                                  std::string_view obsAddress, std::chrono::nanoseconds limit) {
  obs.setDeadline(deadlineAfter(limit));
  std::string request = obsUpgradeRequest(page, obsAddress);
  if (Error err = obs.write(request.data(), request.size())) {
    return Error::wrap("write upgrade request to " + std::string(obsAddress), err);
  }
  // OBS on this computer answers within a few hundred microseconds; the page waits
  // for that answer, so this thread stays awake for it a little while.
  (void)obs.spinUntilReadable(kAnswerSpin);
  auto head = readResponseHead(reader);
  if (!head) return Error::wrap("read handshake answer from " + std::string(obsAddress), head.error());
  if (head->status != 101) {
    return Error(make_error_code(Errc::badResponse),
                 std::string(obsAddress) + " answered with status " + std::to_string(head->status));
  }
  obs.clearDeadlines();
  return head;
}

std::string canonicalHeaderName(std::string_view name) {
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    c = upper ? toUpperAscii(c) : toLowerAscii(c);
    upper = c == '-';
  }
  return out;
}

std::string switchingAnswer(const ResponseHead& head) {
  std::vector<std::pair<std::string, std::string>> fields;
  fields.reserve(head.headers.size());
  for (const auto& [name, value] : head.headers)
    fields.emplace_back(canonicalHeaderName(name), cleanValue(value));
  // Stable, so the values of one name keep the order they arrived in.
  std::stable_sort(fields.begin(), fields.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out = "HTTP/1.1 101 Switching Protocols\r\n";
  for (const auto& [name, value] : fields) out.append(name).append(": ").append(value).append("\r\n");
  out.append("\r\n");
  return out;
}

}  // namespace zel
