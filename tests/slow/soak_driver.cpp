// Soak test driver: holds the connector under a steady mixed load for a set time and checks
// that nothing is lost, doubled or left behind.
//
//   slow_soak_driver --pid PID --echo-port PORT --folder DIR [--seconds S]
//
// PID is the connector, already serving headless on DIR (its shared folder); PORT is the
// stand-in for OBS. The load: 200 panels on /files (half sync panels, a quarter saying hello
// without sync, a quarter silent), eight of them saving profiles of their own in a loop, and
// 50 relays through /obs echoing messages, for S seconds (default 60) in two rounds of half
// that, every connection new in each round. Checked, pass or fail:
//   - every write request is answered exactly once, with the answer it must get;
//   - every save or delete reaches every other sync panel as "changed", with the same
//     versions in the same order; no panel hears of its own writes; the others hear nothing;
//   - every sync panel's "all" holds exactly the profiles on disk, with their versions;
//   - every relay echoes every message byte for byte; the status page keeps answering;
//   - after each round the connector holds as many descriptors and threads as before it,
//     and the second round leaves its resident memory where the first left it (within
//     kRssSlackMiB).
// Printed for the report: memory, descriptors and threads before, at the peak and after; the
// status page's latency; the counts of requests and messages. Exit status 0 when all passed.
#include <openssl/sha.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "connector_process.h"
#include "panel.h"
#include "process_stats.h"
#include "profile_writer.h"
#include "relay_traffic.h"
#include "status_prober.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using slow::Panel;

constexpr int kPanels = 200;
constexpr int kWriters = 8;
constexpr int kRelays = 50;
constexpr int kSeedProfiles = 20;
constexpr auto kWritePause = 100ms;
constexpr auto kReadyLimit = 30s;
constexpr auto kDeliveryLimit = 15s;
constexpr int kSettleMs = 15000;
// Resident memory stays above its level before the load: the allocator keeps much of what
// the connection threads freed in its per-thread arenas, to use again. So the first round
// sets the level, and the second, the same load again, may leave at most this much more. A
// leak grows with every round: 150,000 messages to panels or 250 connections per round.
constexpr long kRssSlackMiB = 8;
constexpr size_t kFailuresShown = 12;

struct Options {
  pid_t pid = 0;
  int echoPort = 0;
  std::string folder;
  int seconds = 60;
};

[[noreturn]] void usage(const std::string& why) {
  std::fprintf(stderr, "slow_soak_driver: %s\nusage: slow_soak_driver --pid PID --echo-port PORT --folder DIR [--seconds S]\n",
               why.c_str());
  std::exit(2);
}

Options parseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i], value = argv[i + 1];
    if (name == "--pid") o.pid = std::atoi(value.c_str());
    else if (name == "--echo-port") o.echoPort = std::atoi(value.c_str());
    else if (name == "--folder") o.folder = value;
    else if (name == "--seconds") o.seconds = std::atoi(value.c_str());
    else usage("unknown option " + name);
  }
  if (argc % 2 != 1 || o.pid <= 0 || o.echoPort <= 0 || o.folder.empty() || o.seconds < 2) usage("bad arguments");
  return o;
}

// Everything that failed, in the order found.
struct Verdict {
  std::vector<std::string> failures;
  void fail(const std::string& what) { failures.push_back(what); }
  void add(const std::vector<std::string>& more) { failures.insert(failures.end(), more.begin(), more.end()); }
};

void raiseDescriptorLimit() {
  rlimit r{};
  if (::getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
    r.rlim_cur = r.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &r);
  }
}

// The profile version: the first 8 bytes of the content's SHA-256, in lowercase hex.
std::string versionOf(const std::string& content) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(content.data()), content.size(), digest);
  char hex[17];
  for (int i = 0; i < 8; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  return hex;
}

