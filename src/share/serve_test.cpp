// Tests for /files connections: the order of messages a panel receives from
// greetings and refreshes, changes on disk, and requests that are ignored.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "share/share.h"
#include "share/share_test_peer.h"
#include "share/test_panel.h"
#include "support/descriptor_drought.h"
#include "support/temp_dir.h"

namespace zel {
namespace {

namespace fs = std::filesystem;
using sharetest::expectNothingMore;
using sharetest::TestPanel;
using sharetest::waitUntil;

constexpr std::chrono::hours kNoPolling{1};

// A chosen folder with a profiles sub-folder holding show/a.json ("1") and
// show/b.json (" [2]\n", whitespace and all).
class ServeTest : public ::testing::Test {
 protected:
  ServeTest() {
    put("show/a.json", "1");
    put("show/b.json", " [2]\n");
    share_ = NewShare(dir_.string(), {.pollPeriod = kNoPolling, .watch = sharetest::noWatch});
  }
  ~ServeTest() override {
    share_.reset();
  }

  void put(const std::string& rel, const std::string& content) {
    fs::path p = dir_ / "ZEL Overlay Profiles" / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }
  void refresh(bool force) {
    peer().addJob([this, force] { peer().refresh(force); });
  }
  void waitForClients(size_t n) {
    ASSERT_TRUE(waitUntil([&] { return peer().clientCount() == n; }));
  }
  // Makes `sync` a ready sync client beside `plain`, which said nothing; both have
  // read what the greeting sent them.
  void greetSyncBesidePlain(TestPanel& sync, TestPanel& plain) {
    waitForClients(2);
    sync.send(R"({"op":"sync"})");
    EXPECT_EQ(sync.next(), folder("ok"));
    EXPECT_EQ(sync.next(), kAll);
    EXPECT_EQ(sync.next(), folder("ok"));
    EXPECT_EQ(plain.next(), folder("ok"));
  }
  std::string folder(const std::string& state) {
    return R"({"op":"folder","path":")" + dir_.string() + R"(","picker":false,"picking":false,"state":")" +
           state + R"("})";
  }

  const std::string kAll =
      "{\"op\":\"all\",\"files\":{\"show/a.json\":{\"v\":\"6b86b273ff34fce1\",\"data\":1},"
      "\"show/b.json\":{\"v\":\"7f2e12dc6024d6be\",\"data\": [2]\n}}}";

  testkit::TempDir dir_{"serve-test-"};
  ShareTestPeer peer() { return ShareTestPeer(*share_); }

  std::unique_ptr<Share> share_;
};

TEST_F(ServeTest, FirstSyncClientGetsFolderAllFolder) {
  TestPanel p(*share_);
  p.send(R"({"op":"hello","sync":true})");
  EXPECT_EQ(p.next(), folder("ok"));
  EXPECT_EQ(p.next(), kAll);
  EXPECT_EQ(p.next(), folder("ok"));
  expectNothingMore(*share_, {&p});
}

TEST_F(ServeTest, LaterSyncClientGetsFolderThenAll) {
  TestPanel first(*share_);
  first.send(R"({"op":"hello"})");
  EXPECT_EQ(first.next(), folder("ok"));
  EXPECT_EQ(first.next(), folder("ok"));

  TestPanel later(*share_);
  later.send(R"({"op":"sync"})");
  EXPECT_EQ(later.next(), folder("ok"));
  EXPECT_EQ(later.next(), kAll);
  // Saying hello again, even without "sync", keeps it a sync client; no second "all".
  later.send(R"({"op":"hello","sync":false})");
  EXPECT_EQ(later.next(), folder("ok"));
  expectNothingMore(*share_, {&first, &later});
  EXPECT_EQ(peer().syncing(true).size(), 1u);
}

TEST_F(ServeTest, ChangesOnDiskReachReadySyncClientsOnly) {
  TestPanel sync(*share_), plain(*share_);
  waitForClients(2);
  sync.send(R"({"op":"hello","sync":true})");
  EXPECT_EQ(sync.next(), folder("ok"));
  EXPECT_EQ(sync.next(), kAll);
  EXPECT_EQ(sync.next(), folder("ok"));
  plain.send(R"({"op":"hello"})");
  EXPECT_EQ(plain.next(), folder("ok"));  // from the sync client's refresh
  EXPECT_EQ(plain.next(), folder("ok"));  // its own greeting

  fs::remove(dir_ / "ZEL Overlay Profiles/show/a.json");
  put("show/c.json", "{\"c\":\"<&>\"}");
  refresh(false);
  EXPECT_EQ(sync.next(),
            R"({"op":"changed","path":"show/c.json","v":"7b24dd96fd4b6bac","data":{"c":"<&>"}})");
  EXPECT_EQ(sync.next(), R"({"op":"changed","path":"show/a.json","v":null,"data":null})");
  expectNothingMore(*share_, {&sync, &plain});

  refresh(false);  // nothing changed since: nothing is sent
  expectNothingMore(*share_, {&sync, &plain});
}

