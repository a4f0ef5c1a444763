// Memory driver: how much resident memory the connector needs to take in large /files
// messages, against the message bytes in flight.
//
// For each shape of a 64 MiB "write" message (its "data" one long JSON string, or an array
// [0,0,...]), sent as one frame or in fragments, by 1, 4 and 8 clients at once, a fresh
// connector is started; its peak resident memory (VmHWM) right after start is the idle figure,
// and VmHWM once every client has its answer is the peak. The connector has no shared folder, so
// each write is answered "error" after it was read, parsed and queued like any other.
//
//   memory_bench --program PATH --log FILE [--mib M] [--fragment-kib K] [--clients LIST]
//
// PATH is the connector (started as PATH --no-tray). Needs 127.0.0.1:4456 free. Exit status 1
// when a measurement could not be made.
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "connector_process.h"
#include "fail.h"
#include "options.h"
#include "socket_io.h"
#include "ws_handshake.h"

const char* const bench::kToolName = "memory_bench";

namespace {

using bench::fail;

constexpr int kConnectorPort = 4456;
constexpr int kStartTimeoutMs = 10000;
constexpr const char* kOrigin = "http://localhost:8080";
constexpr double kMiB = 1024.0 * 1024.0;

struct Options {
  std::string program;
  std::string log;
  size_t mib = 64;
  size_t fragmentKiB = 1024;
  std::vector<int> clients{1, 4, 8};
};

Options parseOptions(int argc, char** argv) {
  Options o;
  bench::parseOptions(argc, argv,
                      {{"--program", &o.program},
                       {"--log", &o.log},
                       {"--mib", &o.mib},
                       {"--fragment-kib", &o.fragmentKiB},
                       {"--clients", &o.clients}});
  bool clientsOk = !o.clients.empty();
  for (int c : o.clients) clientsOk = clientsOk && c > 0;
  if (o.program.empty() || o.log.empty() || o.mib < 1 || o.mib > 64 || o.fragmentKiB < 1 || !clientsOk) {
    fail("usage: memory_bench --program PATH --log FILE [--mib 1..64] [--fragment-kib K] [--clients 1,4,8]");
  }
  return o;
}

// A "write" message of exactly `size` bytes whose "data" is a string of 'a's or an array of
// zeros.
std::string writeMessage(size_t size, bool array) {
  std::string text = R"({"op":"write","id":1,"path":"bench/big.json","data":)";
  size_t body = size - text.size() - 3;  // between the brackets or quotes, before the "}"
  if (!array) return text + '"' + std::string(body, 'a') + "\"}";
  if (body % 2 == 0) {  // "0,0,...,0" has an odd length
    text += ' ';
    --body;
  }
  text += '[';
  for (size_t i = 0; i < body / 2; ++i) text += "0,";
  return text + "0]}";
}

// The message as masked frames of at most `fragment` payload bytes each (one frame when
// fragment is 0).
std::string frames(const std::string& text, size_t fragment) {
  const unsigned char mask[4] = {0x37, 0xfa, 0x21, 0x3d};
  if (fragment == 0) fragment = text.size();
  std::string out;
  out.reserve(text.size() + text.size() / fragment * 14 + 14);
  for (size_t at = 0; at < text.size() || at == 0; at += fragment) {
    const size_t n = std::min(fragment, text.size() - at);
    const bool fin = at + n == text.size();
    out.push_back(static_cast<char>((fin ? 0x80 : 0) | (at == 0 ? 1 : 0)));
    if (n < 126) {
      out.push_back(static_cast<char>(0x80 | n));
    } else if (n < 65536) {
      out.push_back(static_cast<char>(0x80 | 126));
      for (int s = 8; s >= 0; s -= 8) out.push_back(static_cast<char>(n >> s));
    } else {
      out.push_back(static_cast<char>(0x80 | 127));
      for (int s = 56; s >= 0; s -= 8) out.push_back(static_cast<char>(static_cast<uint64_t>(n) >> s));
    }
    out.append(reinterpret_cast<const char*>(mask), 4);
    for (size_t i = 0; i < n; ++i) out.push_back(static_cast<char>(text[at + i] ^ mask[i % 4]));
    if (fin) break;
  }
  return out;
}

int openFiles() {
  std::string err;
  int fd = bench::connectLoopback(kConnectorPort, err);
  if (fd < 0) fail(err);
  const std::string request = bench::upgradeRequest("/files", "127.0.0.1:4456", kOrigin, bench::randomKey());
  if (!bench::writeAll(fd, request.data(), request.size(), err)) fail("/files upgrade " + err);
  auto head = bench::readHead(fd, err);
  if (!head) fail("/files upgrade " + err);
  if (head->rfind("HTTP/1.1 101 ", 0) != 0) fail("/files upgrade refused: " + head->substr(0, head->find('\r')));
  return fd;
}

// Reads frames until the answer to the write ("error" comes first in it).
void awaitAnswer(int fd) {
  std::string err;
  for (;;) {
    unsigned char h[10];
    if (!bench::readExact(fd, h, 2, err)) fail("/files read " + err);
    uint64_t len = h[1] & 0x7f;
    const size_t extra = len == 126 ? 2 : len == 127 ? 8 : 0;
    if (extra > 0) {
      if (!bench::readExact(fd, h + 2, extra, err)) fail("/files read " + err);
      len = 0;
      for (size_t i = 0; i < extra; ++i) len = len << 8 | h[2 + i];
    }
    std::string payload(len, '\0');
    if (len > 0 && !bench::readExact(fd, payload.data(), len, err)) fail("/files read " + err);
    if ((h[0] & 0x0f) == 8) fail("the connector closed the connection");
    if (payload.starts_with("{\"error\":")) return;
  }
}

struct Figures {
  double idleMiB = 0, peakMiB = 0, inFlightMiB = 0;
};

// One fresh connector, `clients` connections each sending `wire` at once.
Figures measure(const Options& o, const std::string& wire, size_t messageSize, int clients) {
  std::string err;
  bench::gConnector = bench::startConnector(o.program, o.log, err);
  if (bench::gConnector < 0 || !bench::waitForStatusPage(bench::gConnector, kStartTimeoutMs, err)) fail(err);
  Figures f;
  f.idleMiB = static_cast<double>(bench::statusKiB(bench::gConnector, "VmHWM")) / 1024.0;
  std::vector<int> fds;
  for (int i = 0; i < clients; ++i) fds.push_back(openFiles());
  std::vector<std::thread> senders;
  for (int fd : fds) {
    senders.emplace_back([fd, &wire] {
      std::string err;
      if (!bench::writeAll(fd, wire.data(), wire.size(), err)) fail("/files send " + err);
      awaitAnswer(fd);
    });
  }
  for (auto& t : senders) t.join();
  f.peakMiB = static_cast<double>(bench::statusKiB(bench::gConnector, "VmHWM")) / 1024.0;
  f.inFlightMiB = static_cast<double>(messageSize) * clients / kMiB;
  for (int fd : fds) ::close(fd);
  bench::killConnector();
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  bench::killConnectorOnExit();
  const Options o = parseOptions(argc, argv);
  const size_t size = o.mib * 1024 * 1024;

  std::printf("/files memory benchmark: %s\n\n", bench::machine().c_str());
  std::printf("%-8s %-16s %7s %12s %10s %10s %12s %8s\n", "data", "frames", "clients", "sent (MiB)", "idle",
              "peak", "peak - idle", "ratio");
  for (bool array : {false, true}) {
    const std::string text = writeMessage(size, array);
    for (size_t fragment : {size_t{0}, o.fragmentKiB * 1024}) {
      const std::string wire = frames(text, fragment);
      const std::string framing = fragment == 0 ? "one" : std::to_string(o.fragmentKiB) + " KiB pieces";
      for (int clients : o.clients) {
        std::fprintf(stderr, "%s, %s, %d client(s)...\n", array ? "array" : "string", framing.c_str(), clients);
        const Figures f = measure(o, wire, size, clients);
        std::printf("%-8s %-16s %7d %12.0f %10.1f %10.1f %12.1f %8.2f\n", array ? "[0,...]" : "\"a...\"",
                    framing.c_str(), clients, f.inFlightMiB, f.idleMiB, f.peakMiB, f.peakMiB - f.idleMiB,
                    (f.peakMiB - f.idleMiB) / f.inFlightMiB);
        std::fflush(stdout);
      }
    }
  }
  return 0;
}
