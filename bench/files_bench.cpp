// Load driver of the /files benchmark. Fills a shared folder with profiles, starts the connector
// on it and measures, each beside a baseline taken in the same run on the same machine:
//   - the delivery of the "all" message to a sync client, against a plain TCP transfer of as
//     many bytes over loopback;
//   - the write round trip (write until "wrote"), alone and with another sync client that is
//     told of each change, against a plain write-temporary-file-and-rename loop on the same
//     folder (with and without fsync);
//   - how long a change made on disk takes to reach a sync client as "changed".
//
//   files_bench --program PATH --dir DIR --log FILE
//               [--profiles N] [--profile-kib K] [--all-runs R] [--writes W] [--changes C]
//
// PATH must start the connector in headless mode on DIR (run_files_bench.sh passes a wrapper
// that adds --folder DIR). Needs 127.0.0.1:4456 free. Exit status 1 when a measurement could
// not be made.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "connector_process.h"
#include "core/eintr.h"
#include "socket_io.h"
#include "ws_handshake.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kConnectorPort = 4456;
constexpr int kStartTimeoutMs = 10000;
constexpr const char* kOrigin = "http://localhost:8080";
constexpr const char* kRootName = "ZEL Overlay Profiles";
constexpr int kProfilesPerFolder = 100;
constexpr size_t kWriteSize = 10 * 1024;
constexpr const char* kWritePath = "bench/written.json";
constexpr const char* kWatchedPath = "bench/watched.json";
constexpr const char* kBaselineName = ".baseline.json";  // hidden, so the connector's scan skips it
constexpr auto kChangeTimeout = std::chrono::seconds(15);
constexpr int kPollPeriodMs = 1500;

struct Options {
  std::string program;
  std::string dir;
  std::string log;
  int profiles = 1000;
  int profileKiB = 100;
  int allRuns = 5;
  int writes = 200;
  int changes = 20;
};

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "files_bench: %s\n", what.c_str());
  std::exit(1);
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

Options parseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; i += 2) {
    const std::string name = argv[i];
    if (i + 1 == argc) fail(name + " needs a value");
    const char* value = argv[i + 1];
    if (name == "--program") o.program = value;
    else if (name == "--dir") o.dir = value;
    else if (name == "--log") o.log = value;
    else if (name == "--profiles") o.profiles = std::atoi(value);
    else if (name == "--profile-kib") o.profileKiB = std::atoi(value);
    else if (name == "--all-runs") o.allRuns = std::atoi(value);
    else if (name == "--writes") o.writes = std::atoi(value);
    else if (name == "--changes") o.changes = std::atoi(value);
    else fail("unknown option " + name);
  }
  if (o.program.empty() || o.dir.empty() || o.log.empty() || o.profiles < 1 || o.profileKiB < 1 ||
      o.allRuns < 1 || o.writes < 10 || o.changes < 1) {
    fail(
        "usage: files_bench --program PATH --dir DIR --log FILE [--profiles N] [--profile-kib K] "
        "[--all-runs R] [--writes W] [--changes C]");
  }
  return o;
}

// --- files -----------------------------------------------------------------------------------

// A JSON object of exactly size bytes (size >= 32): a name and a string of filler.
std::string jsonOfSize(size_t size, const std::string& name, char filler) {
  std::string head = "{\"name\":\"" + name + "\",\"blob\":\"";
  std::string text = head + std::string(size - head.size() - 2, filler) + "\"}";
  return text;
}

void writeFileOrFail(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out.flush()) fail("write " + path.string() + ": " + std::strerror(errno));
}

fs::path profilesRoot(const Options& o) { return fs::path(o.dir) / kRootName; }

void writeProfiles(const Options& o) {
  const size_t size = static_cast<size_t>(o.profileKiB) * 1024;
  for (int n = 0; n < o.profiles; ++n) {
    const fs::path folder = profilesRoot(o) / ("set" + std::to_string(n / kProfilesPerFolder));
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) fail("create " + folder.string() + ": " + ec.message());
    writeFileOrFail(folder / (std::to_string(n) + ".json"),
                    jsonOfSize(size, "p" + std::to_string(n), 'a' + n % 26));
  }
}

