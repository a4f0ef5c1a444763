// Test helpers over real loopback TCP sockets: dialing an address and making a
// connected pair. Failures end the test through gtest assertions in the caller.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "core/eintr.h"
#include "net/listener.h"

namespace zel::testkit {

// The socket address of "a.b.c.d:port" (all zero when it does not read).
inline sockaddr_in socketAddress(const std::string& address) {
  size_t colon = address.rfind(':');
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(std::stoi(address.substr(colon + 1))));
  if (inet_pton(AF_INET, address.substr(0, colon).c_str(), &sa.sin_addr) != 1) return {};
  return sa;
}

// A blocking connection to "a.b.c.d:port" (close-on-exec), or -1.
inline int dialTCP(const std::string& address) {
  sockaddr_in sa = socketAddress(address);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connectRetry(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) < 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Two connected loopback sockets: {client side, server side}; {-1, -1} on failure.
inline std::pair<int, int> tcpPair() {
  auto listener = listenTCP("127.0.0.1:0");
  if (!listener) return {-1, -1};
  int client = dialTCP(boundAddress(*listener));
  int server = client < 0 ? -1 : retryEintr([&] { return ::accept(*listener, nullptr, nullptr); });
  ::close(*listener);
  if (server < 0 && client >= 0) ::close(client);
  return server < 0 ? std::pair{-1, -1} : std::pair{client, server};
}

}  // namespace zel::testkit
