// Abuse phase: 2,000 idle connections.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "abuse_phases.h"
#include "process_stats.h"
#include "connections.h"

namespace slow {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kIdle = 2000;
// How long expectServed keeps polling the thread count before it reports how many connections were
// taken.
constexpr auto kServedLimit = std::chrono::seconds(15);
// The head time limit is 10 s; the rest is room for a busy machine.
constexpr auto kDropLimit = std::chrono::seconds(25);

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Waits until the connector runs a thread for every idle connection.
void expectServed(pid_t pid, long baseThreads, PhaseReport& r) {
  const auto deadline = Clock::now() + kServedLimit;
  long threads = 0;
  // Polls every 100 ms; the assignment inside the condition keeps the last reading for the report
  // even when the deadline ends the loop. With a base of 5 threads, it stops once 2,005 are seen.
  while (Clock::now() < deadline && (threads = usageOf(pid).threads) < baseThreads + kIdle) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  r.figures.push_back("idle: connector threads with " + std::to_string(kIdle) + " idle connections: " +
                      std::to_string(threads));
  if (threads < baseThreads + kIdle) {
    // Counts from the base: 1,950 threads over a base of 5 reports 1,945 of 2,000.
    r.failures.push_back("idle: the connector took only " + std::to_string(threads - baseThreads) + " of " +
                         std::to_string(kIdle) + " idle connections");
  }
}

// Waits for the connector to end every connection; the delay from each connect to its end.
std::vector<double> awaitDrops(const std::vector<int>& fds, const std::vector<Clock::time_point>& opened) {
  std::vector<pollfd> watch;
  for (int fd : fds) watch.push_back({fd, POLLIN, 0});
  std::vector<double> delays;
  // Measured from the last connect, so the earlier sockets get a little more than 25 s each.
  const auto deadline = opened.back() + kDropLimit;
  size_t open = watch.size();
  while (open > 0 && Clock::now() < deadline) {
    // Wakes every 200 ms so the deadline is checked again; a poll error counts the same as a
    // timeout. Entries already ended have fd -1, which poll skips.
    if (::poll(watch.data(), watch.size(), 200) <= 0) continue;
    for (size_t i = 0; i < watch.size(); ++i) {
      if (watch[i].fd < 0 || watch[i].revents == 0) continue;
      char c;
      // A recv that returns 0 or fails means the peer hung up or reset the connection, and that
      // counts as its drop.
      if (::recv(watch[i].fd, &c, 1, MSG_DONTWAIT) > 0) continue;  // an answer to nothing; wait for the end
      // Taken when the drop is seen, so a delay can run up to one poll round behind the real end.
      delays.push_back(seconds(Clock::now() - opened[i]));
      watch[i].fd = -1;
      --open;
    }
  }
  return delays;
}

}  // namespace

void idleConnections(pid_t pid, long quietThreads, PhaseReport& r) {
  std::vector<int> fds;
  std::vector<Clock::time_point> opened;
  for (int i = 0; i < kIdle; ++i) {
    std::string err;
    int fd = connectWithLimits(kConnectorPort, 5, err);
    if (fd < 0) {
      r.failures.push_back("idle: connection " + std::to_string(i) + ": " + err);
      // Stops opening at the first failure, but the phase still runs on the connections already
      // made.
      break;
    }
    fds.push_back(fd);
    opened.push_back(Clock::now());
  }
  if (fds.empty()) return;
  // awaitDrops starts only after this check ends, but its delays still count from each connect,
  // not from here.
  expectServed(pid, quietThreads, r);
  std::vector<double> delays = awaitDrops(fds, opened);
  // Closed after the wait, so the sockets the connector never ended are closed here as well.
  for (int fd : fds) ::close(fd);
  if (delays.size() < fds.size()) {
    r.failures.push_back("idle: " + std::to_string(fds.size() - delays.size()) + " of " + std::to_string(fds.size()) +
                         " idle connections still open 25 s after they were made");
  }
  if (!delays.empty()) {
    auto [lo, hi] = std::minmax_element(delays.begin(), delays.end());
    char line[160];
    std::snprintf(line, sizeof line, "idle: %zu connections dropped by the connector %.1f to %.1f s after connecting",
                  delays.size(), *lo, *hi);
    r.figures.push_back(line);
  }
}

}  // namespace slow
