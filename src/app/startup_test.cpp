// Tests of start-up: taking the listen address and dealing with the copy that holds it.
#include "app/startup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "app/fake_holder.h"
#include "core/mutex.h"
#include "net/listener.h"
#include "platform/fake_desktop.h"

namespace zel {
namespace {

using std::chrono::milliseconds;
using Events = std::vector<std::string>;

// A minimal HTTP response: statusPage("200 OK", "ab") gives "HTTP/1.1 200 OK\r\nContent-Length:
// 2\r\n\r\nab".
std::string statusPage(std::string_view status, std::string_view body) {
  return "HTTP/1.1 " + std::string(status) + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + std::string(body);
}

// Runs the start sequence against an address and records, in order, every listen
// attempt, every question the holder is asked, quitLegacy and every alert.
class Startup : public ::testing::Test {
 protected:
  // Every hook records into events_, so each test checks the exact order of listen attempts,
  // questions, quit and alerts; a 1 ms retry interval keeps failing takeovers short.
  Startup() {
    desktop_.onAlert = [this](const FakeDesktop::Alert& a) { record("alert: " + a.title); };
    options_.desktop = &desktop_;
    options_.listen = [this](const std::string& address) {
      record("listen");
      return listenTCP(address);
    };
    // Only records, so no real predecessor is stopped and a holder keeps its socket through every
    // retry.
    options_.quitLegacy = [this] { record("quit"); };
    options_.retryInterval = milliseconds(1);
  }
  // started_ keeps the last result, so the socket is closed only when start obtained one.
  ~Startup() override {
    if (started_.ok()) ::close(started_.fd);
  }

  // A holder that records each question and answers `response`.
  FakeHolder::Answer answering(std::string response) {
    // response is captured by value so that the answer still has it when the holder is asked
    // later.
    return [this, response](FakeHolder&, int fd) {
      record("ask");
      FakeHolder::writeAll(fd, response);
    };
  }

  Started start(const std::string& address) {
    options_.address = address;
    started_ = startListening(options_);
    return started_;
  }

  // record and events take mu_, so events may be added from callbacks on other threads while the
  // test reads them.
  void record(std::string event) EXCLUDES(mu_) {
    MutexLock lock(mu_);
    events_.push_back(std::move(event));
  }
  Events events() EXCLUDES(mu_) {
    MutexLock lock(mu_);
    return events_;
  }

  FakeDesktop desktop_;
  StartOptions options_;
  Started started_;
  Mutex mu_;
  Events events_ GUARDED_BY(mu_);
};

const std::string kRunningAlert = std::string("alert: ") + kAlreadyRunningTitle;
const std::string kTakenAlert = std::string("alert: ") + kCannotStartTitle;

TEST_F(Startup, FreeAddressAsksNobody) {
  std::string address;
  {
    // The holder binds an address and releases it when the scope ends, leaving an address that was
    // just usable and now has no holder.
    FakeHolder earlier(answering(""));
    address = earlier.address();
  }  // it has ended and released the address
  Started s = start(address);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(boundAddress(s.fd), address);
  // A single listen and no question: the holder is asked only after listening fails.
  EXPECT_EQ(events(), Events{"listen"});
  EXPECT_TRUE(desktop_.alerts().empty());
}

// A holder that is not the predecessor is asked once before the takeover check and once more for
// the alert, with no quit between. Going by these cases, the status code does not matter, but the
// body must hold the name followed by a space to count as another copy.
TEST_F(Startup, TakenAddressAsksTwiceThenAlerts) {
  const struct {
    const char* name;
    std::string response;
    std::string alert;
    int status;
  } cases[] = {
      {"another copy", statusPage("200 OK", "ZEL Overlay Connector 1.3.0 is running."), kRunningAlert, 0},
      {"another copy, error status", statusPage("500 Internal Server Error", "ZEL Overlay Connector oops"),
       kRunningAlert, 0},
      {"name without space", statusPage("200 OK", "ZEL Overlay Connector"), kTakenAlert, 1},
      {"foreign server", statusPage("200 OK", "<html>Directory listing</html>"), kTakenAlert, 1},
      {"not HTTP", "SSH-2.0-OpenSSH_9.2p1\r\n", kTakenAlert, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHolder holder(answering(c.response));
    {
      MutexLock lock(mu_);
      // The fixture is shared by all cases, so the events of the previous case are dropped first.
      events_.clear();
    }
    Started s = start(holder.address());
    EXPECT_FALSE(s.ok());
    EXPECT_EQ(s.exitStatus, c.status);
    EXPECT_EQ(events(), (Events{"listen", "ask", "ask", c.alert}));
    EXPECT_EQ(holder.requests().size(), 2u);  // and the holder still has its socket
  }
  // Alerts build up across the cases: index 0 comes from the first case and index 2 from "name
  // without space".
  ASSERT_EQ(desktop_.alerts().size(), std::size(cases));
  EXPECT_EQ(desktop_.alerts()[0], (FakeDesktop::Alert{kAlreadyRunningTitle, kAlreadyRunningMessage}));
  EXPECT_EQ(desktop_.alerts()[2], (FakeDesktop::Alert{kCannotStartTitle, kCannotStartMessage}));
}

// The silent holder answers nothing and records no question; after the 200 ms owner timeout it
// matches neither name, so listening is followed only by the port-conflict alert.
TEST_F(Startup, SilentHolderIsAnotherProgram) {
  FakeHolder holder(FakeHolder::silent());
  options_.ownerTimeout = milliseconds(200);
  Started s = start(holder.address());
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(s.exitStatus, 1);
  EXPECT_EQ(events(), (Events{"listen", kTakenAlert}));
}

// quitLegacy starts a thread that stops the predecessor after 50 ms; with 20 ms between attempts
// the first ones fail, so every event after quit must be a further listen.
TEST_F(Startup, PredecessorIsStoppedAndItsAddressTakenOver) {
  FakeHolder predecessor(answering(statusPage("200 OK", "ZEL OBS Connector 2.0 is running.\n")));
  std::thread stopping;
  options_.quitLegacy = [&] {
    record("quit");
    // It takes a moment to end, so the first attempts still fail.
    stopping = std::thread([&] {
      std::this_thread::sleep_for(milliseconds(50));
      predecessor.stop();
    });
  };
  options_.retryInterval = milliseconds(20);
  Started s = start(predecessor.address());
  // Joined before any assertion, as the thread refers to predecessor and stopping by reference.
  stopping.join();
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(boundAddress(s.fd), predecessor.address());
  Events got = events();
  ASSERT_GE(got.size(), 4u);
  EXPECT_EQ(Events(got.begin(), got.begin() + 3), (Events{"listen", "ask", "quit"}));
  for (size_t i = 3; i < got.size(); ++i) EXPECT_EQ(got[i], "listen");
  EXPECT_TRUE(desktop_.alerts().empty());
}

TEST_F(Startup, PredecessorThatDoesNotStopIsAPortConflict) {
  FakeHolder predecessor(answering(statusPage("200 OK", "ZEL OBS Connector 2.0 is running.\n")));
  Started s = start(predecessor.address());
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(s.exitStatus, 1);
  Events want = {"listen", "ask", "quit"};
  // With the default 25 retries and a predecessor that never stops: 25 listens after quit, then
  // the second question, then the conflict alert.
  want.insert(want.end(), 25, "listen");
  want.insert(want.end(), {"ask", kTakenAlert});
  EXPECT_EQ(events(), want);
}

}  // namespace
}  // namespace zel
