// Test helpers over real loopback TCP sockets: listening on a free port, dialing an
// address and making a connected pair. Failures end the test through gtest assertions in the caller.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "core/eintr.h"
#include "core/system_calls.h"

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

// A socket listening on a free port of 127.0.0.1 and that port's address, or
// {-1, {}}. Made with core's calls, so that the tests below net/ can use it.
inline std::pair<int, sockaddr_in> listenLoopback() {
  int fd = streamSocket(AF_INET);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, SOMAXCONN) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    if (fd >= 0) ::close(fd);
    return {-1, {}};
  }
  return {fd, sa};
}

// A blocking connection to an address (close-on-exec), or -1.
inline int dialTCP(sockaddr_in sa) {
  int fd = streamSocket(AF_INET);
  if (fd < 0) return -1;
  if (connectRetry(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) < 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The same to "a.b.c.d:port".
inline int dialTCP(const std::string& address) { return dialTCP(socketAddress(address)); }

// Two connected loopback sockets: {client side, server side}; {-1, -1} on failure.
inline std::pair<int, int> tcpPair() {
  auto [listener, address] = listenLoopback();
  if (listener < 0) return {-1, -1};
  int client = dialTCP(address);
  int server = client < 0 ? -1 : retryEintr([&] { return ::accept(listener, nullptr, nullptr); });
  ::close(listener);
  if (server < 0 && client >= 0) ::close(client);
  return server < 0 ? std::pair{-1, -1} : std::pair{client, server};
}

}  // namespace zel::testkit
