// Menu-bar mode on a real listening socket, with a fake menu kit, a fake desktop and
// a fake OBS: the endpoint serves while the menu runs, relays show in the menu, and
// both ways out of the kit's run end the mode.
#include "app/menu_bar.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "app/owner.h"
#include "app/settings.h"
#include "app/tray_ui.h"
#include "core/app_info.h"
#include "core/eintr.h"
#include "core/system_calls.h"
#include "net/listener.h"
#include "platform/fake_desktop.h"
#include "platform/fake_menu_kit.h"
#include "support/loopback_tcp.h"
#include "support/temp_dir.h"

namespace zel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kOrigin = "http://localhost:8080";
constexpr const char* kKey = "dGhlIHNhbXBsZSBub25jZQ==";
constexpr const char* kSwitching =
    "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";

// Waits up to 10 s for `done` to hold; whether it did.
bool eventually(const std::function<bool()>& done) {
  for (auto limit = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < limit;) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return done();
}

// Reads from `fd` up to and including the blank line that ends a head; reads give
// up after 10 s.
std::string readHead(int fd) {
  timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string head;
  char c;
  while (!head.ends_with("\r\n\r\n") && retryEintr([&] { return ::read(fd, &c, 1); }) == 1) head += c;
  return head;
}

class MenuBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop_.home = tmp_ / "home";
    desktop_.config = tmp_ / "config";
    desktop_.started = tmp_ / "Applications" / "zel-overlay-connector";
    saveSettingsTo(settingsPath(), true, "", "");
  }
  void TearDown() override {
    if (main_.joinable()) {
      // The click loop ends only with a quit.
      if (kit_.awaitWaiter()) kit_.click(kit_.find("Quit ZEL Overlay Connector"));
      main_.join();
    }
  }

  // Runs menu-bar mode on a thread standing in for the main thread; returns once
  // the menu is built and waits for clicks.
  void start(std::function<void(int)> endProcess = {}) {
    auto fd = listenTCP("127.0.0.1:0");
    ASSERT_TRUE(fd.ok()) << fd.error().message();
    address_ = boundAddress(*fd);
    main_ = std::thread([this, fd = *fd, endProcess] {
      status_ = runMenuBar(fd, desktop_, kit_, settingsPath(), endProcess);
    });
    ASSERT_TRUE(kit_.awaitWaiter());
  }

  std::string settingsPath() const { return tmp_ / "settings.json"; }
  std::string statusLine() { return kit_.item(0).title; }

  testkit::TempDir tmp_{"menu-bar-test-"};
  FakeDesktop desktop_;
  FakeMenuKit kit_;
  std::string address_;
  std::thread main_;
  int status_ = -1;
};

TEST_F(MenuBarTest, ServesWhileTheMenuRunsAndQuitEndsIt) {
  int ended = -1;
  start([&ended](int status) { ended = status; });
  EXPECT_EQ(portOwner(address_), kAppName);

  // A panel opens a relay to a fake OBS.
  auto obs = listenTCP("127.0.0.1:0");
  ASSERT_TRUE(obs.ok()) << obs.error().message();
  const std::string obsAddress = boundAddress(*obs);
  int page = testkit::dialTCP(address_);
  ASSERT_GE(page, 0);
  const std::string request = "GET /obs?host=127.0.0.1&port=" + obsAddress.substr(obsAddress.rfind(':') + 1) +
                              " HTTP/1.1\r\nHost: " + address_ + "\r\nOrigin: " + kOrigin +
                              "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + kKey +
                              "\r\nSec-WebSocket-Version: 13\r\n\r\n";
  ASSERT_EQ(retryEintr([&] { return ::send(page, request.data(), request.size(), kSendFlags); }),
            ssize_t(request.size()));
  int obsSide = retryEintr([&] { return ::accept(*obs, nullptr, nullptr); });
  ASSERT_GE(obsSide, 0);
  EXPECT_TRUE(readHead(obsSide).starts_with("GET / HTTP/1.1\r\n"));
  ASSERT_EQ(retryEintr([&] { return ::send(obsSide, kSwitching, strlen(kSwitching), kSendFlags); }),
            ssize_t(strlen(kSwitching)));
  EXPECT_TRUE(readHead(page).starts_with("HTTP/1.1 101 "));

  EXPECT_TRUE(eventually([&] { return statusLine() == "Connected to OBS at " + obsAddress; }))
      << statusLine();
  EXPECT_TRUE(eventually([&] { return kit_.item(kit_.find(kOpenPanelTitle)).enabled; }));
  EXPECT_EQ(loadSettingsFrom(settingsPath()).PanelURL, std::string(kOrigin) + "/control-panel.html");

  ::close(page);  // the relay closes
  EXPECT_TRUE(eventually([&] { return statusLine() == kStatusWaiting; })) << statusLine();
  ::close(obsSide);
  ::close(*obs);

  ASSERT_TRUE(kit_.click(kit_.find("Quit ZEL Overlay Connector")));
  main_.join();
  EXPECT_EQ(status_, 0);
  EXPECT_EQ(ended, 0) << "the process is ended before anything is torn down";
  EXPECT_EQ(kit_.quitCalls(), 1);
}

TEST_F(MenuBarTest, SessionEndClosesTheServer) {
  start();
  ASSERT_EQ(portOwner(address_), kAppName);
  kit_.endSession();  // the kit calls the exit callback and its run returns
  EXPECT_TRUE(eventually([&] {
    int fd = testkit::dialTCP(address_);
    if (fd >= 0) ::close(fd);
    return fd < 0;
  })) << "still accepting";
  ASSERT_TRUE(kit_.awaitWaiter());
  ASSERT_TRUE(kit_.click(kit_.find("Quit ZEL Overlay Connector")));  // ends the click loop, waited for here
  main_.join();
  EXPECT_EQ(status_, 0);
}

}  // namespace
}  // namespace zel
