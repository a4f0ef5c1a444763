// For tests: a server on a free loopback port that stands in for whatever holds an
// address. For each connection it reads the request head, records it, runs the
// test's answer on the socket and closes the connection.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/eintr.h"
#include "core/mutex.h"

namespace zel {

class FakeHolder {
 public:
  using Answer = std::function<void(FakeHolder& self, int fd)>;

  explicit FakeHolder(Answer answer) : answer_(std::move(answer)) {
    std::signal(SIGPIPE, SIG_IGN);  // answers may write to clients that have gone
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&sa), len) < 0 || ::listen(fd_, 16) < 0) std::abort();
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    address_ = "127.0.0.1:" + std::to_string(ntohs(sa.sin_port));
    thread_ = std::thread([this] { acceptLoop(); });
  }
  ~FakeHolder() { stop(); }

  // An answer that writes `raw` as it stands.
  static Answer reply(std::string raw) {
    return [raw](FakeHolder&, int fd) { writeAll(fd, raw); };
  }
  // An answer that holds the connection open without a word until stop().
  static Answer silent() {
    return [](FakeHolder& self, int) { self.sleepUntilStopped(std::chrono::hours(1)); };
  }

  const std::string& address() const { return address_; }
  std::vector<std::string> requests() EXCLUDES(mu_) {
    MutexLock lock(mu_);
    return requests_;
  }
  bool stopping() const { return stopping_.load(); }
  // Sleeps for `d`, or less when stop() is called meanwhile; false once stopping.
  bool sleepUntilStopped(std::chrono::milliseconds d) {
    for (auto end = std::chrono::steady_clock::now() + d; std::chrono::steady_clock::now() < end;) {
      if (stopping()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return !stopping();
  }

  // Stops answering and releases the address; returns when it is free.
  void stop() {
    if (stopping_.exchange(true)) return;
    thread_.join();
    ::close(fd_);
  }

  static bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = retryEintr([&] { return ::write(fd, bytes.data(), bytes.size()); });
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

 private:
  void acceptLoop() {
    while (!stopping()) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      int c = retryEintr([&] { return ::accept(fd_, nullptr, nullptr); });
      if (c < 0) continue;
      std::string head = readHead(c);
      {
        MutexLock lock(mu_);
        requests_.push_back(head);
      }
      answer_(*this, c);
      ::close(c);
    }
  }

  static std::string readHead(int fd) {
    std::string head;
    char buf[1024];
    while (head.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = retryEintr([&] { return ::read(fd, buf, sizeof buf); });
      if (n <= 0) break;
      head.append(buf, static_cast<size_t>(n));
    }
    return head;
  }

  Answer answer_;
  int fd_ = -1;
  std::string address_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  Mutex mu_;
  std::vector<std::string> requests_ GUARDED_BY(mu_);  // request heads, in order
};

}  // namespace zel
