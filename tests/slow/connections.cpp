// Connections to the connector for the load and abuse tests.
#include "connections.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <chrono>

#include "socket_io.h"

namespace slow {

namespace {

// Passed to WsClient::open for the handshake and set again afterwards as the send limit, so every
// /files or /obs client gives up on a stalled send after 30 s.
constexpr int kSendLimitSec = 30;  // and the receive limit of the handshake

// With SO_SNDTIMEO set, a blocking send that makes no progress for that many seconds returns an
// error instead of waiting on.
void setSendLimit(int fd, int seconds) {
  timeval limit{seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

}  // namespace

int connectWithLimits(int port, int timeoutSec, std::string& err) {
  int fd = bench::connectLoopback(port, err);
  if (fd < 0) return -1;
  // Both directions get the same limit: the idle phase passes 5, so a read there fails after 5 s
  // without data.
  timeval limit{timeoutSec, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setSendLimit(fd, timeoutSec);
  return fd;
}

std::optional<WsClient> openWs(const std::string& target, const std::string& origin, std::string& err,
                               int receiveLimitSec) {
  auto client = WsClient::open(kConnectorPort, target, origin, std::chrono::seconds(kSendLimitSec));
  if (!client) {
    err = client.error().message();
    return std::nullopt;
  }
  setSendLimit(client->fd(), kSendLimitSec);
  // A positive limit becomes milliseconds, for example 30 s as 30000 ms; 0 or below passes -1 ms,
  // which a Panel uses to read without a limit.
  client->setReadLimit(receiveLimitSec > 0 ? std::chrono::milliseconds(std::chrono::seconds(receiveLimitSec))
                                           : std::chrono::milliseconds(-1));
  return std::move(*client);
}

}  // namespace slow
