// Load driver of the stalled-panels benchmark: how long a panel's write takes to be answered
// while other sync panels have stopped reading. Puts one large profile in a shared folder,
// starts the connector on it, connects N sync panels that never read (small receive buffers,
// so the large "all" message fills them), then times one write of another panel, from the
// request until "wrote". The baseline is the same write with no stalled panel, in the same run.
//
//   stall_bench --program PATH --dir DIR --log FILE [--stalled N] [--profile-mib M] [--cap S]
//
// PATH must start the connector in headless mode on DIR (run_stall_bench.sh passes a wrapper
// that adds --folder DIR). Needs 127.0.0.1:4456 free. A write not answered within S seconds
// (default 300) counts as S. Exit status 1 when a measurement could not be made.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "connector_process.h"
#include "fail.h"
#include "options.h"
#include "socket_io.h"
#include "support/ws_client.h"

const char* const bench::kToolName = "stall_bench";

namespace {

using bench::fail;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kConnectorPort = 4456;
constexpr const char* kOrigin = "http://localhost:8080";

// A connection to the connector; `rcvbuf` > 0 fixes a small receive buffer first.
int dial(int rcvbuf) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) fail("socket: " + std::string(std::strerror(errno)));
  if (rcvbuf > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(kConnectorPort);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0) {
    int e = errno, soErr = 0;
    socklen_t len = sizeof soErr;
    pollfd pfd{fd, POLLOUT, 0};
    if (e == EINTR) {  // the connection goes on: wait for its outcome
      while (::poll(&pfd, 1, -1) < 0 && errno == EINTR) {
      }
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soErr, &len);
    }
    if (e != EINTR || soErr != 0) fail("connect 127.0.0.1:4456: " + std::string(std::strerror(e != EINTR ? e : soErr)));
  }
  return fd;
}

// A /files connection; `rcvbuf` > 0 fixes a small receive buffer before connecting.
class Panel {
 public:
  explicit Panel(int rcvbuf = 0) {
    std::string err;
    fd_ = dial(rcvbuf);
    const std::string request = zel::testkit::upgradeRequest("/files", "127.0.0.1:4456", kOrigin, zel::testkit::randomKey());
    if (!bench::writeAll(fd_, request.data(), request.size(), err)) fail("upgrade " + err);
    auto head = bench::readHead(fd_, err);
    if (!head || head->rfind("HTTP/1.1 101 ", 0) != 0) fail("upgrade refused " + err);
  }
  ~Panel() { ::close(fd_); }
  void send(const std::string& text) {
    // Masked with the zero key, so the payload goes as it is.
    std::string frame = zel::testkit::clientFrame(0x81, text, zel::MaskKey{}), err;
    if (!bench::writeAll(fd_, frame.data(), frame.size(), err)) fail("send " + err);
  }
  // The next frame's payload; empty when nothing whole came before `until`.
  std::string next(Clock::time_point until) {
    unsigned char h[10];
    if (!readBy(h, 2, until)) return {};
    uint64_t len = h[1] & 0x7f;
    size_t extra = len == 126 ? 2 : len == 127 ? 8 : 0;
    if (extra > 0) {
      if (!readBy(h + 2, extra, until)) return {};
      len = 0;
      for (size_t i = 0; i < extra; ++i) len = len << 8 | h[2 + i];
    }
    std::string payload(len, '\0');
    if (!readBy(payload.data(), len, until)) return {};
    return payload;
  }

 private:
  bool readBy(void* buf, size_t n, Clock::time_point until) {
    auto* p = static_cast<char*>(buf);
    while (n > 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      pollfd pfd{fd_, POLLIN, 0};
      if (left <= 0) return false;
      int ready = ::poll(&pfd, 1, static_cast<int>(left));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return false;
      ssize_t got = ::recv(fd_, p, n, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      p += got;
      n -= static_cast<size_t>(got);
    }
    return true;
  }
  int fd_ = -1;
};

// Seconds from a write request until its "wrote" answer (`cap` when none came by then).
double writeAnswered(Panel& writer, int id, double cap) {
  const std::string req = "{\"op\":\"write\",\"id\":" + std::to_string(id) +
                          ",\"path\":\"bench/w" + std::to_string(id) + ".json\",\"data\":[1]}";
  const auto t0 = Clock::now();
  const auto until = t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(cap));
  writer.send(req);
  for (;;) {
    std::string got = writer.next(until);
    if (got.empty()) return cap;
    if (got.find("\"op\":\"wrote\"") != std::string::npos) break;
  }
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  bench::killConnectorOnExit();
  std::string program, dir, log;
  int stalled = 3, profileMiB = 10;
  double cap = 300;
  bench::parseOptions(argc, argv,
                      {{"--program", &program},
                       {"--dir", &dir},
                       {"--log", &log},
                       {"--stalled", &stalled},
                       {"--profile-mib", &profileMiB},
                       {"--cap", &cap}});
  if (program.empty() || dir.empty() || log.empty() || stalled < 1 || profileMiB < 1 || cap <= 0) {
    fail("usage: stall_bench --program PATH --dir DIR --log FILE [--stalled N] [--profile-mib M] [--cap S]");
  }
  const fs::path folder = fs::path(dir) / "ZEL Overlay Profiles" / "bench";
  fs::create_directories(folder);
  std::ofstream(folder / "big.json", std::ios::binary)
      << "\"" << std::string(static_cast<size_t>(profileMiB) << 20, 'x') << "\"";

  std::string err;
  bench::gConnector = bench::startConnector(program, log, err);
  if (bench::gConnector < 0 || !bench::waitForStatusPage(bench::gConnector, 10000, err)) fail(err);

  Panel writer;
  writer.send(R"({"op":"hello"})");
  if (writer.next(Clock::now() + std::chrono::seconds(10)).empty()) fail("no folder message");
  const double alone = writeAnswered(writer, 1, cap);

  std::vector<std::unique_ptr<Panel>> silent;
  for (int i = 0; i < stalled; ++i) {
    silent.push_back(std::make_unique<Panel>(16 * 1024));
    silent.back()->send(R"({"op":"sync"})");
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // their greetings go first
  const double behind = writeAnswered(writer, 2, cap);

  std::printf("stalled panels: %s\n\n", bench::machine().c_str());
  std::printf("%-60s %12s %12s\n", "", "baseline", "stalled");
  char name[96];
  std::snprintf(name, sizeof name, "write answered, %d sync panels not reading, %d MiB profile (s)", stalled,
                profileMiB);
  std::printf("%-60s %12.3f %12.3f%s\n", name, alone, behind, behind >= cap ? " (cap)" : "");
  bench::killConnector();
  return 0;
}
