// The endpoint's request handler: routes the status page, /obs and /files, applies
// the origin and target checks, refuses in-band with a WebSocket close code, and
// relays accepted /obs sockets to OBS, counting the relays that are open.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <sys/socket.h>

#include "core/mutex.h"
#include "net/http_server.h"
#include "relay/relay_ends.h"

namespace zel {

class Share;  // the /files service

class Relay {
 public:
  // Starts what copies relays' bytes (the shared splice loops, where the system has them).
  Relay();
  // Waits until every relay open has ended and been counted out.
  ~Relay() = default;

  // Time for connecting to OBS and, separately, for OBS's handshake answer;
  // zero or negative means 5 seconds.
  std::chrono::nanoseconds DialTimeout{0};
  // Decides whether an address may be connected to; when empty, isLocal decides.
  std::function<bool(const sockaddr* addr)> AllowAddr;
  // Told of every change in the number of open relays: (count, OBS address, origin).
  // Called from connection threads and the thread that finishes relays, possibly
  // several at once.
  std::function<void(int count, const std::string& obsAddress, const std::string& origin)> OnChange;
  // The share service behind /files; when null, /files does not exist.
  Share* Files = nullptr;

  // Handles one request on the connection's thread; returns when it is finished.
  // An open relay goes on after it returns where the shared splice loops carry it,
  // else until both directions have ended.
  void ServeHTTP(ResponseWriter& w, const HttpRequest& req);

  // The effective DialTimeout.
  std::chrono::nanoseconds timeout() const;
  // Adds delta to the open-relay count and reports the new count through OnChange.
  void track(int delta, const std::string& obsAddress, const std::string& origin) EXCLUDES(mu_);
  int activeRelays() EXCLUDES(mu_);

 private:
  struct OpenRelay;  // what an open relay holds until both directions have ended

  // An accepted /obs request, from checking its target until the relay is open.
  void serveObs(ResponseWriter& w, const HttpRequest& req, const std::string& key,
                const std::string& protocol, const std::string& origin);
  // Answers the page with OBS's 101 and relays until either side ends, counting the relay.
  void relayOpen(std::shared_ptr<OpenRelay> relay, const std::string& answer);

  Mutex mu_;
  int active_ GUARDED_BY(mu_) = 0;  // relays open right now

  RelayEnds ends_;  // last: the relays it waits for use everything above
};

}  // namespace zel
