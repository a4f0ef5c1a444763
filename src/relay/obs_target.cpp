// Checking the OBS host and port a page asks for, and forming the OBS address.
#include "relay/obs_target.h"

namespace zel {

namespace {

constexpr std::string_view kSpace = " \t\n\v\f\r";
constexpr size_t kMaxHostLength = 253;

std::string_view trim(std::string_view s, std::string_view set) {
  size_t first = s.find_first_not_of(set);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(set) - first + 1);
}

// Letters, digits and . _ % : [ ] -, 1 to 253 of them: names, IPv4 and IPv6
// addresses with zones, and nothing that could change where a connection goes.
bool validHost(std::string_view host) {
  constexpr std::string_view kSymbols = "._%:[]-";
  if (host.empty() || host.size() > kMaxHostLength) return false;
  for (char c : host) {
    bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum && kSymbols.find(c) == std::string_view::npos) return false;
  }
  return true;
}

}  // namespace

std::optional<uint16_t> parsePort(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  if (negative || value == 0) return std::nullopt;
  return static_cast<uint16_t>(value);
}

std::string obsAddress(std::string_view host, std::string_view port) {
  std::string address;
  if (host.find(':') != std::string_view::npos) {
    address.append("[").append(host).append("]");
  } else {
    address.append(host);
  }
  address.append(":").append(port);
  return address;
}

std::optional<ObsTarget> obsTarget(std::string_view rawHost, std::string_view rawPort) {
  std::string_view host = trim(trim(rawHost, kSpace), "[]");
  std::string_view port = trim(rawPort, kSpace);
  if (port.empty()) port = kDefaultObsPort;
  if (!parsePort(port) || !validHost(host)) return std::nullopt;
  return ObsTarget{std::string(host), std::string(port), obsAddress(host, port)};
}

}  // namespace zel
