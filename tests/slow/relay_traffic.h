// Relays through /obs to the stand-in for OBS, each on a thread of its own, exchanging
// messages of a few sizes until stopped; every echo must come back byte for byte.
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/mutex.h"

namespace slow {

class RelayTraffic {
 public:
  RelayTraffic(int relays, int echoPort) : relays_(relays), echoPort_(echoPort) {}
  ~RelayTraffic() { stop(); }
  // Opens every relay first, then starts the traffic; false (with failures) when a relay
  // could not be opened.
  bool start();
  // Stops the traffic and closes every relay.
  void stop();

  long roundTrips() const { return roundTrips_; }
  std::vector<std::string> failures();

 private:
  void run(int fd);

  const int relays_;
  const int echoPort_;
  std::atomic<bool> running_{false};
  std::atomic<long> roundTrips_{0};
  std::vector<int> fds_;
  std::vector<std::thread> threads_;
  zel::Mutex mu_;
  std::vector<std::string> failures_ GUARDED_BY(mu_);
};

}  // namespace slow