// Profiles on disk before any panel connects, with their versions by path.
std::map<std::string, std::string> seedProfiles(const std::string& folder) {
  const fs::path dir = fs::path(folder) / "ZEL Overlay Profiles" / "seed";
  fs::create_directories(dir);
  std::map<std::string, std::string> seeds;
  for (int i = 0; i < kSeedProfiles; ++i) {
    const std::string name = "p" + std::to_string(i) + ".json";
    const std::string content = R"({"seed":)" + std::to_string(i) + R"(,"text":")" + std::string(500 + i, 's') + "\"}\n";
    std::ofstream(dir / name, std::ios::binary) << content;
    seeds["seed/" + name] = versionOf(content);
  }
  return seeds;
}

// Counts of one round, for the report.
struct Tally {
  size_t requests = 0;
  int wrote = 0, conflicts = 0, errors = 0;
  long delivered = 0, roundTrips = 0;

  Tally& operator+=(const Tally& t) {
    requests += t.requests;
    wrote += t.wrote;
    conflicts += t.conflicts;
    errors += t.errors;
    delivered += t.delivered;
    roundTrips += t.roundTrips;
    return *this;
  }
};

Panel::Kind kindOf(int number) {
  if (number % 2 == 0) return Panel::Kind::sync;
  return number % 4 == 1 ? Panel::Kind::hello : Panel::Kind::silent;
}

std::vector<std::unique_ptr<Panel>> openPanels(Verdict& v) {
  std::vector<std::unique_ptr<Panel>> panels;
  for (int i = 0; i < kPanels; ++i) {
    std::string err;
    auto panel = Panel::open(i, kindOf(i), err);
    if (!panel) {
      v.fail("panel " + std::to_string(i) + ": " + err);
      break;
    }
    panels.push_back(std::move(panel));
  }
  return panels;
}

void checkGreetings(const std::vector<std::unique_ptr<Panel>>& panels,
                    const std::map<std::string, std::string>& files, Verdict& v) {
  for (const auto& p : panels) {
    if (p->kind() != Panel::Kind::sync) continue;
    if (!p->waitForAll(kReadyLimit)) {
      v.fail("sync panel " + std::to_string(p->number()) + " got no \"all\" message");
    } else if (p->allFiles() != files) {
      v.fail("sync panel " + std::to_string(p->number()) + ": its \"all\" message differs from the profiles on disk");
    }
  }
}

// "12 of 340 changes missing or out of order, first at #17: expected 0a1b..., got 9f8e..."
std::string mismatch(const std::vector<std::string>& want, const std::vector<std::string>& got) {
  size_t i = 0;
  while (i < want.size() && i < got.size() && want[i] == got[i]) ++i;
  auto at = [](const std::vector<std::string>& list, size_t n) {
    return n < list.size() ? (list[n].empty() ? "null" : list[n]) : "nothing";
  };
  return "got " + std::to_string(got.size()) + " changes for " + std::to_string(want.size()) + " writes; first difference at #" +
         std::to_string(i) + ": expected " + at(want, i) + ", got " + at(got, i);
}

// Every other sync panel hears of every write, in order; nobody else hears anything.
long checkDelivery(const std::vector<std::unique_ptr<Panel>>& panels,
                   const std::vector<std::unique_ptr<slow::ProfileWriter>>& writers, Verdict& v) {
  const auto deadline = std::chrono::steady_clock::now() + kDeliveryLimit;
  long delivered = 0;
  for (const auto& p : panels) {
    const std::string who = std::string(kindName(p->kind())) + " panel " + std::to_string(p->number());
    auto changes = p->allChanges();
    if (p->kind() != Panel::Kind::sync) {
      if (!changes.empty() || p->allMessages() > 0) v.fail(who + " was sent \"all\" or \"changed\" messages");
      if (p->kind() == Panel::Kind::hello && p->folderMessages() == 0) v.fail(who + " got no folder message");
      continue;
    }
    for (const auto& w : writers) {
      const bool own = &w->panel() == p.get();
      if (!own) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        p->waitForChanges(w->path(), w->versions().size(), std::max(left, 0ms));
      }
      auto got = p->changes(w->path());
      changes.erase(w->path());
      if (own && !got.empty()) v.fail(who + " was told of its own writes to " + w->path());
      if (!own && got != w->versions()) v.fail(who + ", " + w->path() + ": " + mismatch(w->versions(), got));
      if (!own) delivered += static_cast<long>(got.size());
    }
    for (const auto& [path, list] : changes) v.fail(who + " was told of changes to " + path + ", which nobody wrote");
  }
  return delivered;
}

