// Program-wide names and the listen address.
#pragma once

namespace zel {

inline constexpr const char* kAppName = "ZEL Overlay Connector";
inline constexpr const char* kLegacyName = "ZEL OBS Connector";
inline constexpr const char* kVersion = "1.3.0";
inline constexpr const char* kListenAddress = "127.0.0.1:4456";

}  // namespace zel
