// Faults the share service must ride out without losing anything: a panel that stops
// reading or vanishes in the middle of a large "all" message, a disk that is full or
// read-only under a write, and a shared folder that is replaced by a file, unplugged
// and plugged in again. Mounts are made in a private mount namespace of the test's
// thread, which the share's threads started afterwards share, so that nothing
// reaches the machine; where this process may not mount (not root), those tests skip.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/eintr.h"
#include "core/mutex.h"
#include "share/messages.h"
#include "share/share.h"
#include "share/share_test_peer.h"
#include "share/test_panel.h"
#include "share/version.h"
#include "support/loopback_tcp.h"
#include "support/private_mounts.h"
#include "support/temp_dir.h"

namespace zel {
namespace {

namespace fs = std::filesystem;
using sharetest::expectNothingMore;
using sharetest::PairWriter;
using sharetest::TestPanel;
using sharetest::quoted;
using sharetest::waitUntil;
using sharetest::writeReq;
using testing::MatchesRegex;
using testing::StartsWith;
using testing::UnorderedElementsAreArray;

constexpr std::chrono::hours kNoPolling{1};

// `text` as a regular expression that matches exactly it.
std::string literal(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (std::string_view(".[]{}()\\*+?^$|").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

diskFile fileOf(const std::string& data) { return {{}, 0, version(data), data, {}}; }

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return "<none>";
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A shared folder (dir_/shared) whose profiles root holds show/a.json.
class ShareFaults : public testing::Test {
 protected:
  ShareFaults() {
    folder_ = dir_ / "shared";
    root_ = folder_ / "ZEL Overlay Profiles";
  }
  ~ShareFaults() override {
    share_.reset();
    mounts_.reset();
  }

  // Gives the test its own mount namespace; skips it where mounting is not allowed.
  // Call before start(), so that the share's threads see the same mounts.
  bool privateMounts() {
    mounts_ = std::make_unique<testkit::PrivateMounts>();
    return mounts_->ok();
  }
  // Starts the share service on the folder with its first refresh done.
  void start() {
    put("show/a.json", kA);
    share_ = NewShare(folder_.string(), options_);
    refresh();
  }

  void put(const std::string& rel, const std::string& content) {
    fs::create_directories((root_ / rel).parent_path());
    std::ofstream(root_ / rel, std::ios::binary | std::ios::trunc) << content;
  }
  std::string content(const std::string& rel) { return readAll(root_ / rel); }
  void refresh() { sharetest::refreshOnWorker(*share_); }
  std::unique_ptr<TestPanel> syncPanel() {
    auto p = std::make_unique<TestPanel>(*share_);
    p->send(R"({"op":"sync"})");
    EXPECT_EQ(p->next(), folderMsg("ok"));
    EXPECT_THAT(p->next(), StartsWith(R"({"op":"all")"));
    return p;
  }
  std::string folderMsg(const std::string& state) {
    return zel::folderMsg(folder_.string(), false, false, state);
  }
  // Every entry below the profiles root whose name begins with ".".
  std::vector<std::string> hiddenFiles() {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root_)) {
      if (e.path().filename().string().starts_with(".")) out.push_back(e.path().string());
    }
    return out;
  }
  // The error reply for a write whose temporary file failed with `reason`.
  std::string tempFileError(const char* op, int id, const std::string& path, const std::string& reason) {
    const std::string folder = (root_ / path).parent_path().string();
    const std::string name = (root_ / path).filename().string();
    return literal(R"({"error":")" + std::string(op) + " " + folder + "/." + name + ".") + "[0-9]+" +
           literal(".tmp: " + reason + R"(","id":)" + std::to_string(id) + R"(,"op":"error","path":")" +
                   path + R"("})");
  }

  const std::string kA = R"({"a":1})";
  ShareOptions options_{.pollPeriod = kNoPolling, .watch = sharetest::noWatch};
  testkit::TempDir dir_{"zel-faults-"};
  fs::path folder_, root_;
  std::unique_ptr<testkit::PrivateMounts> mounts_;
  ShareTestPeer peer() { return ShareTestPeer(*share_); }

