// Tests for the folder watch: what it tells of and what it ignores, folders that come
// and go, links and other things planted in the tree, what it cannot watch, bursts;
// and, in the share service, a local change that reaches a panel without a poll.
// Real inotify on real folders (the portable build watches nothing: it checks that).
#include "share/folder_watch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "core/system_calls.h"
#include "share/share.h"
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

constexpr std::chrono::hours kNoPolling{1};

// Gives the watch time to read what was just changed in a round of its own, before a
// marker follows, so that a call it should not make shows as one call too many.
// Without it a fault may hide in the marker's round; a right watch passes either way.
void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(150)); }

// Writes `content` at `rel` below `dir`, making folders on the way.
void put(const fs::path& dir, const std::string& rel, const std::string& content) {
  fs::create_directories((dir / rel).parent_path());
  std::ofstream(dir / rel, std::ios::binary) << content;
}

// Counts the calls of the watch's `changed`; a call can be held until released.
class Calls {
 public:
  std::function<void()> callback() {
    return [this] {
      std::unique_lock lock(mu_);
      ++count_;
      cv_.notify_all();
      cv_.wait(lock, [&] { return !holding_; });
    };
  }
  // Waits (generously) until there were at least `n` calls; false if there never were.
  bool waitFor(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return count_ >= n; });
  }
  int count() {
    std::lock_guard lock(mu_);
    return count_;
  }
  void hold(bool on) {
    std::lock_guard lock(mu_);
    holding_ = on;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int count_ = 0;
  bool holding_ = false;
};

class FolderWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kLinuxCalls) GTEST_SKIP() << "this build watches nothing";
    put(root_, "show/scenes/deep/old.json", "1");
    put(root_, "show/old.json", "1");
    ASSERT_TRUE(watch_->follow(root_.string()));
  }

  // A change with exactly one event that concerns profiles: a file renamed into
  // show/, as writes do. Once its call has come, every earlier event was looked at.
  void marker() {
    put(root_, "show/.marker.tmp", "{}");
    fs::rename(root_ / "show/.marker.tmp", root_ / "show/marker.json");
  }

  // Does `change`, then two markers: a change that concerns no profile adds no call.
  void expectIgnored(const std::string& what, const std::function<void()>& change) {
    const int before = calls_.count();
    change();
    settle();
    marker();
    ASSERT_TRUE(calls_.waitFor(before + 1)) << what;
    marker();
    ASSERT_TRUE(calls_.waitFor(before + 2)) << what;
    EXPECT_EQ(calls_.count(), before + 2) << what;
  }
  // Does `change` and waits for the call that tells of it.
  void expectSeen(const std::string& what, const std::function<void()>& change) {
    const int before = calls_.count();
    change();
    EXPECT_TRUE(calls_.waitFor(before + 1)) << what;
  }

  testkit::TempDir root_{"watch-test-"};
  Calls calls_;
  std::unique_ptr<FolderWatch> watch_ = watchFolders(calls_.callback());
};

TEST_F(FolderWatchTest, TellsOfChangesToProfilesAndFoldersOnly) {
  struct Case {
    std::string what;
    std::function<void()> change;
  };
  const Case seen[] = {
      {"new file in a sub-folder", [&] { put(root_, "show/a.json", "1"); }},
      {"new file two levels down", [&] { put(root_, "show/scenes/a.json", "1"); }},
      {"file rewritten in place", [&] { put(root_, "show/a.json", "22"); }},
      {"file renamed", [&] { fs::rename(root_ / "show/a.json", root_ / "show/b.json"); }},
      {"file removed", [&] { fs::remove(root_ / "show/b.json"); }},
      {"new folder", [&] { fs::create_directory(root_ / "other"); }},
      {"new file in that new folder", [&] { put(root_, "other/a.json", "1"); }},
      {"new folder in it", [&] { fs::create_directory(root_ / "other/inner"); }},
      {"new file in that one", [&] { put(root_, "other/inner/a.json", "1"); }},
      {"folder renamed", [&] { fs::rename(root_ / "other", root_ / "moved"); }},
      {"file in the renamed folder", [&] { put(root_, "moved/inner/b.json", "1"); }},
      {"folder tree removed", [&] { fs::remove_all(root_ / "moved"); }},
  };
  for (const Case& c : seen) expectSeen(c.what, c.change);

  const Case ignored[] = {
      {"file in the root", [&] { put(root_, "root.json", "1"); }},
      {"hidden file", [&] { put(root_, "show/.x.json.tmp", "1"); }},
      {"hidden folder and a file in it", [&] { put(root_, "show/.git/x.json", "1"); }},
      {"file three levels down", [&] { put(root_, "show/scenes/deep/a.json", "1"); }},
      {"folder three levels down", [&] { fs::create_directory(root_ / "show/scenes/deeper"); }},
  };
  for (const Case& c : ignored) expectIgnored(c.what, c.change);
}