// Every request answered exactly once; no answer to a request that was never made.
void checkAnswers(const std::vector<std::unique_ptr<Panel>>& panels,
                  const std::vector<std::unique_ptr<slow::ProfileWriter>>& writers, Verdict& v) {
  std::map<const Panel*, const slow::ProfileWriter*> writerOf;
  for (const auto& w : writers) writerOf[&w->panel()] = w.get();
  for (const auto& p : panels) {
    auto answers = p->answers();
    const auto* w = writerOf.count(p.get()) ? writerOf[p.get()] : nullptr;
    for (int64_t id : w ? w->sentIds() : std::set<int64_t>{}) {
      auto it = answers.find(id);
      const int count = it == answers.end() ? 0 : it->second.count;
      if (count != 1) v.fail("request " + std::to_string(id) + " was answered " + std::to_string(count) + " times");
      if (it != answers.end()) answers.erase(it);
    }
    for (const auto& [id, a] : answers) v.fail("panel " + std::to_string(p->number()) + " got an answer to request " +
                                               std::to_string(id) + ", which it never made");
    for (const auto& odd : p->oddities()) v.fail("panel " + std::to_string(p->number()) + ": " + odd);
  }
}

void checkSettled(const std::string& when, const slow::Usage& before, const slow::Usage& after, Verdict& v) {
  if (after.threads < 0) return v.fail(when + ": the connector is gone");
  if (after.fds != before.fds || after.threads != before.threads) {
    v.fail(when + ": the connector holds " + std::to_string(after.fds) + " descriptors and " +
           std::to_string(after.threads) + " threads, " + std::to_string(before.fds) + " and " +
           std::to_string(before.threads) + " before the load");
  }
}

void checkMemoryFlat(const slow::Usage& first, const slow::Usage& second, Verdict& v) {
  if (second.rssKiB - first.rssKiB > kRssSlackMiB * 1024) {
    v.fail("the second round left the connector's resident memory " +
           std::to_string((second.rssKiB - first.rssKiB) / 1024) + " MiB above where the first left it (slack " +
           std::to_string(kRssSlackMiB) + " MiB)");
  }
}

// One round: every panel and relay opened, the writers run for `seconds`, everything checked
// and closed. `files` holds the profiles on disk with their versions, and gets what the
// writers leave.
Tally runRound(const Options& o, int round, int seconds, std::map<std::string, std::string>& files, Verdict& v) {
  std::fprintf(stderr, "soak: round %d, opening %d panels\n", round + 1, kPanels);
  auto panels = openPanels(v);
  checkGreetings(panels, files, v);
  std::fprintf(stderr, "soak: round %d, opening %d relays\n", round + 1, kRelays);
  slow::RelayTraffic relays(kRelays, o.echoPort);
  relays.start();
  std::vector<std::unique_ptr<slow::ProfileWriter>> writers;
  for (int i = 0; i < kWriters && i < static_cast<int>(panels.size()); ++i) {
    writers.push_back(std::make_unique<slow::ProfileWriter>(*panels[i], round * kWriters + i, kWritePause));
    writers.back()->start();
  }
  for (int s = 1; s <= seconds; ++s) {
    std::this_thread::sleep_for(1s);
    if (s % 10 == 0) std::fprintf(stderr, "soak: round %d, %d of %d s, %s\n", round + 1, s, seconds, slow::describe(slow::usageOf(o.pid)).c_str());
  }
  for (auto& w : writers) w->stop();
  relays.stop();

  Tally t;
  t.delivered = checkDelivery(panels, writers, v);
  t.roundTrips = relays.roundTrips();
  checkAnswers(panels, writers, v);
  v.add(relays.failures());
  for (const auto& w : writers) {
    v.add(w->failures());
    t.wrote += w->count("wrote");
    t.conflicts += w->count("conflict");
    t.errors += w->count("error");
    t.requests += w->sentIds().size();
    if (w->versions().empty()) continue;
    if (w->versions().back().empty()) files.erase(w->path());
    else files[w->path()] = w->versions().back();
  }
  for (size_t i = 0; i < panels.size(); ++i) panels[i]->close(i % 2 == 0);
  return t;
}

