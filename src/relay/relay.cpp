// Relay: request routing, the refusals, and the relay of /obs sockets to OBS.
#include "relay/relay.h"

#include "core/ascii.h"
#include "core/descriptor_reserve.h"
#include "relay/address_policy.h"
#include "relay/obs_dial.h"
#include "relay/obs_handshake.h"
#include "relay/obs_target.h"
#include "relay/origin_policy.h"
#include "relay/pipe.h"
#include "relay/refusals.h"
#include "relay/splice_loop.h"
#include "relay/status_page.h"
#include "share/share.h"
#include "ws/handshake.h"

namespace zel {
namespace {

constexpr std::chrono::seconds kDefaultTimeout{5};
constexpr size_t kObsReadBuffer = 4096;
// What a relay holds beyond the page's connection: the OBS socket and the two pipes
// of the copy.
constexpr size_t kObsDescriptors = 5;

// Only the first Upgrade value counts; method, Connection and version are not looked at.
bool isUpgrade(const HttpRequest& req) { return equalsIgnoreCase(req.header("Upgrade"), "websocket"); }

DialOptions dialOptions(const Relay& relay, const ResponseWriter& w) {
  DialOptions options;
  options.limit = relay.timeout();
  options.allow = relay.AllowAddr ? relay.AllowAddr : [](const sockaddr* addr) { return isLocal(addr); };
  options.watchFd = w.conn().fd();  // the page hanging up ends the attempt
  return options;
}

}  // namespace

struct Relay::OpenRelay {
  TakenOver page;
  std::shared_ptr<Conn> obs;
  std::unique_ptr<BufReader> obsReader;
  DescriptorClaim descriptors;  // OBS's socket and the copy's pipes
  std::string obsAddress;
  std::string origin;
};

Relay::Relay() { startSpliceLoops(); }

void Relay::ServeHTTP(ResponseWriter& w, const HttpRequest& req) {
  if (!isUpgrade(req)) {
    if (req.path == "/") {
      serveStatus(w, req);
    } else {
      w.error(404, "404 page not found");
    }
    return;
  }
  const std::string key = req.header("Sec-WebSocket-Key");
  const bool routed = req.path == "/obs" || (req.path == "/files" && Files != nullptr);
  if (!routed || key.empty()) {
    w.error(404, "not found");
    return;
  }
  const std::string origin = req.header("Origin");
  // Echoed in every refusal: a browser that offered a subprotocol drops an answer
  // without one before it ever sees the close code.
  const std::string protocol = firstOfferedProtocol(req);
  if (!originAllowed(origin)) return rejectWS(w, key, protocol, originRefusal());
  if (req.path == "/files") return Files->serve(w, key);
  serveObs(w, req, key, protocol, origin);
}

void Relay::serveObs(ResponseWriter& w, const HttpRequest& req, const std::string& key,
                     const std::string& protocol, const std::string& origin) {
  auto target = obsTarget(req.query("host"), req.query("port"));
  if (!target) return rejectWS(w, key, protocol, badTargetRefusal());
  DescriptorClaim descriptors = DescriptorClaim::take(kObsDescriptors);  // held until the relay ends
  if (!descriptors) return rejectWS(w, key, protocol, cantReachRefusal(target->address));
  auto obs = dial(target->address, dialOptions(*this, w));
  if (!obs) {
    const bool notLocal = obs.error().is(Errc::notLocal);
    return rejectWS(w, key, protocol,
                    notLocal ? notLocalRefusal(target->host) : cantReachRefusal(target->address));
  }
  Conn& obsConn = **obs;
  auto obsReader = std::make_unique<BufReader>(*obs, kObsReadBuffer);
  auto head = obsHandshake(obsConn, *obsReader, req, target->address, timeout());
  if (!head) {
    obsConn.close();
    return rejectWS(w, key, protocol, notObsRefusal(target->address));
  }
  auto page = w.takeOver();
  if (!page) {
    obsConn.close();
    return;
  }
  relayOpen(std::make_shared<OpenRelay>(OpenRelay{std::move(*page), std::move(*obs), std::move(obsReader),
                                                  std::move(descriptors), target->address, origin}),
            switchingAnswer(*head));
}

// Where the loops carry the relay, the thread that finishes relays counts it out and
// lets go of it; else this thread does, once the copy has ended.
void Relay::relayOpen(std::shared_ptr<OpenRelay> relay, const std::string& answer) {
  Conn& page = *relay->page.conn;
  page.clearDeadlines();
  // Straight onto the connection: the server's buffered writer is not ours to use.
  if (page.write(answer.data(), answer.size())) {
    page.close();
    relay->obs->close();
    return;
  }
  // The heads are done with: a relay that lasts should not hold their buffers (the
  // page's is 64 KiB), which the next connection's reader can take over warm.
  relay->page.reader->releaseIfEmpty();
  relay->obsReader->releaseIfEmpty();
  track(+1, relay->obsAddress, relay->origin);
  auto finish = [this, relay] { track(-1, relay->obsAddress, relay->origin); };
  ends_.begin();
  if (pipe(page, *relay->page.reader, *relay->obs, *relay->obsReader,
           [this, finish]() mutable { ends_.ended(std::move(finish)); })) {
    return;
  }
  ends_.cancel();
  finish();
}

std::chrono::nanoseconds Relay::timeout() const {
  return DialTimeout > std::chrono::nanoseconds::zero() ? DialTimeout : kDefaultTimeout;
}

void Relay::track(int delta, const std::string& obsAddress, const std::string& origin) {
  int n = 0;
  {
    MutexLock lock(mu_);
    active_ += delta;
    n = active_;
  }
  if (OnChange) OnChange(n, obsAddress, origin);
}

int Relay::activeRelays() {
  MutexLock lock(mu_);
  return active_;
}

}  // namespace zel