// Writes content to a hidden temporary file beside path and renames it over path; with sync,
// flushes the file before the rename and the folder after it.
void replaceFile(const fs::path& path, const std::string& content, bool sync) {
  const std::string folder = path.parent_path().string();
  const std::string tmp = folder + "/." + path.filename().string() + ".bench.tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) fail("open " + tmp + ": " + std::strerror(errno));
  if (::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
    fail("write " + tmp + ": " + std::strerror(errno));
  }
  if (sync && ::fsync(fd) < 0) fail("fsync " + tmp + ": " + std::strerror(errno));
  ::close(fd);
  if (::rename(tmp.c_str(), path.c_str()) < 0)
    fail("rename " + tmp + " " + path.string() + ": " + std::strerror(errno));
  if (!sync) return;
  int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0 || ::fsync(dirFd) < 0) fail("fsync " + folder + ": " + std::strerror(errno));
  ::close(dirFd);
}

// --- WebSocket client ------------------------------------------------------------------------

// A received payload. The buffer only grows, so a large message read again costs no
// clearing of memory inside the timed span.
struct Frame {
  std::vector<char> buf;
  size_t size = 0;
  std::string_view text() const { return {buf.data(), size}; }
};

// One /files connection: handshake, masked text frames out, whole frames in.
class FilesClient {
 public:
  FilesClient() {
    std::string err;
    fd_ = bench::connectLoopback(kConnectorPort, err);
    if (fd_ < 0) fail(err);
    const std::string request =
        bench::upgradeRequest("/files", "127.0.0.1:4456", kOrigin, bench::randomKey());
    if (!bench::writeAll(fd_, request.data(), request.size(), err)) fail("/files upgrade " + err);
    auto head = bench::readHead(fd_, err);
    if (!head) fail("/files upgrade " + err);
    if (head->rfind("HTTP/1.1 101 ", 0) != 0)
      fail("/files upgrade refused: " + head->substr(0, head->find('\r')));
  }
  FilesClient(const FilesClient&) = delete;
  FilesClient& operator=(const FilesClient&) = delete;
  ~FilesClient() { ::close(fd_); }

  void send(const std::string& text) {
    std::string frame = textFrame(text);
    std::string err;
    if (!bench::writeAll(fd_, frame.data(), frame.size(), err)) fail("/files send " + err);
  }

  // Reads the next frame's payload into payload and sets n to the frame's size on the wire;
  // false with err set at the end of the connection.
  bool tryRead(Frame& payload, size_t& n, std::string& err) {
    unsigned char h[10];
    if (!bench::readExact(fd_, h, 2, err)) return false;
    headerAt_ = Clock::now();
    uint64_t len = h[1] & 0x7f;
    size_t extra = len == 126 ? 2 : len == 127 ? 8 : 0;
    if (extra > 0) {
      if (!bench::readExact(fd_, h + 2, extra, err)) return false;
      len = 0;
      for (size_t i = 0; i < extra; ++i) len = len << 8 | h[2 + i];
    }
    if (payload.buf.size() < len) payload.buf.resize(len);
    payload.size = len;
    if (len > 0 && !bench::readExact(fd_, payload.buf.data(), len, err)) return false;
    if ((h[0] & 0x0f) == 8) {
      err = "the connector closed the connection";
      return false;
    }
    n = 2 + extra + len;
    return true;
  }

  size_t read(Frame& payload) {
    size_t n = 0;
    std::string err;
    if (!tryRead(payload, n, err)) fail("/files read: " + err);
    return n;
  }

  // When the head of the frame read last arrived.
  Clock::time_point headerAt() const { return headerAt_; }

  // Ends both directions, so that a reader on another thread returns.
  void shutdown() { ::shutdown(fd_, SHUT_RDWR); }

