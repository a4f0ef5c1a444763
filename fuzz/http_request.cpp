// Fuzzes request heads through the real HTTP server and the endpoint's handler. One
// server listens for the whole run on a Unix socket at an abstract address the
// kernel picks; each input is sent on a fresh connection whose sending side is then
// shut, the answer is read until the server closes, and the server's thread for it
// is waited for. A Unix connection, unlike a loopback TCP one, takes no ephemeral
// port and leaves no TIME_WAIT entry behind, so a long run never runs short of
// them. The relay may connect to no address at all, so an /obs request that passes
// every check is refused before anything is dialled. A server that does not close
// within kAnswerSeconds has hung on the input, which counts as a crash.
//
// The harness's own failures (a socket it cannot make or connect) are no finding:
// they print "harness failure" and end the process with kHarnessFailure, which
// scripts/fuzz reports apart from crashes. Every system call here that a signal can
// interrupt (libFuzzer's timer is one) is retried.
//
// Host names in /obs requests are still looked up (through the system's resolver) before
// the relay refuses every address, on threads that outlive the request; the lookup time
// is cut short so that a slow resolver cannot stall the run.
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "core/eintr.h"
#include "net/http_server.h"
#include "relay/relay.h"

namespace {

constexpr int kAnswerSeconds = 20;
// The exit status of a harness failure; libFuzzer's own statuses and sanitizer reports
// use others.
constexpr int kHarnessFailure = 86;
constexpr std::chrono::milliseconds kLookupTime{250};

struct Endpoint {
  zel::Relay relay;
  zel::HttpServer server{[this](zel::ResponseWriter& w, const zel::HttpRequest& r) { relay.ServeHTTP(w, r); }};
  sockaddr_un address{};
  socklen_t addressLen = 0;

  Endpoint() {
    relay.AllowAddr = [](const sockaddr*) { return false; };
    relay.DialTimeout = kLookupTime;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) harnessFailure("socket for the endpoint", errno);
    // Binding with no name makes the kernel pick a free abstract one.
    sa_family_t family = AF_UNIX;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&family), sizeof family) != 0) harnessFailure("bind", errno);
    if (::listen(fd, SOMAXCONN) != 0) harnessFailure("listen", errno);
    addressLen = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &addressLen) != 0)
      harnessFailure("getsockname", errno);
    // Runs until the process ends; the fuzzer never returns from its loop.
    std::thread([this, fd] { server.serve(fd); }).detach();
  }

  // A fault of the harness, not of the code under test.
  [[noreturn]] static void harnessFailure(const char* what, int err) {
    std::fprintf(stderr, "http_request: harness failure: %s: %s\n", what, std::strerror(err));
    std::_Exit(kHarnessFailure);
  }

  // The server hung on the input: a finding, reported as a crash with its input.
  [[noreturn]] static void hung(const char* what) {
    std::fprintf(stderr, "http_request: %s: server hung\n", what);
    std::abort();
  }

  // Waits for the connection's thread to finish, so that each input is done with
  // before the next starts and before the leak check looks at memory.
  void awaitIdle() {
    if (!server.waitIdle(zel::Clock::now() + std::chrono::seconds(kAnswerSeconds)))
      hung("waiting for the connection thread");
  }

  int dial() const {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) harnessFailure("socket", errno);
    if (zel::connectRetry(fd, reinterpret_cast<const sockaddr*>(&address), addressLen) != 0) {
      harnessFailure("connect to the endpoint", errno);
    }
    timeval limit{kAnswerSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    return fd;
  }
};

}  // namespace

// Lookup threads outlive their request by design, and a leak check runs after each
// input: what such a thread still holds (the resolver's per-thread state, which glibc
// frees only as the thread exits, or the lookup's own result on its way out) would be
// reported if the check falls in that moment.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:__resolv_context_get\nleak:__res_context_send\nleak:lookupInBackground\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Endpoint* endpoint = new Endpoint;  // lives for the whole run
  int fd = endpoint->dial();
  for (size_t done = 0; done < size;) {
    ssize_t put = zel::retryEintr([&] { return ::send(fd, data + done, size - done, MSG_NOSIGNAL); });
    if (put <= 0) break;  // the server may answer and close before reading everything
    done += static_cast<size_t>(put);
  }
  ::shutdown(fd, SHUT_WR);
  char answer[4096];
  for (;;) {
    ssize_t got = zel::retryEintr([&] { return ::read(fd, answer, sizeof answer); });
    if (got > 0) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) Endpoint::hung("reading the answer");
    break;
  }
  ::close(fd);
  endpoint->awaitIdle();
  return 0;
}
