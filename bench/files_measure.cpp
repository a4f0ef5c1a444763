// The measurements of the /files benchmark, each beside a baseline taken in the same run.
#include "files_measure.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <chrono>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "connector_process.h"
#include "core/eintr.h"
#include "fail.h"
#include "files_client.h"
#include "files_data.h"
#include "files_watcher.h"
#include "replace_by_hand.h"
#include "socket_io.h"

namespace bench::files {

namespace fs = std::filesystem;

namespace {

// kWritePath is sent in write messages and is the path the watcher of the watched write series
// follows. kWatchedPath is both the file changePropagation replaces under the profiles root and
// the path its watcher follows.
constexpr const char* kWritePath = "bench/written.json";
constexpr const char* kWatchedPath = "bench/watched.json";
constexpr const char* kBaselineName = ".baseline.json";  // hidden, so the connector's scan skips it
// kChangeTimeout bounds every wait for watcher messages. kPollPeriodMs is the upper bound of the
// random pause before each change on disk.
constexpr auto kChangeTimeout = std::chrono::seconds(15);
constexpr int kPollPeriodMs = 1500;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Counts non-overlapping matches, because each search resumes past the previous match.
size_t countOf(std::string_view text, std::string_view needle) {
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string_view::npos;
       at = text.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

// Takes its argument by value and sorts it. Quantile q picks index floor(q · size), capped at the
// last index: with 10 values, p50 is index 5 and p99 is index 9, the maximum. The result order is
// min, median, p99, max, mean.
Spread spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  auto at = [&](double q) {
    return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
  };
  const double mean = std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
  return {v.front(), at(0.5), at(0.99), v.back(), mean};
}

// --- "all" delivery ---------------------------------------------------------------------------

struct AllRun {
  double lastByteMs = 0, firstByteMs = 0;
  size_t frameBytes = 0;
};

// From sending hello to the first and the last byte of the "all" frame, on a fresh connection.
AllRun allDelivery(const Options& o, Frame& payload) {
  // A new connection each time, so each run pays for the hello and the full reply; t0 is taken
  // before the send.
  FilesClient c;
  const auto t0 = Clock::now();
  c.send(kHelloSync);
  AllRun run;
  run.frameBytes = c.readUntil(kAllPrefix, payload);
  run.lastByteMs = ms(Clock::now() - t0);
  run.firstByteMs = ms(c.headerAt() - t0);
  // Each profile is expected to appear once, marked by a "v" key, so the count must equal
  // o.profiles.
  const size_t files = countOf(payload.text(), "\"v\":\"");
  if (files != static_cast<size_t>(o.profiles)) {
    fail("the \"all\" message holds " + std::to_string(files) + " profiles, not " +
         std::to_string(o.profiles));
  }
  return run;
}

// The same number of bytes over a plain loopback TCP connection: one byte asks, the server
// thread answers with the whole block.
double tcpTransferMs(size_t bytes, Frame& payload) {
  std::string err;
  int port = 0;
  // port starts at 0 and is later passed to connectLoopback, so the bound port is expected back in
  // port.
  int listenFd = bench::listenLoopback(port, err);
  if (listenFd < 0) fail(err);
  const std::vector<char> block(bytes, 'x');
  std::thread server([&] {
    int fd = zel::retryEintr([&] { return ::accept(listenFd, nullptr, nullptr); });
    char ask;
    std::string serr;
    if (fd < 0 || !bench::readExact(fd, &ask, 1, serr) ||
        !bench::writeAll(fd, block.data(), block.size(), serr)) {
      // This runs on the server thread; fail() calls std::exit from there and ends the whole
      // driver.
      fail("tcp baseline server: " + serr);
    }
    ::close(fd);
  });
  // The connection is set up before t0, so only the one-byte ask and the full reply are timed.
  int fd = bench::connectLoopback(port, err);
  if (fd < 0) fail(err);
  // Reuses the caller's buffer, which was already written, so its pages cost nothing inside the
  // timed span.
  if (payload.buf.size() < bytes) payload.buf.resize(bytes);
  const auto t0 = Clock::now();
  if (!bench::writeAll(fd, "?", 1, err) || !bench::readExact(fd, payload.buf.data(), bytes, err)) {
    fail("tcp baseline " + err);
  }
  const double elapsed = ms(Clock::now() - t0);
  server.join();
  ::close(fd);
  ::close(listenFd);
  return elapsed;
}

// Opens, reads and closes each file, as a program that only wanted the bytes would.
double readEachMs(const std::vector<fs::path>& paths) {
  std::vector<char> buf(256 * 1024);
  const auto t0 = Clock::now();
  for (const fs::path& path : paths) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail("open " + path.string());
    ssize_t n;
    // The bytes are discarded. The loop ends with n == 0 at end of file, or negative on a read
    // error, which is checked after the close.
    while ((n = zel::retryEintr([&] { return ::read(fd, buf.data(), buf.size()); })) > 0) {
    }
    ::close(fd);
    if (n < 0) fail("read " + path.string());
  }
  return ms(Clock::now() - t0);
}

// --- writes -----------------------------------------------------------------------------------

std::string versionIn(std::string_view reply) {
  constexpr std::string_view kKey = "\"v\":\"";
  const size_t at = reply.find(kKey);
  // An empty result means no version was found; writeMessage then sends a null base.
  if (at == std::string_view::npos) return {};
  const size_t start = at + kKey.size();
  return std::string(reply.substr(start, reply.find('"', start) - start));
}

std::string writeMessage(int id, const std::string& base, const std::string& data) {
  // With id 3 and base "x", the message carries "id":3 and "base":"x", and its data is the raw
  // JSON object itself, not a string.
  const std::string baseJson = base.empty() ? "null" : "\"" + base + "\"";
  return "{\"op\":\"write\",\"id\":" + std::to_string(id) + ",\"path\":\"" + kWritePath +
         "\",\"base\":" + baseJson + ",\"data\":" + data + "}";
}

// write → "wrote" round trips on one connection, each write based on the version before.
Spread writeRoundTrips(const Options& o, FilesClient& writer, std::string& base, int& id, Watcher* watcher) {
  std::vector<double> times;
  Frame reply;
  const std::string folderPrefix = "{\"op\":\"folder\",";
  for (int i = 0; i < o.writes; ++i) {
    ++id;
    const std::string msg =
        writeMessage(id, base, jsonOfSize(kWriteSize, "w" + std::to_string(id), 'a' + id % 26));
    const auto t0 = Clock::now();
    writer.send(msg);
    // A folder message may arrive before the reply; such messages are skipped, and the time runs
    // until the reply itself arrives.
    do writer.read(reply);  // the reply, or a folder message that goes to every client
    while (reply.text().starts_with(folderPrefix));
    times.push_back(ms(Clock::now() - t0));
    if (!reply.text().starts_with("{\"id\":") || countOf(reply.text(), "\"op\":\"wrote\"") != 1) {
      fail("write not answered \"wrote\": " + std::string(reply.text()));
    }
    base = versionIn(reply.text());
  }
  // Checked after the timed loop: the other client must have been told of all o.writes changes.
  if (watcher && !watcher->waitFor(static_cast<size_t>(o.writes), kChangeTimeout)) {
    fail("the other sync client was not told of every write");
  }
  return spread(times);
}

Spread plainWrites(const Options& o, bool sync) {
  // The hidden name keeps the connector's scan from picking up the baseline file; the file is
  // removed after the loop.
  const fs::path path = profilesRoot(o) / "bench" / kBaselineName;
  std::vector<double> times;
  for (int i = 0; i < o.writes; ++i) {
    const std::string content = jsonOfSize(kWriteSize, "b" + std::to_string(i), 'a' + i % 26);
    const auto t0 = Clock::now();
    replaceFile(path, content, sync ? Sync::fileAndFolder : Sync::none);
    times.push_back(ms(Clock::now() - t0));
  }
  ::unlink(path.c_str());
  return spread(times);
}

}  // namespace

