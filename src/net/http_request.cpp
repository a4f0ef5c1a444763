// HttpRequest: header lookup, the request target split into a decoded path and a
// raw query, and the query read as form data. Percent-decoding is Boost.URL's.
#include "net/http_request.h"

#include <boost/url/parse.hpp>
#include <boost/url/pct_string_view.hpp>

#include <optional>

#include "core/ascii.h"

namespace zel {
namespace {

// Decodes percent escapes (and, for form data, '+' as a space); nothing when an
// escape is malformed.
std::optional<std::string> decode(std::string_view s, bool plusIsSpace) {
  auto pct = boost::urls::make_pct_string_view(s);
  if (!pct) return std::nullopt;
  boost::urls::encoding_opts opts;
  opts.space_as_plus = plusIsSpace;
  return pct->decode(opts);
}

}  // namespace

std::string HttpRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equalsIgnoreCase(key, name)) return value;
  }
  return "";
}

std::vector<std::string> HttpRequest::headerValues(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& [key, value] : headers) {
    if (equalsIgnoreCase(key, name)) values.push_back(value);
  }
  return values;
}

// Each pair is decoded on its own, so one malformed pair spoils nothing else.
// A pair holding ';' is malformed too (';' no longer separates parameters).
std::string HttpRequest::query(std::string_view name) const {
  std::string_view rest = rawQuery;
  while (!rest.empty()) {
    size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    size_t eq = pair.find('=');
    auto key = decode(pair.substr(0, eq), true);
    auto value = decode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1), true);
    if (key && value && *key == name) return *value;
  }
  return "";
}

Error HttpRequest::setTarget(std::string_view requestTarget) {
  target = std::string(requestTarget);
  rawQuery.clear();
  if (requestTarget == "*") {
    path.assign(1, '*');
    return {};
  }
  std::string_view rawPath = requestTarget;
  if (requestTarget.empty() || requestTarget.front() != '/') {
    // Absolute form, as sent to a proxy: "http://host/path?query".
    auto url = boost::urls::parse_absolute_uri(requestTarget);
    if (!url) return Errc::badRequest;
    rawPath = url->encoded_path();
    rawQuery = std::string(url->encoded_query());
  } else if (size_t q = requestTarget.find('?'); q != std::string_view::npos) {
    rawPath = requestTarget.substr(0, q);
    rawQuery = std::string(requestTarget.substr(q + 1));
  }
  auto decoded = decode(rawPath, false);
  if (!decoded) return Errc::badRequest;
  path = std::move(*decoded);
  return {};
}

void HttpRequest::addHeader(std::string_view name, std::string_view value) {
  headers.emplace_back(std::string(name), std::string(trimBlanks(value)));
}

}  // namespace zel
