// isLocal: the local ranges and their edges, IPv4 inside IPv6, zones, and text that
// is not a numeric address, both as text and as socket addresses.
#include "relay/address_policy.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/un.h>

#include <cstring>
#include <string>

namespace zel {
namespace {

struct AddrCase {
  std::string_view text;
  bool local;
};

const AddrCase kAddresses[] = {
    // Loopback.
    {"127.0.0.1", true},
    {"127.255.255.254", true},
    {"::1", true},
    // Private.
    {"10.0.0.1", true},
    {"10.255.255.255", true},
    {"172.16.0.1", true},
    {"172.31.255.255", true},
    {"172.15.255.255", false},
    {"172.32.0.1", false},
    {"192.168.1.20", true},
    {"192.169.0.1", false},
    {"fc00::1", true},
    {"fd12:3456::1", true},
    {"fe00::1", false},
    // Link-local.
    {"169.254.1.1", true},
    {"169.255.0.1", false},
    {"fe80::1", true},
    {"febf::1", true},
    {"fec0::1", false},
    {"fe80::1%eth0", true},
    {"fe80::1%en0", true},
    // Shared address space.
    {"100.64.0.1", true},
    {"100.127.255.254", true},
    {"100.63.255.255", false},
    {"100.128.0.1", false},
    // IPv4-mapped IPv6 is judged as IPv4.
    {"::ffff:192.168.1.2", true},
    {"::ffff:100.64.0.1", true},
    {"::ffff:8.8.8.8", false},
    {"::ffff:0.0.0.0", false},
    {"::ffff:ffff:c0a8:102", false},  // not the mapped prefix
    {"::ffff:0808:0808", false},      // 8.8.8.8 written in hex
    {"::ffff:7f00:1", true},          // 127.0.0.1 written in hex
    {"::ffff:8.8.8.8%lo", false},
    // Other ways of carrying IPv4 inside IPv6 are not unwrapped: whatever they carry,
    // they are not on this network.
    {"::127.0.0.1", false},           // IPv4-compatible
    {"::192.168.1.2", false},
    {"64:ff9b::808:808", false},      // NAT64 of 8.8.8.8
    {"64:ff9b::c0a8:102", false},     // NAT64 of 192.168.1.2
    {"2002:808:808::", false},        // 6to4 of 8.8.8.8
    {"2002:c0a8:102::1", false},      // 6to4 of 192.168.1.2
    // A zone does not make a public address local.
    {"2001:4860:4860::8888%lo", false},
    {"2001:4860:4860::8888%1", false},
    // Everything else.
    {"8.8.8.8", false},
    {"2001:4860:4860::8888", false},
    {"0.0.0.0", false},
    {"::", false},
    {"224.0.0.1", false},
    {"ff02::1", false},
    {"255.255.255.255", false},
    // Not a numeric address.
    {"", false},
    {"localhost", false},
    {"127.0.0.1%eth0", false},
    {"fe80::1%", false},
    {"[::1]", false},
    {"127.1", false},
    {"010.0.0.1", false},
    {"134744072", false},
    {"0x08080808", false},
    {"8.8.8.8.", false},
    {"192.168.1.2 ", false},
};

TEST(IsLocal, Text) {
  for (const AddrCase& c : kAddresses) {
    EXPECT_EQ(isLocal(c.text), c.local) << "'" << c.text << "'";
  }
}

// The same addresses as socket addresses, as a connector sees them.
TEST(IsLocal, SocketAddress) {
  for (const AddrCase& c : kAddresses) {
    if (c.text.find('%') != std::string_view::npos) continue;  // zones are in sin6_scope_id below
    std::string text(c.text);
    sockaddr_in v4{};
    sockaddr_in6 v6{};
    if (inet_pton(AF_INET, text.c_str(), &v4.sin_addr) == 1) {
      v4.sin_family = AF_INET;
      EXPECT_EQ(isLocal(reinterpret_cast<const sockaddr*>(&v4)), c.local) << c.text;
    } else if (inet_pton(AF_INET6, text.c_str(), &v6.sin6_addr) == 1) {
      v6.sin6_family = AF_INET6;
      EXPECT_EQ(isLocal(reinterpret_cast<const sockaddr*>(&v6)), c.local) << c.text;
    }
  }
  sockaddr_in6 scoped{};
  scoped.sin6_family = AF_INET6;
  ASSERT_EQ(inet_pton(AF_INET6, "fe80::1", &scoped.sin6_addr), 1);
  scoped.sin6_scope_id = 2;
  EXPECT_TRUE(isLocal(reinterpret_cast<const sockaddr*>(&scoped)));
  ASSERT_EQ(inet_pton(AF_INET6, "2001:4860:4860::8888", &scoped.sin6_addr), 1);
  EXPECT_FALSE(isLocal(reinterpret_cast<const sockaddr*>(&scoped)));

  sockaddr_un unixAddr{};
  unixAddr.sun_family = AF_UNIX;
  EXPECT_FALSE(isLocal(reinterpret_cast<const sockaddr*>(&unixAddr)));
  EXPECT_FALSE(isLocal(static_cast<const sockaddr*>(nullptr)));
}

}  // namespace
}  // namespace zel
