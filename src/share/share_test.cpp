// Tests for the share service's core: the folder check, the ticker, the folder
// choice with its hooks, and setting the folder. Real folders, real sockets.
#include "share/share.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "share/share_test_peer.h"
#include "share/test_panel.h"
#include "support/temp_dir.h"

namespace zel {
namespace {

namespace fs = std::filesystem;
using sharetest::expectNothingMore;
using sharetest::TestPanel;
using sharetest::waitUntil;
using sharetest::WorkerGate;

// An hour-long poll period: in the tests that use it no tick falls due, so each refresh comes only
// from what the test itself sets off.
constexpr std::chrono::hours kNoPolling{1};

// A fresh folder and a way to put files in it.
struct TempDir {
  // Parent folders are made first so that `rel` may name a nested path such as "ZEL Overlay
  // Profiles/show/a.json"; binary mode writes the content bytes as given.
  void put(const std::string& rel, const std::string& content) const {
    fs::create_directories((path / rel).parent_path());
    std::ofstream(path / rel, std::ios::binary) << content;
  }
  testkit::TempDir path{"share-test-"};
};

// The exact text of a folder message, for whole-string comparison; `dir` goes in with no JSON
// escaping. For example folder("/t", true, false, "ok") gives
// {"op":"folder","path":"/t","picker":true,"picking":false,"state":"ok"}.
std::string folder(const std::string& dir, bool picker, bool picking, const std::string& state) {
  return R"({"op":"folder","path":")" + dir + R"(","picker":)" + (picker ? "true" : "false") +
         R"(,"picking":)" + (picking ? "true" : "false") + R"(,"state":")" + state + R"("})";
}

TEST(ShareCheck, TellsNoneMissingOrOkWithTheRoot) {
  TempDir tmp;
  tmp.put("file", "x");
  // The upper-case sub-folder serves the last case: a folder whose own name matches the profiles
  // folder's in any letter case is itself the root, while its parent still gets the mixed-case
  // name appended.
  fs::create_directories(tmp.path / "ZEL OVERLAY PROFILES");
  // A link to the folder itself: the expected root keeps the link in its path instead of resolving
  // it.
  fs::create_symlink(tmp.path, tmp.path / "link");
  struct Case {
    std::string dir, state, root;
  } cases[] = {
      {"", "none", ""},
      {(tmp.path / "gone").string(), "missing", ""},
      {(tmp.path / "file").string(), "missing", ""},
      {tmp.path.string(), "ok", (tmp.path / "ZEL Overlay Profiles").string()},  // no sub-folder yet: still ok
      {tmp.path.string() + "/", "ok", (tmp.path / "ZEL Overlay Profiles").string()},
      {(tmp.path / "link").string(), "ok", (tmp.path / "link" / "ZEL Overlay Profiles").string()},
      {(tmp.path / "ZEL OVERLAY PROFILES").string(), "ok", (tmp.path / "ZEL OVERLAY PROFILES").string()},
  };
  for (const Case& c : cases) {
    // A fresh share for each case, so no state stored by one case can leak into the next.
    auto share = NewShare(c.dir, {.pollPeriod = kNoPolling, .watch = sharetest::noWatch});
    ShareTestPeer peer(*share);
    FolderCheck got = peer.check();
    EXPECT_EQ(got.state, c.state) << c.dir;
    EXPECT_EQ(got.root, c.root) << c.dir;
    // Dir() gives back the folder as it was passed, a trailing "/" included.
    EXPECT_EQ(share->Dir(), c.dir);
    EXPECT_EQ(peer.stateNow(), "") << "nothing is stored before the first refresh";
  }
}

// What only the worker may run aborts on any other thread, naming the operation
// (run as jobs on the worker, the other tests show they do not).
TEST(ShareWorkerDeathTest, WorkerOperationsAbortOnAnyOtherThread) {
  // The threadsafe style re-runs the test binary for each death check instead of forking a process
  // that has other threads running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // the share's threads are running
  auto share = NewShare("", {.pollPeriod = kNoPolling, .watch = sharetest::noWatch});
  ShareTestPeer peer(*share);
  // Null clients and an empty message are enough: the expected abort text shows the thread check
  // fires before any argument is used.
  const shareMsg msg;
  struct Case {
    std::string name;
    std::function<void()> call;
  } cases[] = {
      {"refresh", [&] { peer.refresh(false); }},
      {"greet", [&] { peer.greet(nullptr); }},
      {"write", [&] { peer.write(nullptr, msg); }},
      {"allMsg", [&] { peer.allMsg(); }},
      {"answerFailure", [&] { peer.answerFailure(nullptr, msg, [] {}); }},
  };
  for (const Case& c : cases) EXPECT_DEATH(c.call(), c.name + " called off the worker thread") << c.name;
}

TEST(ShareTicker, PollsOnlyWhileAClientIsConnected) {
  TempDir tmp;
  // Only the poll period is given, with a tick every millisecond; the watch keeps its default.
  auto share = NewShare(tmp.path.string(), {std::chrono::milliseconds(1)});
  ShareTestPeer peer(*share);
  // Many ticks with nobody connected: nothing is queued, so nothing is refreshed.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  // About thirty ticks have passed with no client, and still no state has been stored.
  EXPECT_EQ(peer.stateNow(), "");

  // The panel never sends hello, so the folder message it gets can only come from a poll; "picker"
  // is false because no Pick hook is set.
  TestPanel panel(*share);  // connected, never says hello
  EXPECT_EQ(panel.next(), folder(tmp.path.string(), false, false, "ok")) << "the first poll found the folder";
  EXPECT_EQ(peer.stateNow(), "ok");
}

TEST(ShareTicker, AtMostOnePollingJobWaits) {
  TempDir tmp;
  auto share = NewShare(tmp.path.string(), {std::chrono::milliseconds(1)});
  ShareTestPeer peer(*share);
  TestPanel panel(*share);
  ASSERT_TRUE(waitUntil([&] { return peer.clientCount() == 1; }));
  {
    // The gate keeps the worker busy, so polling jobs can only pile up behind it.
    WorkerGate gate(*share);
    ASSERT_TRUE(waitUntil([&] { return peer.pendingJobs() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // dozens of ticks fall due
    // Dozens of ticks later there is still one waiting job: the ticker queues no second poll while
    // one is pending.
    EXPECT_EQ(peer.pendingJobs(), 1u);
  }
  // The polling job clears its flag before it refreshes, so polling goes on.
  WorkerGate gate(*share);
  // The new gate's job is now on the worker, and another poll is queued behind it, so the released
  // poll's refresh did not stop polling.
  EXPECT_TRUE(waitUntil([&] { return peer.pendingJobs() == 1; }));
}

TEST(ShareChoose, HeadlessOnlyRepeatsTheFolderMessage) {
  TempDir tmp;
  auto share = NewShare(tmp.path.string(), {.pollPeriod = kNoPolling, .watch = sharetest::noWatch});
  ShareTestPeer peer(*share);
  TestPanel a(*share), b(*share);
  ASSERT_TRUE(waitUntil([&] { return peer.clientCount() == 2; }));
  // With no Pick hook, choose() only resends the folder message, with an empty state because
  // nothing has been refreshed yet.
  share->choose();
  for (TestPanel* p : {&a, &b}) EXPECT_EQ(p->next(), folder(tmp.path.string(), false, false, ""));
  expectNothingMore(*share, {&a, &b});
  EXPECT_EQ(share->Dir(), tmp.path.string());
}

TEST(ShareChoose, OnePickerAtATimeAndCancelChangesNothing) {
  TempDir tmp;
  auto share = NewShare(tmp.path.string(), {.pollPeriod = kNoPolling, .watch = sharetest::noWatch});
  ShareTestPeer peer(*share);
  std::promise<std::string> asked;
  std::promise<FolderPick> answer;
  std::atomic<int> picks{0}, saves{0};
  // Pick blocks on `answer`, which keeps the picker open while the test calls choose() a second
  // time.
  share->Pick = [&](const std::string& current) {
    picks++;
    asked.set_value(current);
    return answer.get_future().get();
  };
  share->Saved = [&](const std::string&) { saves++; };
  TestPanel panel(*share);
  ASSERT_TRUE(waitUntil([&] { return peer.clientCount() == 1; }));

  // choose() runs on its own thread because Pick blocks until the test answers.
  std::thread first([&] { share->choose(); });
  EXPECT_EQ(asked.get_future().get(), tmp.path.string());
  EXPECT_EQ(panel.next(), folder(tmp.path.string(), true, true, ""));
  share->choose();  // a second choice while the picker is open only repeats the message
  EXPECT_EQ(panel.next(), folder(tmp.path.string(), true, true, ""));

  // The false flag marks the pick as cancelled, so the returned path is ignored.
  answer.set_value({"/elsewhere", false});  // cancelled, although a path came back
  first.join();
  // Once the picker closes, "picking" goes back to false and the folder is unchanged.
  EXPECT_EQ(panel.next(), folder(tmp.path.string(), true, false, ""));
  expectNothingMore(*share, {&panel});
  EXPECT_EQ(picks.load(), 1);
  EXPECT_EQ(saves.load(), 0);
  EXPECT_EQ(share->Dir(), tmp.path.string());
}

TEST(ShareChoose, AChosenFolderIsSetSavedAndRefreshed) {
  TempDir before, after;
  after.put("ZEL Overlay Profiles/show/a.json", "1");
  auto share = NewShare(before.path.string(), {.pollPeriod = kNoPolling, .watch = sharetest::noWatch});
  std::string saved;
  share->Pick = [&](const std::string&) { return FolderPick{after.path.string(), true}; };
  share->Saved = [&](const std::string& dir) { saved = dir; };
  TestPanel panel(*share);
  // Asking to sync makes the share greet this panel: folder message, full set, folder message.
  panel.send(R"({"op":"sync"})");
  EXPECT_EQ(panel.next(), folder(before.path.string(), true, false, "ok"));
  // The old folder has no profiles folder, so the full set is empty.
  EXPECT_EQ(panel.next(), R"({"op":"all","files":{}})");
  EXPECT_EQ(panel.next(), folder(before.path.string(), true, false, "ok"));
  expectNothingMore(*share, {&panel});  // the greeting has ended

  // Pick answers at once, so choose() finishes here on the test thread.
  share->choose();
  EXPECT_EQ(saved, after.path.string());
  // The first message still names the old folder, now with "picking" true.
  EXPECT_EQ(panel.next(), folder(before.path.string(), true, true, "ok"));
  EXPECT_EQ(panel.next(), folder(after.path.string(), true, false, "ok"));
  // The full set for the new folder: each file keyed by its path below the profiles root, with its
  // version and its content as a JSON value.
  EXPECT_EQ(panel.next(), R"({"op":"all","files":{"show/a.json":{"v":"6b86b273ff34fce1","data":1}}})");
}

TEST(ShareSetDir, SameFolderAgainClearsReadyCallsSavedAndSendsTheFullSetAgain) {
  TempDir tmp;
  tmp.put("ZEL Overlay Profiles/show/a.json", "1");
  const std::string all = R"({"op":"all","files":{"show/a.json":{"v":"6b86b273ff34fce1","data":1}}})";
  auto share = NewShare(tmp.path.string(), {.pollPeriod = kNoPolling, .watch = sharetest::noWatch});
  ShareTestPeer peer(*share);
  std::atomic<int> saves{0};
  share->Saved = [&](const std::string& dir) {
    EXPECT_EQ(dir, tmp.path.string());
    saves++;
  };
  TestPanel sync(*share), plain(*share);
  ASSERT_TRUE(waitUntil([&] { return peer.clientCount() == 2; }));
  // Only this panel asks to sync; `plain` never says hello.
  sync.send(R"({"op":"hello","sync":true})");
  EXPECT_EQ(sync.next(), folder(tmp.path.string(), false, false, "ok"));
  EXPECT_EQ(sync.next(), all);
  EXPECT_EQ(sync.next(), folder(tmp.path.string(), false, false, "ok"));
  EXPECT_EQ(plain.next(), folder(tmp.path.string(), false, false, "ok"));  // the refresh's, sent to all
  ASSERT_EQ(peer.syncing(true).size(), 1u);

  {
    // While the worker is held, only SetDir's own synchronous effects can be seen, before the
    // refresh it queues has run.
    WorkerGate gate(*share);
    share->SetDir(tmp.path.string());
    // Saved is called at once, even though the folder is the same.
    EXPECT_EQ(saves.load(), 1);
    EXPECT_TRUE(peer.syncing(true).empty()) << "ready is cleared at once";
    EXPECT_EQ(peer.syncing(false).size(), 1u);
  }
  // After the gate opens, the syncing client is greeted again: folder message and full set.
  EXPECT_EQ(sync.next(), folder(tmp.path.string(), false, false, "ok"));
  EXPECT_EQ(sync.next(), all);
  EXPECT_EQ(plain.next(), folder(tmp.path.string(), false, false, "ok"));
  expectNothingMore(*share, {&sync, &plain});  // a client that is not syncing gets no profiles
  // The full set has gone out, so the client counts as ready again.
  EXPECT_EQ(peer.syncing(true).size(), 1u);
}

}  // namespace
}  // namespace zel
