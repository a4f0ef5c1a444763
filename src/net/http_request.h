// One parsed HTTP/1.1 request head, as the handler sees it.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"

namespace zel {

struct HttpRequest {
  std::string method;
  std::string target;    // as sent: path and query
  std::string path;      // percent-decoded path
  std::string rawQuery;  // text after '?', undecoded
  unsigned version = 11; // 10 or 11
  // Header fields in the order received; values with surrounding blanks removed.
  std::vector<std::pair<std::string, std::string>> headers;

  // First value of the header `name` (any letter case), or "" when absent.
  std::string header(std::string_view name) const;
  // All values of `name`, in the order received.
  std::vector<std::string> headerValues(std::string_view name) const;
  // First value of the query parameter `name`, parsed as form data ('+' is a space,
  // percent escapes decoded, malformed pairs ignored), or "" when absent.
  std::string query(std::string_view name) const;

  // Sets target, path and rawQuery from a request target (origin form, absolute
  // form or "*"); fails with Errc::badRequest when it cannot be read.
  Error setTarget(std::string_view requestTarget);
  // Appends a header field, removing blanks (space, tab) around the value.
  void addHeader(std::string_view name, std::string_view value);
};

}  // namespace zel
