// The benchmark's stand-in for OBS: answers each WebSocket upgrade with 101 (agreeing the
// subprotocol when it is offered) and then sends every byte it receives straight back,
// without looking at frames. One thread per connection, large reads (the request head
// too), so that it is never the slower end of the pipe.
//
//   relay_bench_echo [PORT]     prints "echo-server listening port=P", runs until killed
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/eintr.h"
#include "socket_io.h"
#include "ws_handshake.h"

namespace {

constexpr size_t kEchoBuffer = 256 * 1024;
constexpr size_t kMaxHead = 16 * 1024;

// Reads until the blank line that ends the request head, in large reads; the head goes to
// `head` and whatever came behind it stays in `rest`. False at end of stream or beyond 16 KiB.
bool readRequestHead(int fd, std::string& head, std::string& rest) {
  std::string got;
  char buf[4096];
  for (size_t end = std::string::npos; (end = got.find("\r\n\r\n")) == std::string::npos;) {
    if (got.size() > kMaxHead) return false;
    ssize_t n = zel::retryEintr([&] { return ::recv(fd, buf, sizeof buf, 0); });
    if (n <= 0) return false;
    got.append(buf, static_cast<size_t>(n));
  }
  const size_t headEnd = got.find("\r\n\r\n") + 4;
  head = got.substr(0, headEnd);
  rest = got.substr(headEnd);
  return true;
}

void echo(int fd) {
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  std::string err;
  std::string head;
  std::string rest;
  const std::string key = readRequestHead(fd, head, rest) ? bench::headerValue(head, "Sec-WebSocket-Key") : "";
  if (!key.empty()) {
    const bool offered = bench::headerValue(head, "Sec-WebSocket-Protocol").find(bench::kSubprotocol) !=
                         std::string::npos;
    const std::string answer = bench::switchingAnswer(key, offered) + rest;
    bool open = bench::writeAll(fd, answer.data(), answer.size(), err);
    std::vector<char> buf(kEchoBuffer);  // after the answer: its pages are not the upgrade's time
    while (open) {
      ssize_t n = zel::retryEintr([&] { return ::recv(fd, buf.data(), buf.size(), 0); });
      open = n > 0 && bench::writeAll(fd, buf.data(), static_cast<size_t>(n), err);
    }
  }
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  int port = argc > 1 ? std::atoi(argv[1]) : 0;
  std::string err;
  int listener = bench::listenLoopback(port, err);
  if (listener < 0) {
    std::fprintf(stderr, "relay_bench_echo: %s\n", err.c_str());
    return 1;
  }
  std::printf("echo-server listening port=%d\n", port);
  std::fflush(stdout);
  for (;;) {
    int fd = zel::retryEintr([&] { return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC); });
    if (fd >= 0) std::thread(echo, fd).detach();
  }
}
