// Abuse phase: request heads beyond the size bound (64 KiB).
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "abuse_phases.h"
#include "socket_io.h"
#include "connections.h"

namespace slow {
namespace {

constexpr int kRepeats = 20;  // each case, one after another
constexpr int kCloseLimitMs = 5000;
constexpr auto kPieceGap = std::chrono::milliseconds(100);

std::string withHeaders(const std::string& target, const std::string& extra) {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:4456\r\n" + extra + "\r\n";
}

std::string manyHeaders(int n) {
  std::string h;
  for (int i = 0; i < n; ++i) h += "X-Header-" + std::to_string(i) + ": " + std::string(24, 'h') + "\r\n";
  return h;
}

const std::string kUpgrade =
    "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
    "Sec-WebSocket-Version: 13\r\nOrigin: http://localhost:8080\r\n";

struct Case {
  std::string name;
  std::string request;
  int status;        // 431 then closed; 200 for the head just under the bound
  size_t split = 0;  // when set: this many bytes first, the rest a moment later
};

std::vector<Case> cases() {
  return {
      {"one 70 KiB header line", withHeaders("/", "X-Big: " + std::string(70 << 10, 'b') + "\r\n"), 431},
      {"2,000 headers of 40 bytes", withHeaders("/", manyHeaders(2000)), 431},
      {"2,000 headers of 40 bytes in two pieces", withHeaders("/", manyHeaders(2000)), 431, 40 << 10},
      {"a 70 KiB request target", withHeaders("/" + std::string(70 << 10, 't'), ""), 431},
      {"a /files upgrade with a 70 KiB cookie",
       withHeaders("/files", kUpgrade + "Cookie: " + std::string(70 << 10, 'c') + "\r\n"), 431},
      {"a 1 MiB head", withHeaders("/", "X-Big: " + std::string(1 << 20, 'b') + "\r\n"), 431},
      {"a 60 KiB head, under the bound",
       withHeaders("/", "Connection: close\r\nX-Big: " + std::string(60 << 10, 'b') + "\r\n"), 200},
  };
}

// Sends the request on a thread of its own (the connector stops reading at its bound) while
// reading the answer's status line; then the connection must end.
std::string tryCase(const Case& c) {
  std::string err;
  int fd = connectWithLimits(kConnectorPort, 10, err);
  if (fd < 0) return err;
  std::thread sender([&] {
    std::string ignored;  // the connector may hang up before all of it is sent
    if (c.split > 0) {
      bench::writeAll(fd, c.request.data(), c.split, ignored);
      std::this_thread::sleep_for(kPieceGap);
    }
    bench::writeAll(fd, c.request.data() + c.split, c.request.size() - c.split, ignored);
  });
  auto head = bench::readHead(fd, err);
  std::string result;
  const std::string want = "HTTP/1.1 " + std::to_string(c.status) + " ";
  if (!head) result = "no answer: " + err;
  else if (head->rfind(want, 0) != 0) result = "answered " + head->substr(0, head->find('\r'));
  else if (!zel::testkit::closedWithin(fd, std::chrono::milliseconds(kCloseLimitMs)))
    result = "answered, but the connection stayed open";
  ::shutdown(fd, SHUT_RDWR);
  sender.join();
  ::close(fd);
  return result;
}

}  // namespace

void oversizedHeads(PhaseReport& r) {
  for (const Case& c : cases()) {
    int failed = 0;
    std::string first;
    for (int i = 0; i < kRepeats; ++i) {
      std::string result = tryCase(c);
      if (!result.empty() && failed++ == 0) first = result;
    }
    if (failed > 0) {
      r.failures.push_back("oversized heads, " + c.name + ": " + std::to_string(failed) + " of " +
                           std::to_string(kRepeats) + " went wrong, the first " + first + " (want " +
                           std::to_string(c.status) + ")");
    }
  }
  r.figures.push_back("oversized heads: " + std::to_string(cases().size()) + " cases, " + std::to_string(kRepeats) +
                      " times each");
}

}  // namespace slow
