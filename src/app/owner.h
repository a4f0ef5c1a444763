// Who holds an address: asks the status page there and recognises this application
// or its predecessor by the first word(s) of the answer's body.
#pragma once

#include <chrono>
#include <string>

namespace zel {

inline constexpr std::chrono::milliseconds kOwnerTimeout{2000};  // the whole exchange
inline constexpr size_t kOwnerBodyLimit = 512;                   // body bytes looked at

// GETs `url` ("http://host:port/path") and returns kAppName or kLegacyName when the
// answer's body begins with that name and a space, whatever the status; "" for any
// other answer, or none within `limit`.
std::string ownerAt(const std::string& url, std::chrono::milliseconds limit = kOwnerTimeout);

// ownerAt the status page of "ip:port".
std::string portOwner(const std::string& address, std::chrono::milliseconds limit = kOwnerTimeout);

}  // namespace zel