TEST_F(ServeTest, VanishingFolderSendsMissingOnlyAndItsReturnSendsEverything) {
  TestPanel sync(*share_), plain(*share_);
  greetSyncBesidePlain(sync, plain);

  fs::path away = dir_.string() + "-away";
  fs::rename(dir_, away);
  refresh(false);
  EXPECT_EQ(sync.next(), folder("missing"));
  EXPECT_EQ(plain.next(), folder("missing"));
  expectNothingMore(*share_, {&sync, &plain});

  refresh(true);  // forced while missing: the folder message and nothing else
  EXPECT_EQ(sync.next(), folder("missing"));
  EXPECT_EQ(plain.next(), folder("missing"));
  expectNothingMore(*share_, {&sync, &plain});

  fs::rename(away, dir_);
  refresh(false);
  EXPECT_EQ(sync.next(), folder("ok"));
  EXPECT_EQ(sync.next(), kAll);
  EXPECT_EQ(plain.next(), folder("ok"));
  expectNothingMore(*share_, {&sync, &plain});
}

TEST_F(ServeTest, SyncClientGreetedWhileMissingGetsNoAllUntilTheFolderReturns) {
  fs::path away = dir_.string() + "-away";
  fs::rename(dir_, away);
  TestPanel p(*share_);
  p.send(R"({"op":"sync"})");
  EXPECT_EQ(p.next(), folder("missing"));
  EXPECT_EQ(p.next(), folder("missing"));
  expectNothingMore(*share_, {&p});
  EXPECT_TRUE(peer().syncing(true).empty());

  fs::rename(away, dir_);
  refresh(false);
  EXPECT_EQ(p.next(), folder("ok"));
  EXPECT_EQ(p.next(), kAll);
  expectNothingMore(*share_, {&p});  // the refresh job has ended: the client is marked ready
  EXPECT_EQ(peer().syncing(true).size(), 1u);
}

TEST_F(ServeTest, ScanOutOfDescriptorsKeepsStateCacheAndPanelsAsTheyWere) {
  TestPanel sync(*share_), plain(*share_);
  greetSyncBesidePlain(sync, plain);
  auto refreshInDrought = [this](bool force) {
    peer().addJob([this, force] {
      testkit::DescriptorDrought drought;
      peer().refresh(force);
    });
  };

  put("show/c.json", "3");
  refreshInDrought(false);
  expectNothingMore(*share_, {&sync, &plain});  // no "missing", no profile gone
  refresh(false);  // only the change: the cache was kept
  EXPECT_EQ(sync.next(), R"({"op":"changed","path":"show/c.json","v":"4e07408562bedb8b","data":3})");
  expectNothingMore(*share_, {&sync, &plain});

  refreshInDrought(true);
  expectNothingMore(*share_, {&sync, &plain});
  refresh(false);  // the forced refresh that could not scan is forced again
  EXPECT_EQ(sync.next(), folder("ok"));
  EXPECT_EQ(sync.next(),
            "{\"op\":\"all\",\"files\":{\"show/a.json\":{\"v\":\"6b86b273ff34fce1\",\"data\":1},"
            "\"show/b.json\":{\"v\":\"7f2e12dc6024d6be\",\"data\": [2]\n},"
            "\"show/c.json\":{\"v\":\"4e07408562bedb8b\",\"data\":3}}}");
  EXPECT_EQ(plain.next(), folder("ok"));
  expectNothingMore(*share_, {&sync, &plain});
}

TEST_F(ServeTest, IgnoresUnknownOpsAndMalformedMessagesAndStaysUsable) {
  TestPanel p(*share_);
  for (const char* text : {R"({"op":"Hello","sync":true})", R"({"op":"WRITE","id":1,"path":"show/a.json"})",
                           R"({"op":"nope"})", "null", "not json", R"({"op":"hello","id":1.5})",
                           R"({"op":"hello","sync":"yes"})", R"(["hello"])", ""}) {
    p.send(text);
  }
  p.sendFrame(2, R"({"op":"hello","sync":true,"extra":{"x":[1]}})");  // binary frames count as messages too
  EXPECT_EQ(p.next(), folder("ok"));
  EXPECT_EQ(p.next(), kAll);
  EXPECT_EQ(p.next(), folder("ok"));
}

