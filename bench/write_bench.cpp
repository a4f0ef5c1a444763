// Write driver: what a panel's "write" costs, small and large, against doing the same work
// without the connector, each figure beside its baseline in the same run and the two
// interleaved, so that a change of load on the machine falls on both alike.
//
//   - a small write (10 KiB) until "wrote", against the connector's own way of making a file
//     durable done by hand: a new temporary file, write, fsync, close, rename over the target,
//     fsync of the folder; and the same without the folder fsync, and without either fsync;
//   - a large write (a JSON string of --big-mib MiB) until "wrote", against sending the same
//     frame over plain loopback TCP to a thread that writes it to a temporary file, fsyncs it,
//     renames it and fsyncs the folder (and the same without the fsyncs);
//   - the connector's peak resident memory growth during each large write (VmHWM after it less
//     VmRSS before, the peak reset just before; read once a small write queued behind it is
//     answered, so the large write's job has ended), the first one a create, the rest
//     replacing the file the one before wrote.
//
//   write_bench --program PATH --dir DIR --log FILE [--writes W] [--big-mib M] [--big-runs R]
//
// PATH must start the connector in headless mode on DIR (run_write_bench.sh passes a wrapper
// that adds --folder DIR). Needs 127.0.0.1:4456 free. Exit status 1 when a measurement could
// not be made; nothing passes or fails on a figure.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "connector_process.h"
#include "core/eintr.h"
#include "fail.h"
#include "options.h"
#include "replace_by_hand.h"
#include "socket_io.h"
#include "support/ws_client.h"

const char* const bench::kToolName = "write_bench";

