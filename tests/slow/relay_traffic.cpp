// Relay traffic for the soak test, over the benchmark's echo client.
#include "relay_traffic.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>

#include "echo_client.h"
#include "socket_io.h"

namespace slow {
namespace {

constexpr auto kPause = std::chrono::milliseconds(50);
constexpr size_t kSizes[] = {32, 1000, 20000};

}  // namespace

bool RelayTraffic::start() {
  std::vector<bench::EchoClient> clients;
  for (int i = 0; i < relays_; ++i) {
    std::string err;
    auto client = bench::EchoClient::open(bench::Path::relay, echoPort_, err);
    if (!client.ok()) {
      zel::MutexLock lock(mu_);
      failures_.push_back("relay " + std::to_string(i) + ": " + err);
      return false;
    }
    clients.push_back(std::move(client));
  }
  running_ = true;
  for (auto& client : clients) {
    // The thread owns the relay from here; dup keeps the socket when the client goes.
    int fd = ::dup(client.fd());
    timeval limit{30, 0};  // a relay that stops echoing fails the test instead of hanging it
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    fds_.push_back(fd);
    threads_.emplace_back([this, fd] { run(fd); });
  }
  return true;
}

void RelayTraffic::run(int fd) {
  std::vector<std::vector<char>> frames;
  for (size_t size : kSizes) frames.push_back(bench::maskedFrame(size));
  std::vector<char> back;
  for (size_t i = 0; running_; ++i) {
    const auto& frame = frames[i % frames.size()];
    std::string err;
    back.resize(frame.size());
    if (!bench::writeAll(fd, frame.data(), frame.size(), err) || !bench::readExact(fd, back.data(), back.size(), err) ||
        back != frame) {
      if (!running_) return;  // stopped under way
      zel::MutexLock lock(mu_);
      failures_.push_back("relay round trip " + std::to_string(i) + ": " + (err.empty() ? "echo differs" : err));
      return;
    }
    ++roundTrips_;
    std::this_thread::sleep_for(kPause);
  }
}

void RelayTraffic::stop() {
  running_ = false;
  for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
  for (auto& t : threads_) t.join();
  for (int fd : fds_) ::close(fd);
  threads_.clear();
  fds_.clear();
}

std::vector<std::string> RelayTraffic::failures() {
  zel::MutexLock lock(mu_);
  return failures_;
}

}  // namespace slow
