// The benchmark's stand-in for OBS: answers each WebSocket upgrade with 101 (agreeing the
// subprotocol when it is offered) and then sends every byte it receives straight back,
// without looking at frames. One thread per connection, large reads, so that it is never
// the slower end of the pipe.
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

void echo(int fd) {
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  std::string err;
  auto head = bench::readHead(fd, err);
  const std::string key = head ? bench::headerValue(*head, "Sec-WebSocket-Key") : "";
  if (!key.empty()) {
    const bool offered = bench::headerValue(*head, "Sec-WebSocket-Protocol").find(bench::kSubprotocol) !=
                         std::string::npos;
    const std::string answer = bench::switchingAnswer(key, offered);
    std::vector<char> buf(kEchoBuffer);
    bool open = bench::writeAll(fd, answer.data(), answer.size(), err);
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
