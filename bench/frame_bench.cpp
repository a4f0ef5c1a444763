// Frame reading benchmark: how fast wsConn::read takes one 64 MiB masked message off a
// socket pair, against a plain read() loop that lands the same bytes in a fresh buffer
// of the same size (the limit), and how much memory reading one such message costs.
// wsConn asks for huge pages under large messages, so the plain loop runs both ways:
// on ordinary pages, and with the same advice (the like-for-like limit).
// Prints figures only; nothing here passes or fails on them.
//
//   frame_bench [rounds]      (default 7; the median round is shown)
#include <sys/mman.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/eintr.h"
#include "ws/ws_conn.h"

namespace {

using zel::kMaxMessage;
using BenchClock = std::chrono::steady_clock;

constexpr uint8_t kKey[4] = {0x9E, 0x37, 0x79, 0xB9};
constexpr double kMiB = 1024.0 * 1024.0;

// One masked binary frame of kMaxMessage bytes, as a client sends it.
std::string maskedMessage() {
  std::string wire = {'\x82', '\xFF', 0, 0, 0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 8; ++i) wire[2 + i] = static_cast<char>(kMaxMessage >> (56 - 8 * i));
  wire.append(reinterpret_cast<const char*>(kKey), 4);
  size_t start = wire.size();
  wire.resize(start + kMaxMessage);
  for (size_t i = 0; i < kMaxMessage; ++i) wire[start + i] = static_cast<char>((i * 131) ^ kKey[i % 4]);
  return wire;
}

void sendAll(int fd, const std::string& bytes) {
  for (size_t done = 0; done < bytes.size();) {
    ssize_t n = zel::retryEintr([&] { return ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL); });
    if (n <= 0) {
      std::perror("send");
      std::exit(1);
    }
    done += static_cast<size_t>(n);
  }
}

struct Pair {
  Pair() {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
      std::perror("socketpair");
      std::exit(1);
    }
  }
  ~Pair() {
    if (fds[0] >= 0) ::close(fds[0]);
    ::close(fds[1]);
  }
  int fds[2];  // [0] reads, [1] sends
};

double seconds(BenchClock::time_point from) {
  return std::chrono::duration<double>(BenchClock::now() - from).count();
}

// CPU time of the calling thread: the reader's own work, whatever else the machine does.
double threadCpu() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Wall time and the reading thread's CPU time of one round, in seconds.
struct Took {
  double wall = 0;
  double cpu = 0;
};

// The same huge-page advice that wsConn gives its message buffer.
void adviseHugePages(char* buf, size_t n) {
  constexpr uintptr_t kHuge = 2 * 1024 * 1024;
  auto start = reinterpret_cast<uintptr_t>(buf);
  uintptr_t from = (start + kHuge - 1) & ~(kHuge - 1);
  uintptr_t to = (start + n) & ~(kHuge - 1);
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

// The limit: read() straight into a fresh buffer of the message's size.
Took plainRead(const std::string& wire, bool hugePages) {
  Pair p;
  auto start = BenchClock::now();
  double cpu = threadCpu();
  std::thread sender([&] { sendAll(p.fds[1], wire); });
  std::unique_ptr<char[]> buf(new char[wire.size()]);
  if (hugePages) adviseHugePages(buf.get(), wire.size());
  for (size_t done = 0; done < wire.size();) {
    ssize_t n = zel::retryEintr([&] { return ::read(p.fds[0], buf.get() + done, wire.size() - done); });
    if (n <= 0) {
      std::perror("read");
      std::exit(1);
    }
    done += static_cast<size_t>(n);
  }
  Took took{seconds(start), threadCpu() - cpu};
  sender.join();
  return took;
}

// wsConn::read of the same frame; the reader side's descriptor passes to its Conn.
Took frameRead(const std::string& wire) {
  Pair p;
  auto conn = std::make_shared<zel::Conn>(p.fds[0]);
  p.fds[0] = -1;
  zel::wsConn ws(conn, std::make_unique<zel::BufReader>(conn));
  auto start = BenchClock::now();
  double cpu = threadCpu();
  std::thread sender([&] { sendAll(p.fds[1], wire); });
  auto msg = ws.read();
  Took took{seconds(start), threadCpu() - cpu};
  sender.join();
  if (!msg || msg->size() != kMaxMessage) {
    std::fprintf(stderr, "wsConn::read failed: %s\n", msg ? "wrong size" : msg.error().message().c_str());
    std::exit(1);
  }
  return took;
}

// MiB/s of the median round, by wall time and by the reader's CPU time.
struct Rate {
  double wall = 0;
  double cpu = 0;
};

Rate rate(double mib, const std::vector<Took>& rounds) {
  std::vector<double> wall, cpu;
  for (const Took& t : rounds) {
    wall.push_back(t.wall);
    cpu.push_back(t.cpu);
  }
  std::sort(wall.begin(), wall.end());
  std::sort(cpu.begin(), cpu.end());
  return {mib / wall[wall.size() / 2], mib / cpu[cpu.size() / 2]};
}

// "VmRSS:" or "VmHWM:" of this process, in bytes.
long procStatus(const char* field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field)) * 1024;
  }
  return -1;
}