TEST_F(FolderWatchTest, FollowsNoLinkOutOfTheTreeAndIsNotHeldUpByFifos) {
  testkit::TempDir outside("watch-outside-");
  put(outside, "a.json", "1");
  put(outside, "sub/a.json", "1");
  fs::create_directory_symlink(outside, root_ / "linked");
  fs::create_directory_symlink(outside / "sub", root_ / "show/linked");
  ASSERT_EQ(::mkfifo((root_ / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((root_ / "show/fifo").c_str(), 0600), 0);
  ASSERT_TRUE(watch_->follow(""));  // no root, then back: every folder looked at again
  ASSERT_TRUE(watch_->follow(root_.string()));

  expectIgnored("change behind a link in the root", [&] { put(outside, "a.json", "2"); });
  expectIgnored("change behind a link in a sub-folder", [&] { put(outside, "sub/a.json", "2"); });
}

TEST_F(FolderWatchTest, TellsWhatCannotBeWatched) {
  testkit::TempDir other("watch-other-");
  fs::create_directory_symlink(other, other / "link");
  EXPECT_FALSE(watch_->follow((other / "missing").string()));
  EXPECT_FALSE(watch_->follow((other / "link").string())) << "a root that is a link is not entered";
  put(other, "missing/show/a.json", "1");
  EXPECT_TRUE(watch_->follow((other / "missing").string())) << "tried again once it is there";
  EXPECT_TRUE(watch_->follow(""));
  EXPECT_FALSE(watchNothing()->follow(root_.string()));

  // More folders than it watches: the rest is left to the poll, the others still seen.
  auto few = watchFolders(calls_.callback(), 2);
  EXPECT_FALSE(few->follow(root_.string()));  // the root and show, not show/scenes
  expectSeen("a change in a folder it watches", [&] { put(root_, "show/z.json", "1"); });
  fs::remove_all(root_ / "show/scenes");
  EXPECT_TRUE(few->follow(root_.string())) << "tried again, and there is room now";
}

// While `changed` runs (the share's queue may be full), events wait; however many,
// they make one more call.
TEST_F(FolderWatchTest, BurstOfChangesMakesOneCallWhileTheLastOneRuns) {
  calls_.hold(true);
  put(root_, "show/first.json", "1");
  ASSERT_TRUE(calls_.waitFor(1));
  for (int i = 0; i < 1000; ++i) put(root_, "show/copy" + std::to_string(i) + ".json", "1");
  calls_.hold(false);
  ASSERT_TRUE(calls_.waitFor(2));
  marker();
  ASSERT_TRUE(calls_.waitFor(3));
  EXPECT_EQ(calls_.count(), 3);
}

// ---- in the share service

struct ShareWatchTest : public ::testing::Test {
  void SetUp() override {
    if (!kLinuxCalls) GTEST_SKIP() << "this build watches nothing";
    put(root(), "show/a.json", "1");
  }
  fs::path root() const { return dir_ / "ZEL Overlay Profiles"; }
  // A share that counts the watch's calls.
  std::unique_ptr<Share> share(std::chrono::milliseconds poll = kNoPolling) {
    ShareOptions o{poll};
    o.watch = [this](std::function<void()> changed) {
      return watchFolders([this, changed] {
        changed();
        ++rounds_;
      });
    };
    return NewShare(dir_.string(), o);
  }
  // Says hello; the first panel's greeting has a second folder message.
  void greet(TestPanel& p, bool first = true) {
    p.send(R"({"op":"hello","sync":true})");
    EXPECT_EQ(p.next().rfind(R"({"op":"folder")", 0), 0u);
    EXPECT_EQ(p.next().rfind(R"({"op":"all")", 0), 0u);
    if (first) {
      EXPECT_EQ(p.next().rfind(R"({"op":"folder")", 0), 0u);
    }
  }

  testkit::TempDir dir_{"share-watch-"};
  std::atomic<int> rounds_{0};
};

TEST_F(ShareWatchTest, LocalChangeReachesThePanelsWithoutAPoll) {
  auto s = share();
  TestPanel p(*s);
  greet(p);
  put(root(), "show/b.json", "2");
  EXPECT_EQ(p.next(), R"({"op":"changed","path":"show/b.json","v":"d4735e3a265e16ee","data":2})");
  fs::remove(root() / "show/a.json");
  EXPECT_EQ(p.next(), R"({"op":"changed","path":"show/a.json","v":null,"data":null})");
  put(root(), "new/c.json", "3");  // in a folder made after the watch began
  EXPECT_EQ(p.next(), R"({"op":"changed","path":"new/c.json","v":"4e07408562bedb8b","data":3})");
}

// The write tells the panels itself; its change on disk queues no refresh.
TEST_F(ShareWatchTest, OwnWriteIsAnnouncedOnceAndQueuesNoRefresh) {
  auto s = share();
  TestPanel writer(*s);
  greet(writer);
  TestPanel other(*s);
  greet(other, false);
  const int before = rounds_.load();
  writer.send(sharetest::writeReq(1, "show/a.json", R"("6b86b273ff34fce1")", "5"));
  EXPECT_EQ(writer.next(), R"({"id":1,"op":"wrote","path":"show/a.json","v":"ef2d127de37b942b"})");
  EXPECT_EQ(other.next(), R"({"op":"changed","path":"show/a.json","v":"ef2d127de37b942b","data":5})");

  // Then a change of another profile with one event: the only round since the write.
  settle();
  put(root(), "show/.m.tmp", "7");
  fs::rename(root() / "show/.m.tmp", root() / "show/m.json");
  const std::string m = R"({"op":"changed","path":"show/m.json","v":"7902699be42c8a8e","data":7})";
  EXPECT_EQ(writer.next(), m);
  EXPECT_EQ(other.next(), m);
  ASSERT_TRUE(waitUntil([&] { return rounds_.load() > before; }));
  EXPECT_EQ(rounds_.load(), before + 1);
  expectNothingMore(*s, {&writer, &other});
}

TEST_F(ShareWatchTest, AtMostOnePollWaitsHoweverManyChanges) {
  auto s = share();
  TestPanel p(*s);
  greet(p);
  WorkerGate gate(*s);
  for (int i = 1; i <= 3; ++i) {
    put(root(), "show/n" + std::to_string(i) + ".json", std::to_string(i));
    ASSERT_TRUE(waitUntil([&] { return rounds_.load() >= i; }));
    EXPECT_EQ(ShareTestPeer(*s).pendingJobs(), 1u);
  }
  gate.open();
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(p.next().rfind(R"({"op":"changed","path":"show/n)", 0), 0u);
  expectNothingMore(*s, {&p});
}

// Where nothing can be watched, the poll still finds the change.
TEST(ShareWatchFallback, UnwatchedFolderIsStillPolled) {
  testkit::TempDir dir("share-unwatched-");
  put(dir / "ZEL Overlay Profiles", "show/a.json", "1");
  ShareOptions o{std::chrono::milliseconds(100)};
  o.watch = [](std::function<void()>) { return watchNothing(); };
  auto s = NewShare(dir.string(), o);
  TestPanel p(*s);
  p.send(R"({"op":"hello","sync":true})");
  for (int i = 0; i < 3; ++i) EXPECT_NE(p.next(), "<nothing>");
  put(dir / "ZEL Overlay Profiles", "show/b.json", "2");
  EXPECT_EQ(p.next(), R"({"op":"changed","path":"show/b.json","v":"d4735e3a265e16ee","data":2})");
}

}  // namespace
}  // namespace zel