void printUsage(const slow::Usage& before, const slow::Usage& peak, const slow::Usage& first,
                const slow::Usage& after) {
  auto mib = [](long kib) { return static_cast<double>(kib) / 1024.0; };
  std::printf("%-20s %12s %14s %13s %12s\n", "connector", "before", "during (peak)", "after round 1", "after");
  std::printf("  %-18s %8.1f MiB %10.1f MiB %9.1f MiB %8.1f MiB\n", "VmRSS", mib(before.rssKiB), mib(peak.rssKiB),
              mib(first.rssKiB), mib(after.rssKiB));
  std::printf("  %-18s %8.1f MiB %10.1f MiB %9.1f MiB %8.1f MiB\n", "VmHWM", mib(before.hwmKiB), mib(peak.hwmKiB),
              mib(first.hwmKiB), mib(after.hwmKiB));
  std::printf("  %-18s %12ld %14ld %13ld %12ld\n", "open descriptors", before.fds, peak.fds, first.fds, after.fds);
  std::printf("  %-18s %12ld %14ld %13ld %12ld\n", "threads", before.threads, peak.threads, first.threads,
              after.threads);
}

// The run's figures, then each failure (the first few) and the verdict.
void report(const Options& o, const Tally& total, double cpu, const slow::Usage& before, const slow::Usage& peak,
            const std::vector<slow::Usage>& settled, slow::StatusProber& prober, const Verdict& v) {
  std::printf("soak: %d s in two rounds; %d panels on /files (half sync), %d of them writing; %d relays; %s\n",
              o.seconds, kPanels, kWriters, kRelays, bench::machine().c_str());
  std::printf("write requests: %zu, answered wrote %d, conflict %d, error %d\n", total.requests, total.wrote,
              total.conflicts, total.errors);
  std::printf("\"changed\" messages checked at sync panels: %ld\n", total.delivered);
  std::printf("relay round trips: %ld\n", total.roundTrips);
  std::printf("connector CPU during the run: %.1f s\n", cpu);
  printUsage(before, peak, settled[0], settled[1]);
  for (const auto& f : prober.figures()) std::printf("status page during %s: %s\n", f.phase.c_str(), slow::describe(f).c_str());
  for (size_t i = 0; i < v.failures.size() && i < kFailuresShown; ++i) std::printf("FAIL %s\n", v.failures[i].c_str());
  if (v.failures.size() > kFailuresShown) std::printf("... and %zu more failures\n", v.failures.size() - kFailuresShown);
  std::printf("%s\n", v.failures.empty() ? "PASS soak" : "FAIL soak");
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parseOptions(argc, argv);
  raiseDescriptorLimit();
  Verdict v;
  auto files = seedProfiles(o.folder);
  const slow::Usage before = slow::usageOf(o.pid);
  const double cpuBefore = bench::cpuSeconds(o.pid);
  slow::StatusProber prober;
  prober.start("soak");
  slow::PeakWatch watch(o.pid);
  watch.start();

  Tally total;
  std::vector<slow::Usage> settled;
  for (int round = 0; round < 2; ++round) {
    total += runRound(o, round, round == 0 ? o.seconds - o.seconds / 2 : o.seconds / 2, files, v);
    settled.push_back(slow::settleTo(o.pid, before, kSettleMs));
    checkSettled("after round " + std::to_string(round + 1), before, settled.back(), v);
  }
  const slow::Usage peak = watch.stop();
  const double cpu = bench::cpuSeconds(o.pid) - cpuBefore;
  prober.stop();
  v.add(prober.failures());
  checkMemoryFlat(settled[0], settled[1], v);
  report(o, total, cpu, before, peak, settled, prober, v);
  return v.failures.empty() ? 0 : 1;
}
