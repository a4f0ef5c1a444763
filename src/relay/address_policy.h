// Which computers the relay may connect to: loopback, private, link-local and
// shared-address-space (100.64.0.0/10) addresses only.
#pragma once

#include <string_view>

#include <sys/socket.h>

namespace zel {

// An IPv4 or IPv6 socket address; an IPv4-mapped IPv6 address is judged as IPv4.
// Other address families are not local.
bool isLocal(const sockaddr* addr);
// A numeric IPv4 or IPv6 address, the latter with an optional "%zone"; text that
// is not such an address is not local.
bool isLocal(std::string_view ipText);

}  // namespace zel