// Peak resident memory added while reading one message: the high-water mark is reset
// (clear_refs 5) just before the read.
long peakWhileReading(const std::string& wire) {
  Pair p;
  auto conn = std::make_shared<zel::Conn>(p.fds[0]);
  p.fds[0] = -1;
  zel::wsConn ws(conn, std::make_unique<zel::BufReader>(conn));
  std::thread sender([&] { sendAll(p.fds[1], wire); });
  std::ofstream("/proc/self/clear_refs") << "5";
  long before = procStatus("VmRSS:");
  auto msg = ws.read();
  long peak = procStatus("VmHWM:");
  sender.join();
  if (!msg || before < 0 || peak < 0) return -1;
  return peak - before;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const std::string wire = maskedMessage();
  const double mib = static_cast<double>(wire.size()) / kMiB;

  std::vector<Took> plain, plainHuge, framed;
  plainRead(wire, false);  // warm-up
  frameRead(wire);
  for (int i = 0; i < rounds; ++i) {
    plain.push_back(plainRead(wire, false));
    plainHuge.push_back(plainRead(wire, true));
    framed.push_back(frameRead(wire));
  }
  Rate plainRate = rate(mib, plain), hugeRate = rate(mib, plainHuge), frameRate = rate(mib, framed);

  std::string buf(kMaxMessage, 'x');
  auto start = BenchClock::now();
  zel::unmask(buf.data(), buf.size(), kKey, 1);
  double unmaskMBs = static_cast<double>(buf.size()) / kMiB / seconds(start);

  long extra = peakWhileReading(wire);

  auto row = [](const char* name, double wall, double cpu) {
    std::printf("  %-40s %8.0f %10.0f\n", name, wall, cpu);
  };
  auto ratio = [](const char* name, double wall, double cpu) {
    std::printf("  %-40s %8.2f %10.2f\n", name, wall, cpu);
  };
  std::printf("64 MiB masked message over a socket pair, median of %d rounds\n", rounds);
  std::printf("  %-40s %8s %10s\n", "MiB/s", "wall", "reader CPU");
  row("plain read(), fresh buffer", plainRate.wall, plainRate.cpu);
  row("plain read(), fresh buffer, huge pages", hugeRate.wall, hugeRate.cpu);
  row("wsConn::read", frameRate.wall, frameRate.cpu);
  std::printf("  %-40s\n", "wsConn::read / plain read() (target >= 0.70)");
  ratio("  against ordinary pages", frameRate.wall / plainRate.wall, frameRate.cpu / plainRate.cpu);
  ratio("  against huge pages (like for like)", frameRate.wall / hugeRate.wall, frameRate.cpu / hugeRate.cpu);
  std::printf("  %-40s %8.0f MiB/s\n", "unmask alone, in memory", unmaskMBs);
  if (extra < 0) {
    std::printf("  %-40s unavailable (/proc/self/clear_refs)\n", "peak memory while reading");
  } else {
    std::printf("  %-40s %8.1f MiB (message %.0f MiB + %.0f KiB)\n", "peak memory while reading",
                static_cast<double>(extra) / kMiB, kMaxMessage / kMiB,
                static_cast<double>(extra - static_cast<long>(kMaxMessage)) / 1024.0);
  }
  return 0;
}