  std::unique_ptr<Share> share_;
};

// ---- a panel that stops reading in the middle of a large "all" message

// A panel on a real TCP connection over the loopback that asks for file sync, reads
// until the "all" message has begun and then reads no more, so that the worker's
// write of it fills the socket buffers and waits.
class StalledPanel {
 public:
  explicit StalledPanel(Share& share) {
    auto [client, server] = testkit::tcpPair();
    EXPECT_GE(server, 0);
    client_.emplace(client);
    writer_ = std::make_unique<PairWriter>(server);
    thread_ = std::thread([&share, this] { share.serve(*writer_, "dGhlIHNhbXBsZSBub25jZQ=="); });
    (void)client_->readHead();  // the handshake answer
    EXPECT_FALSE(client_->sendFrame(0x81, R"({"op":"sync"})", MaskKey{}));
    EXPECT_TRUE(client_->readFrame(125).ok());  // the folder message
    uint8_t h[2] = {};
    (void)client_->readExact(h, 2);  // the head of the "all" message: a text frame with a 64-bit length
    EXPECT_EQ(h[0], 0x81);
    EXPECT_EQ(h[1], 127);
  }
  ~StalledPanel() {
    client_.reset();
    thread_.join();
  }

  // Closes the socket with unread data in it: the peer's writes fail at once.
  void closeSocket() { client_.reset(); }
  // Aborts the connection: the peer gets a reset.
  void reset() {
    linger now{1, 0};
    ::setsockopt(client_->fd(), SOL_SOCKET, SO_LINGER, &now, sizeof now);
    closeSocket();
  }
  // Reads on to the end of what the service sent; true when the connection then ended.
  bool drainsToTheEnd() {
    char buf[64 * 1024];
    for (;;) {
      pollfd p{client_->fd(), POLLIN, 0};
      if (pollRetry(&p, 1, 10000) <= 0) return false;
      ssize_t n = retryEintr([&] { return ::recv(client_->fd(), buf, sizeof buf, 0); });
      if (n <= 0) return n == 0;
    }
  }

 private:
  std::optional<testkit::WsClient> client_;
  std::unique_ptr<PairWriter> writer_;
  std::thread thread_;
};

// The next message to `p`, waiting up to `limit` for it to begin.
std::string nextWithin(TestPanel& p, std::chrono::seconds limit) {
  const auto giveUp = std::chrono::steady_clock::now() + limit;
  std::string got = p.next();
  while (got == "<nothing>" && std::chrono::steady_clock::now() < giveUp) got = p.next();
  return got;
}

class VanishingPanel : public ShareFaults {
 protected:
  // Five profiles of 8 MiB each: an "all" message of 40 MiB.
  void putLargeProfiles() {
    for (int i = 0; i < 5; i++) {
      std::string data = quoted(std::string(size_t{8} << 20, static_cast<char>('a' + i)));
      put("show/p" + std::to_string(i) + ".json", data);
      files_["show/p" + std::to_string(i) + ".json"] = fileOf(data);
    }
  }
  std::string expectedAll() { return allMsg(files_).str(); }
  // A second sync panel that asked while the first one's write was stuck gets everything.
  void othersAreServed(TestPanel& other, std::chrono::seconds limit) {
    EXPECT_EQ(nextWithin(other, limit), folderMsg("ok"));
    const std::string all = other.next();
    EXPECT_TRUE(all == expectedAll()) << "an \"all\" message of " << all.size() << " bytes";
    put("show/new.json", "[1]");
    refresh();
    const diskFile& added = files_["show/new.json"] = fileOf("[1]");
    EXPECT_EQ(other.next(), changedMsg("show/new.json", &added));
    expectNothingMore(*share_, {&other});
  }

  std::map<std::string, diskFile> files_;
};

TEST_F(VanishingPanel, APanelThatGoesAwayInTheMiddleOfALargeAllHoldsUpNoOne) {
  const struct {
    const char* name;
    void (StalledPanel::*vanish)();
  } cases[] = {
      {"closes its socket", &StalledPanel::closeSocket},
      {"resets its connection", &StalledPanel::reset},
  };
  putLargeProfiles();
  files_["show/a.json"] = fileOf(kA);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(root_ / "show/new.json");
    files_.erase("show/new.json");
    start();
    StalledPanel gone(*share_);
    TestPanel other(*share_);
    other.send(R"({"op":"sync"})");
    (gone.*c.vanish)();
    othersAreServed(other, std::chrono::seconds(10));
    EXPECT_TRUE(waitUntil([&] { return peer().clientCount() == 1; }));
  }
}

// A panel that stays connected and never reads holds no one up; its connection is
// dropped when a write to it has made no progress for one frame write deadline (30 s).
TEST_F(VanishingPanel, APanelThatNeverReadsHoldsUpNoOneAndIsDroppedAfterOneWriteDeadline) {
  putLargeProfiles();
  files_["show/a.json"] = fileOf(kA);
  start();
  StalledPanel stuck(*share_);
  TestPanel other(*share_);
  other.send(R"({"op":"sync"})");
  othersAreServed(other, std::chrono::seconds(10));
  EXPECT_TRUE(waitUntil([&] { return peer().clientCount() == 1; }, kFrameWriteTimeout + std::chrono::seconds(15)));
  EXPECT_TRUE(stuck.drainsToTheEnd());
}