  // Reads frames until one whose text starts with prefix; returns that frame's wire size.
  size_t readUntil(const std::string& prefix, Frame& payload) {
    for (;;) {
      size_t n = read(payload);
      if (payload.text().starts_with(prefix)) return n;
    }
  }

 private:
  static std::string textFrame(const std::string& text) {
    std::string f;
    f.push_back(static_cast<char>(0x81));
    const uint64_t n = text.size();
    if (n < 126) {
      f.push_back(static_cast<char>(0x80 | n));
    } else if (n < 65536) {
      f.push_back(static_cast<char>(0x80 | 126));
      for (int s = 8; s >= 0; s -= 8) f.push_back(static_cast<char>(n >> s));
    } else {
      f.push_back(static_cast<char>(0x80 | 127));
      for (int s = 56; s >= 0; s -= 8) f.push_back(static_cast<char>(n >> s));
    }
    const unsigned char mask[4] = {0x37, 0xfa, 0x21, 0x3d};
    f.append(reinterpret_cast<const char*>(mask), 4);
    for (size_t i = 0; i < n; ++i) f.push_back(static_cast<char>(text[i] ^ mask[i % 4]));
    return f;
  }

  int fd_ = -1;
  Clock::time_point headerAt_;
};

const std::string kAllPrefix = "{\"op\":\"all\",";
const std::string kHelloSync = "{\"op\":\"hello\",\"sync\":true}";

size_t countOf(std::string_view text, std::string_view needle) {
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string_view::npos;
       at = text.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

// --- measurements ----------------------------------------------------------------------------

struct Spread {
  double min = 0, p50 = 0, p99 = 0, max = 0;
};

Spread spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  auto at = [&](double q) {
    return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
  };
  return {v.front(), at(0.5), at(0.99), v.back()};
}

struct AllFigures {
  size_t frameBytes = 0;
  Spread connectorMs, firstByteMs, tcpMs;
  double cpuMs = 0;        // the connector's CPU time per delivery
  double minorFaults = 0;  // the connector's minor page faults per delivery
};

// Minor page faults of a process so far (field 10 of /proc/PID/stat).
double minorFaults(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  // Fields after the command name, which is in parentheses and may hold spaces.
  std::istringstream rest(line.substr(line.rfind(')') + 2));
  std::string skip;
  for (int field = 3; field < 10; ++field) rest >> skip;
  double faults = 0;
  rest >> faults;
  return faults;
}

struct AllRun {
  double lastByteMs = 0, firstByteMs = 0;
  size_t frameBytes = 0;
};

