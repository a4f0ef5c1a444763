// Checking the OBS host and port a page asks for, and forming the OBS address.
#include "relay/obs_target.h"

#include "core/ascii.h"

namespace zel {

namespace {

constexpr size_t kMaxHostLength = 253;

// Letters, digits and . _ % : [ ] -, 1 to 253 of them: names, IPv4 and IPv6
// addresses with zones, and nothing that could change where a connection goes.
bool validHost(std::string_view host) {
  constexpr std::string_view kSymbols = "._%:[]-";
  if (host.empty() || host.size() > kMaxHostLength) return false;
  for (char c : host) {
    if (!isAsciiAlnum(c) && kSymbols.find(c) == std::string_view::npos) return false;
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
    if (!isAsciiDigit(c)) return std::nullopt;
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
  std::string_view host = trim(trimWhiteSpace(rawHost), "[]");
  std::string_view port = trimWhiteSpace(rawPort);
  if (port.empty()) port = kDefaultObsPort;
  if (!parsePort(port) || !validHost(host)) return std::nullopt;
  return ObsTarget{std::string(host), std::string(port), obsAddress(host, port)};
}

}  // namespace zel