// ---- panels that stop reading while changes pile up for them

class SilentPanels : public ShareFaults {
 protected:
  // A sync panel that has the folder and "all" messages and reads on.
  std::unique_ptr<TestPanel> reader() {
    auto p = std::make_unique<TestPanel>(*share_);
    p->send(R"({"op":"sync"})");
    EXPECT_EQ(p->next(), folderMsg("ok"));
    EXPECT_TRUE(p->next() == allMsg(files_).str()) << "not the expected \"all\" message";
    return p;
  }
  // Sync panels that never read: the first large message to each fills its socket.
  std::vector<std::unique_ptr<TestPanel>> silent(int n) {
    std::vector<std::unique_ptr<TestPanel>> out;
    for (int i = 0; i < n; i++) {
      out.push_back(std::make_unique<TestPanel>(*share_));
      out.back()->send(R"({"op":"sync"})");
    }
    return out;
  }
  // Replaces the big profile with `size` bytes of `fill` (the size tells the scan).
  void changeBig(size_t size, char fill) {
    std::string data = quoted(std::string(size - 2, fill));
    put(kBig, data);
    files_[kBig] = fileOf(data);
  }
  std::string changedBig() { return changedMsg(kBig, &files_[kBig]); }

  static constexpr const char* kBig = "show/big.json";
  std::map<std::string, diskFile> files_;
};

// Three sync panels stop reading while a 10 MiB profile changes; everything sent to
// them waits in their own queues. Another panel is served as if they were not there,
// and each stalled panel, when it reads again, finds every message in order.
TEST_F(SilentPanels, ThreePanelsThatStopReadingHoldUpNoOne) {
  constexpr size_t kTenMiB = size_t{10} << 20;
  changeBig(kTenMiB, 'a');
  files_["show/a.json"] = fileOf(kA);
  start();
  std::vector<std::string> sent = {folderMsg("ok"), allMsg(files_).str()};
  auto panel = reader();
  auto stalled = silent(3);
  ASSERT_TRUE(waitUntil([&] { return peer().syncing(true).size() == 4; }))
      << "the stalled panels' greetings did not go through";

  for (int i = 1; i <= 3; i++) {
    changeBig(kTenMiB + static_cast<size_t>(i), static_cast<char>('a' + i));
    sent.push_back(changedBig());
    peer().addJob([this] { peer().refresh(false); });
    EXPECT_TRUE(panel->next() == sent.back()) << "change " << i << " did not come";
  }
  panel->send(writeReq(1, "show/w.json", "", "[1]"));
  EXPECT_EQ(panel->next(std::chrono::seconds(1)), wroteMsg(1, "show/w.json", version("[1]")));
  files_["show/w.json"] = fileOf("[1]");
  sent.push_back(changedMsg("show/w.json", &files_["show/w.json"]));

  for (auto& p : stalled) {
    for (size_t i = 0; i < sent.size(); i++) EXPECT_TRUE(p->next() == sent[i]) << "message " << i;
  }
  expectNothingMore(*share_, {panel.get(), stalled[0].get(), stalled[1].get(), stalled[2].get()});
}

// A stalled panel behind by more than the bound is dropped at once, without another
// frame; a panel that reads goes on receiving everything.
TEST_F(SilentPanels, APanelTooFarBehindIsDroppedWhileOthersReceiveEverything) {
  constexpr size_t kFourMiB = size_t{4} << 20;
  options_.outboxLimit = size_t{1} << 20;
  changeBig(kFourMiB, 'a');
  files_["show/a.json"] = fileOf(kA);
  start();
  auto panel = reader();
  auto stalled = silent(1);
  ASSERT_TRUE(waitUntil([&] { return peer().syncing(true).size() == 2; }));

  // "all" is being written to the stalled panel; the first change waits next in line,
  // the second would wait behind it, beyond the bound.
  for (int i = 1; i <= 3; i++) {
    changeBig(kFourMiB + static_cast<size_t>(i), static_cast<char>('a' + i));
    refresh();
    EXPECT_TRUE(panel->next() == changedBig()) << "change " << i << " did not come";
    if (i == 2) {
      EXPECT_TRUE(waitUntil([&] { return peer().clientCount() == 1; })) << "the stalled panel stays";
    }
  }
  EXPECT_EQ(stalled[0]->next(), folderMsg("ok"));
  EXPECT_EQ(stalled[0]->next(), "<nothing>");  // "all" cut short, then the end
  expectNothingMore(*share_, {panel.get()});
}