ColdFigures measureCold(const Options& o, const std::vector<fs::path>& profiles, void (*start)(const Options&)) {
  Frame payload;
  // Presized to the profile bytes plus 128 per profile; tcpTransferMs grows the buffer again only
  // if the frame is larger.
  payload.buf.resize(static_cast<size_t>(o.profiles) * (o.profileSize() + 128));  // room for the message
  std::vector<double> connector, tcp, read;
  double cpu = 0, faults = 0;
  for (int i = 0; i < o.coldRuns; ++i) {
    // Each run stops the previous connector and starts a fresh one, so every "all" is the first
    // one of its process.
    bench::killConnector();
    start(o);
    // The fork that started the connector left the driver's memory copy-on-write: written
    // once now, the buffer costs no page faults while the clock runs.
    std::memset(payload.buf.data(), 0, payload.buf.size());
    const double cpu0 = bench::cpuSeconds(bench::gConnector);
    const double faults0 = bench::minorFaults(bench::gConnector);
    const AllRun run = allDelivery(o, payload);
    cpu += bench::cpuSeconds(bench::gConnector) - cpu0;
    faults += bench::minorFaults(bench::gConnector) - faults0;
    connector.push_back(run.lastByteMs);
    tcp.push_back(tcpTransferMs(run.frameBytes, payload));
    read.push_back(readEachMs(profiles));
  }
  // CPU is averaged per run and converted from seconds to milliseconds; faults are averaged per
  // run.
  return {spread(connector), spread(tcp), spread(read), cpu * 1e3 / o.coldRuns, faults / o.coldRuns};
}