// From sending hello to the first and the last byte of the "all" frame, on a fresh connection.
AllRun allDelivery(const Options& o, Frame& payload) {
  FilesClient c;
  const auto t0 = Clock::now();
  c.send(kHelloSync);
  AllRun run;
  run.frameBytes = c.readUntil(kAllPrefix, payload);
  run.lastByteMs = ms(Clock::now() - t0);
  run.firstByteMs = ms(c.headerAt() - t0);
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
  int listenFd = bench::listenLoopback(port, err);
  if (listenFd < 0) fail(err);
  const std::vector<char> block(bytes, 'x');
  std::thread server([&] {
    int fd = zel::retryEintr([&] { return ::accept(listenFd, nullptr, nullptr); });
    char ask;
    std::string serr;
    if (fd < 0 || !bench::readExact(fd, &ask, 1, serr) ||
        !bench::writeAll(fd, block.data(), block.size(), serr)) {
      fail("tcp baseline server: " + serr);
    }
    ::close(fd);
  });
  int fd = bench::connectLoopback(port, err);
  if (fd < 0) fail(err);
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

AllFigures measureAll(const Options& o) {
  Frame payload;
  allDelivery(o, payload);  // warm-up: fills the connector's cache
  std::vector<double> connector, firstByte, tcp;
  double cpu = 0, faults = 0;
  size_t frameBytes = 0;
  for (int i = 0; i < o.allRuns; ++i) {
    const double cpu0 = bench::cpuSeconds(bench::gConnector);
    const double faults0 = minorFaults(bench::gConnector);
    const AllRun run = allDelivery(o, payload);
    cpu += bench::cpuSeconds(bench::gConnector) - cpu0;
    faults += minorFaults(bench::gConnector) - faults0;
    connector.push_back(run.lastByteMs);
    firstByte.push_back(run.firstByteMs);
    frameBytes = run.frameBytes;
    tcp.push_back(tcpTransferMs(frameBytes, payload));
  }
  return {frameBytes,  spread(connector),     spread(firstByte),
          spread(tcp), cpu * 1e3 / o.allRuns, faults / o.allRuns};
}

// A sync client that reads in the background, after its "all", and notes when each "changed"
// message for one path arrives.
class Watcher {
 public:
  explicit Watcher(std::string path) : path_(std::move(path)) {
    Frame payload;
    client_.send(kHelloSync);
    client_.readUntil(kAllPrefix, payload);
    reader_ = std::thread([this] { readLoop(); });
  }
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;
  ~Watcher() {
    client_.shutdown();
    reader_.join();
  }

  // Waits for the n-th "changed" message of the path (counting from 1); its arrival time.
  std::optional<Clock::time_point> waitFor(size_t n, Clock::duration timeout) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, timeout, [&] { return arrivals_.size() >= n; })) return std::nullopt;
    return arrivals_[n - 1];
  }

 private:
  void readLoop() {
    const std::string prefix = "{\"op\":\"changed\",\"path\":\"" + path_ + "\"";
    Frame payload;
    size_t n;
    std::string err;
    while (client_.tryRead(payload, n, err)) {
      if (!payload.text().starts_with(prefix)) continue;
      std::lock_guard lock(mu_);
      arrivals_.push_back(Clock::now());
      cv_.notify_all();
    }
  }

  std::string path_;
  FilesClient client_;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Clock::time_point> arrivals_;  // guarded by mu_
};

std::string versionIn(std::string_view reply) {
  constexpr std::string_view kKey = "\"v\":\"";
  const size_t at = reply.find(kKey);
  if (at == std::string_view::npos) return {};
  const size_t start = at + kKey.size();
  return std::string(reply.substr(start, reply.find('"', start) - start));
}

std::string writeMessage(int id, const std::string& base, const std::string& data) {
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
    do writer.read(reply);  // the reply, or a folder message that goes to every client
    while (reply.text().starts_with(folderPrefix));
    times.push_back(ms(Clock::now() - t0));
    if (!reply.text().starts_with("{\"id\":") || countOf(reply.text(), "\"op\":\"wrote\"") != 1) {
      fail("write not answered \"wrote\": " + std::string(reply.text()));
    }
    base = versionIn(reply.text());
  }
  if (watcher && !watcher->waitFor(static_cast<size_t>(o.writes), kChangeTimeout)) {
    fail("the other sync client was not told of every write");
  }
  return spread(times);
}

Spread plainWrites(const Options& o, bool sync) {
  const fs::path path = profilesRoot(o) / "bench" / kBaselineName;
  std::vector<double> times;
  for (int i = 0; i < o.writes; ++i) {
    const std::string content = jsonOfSize(kWriteSize, "b" + std::to_string(i), 'a' + i % 26);
    const auto t0 = Clock::now();
    replaceFile(path, content, sync);
    times.push_back(ms(Clock::now() - t0));
  }
  ::unlink(path.c_str());
  return spread(times);
}

// From the rename that changes a profile on disk to the "changed" message at a sync client.
// A random pause before each change spreads the changes over the polling period.
Spread changePropagation(const Options& o) {
  Watcher watcher(kWatchedPath);
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> pause(0, kPollPeriodMs);
  const fs::path path = profilesRoot(o) / kWatchedPath;
  std::vector<double> times;
  for (int i = 0; i < o.changes; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
    replaceFile(path, jsonOfSize(512 + static_cast<size_t>(i % 7), "c" + std::to_string(i), 'a' + i % 26),
                false);
    const auto t0 = Clock::now();
    auto arrived = watcher.waitFor(static_cast<size_t>(i) + 1, kChangeTimeout);
    if (!arrived) fail("no \"changed\" message for a change on disk within 15 s");
    times.push_back(ms(*arrived - t0));
  }
  return spread(times);
}