// ---- a job that throws

TEST_F(ShareFaults, AJobThatThrowsIsToldOfAndTheWorkerGoesOn) {
  start();
  Mutex linesMu;
  std::vector<std::string> lines;  // guarded by linesMu
  share_->Failed = [&](const std::string& line) {
    MutexLock lock(linesMu);
    lines.push_back(line);
  };
  auto writer = syncPanel();
  ASSERT_EQ(peer().syncing(false).size(), 1u);
  const std::shared_ptr<shareClient> client = peer().syncing(false)[0];

  // A job without a requester, a panel's request whose job throws, and a job that
  // throws something that is not an exception.
  shareMsg request;
  request.Op = "write";
  request.ID = 7;
  request.Path = "show/<a>.json";
  peer().addJob([] { throw std::bad_alloc(); });
  peer().addJob([&] { peer().answerFailure(client, request, [] { throw std::runtime_error("broken"); }); });
  peer().addJob([] { throw 42; });
  EXPECT_EQ(writer->next(), errorMsg(7, "show/<a>.json", "Something went wrong while writing this profile"));

  writer->send(writeReq(1, "show/a.json", quoted(version(kA)), "[2]"));
  EXPECT_EQ(writer->next(), wroteMsg(1, "show/a.json", version("[2]")));
  MutexLock lock(linesMu);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "shared folder: a job failed and was skipped: std::bad_alloc",
                       "shared folder: a job failed and was skipped: broken",
                       "shared folder: a job failed and was skipped: unknown exception",
                   }));
}

// ---- a disk that fills up or turns read-only under a write

TEST_F(ShareFaults, AWriteThatMeetsAFullDiskIsRefusedAndLosesNothing) {
  if (!privateMounts()) GTEST_SKIP() << "this process may not mount file systems";
  const struct {
    const char* name;
    const char* options;
    const char* failingCall;
    // Takes the room the write would need.
    void (*fill)(const fs::path& folder);
  } cases[] = {
      {"no blocks left", "size=256k", "write",
       [](const fs::path& folder) {
         struct statvfs st;
         ASSERT_EQ(::statvfs(folder.c_str(), &st), 0);
         size_t room = st.f_bavail * st.f_frsize;
         std::ofstream(folder / "filler", std::ios::binary) << std::string(room - 16 * 1024, '\0');
       }},
      {"no inodes left", "size=1m,nr_inodes=16", "open",
       [](const fs::path& folder) {
         for (int i = 0;; i++) {
           int fd =
               ::open((folder / ("filler" + std::to_string(i))).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
           if (fd < 0) break;
           ::close(fd);
         }
       }},
  };
  const std::string big = quoted(std::string(64 * 1024, 'x'));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    share_.reset();
    mounts_->tmpfs(folder_, c.options);
    start();
    auto writer = syncPanel(), other = syncPanel();
    c.fill(folder_);

    writer->send(writeReq(1, "show/a.json", quoted(version(kA)), big));
    EXPECT_THAT(writer->next(),
                MatchesRegex(tempFileError(c.failingCall, 1, "show/a.json", "no space left on device")));
    EXPECT_EQ(content("show/a.json"), kA);
    EXPECT_THAT(hiddenFiles(), testing::IsEmpty());
    refresh();
    expectNothingMore(*share_, {writer.get(), other.get()});

    // With room again the same write goes through, without a restart.
    for (const auto& e : fs::directory_iterator(folder_)) {
      if (e.path().filename().string().starts_with("filler")) fs::remove(e.path());
    }
    writer->send(writeReq(2, "show/a.json", quoted(version(kA)), big));
    EXPECT_EQ(writer->next(), wroteMsg(2, "show/a.json", version(big)));
    diskFile written = fileOf(big);
    EXPECT_EQ(other->next(), changedMsg("show/a.json", &written));
    EXPECT_EQ(content("show/a.json"), big);
    writer.reset();
    other.reset();
    share_.reset();
    mounts_->unmount(folder_);
  }
}

