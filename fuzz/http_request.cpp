// Fuzzes request heads through the real HTTP server and the endpoint's handler. One
// server runs on a free loopback port for the whole run; each input is sent on a
// fresh connection whose sending side is then shut, the answer is read until the
// server closes, and the server's thread for it is waited for. The relay may connect to no address at all, so an /obs request that
// passes every check is refused before anything is dialled. A server that does not
// close within kAnswerSeconds has hung on the input, which counts as a crash.
//
// Host names in /obs requests are still looked up (through the system's resolver) before
// the relay refuses every address, on threads that outlive the request; the lookup time
// is cut short so that a slow resolver cannot stall the run.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "net/http_server.h"
#include "net/listener.h"
#include "relay/relay.h"

namespace {

constexpr int kAnswerSeconds = 20;
constexpr std::chrono::milliseconds kLookupTime{250};

struct Endpoint {
  zel::Relay relay;
  zel::HttpServer server{[this](zel::ResponseWriter& w, const zel::HttpRequest& r) { relay.ServeHTTP(w, r); }};
  sockaddr_in address{};

  Endpoint() {
    relay.AllowAddr = [](const sockaddr*) { return false; };
    relay.DialTimeout = kLookupTime;
    auto fd = zel::listenTCP("127.0.0.1:0");
    if (!fd) die("listen on 127.0.0.1:0", fd.error().message().c_str());
    std::string bound = zel::boundAddress(*fd);
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(std::stoi(bound.substr(bound.rfind(':') + 1))));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Runs until the process ends; the fuzzer never returns from its loop.
    std::thread([this, listenFd = *fd] { server.serve(listenFd); }).detach();
  }

  [[noreturn]] static void die(const char* what, const char* why) {
    std::fprintf(stderr, "http_request: %s: %s\n", what, why);
    std::abort();
  }

  // Waits for the connection's thread to finish, so that each input is done with
  // before the next starts and before the leak check looks at memory.
  void awaitIdle() {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kAnswerSeconds);
    while (server.activeConnections() != 0) {
      if (std::chrono::steady_clock::now() > until) die("waiting for the connection thread", "server hung");
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  }

  int dial() const {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) die("socket", std::strerror(errno));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      die("connect to the endpoint", std::strerror(errno));
    }
    timeval limit{kAnswerSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    return fd;
  }
};

}  // namespace

// The resolver's per-thread state, which glibc frees only as a lookup thread exits; a
// leak check that runs while one is exiting would report it.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:__resolv_context_get\nleak:__res_context_send\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Endpoint* endpoint = new Endpoint;  // lives for the whole run
  int fd = endpoint->dial();
  for (size_t done = 0; done < size;) {
    ssize_t put = ::send(fd, data + done, size - done, MSG_NOSIGNAL);
    if (put <= 0) break;  // the server may answer and close before reading everything
    done += static_cast<size_t>(put);
  }
  ::shutdown(fd, SHUT_WR);
  char answer[4096];
  for (;;) {
    ssize_t got = ::read(fd, answer, sizeof answer);
    if (got > 0) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) Endpoint::die("reading the answer", "server hung");
    break;
  }
  ::close(fd);
  endpoint->awaitIdle();
  return 0;
}
