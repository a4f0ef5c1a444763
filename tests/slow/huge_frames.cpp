// Abuse phase: /files frames that claim more than the 64 MiB message limit.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "abuse_phases.h"
#include "process_stats.h"
#include "connections.h"

namespace slow {
namespace {

constexpr int kPerClaim = 25;  // connections per claim, all open at once
constexpr uint64_t kLimit = 64ull << 20;
constexpr int kCloseLimitMs = 5000;
const std::string kTooBig = std::string("\x03\xF1", 2) + "too big";

// A masked frame header with a 64-bit length; the payload never follows.
std::string claim(uint8_t b0, uint64_t length) {
  return zel::testkit::clientFrameHeader(b0, length, zel::MaskKey{0x11, 0x22, 0x33, 0x44});
}

struct Claim {
  const char* name;
  std::string bytes;
};

std::vector<Claim> claims() {
  return {
      {"64 MiB + 1 in one frame", claim(0x81, kLimit + 1)},
      {"1 TiB in one frame", claim(0x82, 1ull << 40)},
      {"a length with its top bit set", claim(0x81, (1ull << 63) | 16)},
      {"a second fragment past the limit",
       zel::testkit::clientFrame(0x01, std::string(1024, 'f')) + claim(0x80, kLimit - 512)},
  };
}

// The connector's answer: close 1009 "too big", then the end of the connection. Folder
// messages, which go to every /files connection when the folder's state changes, may come first.
std::string expectRefusal(WsClient& c) {
  zel::Result<ServerFrame> f = zel::Errc::eof;
  do {
    f = c.readFrame();
    if (!f) return "no close frame: " + f.error().message();
  } while (f->header.opcode == 1 && f->payload.starts_with(R"({"op":"folder",)"));
  const int opcode = f->header.opcode;
  if (opcode != 8 || f->payload != kTooBig) {
    return "first frame opcode " + std::to_string(opcode) + (opcode == 8 ? " close " + closeText(f->payload) : "");
  }
  if (!c.closedWithin(std::chrono::milliseconds(kCloseLimitMs))) return "closed 1009, but the connection stayed open";
  return {};
}

}  // namespace

void hugeFrames(pid_t pid, PhaseReport& r) {
  const auto all = claims();
  std::vector<WsClient> clients;
  for (size_t i = 0; i < all.size() * kPerClaim; ++i) {
    std::string err;
    auto c = openWs("/files", kAllowedOrigin, err);
    if (!c) {
      r.failures.push_back("huge frames: /files connection " + std::to_string(i) + ": " + err);
      return;
    }
    clients.push_back(std::move(*c));
  }
  // Counted from here: the connections themselves are not what is being measured.
  resetPeak(pid);
  const Usage open = usageOf(pid);
  for (size_t i = 0; i < clients.size(); ++i) {
    if (zel::Error err = clients[i].sendRaw(all[i % all.size()].bytes)) {
      r.failures.push_back("huge frames: send " + err.message());
    }
  }
  std::vector<int> failed(all.size());
  std::vector<std::string> first(all.size());
  for (size_t i = 0; i < clients.size(); ++i) {
    std::string result = expectRefusal(clients[i]);
    if (!result.empty() && failed[i % all.size()]++ == 0) first[i % all.size()] = result;
  }
  for (size_t k = 0; k < all.size(); ++k) {
    if (failed[k] > 0) {
      r.failures.push_back(std::string("huge frames, ") + all[k].name + ": " + std::to_string(failed[k]) + " of " +
                           std::to_string(kPerClaim) + " not refused with 1009 \"too big\"; the first: " + first[k]);
    }
  }
  const long grewKiB = std::max(0L, usageOf(pid).hwmKiB - open.rssKiB);
  char line[200];
  std::snprintf(line, sizeof line, "huge frames: %zu claims at once; peak resident memory rose %.1f MiB over %.1f MiB",
                clients.size(), static_cast<double>(grewKiB) / 1024.0, static_cast<double>(open.rssKiB) / 1024.0);
  r.figures.push_back(line);
  // Making room for even one claim would take 64 MiB.
  if (grewKiB >= static_cast<long>(kLimit >> 10)) {
    r.failures.push_back("huge frames: the connector's memory rose by " + std::to_string(grewKiB >> 10) +
                         " MiB while refusing claims it should not have made room for");
  }
}

}  // namespace slow