TEST_F(ShareFaults, AReadOnlyProfilesFolderRefusesWritesUntilItIsWritableAgain) {
  if (!privateMounts()) GTEST_SKIP() << "this process may not mount file systems";
  start();
  auto writer = syncPanel(), other = syncPanel();
  mounts_->bind(root_, root_);
  mounts_->readOnly(root_, true);
  refresh();  // still readable: nothing to tell anyone
  expectNothingMore(*share_, {writer.get(), other.get()});

  writer->send(writeReq(1, "show/a.json", quoted(version(kA)), "[2]"));
  EXPECT_THAT(writer->next(), MatchesRegex(tempFileError("open", 1, "show/a.json", "read-only file system")));
  writer->send(writeReq(2, "new/b.json", "", "[3]"));
  EXPECT_EQ(writer->next(),
            errorMsg(2, "new/b.json", "mkdir " + (root_ / "new").string() + ": read-only file system"));
  EXPECT_EQ(content("show/a.json"), kA);
  expectNothingMore(*share_, {writer.get(), other.get()});

  mounts_->readOnly(root_, false);
  writer->send(writeReq(3, "show/a.json", quoted(version(kA)), "[2]"));
  EXPECT_EQ(writer->next(), wroteMsg(3, "show/a.json", version("[2]")));
  diskFile written = fileOf("[2]");
  EXPECT_EQ(other->next(), changedMsg("show/a.json", &written));
  EXPECT_EQ(content("show/a.json"), "[2]");
  EXPECT_THAT(hiddenFiles(), testing::IsEmpty());
}

// ---- a shared folder that changes under the service

TEST_F(ShareFaults, AProfilesFolderReplacedByAFileEmptiesTheSetUntilItReturns) {
  put("show/b.json", "[2]");
  start();
  auto sync = syncPanel();
  TestPanel plain(*share_);
  plain.send(R"({"op":"hello"})");
  EXPECT_EQ(plain.next(), folderMsg("ok"));

  fs::path away = dir_ / "away";
  fs::rename(root_, away);
  std::ofstream(root_) << "{}";
  refresh();  // the folder is still there: every profile is gone, one by one
  EXPECT_THAT(
      (std::vector<std::string>{sync->next(), sync->next()}),
      UnorderedElementsAreArray({changedMsg("show/a.json", nullptr), changedMsg("show/b.json", nullptr)}));
  plain.send(writeReq(1, "show/a.json", "", "[9]"));
  EXPECT_EQ(plain.next(),
            errorMsg(1, "show/a.json", "open " + root_.string() + ": not a directory"));
  EXPECT_EQ(readAll(root_), "{}");
  expectNothingMore(*share_, {sync.get(), &plain});

  fs::remove(root_);
  fs::rename(away, root_);
  refresh();
  diskFile a = fileOf(kA), b = fileOf("[2]");
  EXPECT_THAT((std::vector<std::string>{sync->next(), sync->next()}),
              UnorderedElementsAreArray({changedMsg("show/a.json", &a), changedMsg("show/b.json", &b)}));
  expectNothingMore(*share_, {sync.get(), &plain});
}

// The shared folder lies on a drive (a bind mount standing for a network share) that
// is unplugged and plugged in again.
TEST_F(ShareFaults, AnUnpluggedDriveIsMissingUntilItReturnsWithEverything) {
  if (!privateMounts()) GTEST_SKIP() << "this process may not mount file systems";
  const fs::path server = dir_ / "server", drive = dir_ / "drive";
  folder_ = drive / "shared";
  root_ = folder_ / "ZEL Overlay Profiles";
  fs::create_directories(server);
  mounts_->bind(server, drive);
  start();
  auto sync = syncPanel();
  TestPanel plain(*share_);
  plain.send(R"({"op":"hello"})");
  EXPECT_EQ(plain.next(), folderMsg("ok"));

  mounts_->unmount(drive);
  refresh();
  EXPECT_EQ(sync->next(), folderMsg("missing"));
  EXPECT_EQ(plain.next(), folderMsg("missing"));
  plain.send(writeReq(1, "show/a.json", quoted(version(kA)), "[9]"));
  EXPECT_EQ(plain.next(), errorMsg(1, "show/a.json", "The shared folder can't be reached"));
  expectNothingMore(*share_, {sync.get(), &plain});
  EXPECT_FALSE(fs::exists(folder_));  // the write made nothing where the drive was

  mounts_->bind(server, drive);
  refresh();
  EXPECT_EQ(sync->next(), folderMsg("ok"));
  std::map<std::string, diskFile> files{{"show/a.json", fileOf(kA)}};
  EXPECT_EQ(sync->next(), allMsg(files).str());
  EXPECT_EQ(plain.next(), folderMsg("ok"));
  expectNothingMore(*share_, {sync.get(), &plain});
}

}  // namespace
}  // namespace zel
