// Abuse phase: 10,000 refused /obs upgrades from a page that is not allowed.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "abuse_phases.h"
#include "core/mutex.h"
#include "connections.h"

namespace slow {
namespace {

constexpr int kRefusals = 10000;
constexpr int kLanes = 4;  // connections under way at once
constexpr const char* kForeignOrigin = "https://evil.example";
const std::string kRefusal = std::string("\x13\x26", 2) + "This web page isn't allowed to use the ZEL Overlay Connector";

// One refused upgrade, answered with a close frame as a browser does; "" when as expected.
std::string refuseOnce() {
  std::string err;
  auto c = openWs("/obs?host=127.0.0.1&port=4455", kForeignOrigin, err);
  if (!c) return err;
  auto f = c->readFrame();
  if (!f) return "no close frame: " + f.error().message();
  if (f->header.opcode != 8 || f->payload != kRefusal) {
    return "got opcode " + std::to_string(f->header.opcode) + " " + closeText(f->payload);
  }
  (void)c->sendFrame(0x88, std::string_view(f->payload).substr(0, 2));
  return {};
}

}  // namespace

void refusedUpgrades(PhaseReport& r) {
  std::atomic<int> next{0}, failed{0};
  zel::Mutex mu;
  std::string first;  // the first failure; guarded by mu
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<std::thread> lanes;
  for (int l = 0; l < kLanes; ++l) {
    lanes.emplace_back([&] {
      while (next++ < kRefusals) {
        std::string result = refuseOnce();
        if (result.empty()) continue;
        zel::MutexLock lock(mu);
        if (failed++ == 0) first = result;
      }
    });
  }
  for (auto& t : lanes) t.join();
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (failed > 0) {
    r.failures.push_back("refused upgrades: " + std::to_string(failed.load()) + " of " + std::to_string(kRefusals) +
                         " not refused with 4902; the first: " + first);
  }
  char line[160];
  std::snprintf(line, sizeof line, "refused upgrades: %d in %.1f s (%.0f a second, %d at a time)", kRefusals, secs,
                kRefusals / secs, kLanes);
  r.figures.push_back(line);
}

}  // namespace slow