namespace {

using bench::fail;
using bench::replaceFile;
using bench::Sync;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kConnectorPort = 4456;
constexpr int kStartTimeoutMs = 10000;
constexpr const char* kOrigin = "http://localhost:8080";
constexpr const char* kSmallPath = "bench/small.json";
constexpr const char* kBigPath = "bench/big.json";
constexpr const char* kAfterPath = "bench/after-big.json";
constexpr size_t kSmallSize = 10 * 1024;
constexpr double kMiB = 1024.0 * 1024.0;

struct Options {
  std::string program, dir, log;
  size_t writes = 200;
  size_t bigMiB = 48;
  size_t bigRuns = 5;
};

Options parseOptions(int argc, char** argv) {
  Options o;
  bench::parseOptions(argc, argv,
                      {{"--program", &o.program},
                       {"--dir", &o.dir},
                       {"--log", &o.log},
                       {"--writes", &o.writes},
                       {"--big-mib", &o.bigMiB},
                       {"--big-runs", &o.bigRuns}});
  if (o.program.empty() || o.dir.empty() || o.log.empty() || o.writes < 1 || o.bigMiB < 1 || o.bigMiB > 48 ||
      o.bigRuns < 1) {
    fail("usage: write_bench --program PATH --dir DIR --log FILE [--writes W] [--big-mib 1..48] [--big-runs R]");
  }
  return o;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

fs::path profilesRoot(const Options& o) { return fs::path(o.dir) / "ZEL Overlay Profiles"; }

// A JSON object of exactly `size` bytes.
std::string jsonOfSize(size_t size, char filler) {
  const std::string head = "{\"blob\":\"";
  return head + std::string(size - head.size() - 2, filler) + "\"}";
}

std::string writeMessage(int id, const char* path, const std::string& base, std::string_view data) {
  const std::string baseJson = base.empty() ? "null" : "\"" + base + "\"";
  std::string text = "{\"op\":\"write\",\"id\":" + std::to_string(id) + ",\"path\":\"" + path +
                     "\",\"base\":" + baseJson + ",\"data\":";
  text.reserve(text.size() + data.size() + 1);
  return text.append(data).append("}");
}

std::string versionIn(std::string_view reply) {
  constexpr std::string_view kKey = "\"v\":\"";
  const size_t at = reply.find(kKey);
  if (at == std::string_view::npos) return {};
  const size_t start = at + kKey.size();
  return std::string(reply.substr(start, reply.find('"', start) - start));
}

// One panel that writes: sends the frame of a "write" and waits for its "wrote".
class Writer {
 public:
  Writer() {
    auto c = zel::testkit::WsClient::open(kConnectorPort, "/files", kOrigin);
    if (!c) fail("/files upgrade: " + c.error().message());
    client_ = std::make_unique<zel::testkit::WsClient>(std::move(*c));
  }

  // Sends `wire` (whole frames) and returns the new version once "wrote" arrives.
  std::string write(std::string_view wire) {
    if (zel::Error err = client_->sendRaw(wire)) fail("/files send " + err.message());
    for (;;) {
      auto frame = client_->readFrame(std::numeric_limits<uint64_t>::max());
      if (!frame) fail("/files read " + frame.error().message());
      const std::string_view text = frame->payload;
      if (text.starts_with("{\"op\":\"folder\"")) continue;
      if (!text.starts_with("{\"id\":") || text.find("\"op\":\"wrote\"") == std::string_view::npos) {
        fail("write not answered \"wrote\": " + std::string(text.substr(0, 200)));
      }
      return versionIn(text);
    }
  }

 private:
  std::unique_ptr<zel::testkit::WsClient> client_;
};

struct SmallFigures {
  double connector, folderSync, fileSync, noSync;  // medians, ms
};

SmallFigures measureSmall(const Options& o, Writer& writer) {
  std::vector<double> connector, folderSync, fileSync, noSync;
  const fs::path baseline = profilesRoot(o) / "bench" / ".baseline.json";
  std::string base;
  for (size_t i = 0; i < o.writes; ++i) {
    const std::string data = jsonOfSize(kSmallSize, static_cast<char>('a' + i % 26));
    const std::string wire = zel::testkit::clientFrame(0x81, writeMessage(static_cast<int>(i), kSmallPath, base, data));
    auto t0 = Clock::now();
    base = writer.write(wire);
    connector.push_back(ms(Clock::now() - t0));
    for (auto [sync, into] : {std::pair{Sync::fileAndFolder, &folderSync}, std::pair{Sync::file, &fileSync},
                              std::pair{Sync::none, &noSync}}) {
      t0 = Clock::now();
      replaceFile(baseline, data, sync);
      into->push_back(ms(Clock::now() - t0));
    }
  }
  ::unlink(baseline.c_str());
  return {median(connector), median(folderSync), median(fileSync), median(noSync)};
}

// The baseline of a large write: the frame over loopback TCP into a buffer of its own, written
// to a file as the connector does; until the receiver says it is done.
double tcpAndReplace(const fs::path& path, std::string_view wire, Sync sync) {
  std::string err;
  int port = 0;
  int listenFd = bench::listenLoopback(port, err);
  if (listenFd < 0) fail(err);
  std::thread receiver([&] {
    int fd = zel::retryEintr([&] { return ::accept(listenFd, nullptr, nullptr); });
    std::unique_ptr<char[]> buf(new char[wire.size()]);  // fresh, like a message's own buffer
    std::string rerr;
    if (fd < 0 || !bench::readExact(fd, buf.get(), wire.size(), rerr)) fail("tcp baseline receiver: " + rerr);
    replaceFile(path, std::string_view(buf.get(), wire.size()), sync);
    if (!bench::writeAll(fd, "!", 1, rerr)) fail("tcp baseline receiver: " + rerr);
    ::close(fd);
  });
  int fd = bench::connectLoopback(port, err);
  if (fd < 0) fail(err);
  char done;
  const auto t0 = Clock::now();
  if (!bench::writeAll(fd, wire.data(), wire.size(), err) || !bench::readExact(fd, &done, 1, err)) {
    fail("tcp baseline " + err);
  }
  const double elapsed = ms(Clock::now() - t0);
  receiver.join();
  ::close(fd);
  ::close(listenFd);
  return elapsed;
}

void resetPeak(pid_t pid) { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; }

struct BigFigures {
  double connector, synced, unsynced;  // medians, ms
  double createGrowthMiB = 0;          // the first write, which creates the file
  double replaceGrowthMiB = 0;         // the largest of the others
};

BigFigures measureBig(const Options& o, Writer& writer) {
  const size_t dataSize = o.bigMiB * 1024 * 1024;
  const std::string data = '"' + std::string(dataSize - 2, 'a') + '"';
  const fs::path baseline = profilesRoot(o) / "bench" / ".big-baseline.json";
  std::vector<double> connector, synced, unsynced;
  BigFigures f{};
  std::string base, sinceBig;
  for (size_t i = 0; i < o.bigRuns; ++i) {
    const std::string wire = zel::testkit::clientFrame(0x81, writeMessage(static_cast<int>(i), kBigPath, base, data));
    std::fprintf(stderr, "  large write %zu of %zu...\n", i + 1, o.bigRuns);
    resetPeak(bench::gConnector);
    const long before = bench::statusKiB(bench::gConnector, "VmRSS");
    const auto t0 = Clock::now();
    base = writer.write(wire);
    connector.push_back(ms(Clock::now() - t0));
    sinceBig = writer.write(zel::testkit::clientFrame(0x81, writeMessage(-1, kAfterPath, sinceBig, "{}")));
    const double growth = static_cast<double>(bench::statusKiB(bench::gConnector, "VmHWM") - before) / 1024.0;
    if (i == 0) f.createGrowthMiB = growth;
    else f.replaceGrowthMiB = std::max(f.replaceGrowthMiB, growth);
    synced.push_back(tcpAndReplace(baseline, wire, Sync::fileAndFolder));
    unsynced.push_back(tcpAndReplace(baseline, wire, Sync::none));
  }
  ::unlink(baseline.c_str());
  f.connector = median(connector);
  f.synced = median(synced);
  f.unsynced = median(unsynced);
  return f;
}

void row(const std::string& name, double baseline, double connector, const char* fmt = "%.3f") {
  char b[32] = "-", ratio[32] = "-", c[32];
  if (baseline > 0) std::snprintf(b, sizeof b, fmt, baseline);
  if (baseline > 0) std::snprintf(ratio, sizeof ratio, "%.2f", connector / baseline);
  std::snprintf(c, sizeof c, fmt, connector);
  std::printf("%-60s %12s %12s %8s\n", name.c_str(), b, c, ratio);
}

int run(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  bench::killConnectorOnExit();
  const Options o = parseOptions(argc, argv);
  std::error_code ec;
  fs::create_directories(profilesRoot(o) / "bench", ec);
  if (ec) fail("create " + (profilesRoot(o) / "bench").string() + ": " + ec.message());
  std::string err;
  bench::gConnector = bench::startConnector(o.program, o.log, err);
  if (bench::gConnector < 0 || !bench::waitForStatusPage(bench::gConnector, kStartTimeoutMs, err)) fail(err);
  Writer writer;

  std::fprintf(stderr, "small writes (%zu, each beside its baselines)...\n", o.writes);
  const SmallFigures small = measureSmall(o, writer);
  std::fprintf(stderr, "large writes (%zu of %zu MiB)...\n", o.bigRuns, o.bigMiB);
  const BigFigures big = measureBig(o, writer);

  std::printf("/files write benchmark: %s\n\n", bench::machine().c_str());
  std::printf("%-60s %12s %12s %8s\n", "", "baseline", "connector", "ratio");
  row("write 10 KiB, p50 (ms), vs temp+fsync+rename+folder fsync", small.folderSync, small.connector);
  row("write 10 KiB, p50 (ms), vs temp+fsync+rename", small.fileSync, small.connector);
  row("write 10 KiB, p50 (ms), vs temp+rename, no fsync", small.noSync, small.connector);
  const std::string mib = std::to_string(o.bigMiB) + " MiB";
  row("write " + mib + ", median (ms), vs TCP+temp+fsync+rename+folder fsync", big.synced, big.connector);
  row("write " + mib + ", median (ms), vs TCP+temp+rename, no fsync", big.unsynced, big.connector);
  const double dataMiB = static_cast<double>(o.bigMiB);
  row("write " + mib + ", peak memory growth, create (MiB)", dataMiB, big.createGrowthMiB, "%.1f");
  if (o.bigRuns > 1) row("write " + mib + ", peak memory growth, replace (MiB)", dataMiB, big.replaceGrowthMiB, "%.1f");
  bench::killConnector();
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return run(argc, argv); }
