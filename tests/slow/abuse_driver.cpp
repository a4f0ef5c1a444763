// Abuse test driver: puts the connector through one kind of abuse after another while a
// prober keeps asking its status page, and checks that it holds up.
//
//   slow_abuse_driver --pid PID
//
// PID is the connector, already serving headless. The phases (abuse_phases.h): 2,000 idle
// connections, heads sent one byte a second, oversized heads, /files frames claiming more
// than the message limit, 10,000 refused upgrades. Pass or fail: what each phase checks; the
// status page answering every probe within 5 s; after each phase, and at the end, as many
// descriptors and threads as before it. Printed for the report, per phase: the status page's
// latency (p50, p99, max; the aim is under 100 ms), and the connector's peak threads,
// descriptors and resident memory. Exit status 0 when all passed.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "abuse_phases.h"
#include "connector_process.h"
#include "process_stats.h"
#include "status_prober.h"

namespace {

using namespace std::chrono_literals;

constexpr int kSettleMs = 15000;
constexpr size_t kFailuresShown = 12;

struct Phase {
  const char* name;
  // The connector's pid, what it held when quiet (before the status prober began), the report.
  std::function<void(pid_t, const slow::Usage&, slow::PhaseReport&)> run;
};

const Phase kPhases[] = {
    {"idle connections",
     [](pid_t pid, const slow::Usage& quiet, slow::PhaseReport& r) { slow::idleConnections(pid, quiet.threads, r); }},
    {"slowloris", [](pid_t, const slow::Usage&, slow::PhaseReport& r) { slow::slowloris(r); }},
    {"oversized heads", [](pid_t, const slow::Usage&, slow::PhaseReport& r) { slow::oversizedHeads(r); }},
    {"huge frames", [](pid_t pid, const slow::Usage&, slow::PhaseReport& r) { slow::hugeFrames(pid, r); }},
    {"refused upgrades", [](pid_t, const slow::Usage&, slow::PhaseReport& r) { slow::refusedUpgrades(r); }},
};

struct Row {
  std::string phase;
  slow::Usage peak, after;
};

void raiseDescriptorLimit() {
  rlimit r{};
  if (::getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
    r.rlim_cur = r.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &r);
  }
}

void expectSettled(const std::string& when, const slow::Usage& base, const slow::Usage& now,
                   std::vector<std::string>& failures) {
  if (now.threads < 0) {
    failures.push_back(when + ": the connector is gone");
  } else if (now.fds != base.fds || now.threads != base.threads) {
    failures.push_back(when + ": the connector holds " + std::to_string(now.fds) + " descriptors and " +
                       std::to_string(now.threads) + " threads, " + std::to_string(base.fds) + " and " +
                       std::to_string(base.threads) + " before");
  }
}

void printTable(const std::vector<Row>& rows, const std::vector<slow::LatencyFigures>& latency) {
  auto mib = [](long kib) { return static_cast<double>(kib) / 1024.0; };
  std::printf("%-18s %-54s %8s %6s %10s %10s\n", "phase", "status page latency", "threads", "fds", "peak rss",
              "rss after");
  for (const auto& f : latency) {
    const Row* row = nullptr;
    for (const auto& r : rows) {
      if (r.phase == f.phase) row = &r;
    }
    std::printf("%-18s %-54s", f.phase.c_str(), slow::describe(f).c_str());
    if (row) {
      std::printf(" %8ld %6ld %6.1f MiB %6.1f MiB", row->peak.threads, row->peak.fds, mib(row->peak.hwmKiB),
                  mib(row->after.rssKiB));
    }
    std::printf("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::string(argv[1]) != "--pid" || std::atoi(argv[2]) <= 0) {
    std::fprintf(stderr, "usage: slow_abuse_driver --pid PID\n");
    return 2;
  }
  const pid_t pid = std::atoi(argv[2]);
  raiseDescriptorLimit();
  std::vector<std::string> failures, figures;
  const slow::Usage base = slow::usageOf(pid);
  slow::StatusProber prober;
  prober.start("quiet");
  std::this_thread::sleep_for(1s);

  std::vector<Row> rows;
  for (const Phase& phase : kPhases) {
    std::fprintf(stderr, "abuse: %s\n", phase.name);
    prober.phase(phase.name);
    slow::PeakWatch watch(pid);
    watch.start();
    slow::PhaseReport report;
    phase.run(pid, base, report);
    const slow::Usage peak = watch.stop();
    const slow::Usage after = slow::settleTo(pid, base, kSettleMs);
    expectSettled("after " + std::string(phase.name), base, after, report.failures);
    rows.push_back({phase.name, peak, after});
    failures.insert(failures.end(), report.failures.begin(), report.failures.end());
    figures.insert(figures.end(), report.figures.begin(), report.figures.end());
  }
  prober.phase("quiet again");
  std::this_thread::sleep_for(1s);
  prober.stop();
  const auto probeFailures = prober.failures();
  failures.insert(failures.end(), probeFailures.begin(), probeFailures.end());

  std::printf("abuse: %s\n", bench::machine().c_str());
  std::printf("connector before: %s\n", slow::describe(base).c_str());
  printTable(rows, prober.figures());
  for (const auto& f : figures) std::printf("%s\n", f.c_str());
  for (size_t i = 0; i < failures.size() && i < kFailuresShown; ++i) std::printf("FAIL %s\n", failures[i].c_str());
  if (failures.size() > kFailuresShown) std::printf("... and %zu more failures\n", failures.size() - kFailuresShown);
  std::printf("%s\n", failures.empty() ? "PASS abuse" : "FAIL abuse");
  return failures.empty() ? 0 : 1;
}
