// Load driver of the relay benchmark. Starts the connector itself (timing start-up), then
// measures the same work twice, side by side: straight to the echo server and through the
// connector's /obs relay, and prints one table with the ratio of the two.
//
//   relay_load --program PATH --echo-port P --log FILE
//              [--pings N] [--bulk-mib M] [--conns C] [--seconds S] [--starts K] [--upgrades U]
//
// Needs 127.0.0.1:4456 free (run it in a network namespace of its own) and the echo server
// (relay_bench_echo) listening on P. Exit status 1 when a measurement could not be made.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "connector_process.h"
#include "echo_client.h"
#include "fail.h"
#include "options.h"
#include "socket_io.h"

const char* const bench::kToolName = "relay_load";

namespace {

using Clock = std::chrono::steady_clock;
using bench::EchoClient;
using bench::fail;
using bench::Path;

constexpr size_t kPingPayload = 32;
constexpr size_t kBulkPayload = 64 * 1024;
constexpr int kWarmUpPings = 1000;
constexpr int kStartTimeoutMs = 10000;
constexpr double kMiB = 1024.0 * 1024.0;

struct Options {
  std::string program;
  std::string log;
  int echoPort = 0;
  int pings = 20000;
  int bulkMiB = 1024;
  int conns = 50;
  int seconds = 5;
  int starts = 5;
  int upgrades = 2000;
};

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

Options parseOptions(int argc, char** argv) {
  Options o;
  bench::parseOptions(argc, argv,
                      {{"--program", &o.program},
                       {"--log", &o.log},
                       {"--echo-port", &o.echoPort},
                       {"--pings", &o.pings},
                       {"--bulk-mib", &o.bulkMiB},
                       {"--conns", &o.conns},
                       {"--seconds", &o.seconds},
                       {"--starts", &o.starts},
                       {"--upgrades", &o.upgrades}});
  if (o.program.empty() || o.log.empty() || o.echoPort <= 0 || o.pings < 100 || o.bulkMiB < 1 || o.conns < 1 ||
      o.seconds < 1 || o.starts < 1 ||
      o.upgrades < 1) {
    fail("usage: relay_load --program PATH --echo-port P --log FILE [--pings N] [--bulk-mib M] [--conns C] "
         "[--seconds S] [--starts K] [--upgrades U]");
  }
  return o;
}

EchoClient openChecked(Path path, int echoPort) {
  std::string err;
  EchoClient c = EchoClient::open(path, echoPort, err);
  if (!c.ok()) fail(err);
  std::vector<char> scratch;
  if (!c.roundTrip(bench::maskedFrame(kPingPayload), scratch, err)) fail(std::string(pathName(path)) + ": " + err);
  return c;
}

// Start-up: from fork until the status page answers, the median of several starts. The
// last started connector stays up for the measurements that follow.
double startupMs(const Options& o) {
  std::vector<double> ms;
  for (int i = 0; i < o.starts; ++i) {
    bench::killConnector();
    std::string err;
    const auto t0 = Clock::now();
    bench::gConnector = bench::startConnector(o.program, o.log, err);
    if (bench::gConnector < 0 || !bench::waitForStatusPage(bench::gConnector, kStartTimeoutMs, err)) fail(err);
    ms.push_back(seconds(Clock::now() - t0) * 1e3);
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

struct UpgradeTimes {
  double directUs;
  double relayUs;
};

// From connect until the 101 answer has been read and checked, one connection at a time,
// direct and relayed in turn; the median of each. Every connection is closed before the next.
UpgradeTimes upgradeTimes(const Options& o) {
  std::vector<double> us[2];
  for (int i = 0; i < o.upgrades; ++i) {
    for (Path path : {Path::direct, Path::relay}) {
      std::string err;
      const auto t0 = Clock::now();
      EchoClient c = EchoClient::open(path, o.echoPort, err);
      const double took = seconds(Clock::now() - t0) * 1e6;
      if (!c.ok()) fail(err);
      us[path == Path::relay].push_back(took);
    }
  }
  for (auto& v : us) std::sort(v.begin(), v.end());
  return {us[0][us[0].size() / 2], us[1][us[1].size() / 2]};
}

struct Latency {
  double p50us;
  double p99us;
};

Latency pingLatency(Path path, const Options& o) {
  EchoClient c = openChecked(path, o.echoPort);
  const std::vector<char> frame = bench::maskedFrame(kPingPayload);
  std::vector<char> scratch;
  std::vector<double> us;
  us.reserve(static_cast<size_t>(o.pings));
  std::string err;
  for (int i = 0; i < kWarmUpPings + o.pings; ++i) {
    const auto t0 = Clock::now();
    if (!c.roundTrip(frame, scratch, err)) fail(std::string(pathName(path)) + " ping: " + err);
    if (i >= kWarmUpPings) us.push_back(seconds(Clock::now() - t0) * 1e6);
  }
  std::sort(us.begin(), us.end());
  return {us[us.size() / 2], us[us.size() * 99 / 100]};
}

// Round trips per second over many connections at once, each with a thread of its own doing
// ping after ping. whileOpen runs after the run, while every connection is still open.
double concurrentRoundTrips(Path path, const Options& o, const std::function<void()>& whileOpen) {
  std::vector<EchoClient> clients;
  for (int i = 0; i < o.conns; ++i) clients.push_back(openChecked(path, o.echoPort));
  std::atomic<bool> stop{false};
  std::atomic<long> total{0};
  std::vector<std::thread> threads;
  const auto t0 = Clock::now();
  for (EchoClient& c : clients) {
    threads.emplace_back([&c, &stop, &total, path] {
      const std::vector<char> frame = bench::maskedFrame(kPingPayload);
      std::vector<char> scratch;
      std::string err;
      long n = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        if (!c.roundTrip(frame, scratch, err)) fail(std::string(pathName(path)) + " concurrent ping: " + err);
        ++n;
      }
      total += n;
    });
  }
  std::this_thread::sleep_for(std::chrono::seconds(o.seconds));
  stop = true;
  for (std::thread& t : threads) t.join();
  const double elapsed = seconds(Clock::now() - t0);
  whileOpen();
  return static_cast<double>(total.load()) / elapsed;
}

// Sends bulkMiB of 64 KiB frames from one thread while this one reads the echo; returns the
// seconds until the last byte came back. The same bytes travel each way.
double bulkEcho(Path path, const Options& o) {
  EchoClient c = openChecked(path, o.echoPort);
  const std::vector<char> frame = bench::maskedFrame(kBulkPayload);
  const size_t frames = static_cast<size_t>(o.bulkMiB) * 1024 * 1024 / kBulkPayload;
  const auto t0 = Clock::now();
  std::thread writer([&] {
    std::string err;
    for (size_t i = 0; i < frames; ++i) {
      if (!bench::writeAll(c.fd(), frame.data(), frame.size(), err)) fail(std::string(pathName(path)) + " bulk " + err);
    }
  });
  std::vector<char> buf(256 * 1024);
  size_t left = frames * frame.size();
  std::string err;
  while (left > 0) {
    const size_t n = std::min(left, buf.size());
    if (!bench::readExact(c.fd(), buf.data(), n, err)) fail(std::string(pathName(path)) + " bulk " + err);
    left -= n;
  }
  const double elapsed = seconds(Clock::now() - t0);
  writer.join();
  return elapsed;
}

void row(const char* name, double direct, double relay, const char* fmt) {
  char d[32] = "-", r[32], ratio[32] = "-";
  if (direct > 0) std::snprintf(d, sizeof d, fmt, direct);
  std::snprintf(r, sizeof r, fmt, relay);
  if (direct > 0) std::snprintf(ratio, sizeof ratio, "%.2f", relay / direct);
  std::printf("%-44s %12s %12s %13s\n", name, d, r, ratio);
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  bench::killConnectorOnExit();
  const Options o = parseOptions(argc, argv);

  std::fprintf(stderr, "start-up (%d starts)...\n", o.starts);
  const double startMs = startupMs(o);
  const double idleHwm = static_cast<double>(bench::statusKiB(bench::gConnector, "VmHWM")) / 1024;

  std::fprintf(stderr, "upgrades (%d each)...\n", o.upgrades);
  const UpgradeTimes upgrade = upgradeTimes(o);

  std::fprintf(stderr, "round-trip latency (%d pings each)...\n", o.pings);
  const Latency latDirect = pingLatency(Path::direct, o);
  const Latency latRelay = pingLatency(Path::relay, o);

  std::fprintf(stderr, "%d connections at once (%d s each)...\n", o.conns, o.seconds);
  double hwm = 0, rss = 0;
  const double rtsDirect = concurrentRoundTrips(Path::direct, o, [] {});
  const double rtsRelay = concurrentRoundTrips(Path::relay, o, [&] {
    hwm = static_cast<double>(bench::statusKiB(bench::gConnector, "VmHWM")) / 1024;
    rss = static_cast<double>(bench::statusKiB(bench::gConnector, "VmRSS")) / 1024;
  });

  std::fprintf(stderr, "bulk echo (%d MiB each way)...\n", o.bulkMiB);
  const double bulkDirect = bulkEcho(Path::direct, o);
  const double cpu0 = bench::cpuSeconds(bench::gConnector);
  const double bulkRelay = bulkEcho(Path::relay, o);
  const double relayedGiB = 2.0 * o.bulkMiB / 1024;
  const double cpuPerGiB = (bench::cpuSeconds(bench::gConnector) - cpu0) / relayedGiB;
  const double mb = static_cast<double>(o.bulkMiB) * kMiB / 1e6;

  std::printf("relay benchmark: %s\n\n", bench::machine().c_str());
  std::printf("%-44s %12s %12s %13s\n", "", "direct", "relay", "relay/direct");
  row("upgrade, connect until 101 read, p50 (us)", upgrade.directUs, upgrade.relayUs, "%.1f");
  row("round trip, 32-byte message, p50 (us)", latDirect.p50us, latRelay.p50us, "%.1f");
  row("round trip, 32-byte message, p99 (us)", latDirect.p99us, latRelay.p99us, "%.1f");
  std::string bulkName = "bulk echo, " + std::to_string(o.bulkMiB) + " MiB each way (MB/s)";
  row(bulkName.c_str(), mb / bulkDirect, mb / bulkRelay, "%.0f");
  std::string rtsName = "round trips/s, " + std::to_string(o.conns) + " connections at once";
  row(rtsName.c_str(), rtsDirect, rtsRelay, "%.0f");
  row("connector CPU per GiB relayed (s)", 0, cpuPerGiB, "%.3f");
  row("start until status page answers (ms)", 0, startMs, "%.1f");
  row("connector VmHWM after start (MiB)", 0, idleHwm, "%.1f");
  std::string memName = "connector VmHWM, " + std::to_string(o.conns) + " relays open (MiB)";
  row(memName.c_str(), 0, hwm, "%.1f");
  std::string rssName = "connector VmRSS, " + std::to_string(o.conns) + " relays open (MiB)";
  row(rssName.c_str(), 0, rss, "%.1f");
  return 0;
}
