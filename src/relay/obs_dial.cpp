// dial: resolve, vet and connect under one deadline, watching the page for a hang-up.
#include "relay/obs_dial.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/mutex.h"
#include "core/system_calls.h"
#include "net/dial.h"
#include "relay/obs_target.h"

namespace zel {
namespace {

// One resolved address copied out of the addrinfo list, so it stays usable after freeaddrinfo; len
// is the real size of the address held.
struct Endpoint {
  sockaddr_storage addr{};
  socklen_t len = 0;
  const sockaddr* sa() const { return reinterpret_cast<const sockaddr*>(&addr); }
};

struct HostPort {
  std::string host;
  std::string port;  // decimal, normalised
};

// "ip:port" (with brackets for IPv6, zone included) for messages.
std::string endpointText(const Endpoint& ep) {
  // Prints host and port numerically, never looking up names; any getnameinfo failure yields "?".
  char host[NI_MAXHOST] = {};
  char port[NI_MAXSERV] = {};
  if (::getnameinfo(ep.sa(), ep.len, host, sizeof host, port, sizeof port, NI_NUMERICHOST | NI_NUMERICSERV) !=
      0) {
    return "?";
  }
  // A colon can only appear in an IPv6 host, which gets brackets, e.g. "[fe80::1%lo]:4455".
  if (std::strchr(host, ':') != nullptr) return "[" + std::string(host) + "]:" + port;
  return std::string(host) + ":" + port;
}

Error badAddress(std::string_view why) {
  return Error(std::make_error_code(std::errc::invalid_argument), std::string(why));
}

Result<HostPort> splitHostPort(std::string_view address) {
  size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return badAddress("missing port in address");
  std::string_view host = address.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty()) return badAddress("missing host in address");
  auto port = parsePort(address.substr(colon + 1));  // "+04455" is port 4455
  if (!port) return badAddress("invalid port");
  // The port is rewritten in decimal, so "+04455" and "0004455" both become "4455".
  return HostPort{std::string(host), std::to_string(*port)};
}

// Keeps only IPv4 and IPv6 entries that fit in sockaddr_storage, in the resolver's order.
std::vector<Endpoint> endpoints(const addrinfo* list) {
  std::vector<Endpoint> out;
  for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    if ((ai->ai_family != AF_INET && ai->ai_family != AF_INET6) || ai->ai_addrlen > sizeof(sockaddr_storage))
      continue;
    Endpoint ep;
    std::memcpy(&ep.addr, ai->ai_addr, ai->ai_addrlen);
    ep.len = ai->ai_addrlen;
    out.push_back(ep);
  }
  return out;
}

// AI_NUMERICSERV is safe because splitHostPort has already made the port decimal; EAI_SYSTEM takes
// its reason from errno, and a lookup that yields no usable entry is an error too.
Result<std::vector<Endpoint>> lookupNow(const HostPort& hp, int flags) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = flags | AI_NUMERICSERV;
  addrinfo* list = nullptr;
  int rc = ::getaddrinfo(hp.host.c_str(), hp.port.c_str(), &hints, &list);
  if (rc != 0) {
    std::string reason = rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc);
    return Error(std::make_error_code(std::errc::host_unreachable), "lookup " + hp.host + ": " + reason);
  }
  std::vector<Endpoint> out = endpoints(list);
  ::freeaddrinfo(list);
  if (out.empty())
    return Error(std::make_error_code(std::errc::host_unreachable), "lookup " + hp.host + ": no addresses");
  return out;
}

// One name lookup on a thread of its own, so that the caller can stop waiting for it.
// The thread shares this record; whoever lets go last frees it.
struct Lookup {
  Mutex mu;
  Result<std::vector<Endpoint>> result GUARDED_BY(mu){Errc::canceled};
  int wake[2] = {-1, -1};  // the thread writes one byte to wake[1] when it is done

  ~Lookup() {
    for (int fd : wake) {
      if (fd >= 0) ::close(fd);
    }
  }
};

Result<std::vector<Endpoint>> lookupInBackground(const HostPort& hp, Deadline deadline, int watchFd) {
  auto lookup = std::make_shared<Lookup>();
  if (makePipe(lookup->wake, false) < 0) return Error::fromErrno("pipe for lookup " + hp.host, errno);
  try {
    // hp is captured by value because the caller may return before the lookup finishes.
    std::thread([lookup, hp] {
      auto found = lookupNow(hp, 0);
      {
        MutexLock lock(lookup->mu);
        lookup->result = std::move(found);
      }
      char done = 1;
      (void)!::write(lookup->wake[1], &done, 1);
    }).detach();
  } catch (const std::system_error& e) {
    return Error(e.code(), "lookup " + hp.host + ": start thread: " + e.what());
  }
  // Waits on the pipe's read end; on failure the caller returns at once and the thread finishes on
  // its own, writing into the still-shared record.
  if (Error err = waitFor(lookup->wake[0], POLLIN, deadline, watchFd))
    return Error::wrap("lookup " + hp.host, err);
  // The lock pairs with the thread's write, which happened before the wake byte was sent.
  MutexLock lock(lookup->mu);
  return lookup->result;
}

// Numeric addresses (zones included) need no lookup; names are looked up on a thread.
Result<std::vector<Endpoint>> resolve(const HostPort& hp, Deadline deadline, int watchFd) {
  // A numeric address is converted without a thread or a network query; any failure there,
  // including plain names, falls through to the threaded lookup.
  auto numeric = lookupNow(hp, AI_NUMERICHOST);
  if (numeric) return numeric;
  return lookupInBackground(hp, deadline, watchFd);
}

// The address is vetted before any socket exists, so a refused address sends nothing; a missing
// `allow` counts as a refusal.
Result<std::shared_ptr<Conn>> connectTo(const Endpoint& ep, const DialOptions& options, Deadline deadline) {
  std::string name = endpointText(ep);
  if (!options.allow || !options.allow(ep.sa())) return Error::wrap("connect " + name, Errc::notLocal);
  return dialAddress(ep.sa(), ep.len, deadline, name, options.watchFd);
}

}  // namespace

Result<std::shared_ptr<Conn>> dial(std::string_view address, const DialOptions& options) {
  std::string context = "dial " + std::string(address);
  // One deadline, fixed here, is shared by the lookup and every connection attempt, so later
  // addresses only get the time that remains.
  Deadline deadline = deadlineAfter(options.limit);
  auto hostPort = splitHostPort(address);
  if (!hostPort) return Error::wrap(context, hostPort.error());
  auto found = resolve(*hostPort, deadline, options.watchFd);
  if (!found) return Error::wrap(context, found.error());
  // lookupNow never returns an empty list, so the loop runs at least once and `first` is always
  // set when it ends.
  Error first;
  for (const Endpoint& ep : *found) {
    auto conn = connectTo(ep, options, deadline);
    if (conn) return conn;
    if (!first) first = conn.error();
    // The time is used up, or the page has gone: no later address can help.
    if (conn.error().is(Errc::timeout) || conn.error().is(Errc::canceled)) break;
  }
  // The first address's error is reported, not the last, e.g. notLocal for a refused first address
  // even when a later attempt timed out.
  return Error::wrap(context, first);
}

}  // namespace zel
