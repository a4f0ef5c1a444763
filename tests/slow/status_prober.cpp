// The status page prober of the load and abuse tests.
#include "status_prober.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "core/eintr.h"
#include "socket_io.h"
#include "connections.h"

namespace slow {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kPeriod = std::chrono::milliseconds(100);
constexpr int kAnswerLimitSec = 5;
constexpr const char* kRequest = "GET / HTTP/1.1\r\nHost: 127.0.0.1:4456\r\nConnection: close\r\n\r\n";
constexpr std::string_view kBody = "ZEL Overlay Connector 1.3.0 is running.\n";

// Reads until the connector closes; the whole answer, or an error text.
bool readAnswer(int fd, std::string& answer, std::string& err) {
  char buf[4096];
  for (;;) {
    ssize_t n = zel::retryEintr([&] { return ::recv(fd, buf, sizeof buf, 0); });
    if (n == 0) return true;
    if (n < 0) {
      err = errno == EAGAIN ? "no answer within 5 s" : std::string("read: ") + std::strerror(errno);
      return false;
    }
    answer.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace

void StatusProber::start(const std::string& phase) {
  this->phase(phase);
  running_ = true;
  thread_ = std::thread([this] { run(); });
}

void StatusProber::phase(const std::string& name) {
  zel::MutexLock lock(mu_);
  phases_.push_back({name, Clock::now(), {}});
}

void StatusProber::stop() {
  if (running_.exchange(false)) thread_.join();
}

void StatusProber::run() {
  auto next = Clock::now();
  while (running_) {
    probeOnce();
    next += kPeriod;
    std::this_thread::sleep_until(std::max(next, Clock::now()));
    next = std::max(next, Clock::now() - kPeriod);
  }
}

void StatusProber::probeOnce() {
  const auto t0 = Clock::now();
  std::string err, answer;
  int fd = connectWithLimits(kConnectorPort, kAnswerLimitSec, err);
  bool ok = fd >= 0 && bench::writeAll(fd, kRequest, std::strlen(kRequest), err) && readAnswer(fd, answer, err);
  if (fd >= 0) ::close(fd);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  if (ok && (answer.rfind("HTTP/1.1 200 ", 0) != 0 || !answer.ends_with(kBody))) {
    ok = false;
    err = "not the status page: " + answer.substr(0, 80);
  }
  zel::MutexLock lock(mu_);
  Phase& now = phases_.back();
  if (ok) {
    if (now.latencyMs.empty() || ms > *std::max_element(now.latencyMs.begin(), now.latencyMs.end())) {
      now.maxAtSec = std::chrono::duration<double>(t0 - now.start).count();
    }
    now.latencyMs.push_back(ms);
  } else {
    failures_.push_back("status page during " + now.name + ": " + err);
  }
}

std::vector<LatencyFigures> StatusProber::figures() {
  zel::MutexLock lock(mu_);
  std::vector<LatencyFigures> out;
  for (Phase p : phases_) {
    LatencyFigures f{p.name, p.latencyMs.size()};
    f.maxAtSec = p.maxAtSec;
    if (!p.latencyMs.empty()) {
      std::sort(p.latencyMs.begin(), p.latencyMs.end());
      auto at = [&](double q) { return p.latencyMs[std::min(p.latencyMs.size() - 1, static_cast<size_t>(q * p.latencyMs.size()))]; };
      f.p50Ms = at(0.5);
      f.p99Ms = at(0.99);
      f.maxMs = p.latencyMs.back();
    }
    out.push_back(f);
  }
  return out;
}

std::vector<std::string> StatusProber::failures() {
  zel::MutexLock lock(mu_);
  return failures_;
}

std::string describe(const LatencyFigures& f) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "p50 %.1f ms, p99 %.1f ms, max %.1f ms at %.1f s (%zu probes)", f.p50Ms, f.p99Ms,
                f.maxMs, f.maxAtSec, f.probes);
  return buf;
}

}  // namespace slow