// --- report ----------------------------------------------------------------------------------

void row(const std::string& name, double baseline, double connector, const char* fmt = "%.3f") {
  char b[32] = "-", ratio[32] = "-", c[32];
  if (baseline > 0) std::snprintf(b, sizeof b, fmt, baseline);
  if (baseline > 0) std::snprintf(ratio, sizeof ratio, "%.2f", connector / baseline);
  std::snprintf(c, sizeof c, fmt, connector);
  std::printf("%-52s %12s %12s %10s\n", name.c_str(), b, c, ratio);
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  bench::killConnectorOnExit();
  const Options o = parseOptions(argc, argv);

  std::fprintf(stderr, "writing %d profiles of %d KiB...\n", o.profiles, o.profileKiB);
  writeProfiles(o);
  std::string err;
  bench::gConnector = bench::startConnector(o.program, o.log, err);
  if (bench::gConnector < 0 || !bench::waitForStatusPage(bench::gConnector, kStartTimeoutMs, err)) fail(err);

  std::fprintf(stderr, "\"all\" delivery (%d runs after a warm-up)...\n", o.allRuns);
  const AllFigures all = measureAll(o);

  std::fprintf(stderr, "write round trips (%d writes each)...\n", o.writes);
  FilesClient writer;
  std::string base;
  int id = 0;
  const Spread alone = writeRoundTrips(o, writer, base, id, nullptr);
  Spread watched;
  {
    Watcher watcher(kWritePath);
    watched = writeRoundTrips(o, writer, base, id, &watcher);
  }
  const Spread fsynced = plainWrites(o, true);
  const Spread unsynced = plainWrites(o, false);

  std::fprintf(stderr, "change propagation (%d changes)...\n", o.changes);
  const Spread change = changePropagation(o);

  std::printf("/files benchmark: %s\n\n", bench::machine().c_str());
  std::printf("%-52s %12s %12s %10s\n", "", "baseline", "connector", "ratio");
  const double mib = static_cast<double>(all.frameBytes) / (1024.0 * 1024.0);
  char name[96];
  std::snprintf(name, sizeof name, "\"all\", %d profiles, %.1f MiB, median (ms)", o.profiles, mib);
  row(name, all.tcpMs.p50, all.connectorMs.p50);
  row("\"all\", best run (ms)", all.tcpMs.min, all.connectorMs.min);
  row("\"all\", hello until the frame's first byte, median (ms)", 0, all.firstByteMs.p50);
  row("\"all\", connector CPU per delivery (ms)", 0, all.cpuMs);
  row("\"all\", connector minor page faults per delivery", 0, all.minorFaults, "%.0f");
  const std::string kib = std::to_string(kWriteSize / 1024) + " KiB";
  row("write " + kib + ", p50 (ms), vs fsync'd loop", fsynced.p50, alone.p50);
  row("write " + kib + ", p99 (ms), vs fsync'd loop", fsynced.p99, alone.p99);
  row("write " + kib + ", other sync client, p50 (ms)", fsynced.p50, watched.p50);
  row("write " + kib + ", other sync client, p99 (ms)", fsynced.p99, watched.p99);
  row("write " + kib + ", p50 (ms), vs loop without fsync", unsynced.p50, alone.p50);
  row("write " + kib + ", p99 (ms), vs loop without fsync", unsynced.p99, alone.p99);
  row("change on disk to \"changed\", min (ms)", 0, change.min);
  row("change on disk to \"changed\", p50 (ms)", 0, change.p50);
  row("change on disk to \"changed\", max (ms)", 0, change.max);
  bench::killConnector();
  return 0;
}
