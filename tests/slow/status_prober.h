// Asks the connector's status page every 100 ms, each time on a fresh connection, on a thread
// of its own, and files each answer's latency under the phase of the test running at the
// time. An answer that does not come within 5 s, or is not the status page, is a failure:
// the page must keep answering whatever else the connector is put through. How fast it
// answers is a figure for the report, never a verdict.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/mutex.h"

namespace slow {

struct LatencyFigures {
  std::string phase;
  size_t probes = 0;
  double p50Ms = 0, p99Ms = 0, maxMs = 0;
  double maxAtSec = 0;  // when the slowest probe started, from the start of the phase
};

class StatusProber {
 public:
  StatusProber() = default;
  ~StatusProber() { stop(); }
  void start(const std::string& phase);
  // Files the following probes under this phase.
  void phase(const std::string& name);
  void stop();

  std::vector<LatencyFigures> figures();
  std::vector<std::string> failures();

 private:
  struct Phase {
    std::string name;
    std::chrono::steady_clock::time_point start;
    std::vector<double> latencyMs;
    double maxAtSec = 0;
  };
  void run();
  void probeOnce();

  std::atomic<bool> running_{false};
  std::thread thread_;
  zel::Mutex mu_;
  std::vector<Phase> phases_ GUARDED_BY(mu_);  // the last one is current
  std::vector<std::string> failures_ GUARDED_BY(mu_);
};

// "p50 1.2 ms, p99 3.4 ms, max 5.6 ms at 7.8 s (123 probes)"
std::string describe(const LatencyFigures& f);

}  // namespace slow
