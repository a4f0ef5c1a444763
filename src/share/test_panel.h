// For tests: a panel connected to a Share's serve() through a socket pair. The
// server's end is handed over by a small ResponseWriter the way the HTTP server
// hands over a request's connection; the panel's end speaks WebSocket frames
// (masked, as browsers send them) and reads the server's frames.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "core/eintr.h"
#include "net/buf_reader.h"
#include "net/buf_writer.h"
#include "net/conn.h"
#include "net/http_server.h"
#include "share/share.h"
#include "share/share_test_peer.h"

namespace zel::sharetest {

// `s` between double quotes, as it stands.
inline std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// A "write" request; `base` and `data` are raw JSON, or empty to leave the key out.
inline std::string writeReq(int id, const std::string& path, const std::string& base, const std::string& data) {
  std::string out = R"({"op":"write","id":)" + std::to_string(id) + R"(,"path":)" + quoted(path);
  if (!base.empty()) out += R"(,"base":)" + base;
  if (!data.empty()) out += R"(,"data":)" + data;
  return out + "}";
}

// Runs a polling refresh of `share` on its worker and waits until it has ended.
inline void refreshOnWorker(Share& share) {
  ShareTestPeer peer(share);
  std::promise<void> done;
  peer.addJob([&] {
    peer.refresh(false);
    done.set_value();
  });
  done.get_future().wait();
}

// Hands over one end of a socket pair, with no request head to consume.
class PairWriter : public ResponseWriter {
 public:
  explicit PairWriter(int fd) : conn_(std::make_shared<Conn>(fd)) {}
  void setHeader(std::string_view, std::string_view) override {}
  Error write(int, std::string_view) override { return {}; }
  Error error(int, std::string_view) override { return {}; }
  const Conn& conn() const override { return *conn_; }
  Result<TakenOver> takeOver() override {
    return TakenOver{conn_, std::make_unique<BufReader>(conn_), std::make_unique<BufWriter>(conn_)};
  }

 private:
  std::shared_ptr<Conn> conn_;
};

// Waits (up to `limit`) until `done` holds; false if it never did.
inline bool waitUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(10)) {
  auto give_up = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class TestPanel {
 public:
  // Connects to `share` and waits for the handshake answer.
  explicit TestPanel(Share& share) {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    fd_ = fds[1];
    writer_ = std::make_unique<PairWriter>(fds[0]);
    server_ = std::thread([&share, this] { share.serve(*writer_, "dGhlIHNhbXBsZSBub25jZQ=="); });
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
      char c;
      if (!readFull(&c, 1)) break;
      head += c;
    }
    EXPECT_EQ(head.rfind("HTTP/1.1 101 ", 0), 0u) << head;
  }

  ~TestPanel() { hangUp(); }

  // Ends the connection from the panel's side and waits until serve() has returned.
  void hangUp() {
    if (fd_ < 0) return;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    fd_ = -1;
    server_.join();
  }

  // Sends one masked frame.
  void sendFrame(uint8_t opcode, std::string_view payload) {
    static constexpr uint8_t kKey[4] = {0x37, 0xfa, 0x21, 0x3d};
    std::string frame(1, static_cast<char>(0x80 | opcode));
    if (payload.size() < 126) {
      frame += static_cast<char>(0x80 | payload.size());
    } else {
      frame += static_cast<char>(0x80 | 127);
      for (int i = 7; i >= 0; i--) frame += static_cast<char>((uint64_t(payload.size()) >> (8 * i)) & 0xFF);
    }
    frame.append(reinterpret_cast<const char*>(kKey), 4);
    for (size_t i = 0; i < payload.size(); i++) frame += static_cast<char>(payload[i] ^ kKey[i % 4]);
    size_t sent = 0;
    while (sent < frame.size()) {
      ssize_t n = retryEintr([&] { return ::send(fd_, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL); });
      ASSERT_GT(n, 0);
      sent += static_cast<size_t>(n);
    }
  }
  void send(std::string_view text) { sendFrame(1, text); }

  // The payload of the next frame from the server ("<close>" for a close frame), or
  // "<nothing>" when the connection ended or nothing more of it came for `limit`.
  std::string next(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    wait_ = limit;
    uint8_t h[2];
    if (!readFull(h, 2)) return "<nothing>";
    uint64_t len = h[1] & 0x7F;
    int extra = len == 126 ? 2 : len == 127 ? 8 : 0;
    if (extra > 0) {
      uint8_t ext[8];
      if (!readFull(ext, static_cast<size_t>(extra))) return "<nothing>";
      len = 0;
      for (int i = 0; i < extra; i++) len = (len << 8) | ext[i];
    }
    std::string payload(len, '\0');
    if (!readFull(payload.data(), len)) return "<nothing>";
    return (h[0] & 0x0F) == 8 ? "<close>" : payload;
  }

 private:
  bool readFull(void* buf, size_t n) {
    auto* p = static_cast<char*>(buf);
    while (n > 0) {
      pollfd pfd{fd_, POLLIN, 0};
      if (pollRetry(&pfd, 1, static_cast<int>(wait_.count())) <= 0) return false;
      ssize_t got = retryEintr([&] { return ::recv(fd_, p, n, 0); });
      if (got <= 0) return false;
      p += got;
      n -= static_cast<size_t>(got);
    }
    return true;
  }

  int fd_ = -1;
  std::chrono::milliseconds wait_{10000};  // longest silence while reading
  std::unique_ptr<PairWriter> writer_;
  std::thread server_;
};

// Holds the worker inside a job until released, so that a test can look at what
// waits behind it or change things before the jobs behind it run.
class WorkerGate {
 public:
  explicit WorkerGate(Share& share) {
    // The job holds its own references, so the gate may go before the job ends.
    auto entered = std::make_shared<std::promise<void>>();
    std::future<void> inside = entered->get_future();
    std::shared_future<void> released = release_.get_future().share();
    ShareTestPeer(share).addJob([entered, released] {
      entered->set_value();
      released.wait();
    });
    inside.wait();
  }
  ~WorkerGate() { open(); }
  void open() {
    if (!opened_) release_.set_value();
    opened_ = true;
  }

 private:
  std::promise<void> release_;
  bool opened_ = false;
};

// Checks that the worker sends the panels nothing more: a marker sent by a job
// queued now must be the next thing each of them receives.
inline void expectNothingMore(Share& share, std::initializer_list<TestPanel*> panels) {
  ShareTestPeer(share).addJob([&share] { ShareTestPeer(share).toAll("<marker>"); });
  for (TestPanel* p : panels) EXPECT_EQ(p->next(), "<marker>");
}

}  // namespace zel::sharetest
