// listenTCP: the listening socket, with address reuse on and port sharing off.
#include "net/listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "core/system_calls.h"

namespace zel {
namespace {

// Parses "a.b.c.d:port" into `sa`.
bool parseIPv4(const std::string& address, sockaddr_in& sa) {
  size_t colon = address.rfind(':');
  if (colon == std::string::npos) return false;
  std::string host = address.substr(0, colon);
  const char* portBegin = address.data() + colon + 1;
  const char* portEnd = address.data() + address.size();
  unsigned port = 0;
  auto [end, ec] = std::from_chars(portBegin, portEnd, port);
  if (ec != std::errc() || end != portEnd || portBegin == portEnd || port > 65535) return false;
  // Zeroed first, so sin_zero and any padding hold no leftovers when bind reads the whole struct.
  sa = {};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  // Only a dotted-decimal host is read. "localhost" or an empty host (":4456") makes inet_pton
  // return 0, and the address is refused.
  return inet_pton(AF_INET, host.c_str(), &sa.sin_addr) == 1;
}

Result<int> newSocket(const std::string& op) {
  int fd = streamSocket(AF_INET);
  if (fd < 0) return Error::fromErrno(op + ": socket", errno);
  return fd;
}

}  // namespace

Result<int> listenTCP(const std::string& address) {
  std::string op = "listen tcp " + address;
  sockaddr_in sa;
  if (!parseIPv4(address, sa)) {
    return Error(std::make_error_code(std::errc::invalid_argument), op + ": invalid address");
  }
  auto fd = newSocket(op);
  if (!fd) return fd.error();
  int on = 1;
  Error err;
  // SO_REUSEADDR must be set before bind to let a port still in TIME_WAIT be bound again.
  if (::setsockopt(*fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0) {
    err = Error::fromErrno(op + ": setsockopt", errno);
  } else if (::bind(*fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) < 0) {
    err = Error::fromErrno(op + ": bind", errno);
  } else if (::listen(*fd, SOMAXCONN) < 0) {
    err = Error::fromErrno(op + ": listen", errno);
  }
  // Whichever step failed, the descriptor is closed here, so a failed call never hands back or
  // keeps a half-set-up socket.
  if (err) {
    ::close(*fd);
    return err;
  }
  return fd;
}

std::string boundAddress(int fd) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) < 0 || sa.sin_family != AF_INET) return "";
  char host[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &sa.sin_addr, host, sizeof host);
  return std::string(host) + ":" + std::to_string(ntohs(sa.sin_port));
}

}  // namespace zel
