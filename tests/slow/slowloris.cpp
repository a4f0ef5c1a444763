// Abuse phase: request heads that arrive one byte per second.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "abuse_phases.h"
#include "core/eintr.h"
#include "socket_io.h"
#include "connections.h"

namespace slow {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kDropLimit = std::chrono::seconds(25);  // the head time limit is 10 s

struct Case {
  const char* name;
  const char* first;  // sent whole before the trickle: a complete request, or nothing
};

constexpr Case kCases[] = {
    {"a first request", ""},
    {"the next request on a kept-alive connection", "GET / HTTP/1.1\r\nHost: 127.0.0.1:4456\r\n\r\n"},
};

// Whether the connector has ended the connection (reading whatever it still sends).
bool ended(int fd) {
  char buf[1024];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) continue;
    return n == 0 || (errno != EAGAIN && errno != EINTR);
  }
}

// Trickles an endless head, one byte a second, until the connector hangs up or the limit
// passes; returns the seconds until the hang-up, or -1.
double trickle(int fd) {
  const std::string head = "GET / HTTP/1.1\r\nHost: 127.0.0.1:4456\r\nX-Slow: ";
  const auto start = Clock::now();
  for (size_t i = 0; Clock::now() - start < kDropLimit; ++i) {
    const char c = i < head.size() ? head[i] : 'a';
    if (zel::retryEintr([&] { return ::send(fd, &c, 1, MSG_NOSIGNAL); }) < 0)
      return std::chrono::duration<double>(Clock::now() - start).count();
    pollfd p{fd, POLLIN, 0};
    if (zel::pollRetry(&p, 1, 1000) > 0 && ended(fd))
      return std::chrono::duration<double>(Clock::now() - start).count();
    std::this_thread::sleep_until(start + std::chrono::seconds(i + 1));
  }
  return -1;
}

void runCase(const Case& c, std::string& failure, std::string& figure) {
  std::string err;
  int fd = connectWithLimits(kConnectorPort, 10, err);
  if (fd < 0) {
    failure = std::string("slowloris, ") + c.name + ": " + err;
    return;
  }
  const std::string first = c.first;
  if (!first.empty() && (!bench::writeAll(fd, first.data(), first.size(), err) || !bench::readHead(fd, err))) {
    failure = std::string("slowloris, ") + c.name + ": the first request: " + err;
  } else if (double after = trickle(fd); after < 0) {
    failure = std::string("slowloris, ") + c.name + ": still open 25 s into a head sent a byte a second";
  } else {
    char line[160];
    std::snprintf(line, sizeof line, "slowloris, %s: dropped %.1f s into its head", c.name, after);
    figure = line;
  }
  ::close(fd);
}

}  // namespace

void slowloris(PhaseReport& r) {
  constexpr size_t n = std::size(kCases);
  std::string failures[n], figures[n];
  std::vector<std::thread> threads;
  for (size_t i = 0; i < n; ++i) threads.emplace_back([&, i] { runCase(kCases[i], failures[i], figures[i]); });
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < n; ++i) {
    if (!failures[i].empty()) r.failures.push_back(failures[i]);
    if (!figures[i].empty()) r.figures.push_back(figures[i]);
  }
}

}  // namespace slow
