// Program-wide names, the listen address and the endpoint's header-read time-out.
#pragma once

#include <chrono>

namespace zel {

inline constexpr const char* kAppName = "ZEL Overlay Connector";
inline constexpr const char* kLegacyName = "ZEL OBS Connector";
inline constexpr const char* kVersion = "1.3.0";
inline constexpr const char* kListenAddress = "127.0.0.1:4456";
// How long the HTTP server waits for a request head; no other time-out is set.
inline constexpr std::chrono::seconds kHeaderTimeout{10};

}  // namespace zel