AllFigures measureAll(const Options& o) {
  Frame payload;
  // The warm-up's result is discarded; frameBytes reports the size seen in the last timed run.
  allDelivery(o, payload);  // warm-up: fills the connector's cache
  std::vector<double> connector, firstByte, tcp;
  double cpu = 0, faults = 0;
  size_t frameBytes = 0;
  for (int i = 0; i < o.allRuns; ++i) {
    const double cpu0 = bench::cpuSeconds(bench::gConnector);
    const double faults0 = bench::minorFaults(bench::gConnector);
    const AllRun run = allDelivery(o, payload);
    cpu += bench::cpuSeconds(bench::gConnector) - cpu0;
    faults += bench::minorFaults(bench::gConnector) - faults0;
    connector.push_back(run.lastByteMs);
    firstByte.push_back(run.firstByteMs);
    frameBytes = run.frameBytes;
    tcp.push_back(tcpTransferMs(frameBytes, payload));
  }
  return {frameBytes,  spread(connector),     spread(firstByte),
          spread(tcp), cpu * 1e3 / o.allRuns, faults / o.allRuns};
}

// Runs in this order: the alone series, the watched series (whose watcher ends at the closing
// brace), then the fsync and no-fsync baselines.
WriteFigures measureWrites(const Options& o, FilesClient& writer) {
  WriteFigures f;
  std::string base;
  int id = 0;
  f.alone = writeRoundTrips(o, writer, base, id, nullptr);
  {
    Watcher watcher(kWritePath);
    f.watched = writeRoundTrips(o, writer, base, id, &watcher);
  }
  f.fsynced = plainWrites(o, true);
  f.unsynced = plainWrites(o, false);
  return f;
}

Spread changePropagation(const Options& o) {
  Watcher watcher(kWatchedPath);
  // The fixed seed gives the same pauses in every run.
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> pause(0, kPollPeriodMs);
  const fs::path path = profilesRoot(o) / kWatchedPath;
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);  // the write rows make it, when there are any
  if (ec) fail("create " + path.parent_path().string() + ": " + ec.message());
  std::vector<double> times;
  for (int i = 0; i < o.changes; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
    // The size varies from 512 to 518 bytes with i, so each change also changes the file's length.
    replaceFile(path, jsonOfSize(512 + static_cast<size_t>(i % 7), "c" + std::to_string(i), 'a' + i % 26),
                Sync::none);
    // t0 is taken after replaceFile returns, so the timing covers only the time until the watcher
    // stamps the message.
    const auto t0 = Clock::now();
    // The count asked for is the running total i + 1, one more message for each change.
    auto arrived = watcher.waitFor(static_cast<size_t>(i) + 1, kChangeTimeout);
    if (!arrived) fail("no \"changed\" message for a change on disk within 15 s");
    times.push_back(ms(*arrived - t0));
  }
  return spread(times);
}

}  // namespace bench::files
