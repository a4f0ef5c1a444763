// The address policy: which IP addresses count as this computer or its local network.
#include "relay/address_policy.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

namespace zel {

namespace {

using V4 = std::array<uint8_t, 4>;
using V6 = std::array<uint8_t, 16>;

bool isLocalV4(const V4& a) {
  return a[0] == 127                                 // loopback 127.0.0.0/8
         || a[0] == 10                               // private 10.0.0.0/8
         || (a[0] == 172 && (a[1] & 0xf0) == 16)     // private 172.16.0.0/12
         || (a[0] == 192 && a[1] == 168)             // private 192.168.0.0/16
         || (a[0] == 169 && a[1] == 254)             // link-local 169.254.0.0/16
         || (a[0] == 100 && (a[1] & 0xc0) == 64);    // shared address space 100.64.0.0/10
}

bool isV4Mapped(const V6& a) {
  for (int i = 0; i < 10; ++i) {
    if (a[i] != 0) return false;
  }
  return a[10] == 0xff && a[11] == 0xff;
}

bool isLocalV6(const V6& a) {
  if (isV4Mapped(a)) return isLocalV4({a[12], a[13], a[14], a[15]});
  V6 loopback{};
  loopback[15] = 1;
  return a == loopback                         // ::1
         || (a[0] & 0xfe) == 0xfc              // unique local fc00::/7
         || (a[0] == 0xfe && (a[1] & 0xc0) == 0x80);  // link-local fe80::/10
}

}  // namespace

bool isLocal(const sockaddr* addr) {
  if (addr == nullptr) return false;
  if (addr->sa_family == AF_INET) {
    V4 a;
    std::memcpy(a.data(), &reinterpret_cast<const sockaddr_in*>(addr)->sin_addr, a.size());
    return isLocalV4(a);
  }
  if (addr->sa_family == AF_INET6) {
    V6 a;
    std::memcpy(a.data(), &reinterpret_cast<const sockaddr_in6*>(addr)->sin6_addr, a.size());
    return isLocalV6(a);
  }
  return false;
}

bool isLocal(std::string_view ipText) {
  V4 a4;
  std::string text(ipText);
  if (inet_pton(AF_INET, text.c_str(), a4.data()) == 1) return isLocalV4(a4);

  // An IPv6 zone ("%eth0") names an interface, not part of the address; it must not be empty.
  size_t percent = text.find('%');
  if (percent != std::string::npos) {
    if (percent + 1 == text.size()) return false;
    text.resize(percent);
  }
  V6 a6;
  return inet_pton(AF_INET6, text.c_str(), a6.data()) == 1 && isLocalV6(a6);
}

}  // namespace zel
