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

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "connector_process.h"
#include "fail.h"
#include "options.h"
#include "support/ws_client.h"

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
  if (fragment == 0) fragment = text.size();
  std::string out;
  out.reserve(text.size() + text.size() / fragment * 14 + 14);
  for (size_t at = 0; at < text.size() || at == 0; at += fragment) {
    const size_t n = std::min(fragment, text.size() - at);
    const bool fin = at + n == text.size();
    const auto b0 = static_cast<uint8_t>((fin ? 0x80 : 0) | (at == 0 ? zel::kOpText : zel::kOpContinuation));
    out += zel::testkit::clientFrame(b0, std::string_view(text).substr(at, n));
    if (fin) break;
  }
  return out;
}

zel::testkit::WsClient openFiles() {
  auto client = zel::testkit::WsClient::open(kConnectorPort, "/files", kOrigin);
  if (!client) fail("/files upgrade: " + client.error().message());
  return std::move(*client);
}

// Reads frames until the answer to the write ("error" comes first in it).
void awaitAnswer(zel::testkit::WsClient& client) {
  for (;;) {
    auto frame = client.readFrame(std::numeric_limits<uint64_t>::max());
    if (!frame) fail("/files read " + frame.error().message());
    if (frame->header.opcode == zel::kOpClose) fail("the connector closed the connection");
    if (frame->payload.starts_with("{\"error\":")) return;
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
  std::vector<zel::testkit::WsClient> conns;
  for (int i = 0; i < clients; ++i) conns.push_back(openFiles());
  std::vector<std::thread> senders;
  for (auto& c : conns) {
    senders.emplace_back([&c, &wire] {
      if (zel::Error err = c.sendRaw(wire)) fail("/files send " + err.message());
      awaitAnswer(c);
    });
  }
  for (auto& t : senders) t.join();
  f.peakMiB = static_cast<double>(bench::statusKiB(bench::gConnector, "VmHWM")) / 1024.0;
  f.inFlightMiB = static_cast<double>(messageSize) * clients / kMiB;
  conns.clear();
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