TEST_F(ServeTest, WriteRequestsAreQueuedAndAnsweredWithTheirIdAndPath) {
  TestPanel p(*share_);
  p.send(R"({"op":"write","id":77,"path":"show/<x>.json","data":{}})");
  // An invalid path: the writer refuses it, echoing the id and the path as sent.
  std::string reply = p.next();
  EXPECT_EQ(reply.rfind(R"({"error":")", 0), 0u) << reply;
  EXPECT_TRUE(reply.ends_with(R"(","id":77,"op":"error","path":"show/\u003cx\u003e.json"})")) << reply;
}

// Messages beyond the readers' budget wait unread on their sockets (room for two
// 200-byte writes here, while the worker is busy); none is lost, and each panel's
// writes are answered in the order it sent them.
TEST_F(ServeTest, ReadersOverTheMessageBudgetWaitAndLoseNothing) {
  share_ = NewShare(dir_.string(), {.pollPeriod = kNoPolling, .messageBudget = 500, .watch = sharetest::noWatch});
  std::promise<void> release;
  peer().addJob([&] { release.get_future().wait(); });
  std::vector<std::unique_ptr<TestPanel>> panels;
  for (int i = 0; i < 4; ++i) panels.push_back(std::make_unique<TestPanel>(*share_));
  auto request = [](int panel, int n) {
    const std::string data = sharetest::quoted(std::string(150, 'a' + static_cast<char>(panel)));
    return sharetest::writeReq(panel * 10 + n, "w/" + std::to_string(panel) + "-" + std::to_string(n) + ".json",
                               "", data);
  };
  for (int n = 0; n < 3; ++n) {
    for (int i = 0; i < 4; ++i) panels[i]->send(request(i, n));
  }
  // Two writes queued; the four readers each wait for room for their next message.
  MessageBudget& budget = peer().messageBudget();
  EXPECT_TRUE(waitUntil([&] { return peer().pendingJobs() == 2 && budget.waiting() == 4; }));
  EXPECT_LE(budget.held(), 500u);
  release.set_value();
  for (int i = 0; i < 4; ++i) {
    for (int n = 0; n < 3; ++n) {
      const std::string reply = panels[i]->next();
      EXPECT_EQ(reply.rfind(R"({"id":)" + std::to_string(i * 10 + n) + R"(,"op":"wrote",)", 0), 0u) << reply;
    }
  }
  for (int i = 0; i < 4; ++i) {
    for (int n = 0; n < 3; ++n) {
      EXPECT_TRUE(fs::exists(dir_ / "ZEL Overlay Profiles" / "w" / (std::to_string(i) + "-" + std::to_string(n) + ".json")));
    }
  }
}

TEST_F(ServeTest, ChooseRequestWithoutPickerRepeatsTheFolderMessage) {
  TestPanel p(*share_), other(*share_);
  waitForClients(2);
  p.send(R"({"op":"choose"})");
  const std::string before = R"({"op":"folder","path":")" + dir_.string() +
                             R"(","picker":false,"picking":false,"state":""})";
  EXPECT_EQ(p.next(), before);
  EXPECT_EQ(other.next(), before);
}

TEST_F(ServeTest, PanelLeavingInTheMiddleOfALargeAllDoesNotHoldUpTheOthers) {
  put("show/big.json", "\"" + std::string(size_t{16} << 20, 'x') + "\"");  // far more than a socket holds
  TestPanel b(*share_);
  b.send(R"({"op":"hello","sync":true})");
  EXPECT_EQ(b.next(), folder("ok"));
  const std::string all = b.next();
  EXPECT_EQ(all.rfind(R"({"op":"all","files":{)", 0), 0u);
  EXPECT_GT(all.size(), size_t{16} << 20);
  EXPECT_EQ(b.next(), folder("ok"));

  TestPanel a(*share_);
  a.send(R"({"op":"hello","sync":true})");
  EXPECT_EQ(a.next(), folder("ok"));
  a.hangUp();  // the worker is writing the large "all" to it by now
  waitForClients(1);

  put("show/c.json", "3");
  refresh(false);
  EXPECT_EQ(b.next(), R"({"op":"changed","path":"show/c.json","v":"4e07408562bedb8b","data":3})");
  expectNothingMore(*share_, {&b});
}

TEST_F(ServeTest, EndedConnectionIsUnregisteredAndClosed) {
  TestPanel p(*share_);
  waitForClients(1);
  p.sendFrame(8, "\x03\xE8");
  EXPECT_EQ(p.next(), "<close>");  // the answer to the panel's close
  EXPECT_EQ(p.next(), "<close>");  // serve's own Close on the way out
  EXPECT_EQ(p.next(), "<nothing>");
  waitForClients(0);

  TestPanel q(*share_);
  waitForClients(1);
  q.hangUp();
  EXPECT_EQ(peer().clientCount(), 0u);
}

}  // namespace
}  // namespace zel
