// The OBS computer and port a page asks for: checked and turned into the OBS
// address ("host:port", or "[host]:port" when the host contains ':').
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zel {

inline constexpr std::string_view kDefaultObsPort = "4455";

struct ObsTarget {
  std::string host;     // trimmed, outer brackets removed
  std::string port;     // as written (e.g. "04455"), "4455" when none was given
  std::string address;  // the OBS address
};

// Checks the raw "host" and "port" query values; nullopt when either is unusable.
std::optional<ObsTarget> obsTarget(std::string_view rawHost, std::string_view rawPort);

// A decimal port from 1 to 65535, with an optional sign and leading zeros ("+4455",
// "04455"); nothing else, not even surrounding blanks.
std::optional<uint16_t> parsePort(std::string_view text);

std::string obsAddress(std::string_view host, std::string_view port);

}  // namespace zel
