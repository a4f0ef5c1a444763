// For tests: a panel connected to a Share's serve() through a socket pair. The
// server's end is handed over by a small ResponseWriter the way the HTTP server
// hands over a request's connection; the panel's end is the test WebSocket client
// (masked frames, as browsers send them).
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <initializer_list>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "net/buf_reader.h"
#include "net/buf_writer.h"
#include "net/conn.h"
#include "net/http_server.h"
#include "share/share.h"
#include "share/share_test_peer.h"
#include "support/ws_client.h"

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

// The folder watch of a share whose refreshes the test runs itself: none, so that no
// change the test makes on disk is found before the test asks for a refresh.
inline std::unique_ptr<FolderWatch> noWatch(std::function<void()>) { return watchNothing(); }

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
    client_.emplace(fds[1]);
    client_->setReadLimit(std::chrono::seconds(10));
    writer_ = std::make_unique<PairWriter>(fds[0]);
    server_ = std::thread([&share, this] { share.serve(*writer_, "dGhlIHNhbXBsZSBub25jZQ=="); });
    auto head = client_->readHead();
    EXPECT_EQ(head.ok() ? head->rfind("HTTP/1.1 101 ", 0) : std::string::npos, 0u)
        << (head.ok() ? *head : head.error().message());
  }

  ~TestPanel() { hangUp(); }

  // Ends the connection from the panel's side and waits until serve() has returned.
  void hangUp() {
    if (!client_) return;
    client_->shutdown();
    client_.reset();
    server_.join();
  }

  // Sends one masked frame.
  void sendFrame(uint8_t opcode, std::string_view payload) {
    Error err = client_->sendFrame(0x80 | opcode, payload);
    ASSERT_FALSE(err) << err.message();
  }
  void send(std::string_view text) { sendFrame(kOpText, text); }
  // Sends bytes as they stand: frames made beforehand, so that a large one costs
  // the test no copy while it sends.
  void sendRaw(std::string_view bytes) {
    Error err = client_->sendRaw(bytes);
    ASSERT_FALSE(err) << err.message();
  }

  // The payload of the next frame from the server ("<close>" for a close frame), or
  // "<nothing>" when the connection ended or nothing more of it came for `limit`.
  std::string next(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    client_->setReadLimit(limit);
    auto frame = client_->readFrame(std::numeric_limits<uint64_t>::max());
    if (!frame) return "<nothing>";
    return frame->header.opcode == kOpClose ? "<close>" : frame->payload;
  }

 private:
  std::optional<testkit::WsClient> client_;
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
