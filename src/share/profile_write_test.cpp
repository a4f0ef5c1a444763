// Tests for profile writes: the checks and their order, conflicts, creates,
// updates and deletes with their answers to the writer and announcements to the
// other panels, and the profile cache staying in step with the disk. Real files in
// a temporary folder, real panels on socket pairs.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <future>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(__linux__)
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif

#include "core/system_calls.h"
#include "share/messages.h"
#include "share/share.h"
#include "share/share_test_peer.h"
#include "share/test_panel.h"
#include "share/version.h"
#include "support/file_mode.h"
#include "support/peak_memory.h"
#include "support/temp_dir.h"

namespace zel {
namespace {

namespace fs = std::filesystem;
using sharetest::expectNothingMore;
using sharetest::TestPanel;
using testing::MatchesRegex;
using testing::StartsWith;

constexpr std::chrono::hours kNoPolling{1};

using testkit::currentUmask;
using testkit::modeOf;
using sharetest::quoted;
using sharetest::writeReq;

diskFile fileOf(const std::string& data) { return {{}, 0, version(data), data, {}}; }

// Every entry below `dir`, links not followed, with its type and permission bits
// and a file's content or a link's target: equal snapshots mean nothing changed.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    struct stat st;
    EXPECT_EQ(::lstat(e.path().c_str(), &st), 0) << e.path();
    std::string what = "mode " + std::to_string(st.st_mode);
    if (S_ISLNK(st.st_mode)) what += " -> " + fs::read_symlink(e.path()).string();
    if (S_ISREG(st.st_mode)) {
      std::ifstream in(e.path(), std::ios::binary);
      std::stringstream content;
      content << in.rdbuf();
      what += ": " + content.str();
    }
    out[fs::relative(e.path(), dir).string()] = what;
  }
  return out;
}

// Makes a folder unwritable for this process, even when it runs as root: through
// its permission bits, or else through the immutable flag. Restores it when done.
class Unwritable {
 public:
  explicit Unwritable(fs::path dir) : dir_(std::move(dir)) {
    ::chmod(dir_.c_str(), 0555);
    if (refused()) return;
    ::chmod(dir_.c_str(), 0755);
    immutable_ = setImmutable(true);
    if (immutable_ && !refused()) {
      setImmutable(false);
      immutable_ = false;
    }
  }
  ~Unwritable() {
    if (immutable_) setImmutable(false);
    ::chmod(dir_.c_str(), 0755);
  }
  // Why a new file in the folder is refused, in the system's words; empty when it is not.
  const std::string& reason() const { return reason_; }

 private:
  bool refused() {
    fs::path probe = dir_ / ".probe";
    int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd >= 0) {
      ::close(fd);
      ::unlink(probe.c_str());
      return false;
    }
    reason_ = errno == EACCES ? "permission denied" : errno == EPERM ? "operation not permitted" : "?";
    return true;
  }
  bool setImmutable(bool on) {
#if defined(__linux__)
    int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
      flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
      done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
#else
    (void)on;
    return false;
#endif
  }

  fs::path dir_;
  bool immutable_ = false;
  std::string reason_;
};

// A chosen folder whose profiles root holds show/a.json, already scanned (the
// folder is "ok" before any panel says hello).
class ProfileWriteTest : public testing::Test {
 protected:
  ProfileWriteTest() {
    root_ = dir_ / "ZEL Overlay Profiles";
    outside_ = dir_ / "outside";
    put("show/a.json", kA);
    share_ = NewShare(dir_.string(), {.pollPeriod = kNoPolling, .watch = sharetest::noWatch});
    refresh();
  }
  ~ProfileWriteTest() override {
    share_.reset();
  }

  void put(const std::string& rel, const std::string& content) {
    fs::create_directories((root_ / rel).parent_path());
    std::ofstream(root_ / rel, std::ios::binary | std::ios::trunc) << content;
  }
  std::string content(const std::string& rel) {
    std::ifstream in(root_ / rel, std::ios::binary);
    if (!in) return "<none>";
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void refresh() { sharetest::refreshOnWorker(*share_); }
  // A panel that asked for file sync and holds the full set.
  std::unique_ptr<TestPanel> syncPanel() {
    auto p = std::make_unique<TestPanel>(*share_);
    p->send(R"({"op":"sync"})");
    EXPECT_THAT(p->next(), StartsWith(R"({"op":"folder")"));
    EXPECT_THAT(p->next(), StartsWith(R"({"op":"all")"));
    return p;
  }
  // Every entry below the profiles root whose name begins with ".".
  std::vector<std::string> hiddenFiles() {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root_)) {
      if (e.path().filename().string().starts_with(".")) out.push_back(e.path().string());
    }
    return out;
  }

  // JSON files in a folder beside the profiles root, which no write may reach.
  void makeOutside() {
    for (const auto& [rel, data] : kOutside) {
      fs::create_directories((outside_ / rel).parent_path());
      std::ofstream(outside_ / rel, std::ios::binary) << data;
      ::chmod((outside_ / rel).c_str(), 0644);
    }
  }

  const std::string kA = R"({"a":1})";
  const std::map<std::string, std::string> kOutside = {
      {"secret.json", R"({"secret":1})"}, {"User/old.json", R"({"old":1})"}, {"scenes/x.json", "1"}};
  testkit::TempDir dir_{"zel-profile-write-"};
  fs::path root_, outside_;
  std::unique_ptr<Share> share_;
};

TEST_F(ProfileWriteTest, CreateWithoutABaseWritesTheFileAndItsFoldersAndTellsTheOthers) {
  auto writer = syncPanel(), other = syncPanel();
  struct Case {
    const char* name;
    std::string path, base, data;
  } cases[] = {
      {"no base", "new/scenes/x.json", "", R"({"x":[1, 2]})"},
      {"null base", "new/y.json", "null", "[]"},
      {"empty base; two quote bytes are content, not a delete", "other/z.json", R"("")", R"("")"},
  };
  int id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writer->send(writeReq(++id, c.path, c.base, c.data));
    diskFile file = fileOf(c.data);
    EXPECT_EQ(writer->next(), wroteMsg(id, c.path, file.v));
    EXPECT_EQ(other->next(), changedMsg(c.path, &file));
    EXPECT_EQ(content(c.path), c.data);
    EXPECT_EQ(modeOf(root_ / c.path), 0600 & ~currentUmask());
    EXPECT_EQ(modeOf((root_ / c.path).parent_path()), 0755 & ~currentUmask());
  }
  EXPECT_EQ(modeOf(root_ / "new"), 0755 & ~currentUmask());
  EXPECT_TRUE(hiddenFiles().empty());
  refresh();  // the cache already holds what was written: the scan finds nothing new
  expectNothingMore(*share_, {writer.get(), other.get()});
}

TEST_F(ProfileWriteTest, UpdateNeedsTheCurrentVersionAndLeavesAPrivateFile) {
  auto writer = syncPanel(), other = syncPanel();
  ASSERT_EQ(::chmod((root_ / "show/a.json").c_str(), 0644), 0);
  const std::string a2 = R"({"a":2})";
  writer->send(writeReq(1, "show/a.json", quoted(version(kA)), a2));
  diskFile file2 = fileOf(a2);
  EXPECT_EQ(writer->next(), wroteMsg(1, "show/a.json", file2.v));
  EXPECT_EQ(other->next(), changedMsg("show/a.json", &file2));
  EXPECT_EQ(content("show/a.json"), a2);
  EXPECT_EQ(modeOf(root_ / "show/a.json"), 0600 & ~currentUmask()) << "the old bits are not kept";

  // An old base, or none at all, is refused with what the file holds now.
  writer->send(writeReq(2, "show/a.json", quoted(version(kA)), R"({"a":3})"));
  EXPECT_EQ(writer->next(), conflictMsg(2, "show/a.json", &file2));
  writer->send(writeReq(3, "show/a.json", "", R"({"a":3})"));
  EXPECT_EQ(writer->next(), conflictMsg(3, "show/a.json", &file2));
  EXPECT_EQ(content("show/a.json"), a2);
  refresh();
  expectNothingMore(*share_, {writer.get(), other.get()});
}

TEST_F(ProfileWriteTest, DeleteRemovesTheFileAndEmptiedFoldersButNeverTheRoot) {
  put("busy/a.json", "1");
  put("busy/b.json", "2");
  put("deep/scenes/x.json", "3");
  refresh();
  auto writer = syncPanel(), other = syncPanel();
  struct Case {
    std::string path, base, data;
    std::vector<std::string> kept, gone;
  } cases[] = {
      {"busy/a.json", quoted(version("1")), "", {"busy/b.json"}, {"busy/a.json"}},
      {"deep/scenes/x.json", quoted(version("3")), "null", {}, {"deep"}},
      {"show/none.json", "", "", {"show/a.json"}, {}},  // nothing to delete: done all the same
      {"busy/b.json", quoted(version("2")), "null", {}, {"busy"}},
      {"show/a.json", quoted(version(kA)), "", {""}, {"show"}},  // the profiles root stays, empty
  };
  int id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    writer->send(writeReq(++id, c.path, c.base, c.data));
    EXPECT_EQ(writer->next(), wroteMsg(id, c.path, ""));
    EXPECT_EQ(other->next(), changedMsg(c.path, nullptr));
    for (const std::string& k : c.kept) EXPECT_TRUE(fs::exists(root_ / k)) << k;
    for (const std::string& g : c.gone) EXPECT_FALSE(fs::exists(root_ / g)) << g;
  }
  EXPECT_TRUE(fs::is_empty(root_));
  refresh();
  expectNothingMore(*share_, {writer.get(), other.get()});
}

// A folder chosen as the profiles folder itself may carry a trailing "/"; emptied
// folders below it are removed all the same.
TEST_F(ProfileWriteTest, DeletePrunesBelowAProfilesFolderChosenWithATrailingSlash) {
  share_->SetDir(root_.string() + "/");
  refresh();
  TestPanel writer(*share_);
  writer.send(writeReq(1, "show/a.json", quoted(version(kA)), "null"));
  EXPECT_EQ(writer.next(), wroteMsg(1, "show/a.json", ""));
  EXPECT_FALSE(fs::exists(root_ / "show"));
  EXPECT_TRUE(fs::exists(root_));
}

TEST_F(ProfileWriteTest, RefusalsComeInOrderAndChangeNothing) {
  auto writer = syncPanel(), other = syncPanel();
  struct Case {
    std::string path, data, error;
  } cases[] = {
      {"a/b.txt", "{}", "Not a profile file"},
      {"../x.json", "{}", "Not a profile file"},
      {(dir_ / "show/x.json").string(), "{}", "Not a profile file"},
      {"show//a.json", "{}", "Not a profile file"},
  };
  int id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    writer->send(writeReq(++id, c.path, "", c.data));
    EXPECT_EQ(writer->next(), errorMsg(id, c.path, c.error));
  }

  // While the folder cannot be reached, that is the answer to every write.
  fs::path away = dir_.string() + "-away";
  fs::rename(dir_, away);
  for (std::string path : {"show/a.json", "a/b.txt"}) {
    writer->send(writeReq(++id, path, "", "{}"));
    EXPECT_EQ(writer->next(), errorMsg(id, path, "The shared folder can't be reached"));
  }
  fs::rename(away, dir_);

  EXPECT_EQ(content("show/a.json"), kA);
  EXPECT_FALSE(fs::exists(dir_ / "x.json"));
  expectNothingMore(*share_, {writer.get(), other.get()});
}

// The message parser checks every request's data; a request that did not come
// through it has its data checked before anything is written.
TEST_F(ProfileWriteTest, DataThatNoParserCheckedIsCheckedBeforeItIsWritten) {
  auto writer = syncPanel();
  ShareTestPeer peer(*share_);
  const std::shared_ptr<shareClient> client = peer.syncing(false).at(0);
  shareMsg msg;
  msg.Op = "write";
  msg.ID = 3;
  msg.Path = "show/b.json";
  msg.Data = "{";
  peer.addJob([&] { peer.write(client, msg); });
  EXPECT_EQ(writer->next(), errorMsg(3, "show/b.json", "Not valid JSON"));
  EXPECT_FALSE(fs::exists(root_ / "show/b.json"));
}

TEST_F(ProfileWriteTest, DataOfExactlyTheSizeLimitIsWrittenAndOneByteMoreIsNot) {
  TestPanel writer(*share_);
  std::string data = quoted(std::string(kProfileSizeLimit - 2, 'x'));
  writer.send(writeReq(1, "show/big.json", "", data));
  EXPECT_EQ(writer.next(), wroteMsg(1, "show/big.json", version(data)));
  EXPECT_EQ(fs::file_size(root_ / "show/big.json"), static_cast<uintmax_t>(kProfileSizeLimit));

  data.insert(1, "x");
  writer.send(writeReq(2, "show/big.json", quoted(version(data)), data));
  EXPECT_EQ(writer.next(), errorMsg(2, "show/big.json", "Too big for the shared folder"));
  EXPECT_EQ(fs::file_size(root_ / "show/big.json"), static_cast<uintmax_t>(kProfileSizeLimit));
}

// The panels never learn the version of content that is not JSON, so no request
// for such a file can succeed; the cache keeps the last good content.
TEST_F(ProfileWriteTest, AFileThatIsNotJsonConflictsWithNothing) {
  auto writer = syncPanel(), other = syncPanel();
  put("show/a.json", "{");
  int id = 0;
  for (const std::string& base : {quoted(version(kA)), std::string()}) {
    for (const std::string& data : {std::string("{}"), std::string("null")}) {
      writer->send(writeReq(++id, "show/a.json", base, data));
      EXPECT_EQ(writer->next(), conflictMsg(id, "show/a.json", nullptr)) << base << " " << data;
    }
  }
  EXPECT_EQ(content("show/a.json"), "{");
  refresh();
  expectNothingMore(*share_, {writer.get(), other.get()});
}

TEST_F(ProfileWriteTest, AFolderAtTheProfilePathIsTheReadError) {
  TestPanel writer(*share_);
  fs::create_directories(root_ / "show/dir.json/inside");
  const std::string error = "read " + (root_ / "show/dir.json").string() + ": is a directory";
  writer.send(writeReq(1, "show/dir.json", "", "{}"));
  EXPECT_EQ(writer.next(), errorMsg(1, "show/dir.json", error));
  writer.send(writeReq(2, "show/dir.json", "", "null"));
  EXPECT_EQ(writer.next(), errorMsg(2, "show/dir.json", error));
  EXPECT_TRUE(fs::is_directory(root_ / "show/dir.json/inside"));
  EXPECT_TRUE(hiddenFiles().empty());
}

TEST_F(ProfileWriteTest, AnUnwritableFolderIsTheSystemsReasonAndKeepsFileAndCache) {
  auto writer = syncPanel(), other = syncPanel();
  {
    Unwritable locked(root_ / "show");
    if (locked.reason().empty()) GTEST_SKIP() << "no way to make a folder unwritable for this process";
    writer->send(writeReq(1, "show/a.json", quoted(version(kA)), "{}"));
    std::string reply = writer->next();
    EXPECT_THAT(reply, MatchesRegex(R"(\{"error":"open .*/show/\.a\.json\.[0-9]+\.tmp: )" + locked.reason() +
                                    R"(","id":1,"op":"error","path":"show/a.json"\})"));
    // A delete that keeps failing gives up after its retries (about two seconds).
    writer->send(writeReq(2, "show/a.json", quoted(version(kA)), "null"));
    const std::string removeError = "remove " + (root_ / "show/a.json").string() + ": " + locked.reason();
    EXPECT_EQ(writer->next(), errorMsg(2, "show/a.json", removeError));
  }
  EXPECT_EQ(content("show/a.json"), kA);
  EXPECT_TRUE(hiddenFiles().empty());
  refresh();  // the cache still holds the file as it is on disk
  expectNothingMore(*share_, {writer.get(), other.get()});
}

// A conflict that shows the cache a new state of the file (changed, new, or gone
// behind its back) tells the other panels too, so that every view matches the cache.
TEST_F(ProfileWriteTest, AConflictThatChangesTheCacheIsAnnouncedToTheOthers) {
  auto writer = syncPanel(), other = syncPanel();
  const std::string a9 = R"({"a":9})";
  struct Case {
    const char* name;
    std::function<void()> behindTheCachesBack;
    std::string path, base, onDisk;  // onDisk empty: there is no file
    bool announced;
  } cases[] = {
      {"changed on disk", [&] { put("show/a.json", a9); }, "show/a.json", quoted(version(kA)), a9, true},
      {"new on disk", [&] { put("show/n.json", "[7]"); }, "show/n.json", "", "[7]", true},
      {"already known", [] {}, "show/n.json", "", "[7]", false},
      {"gone from disk", [&] { fs::remove(root_ / "show/a.json"); }, "show/a.json", quoted(version(a9)), "",
       true},
      {"unknown and absent", [] {}, "show/a.json", quoted(version(a9)), "", false},
  };
  int id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.behindTheCachesBack();
    writer->send(writeReq(++id, c.path, c.base, "{}"));
    diskFile file = fileOf(c.onDisk);
    const diskFile* now = c.onDisk.empty() ? nullptr : &file;
    EXPECT_EQ(writer->next(), conflictMsg(id, c.path, now));
    if (c.announced) {
      EXPECT_EQ(other->next(), changedMsg(c.path, now));
    }
    expectNothingMore(*share_, {writer.get(), other.get()});
  }
  refresh();
  expectNothingMore(*share_, {writer.get(), other.get()});
}

// Another computer may rewrite a profile, to the same size, within the second in which
// this one wrote it or read it for a conflict. Where times are whole seconds only the
// content tells, so the next scan reads such a profile again and announces the change.
TEST_F(ProfileWriteTest, AChangeInTheSecondOfAWriteIsFoundByTheNextScan) {
  auto writer = syncPanel(), other = syncPanel();
  // Replaces the file's content, keeping its time.
  auto rewriteInTheSameSecond = [&](const std::string& rel, const std::string& data) {
    struct stat st;
    ASSERT_EQ(::lstat((root_ / rel).c_str(), &st), 0);
    put(rel, data);
    const timespec times[2] = {{0, UTIME_OMIT}, modTimeOf(st)};
    ASSERT_EQ(::utimensat(AT_FDCWD, (root_ / rel).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  };
  const diskFile a2 = fileOf(R"({"a":2})"), a3 = fileOf(R"({"a":3})");
  const diskFile a4 = fileOf(R"({"a":4})"), a5 = fileOf(R"({"a":5})");
  auto expectAnnounced = [&](const diskFile& file) {
    EXPECT_EQ(writer->next(), changedMsg("show/a.json", &file));
    EXPECT_EQ(other->next(), changedMsg("show/a.json", &file));
  };

  writer->send(writeReq(1, "show/a.json", quoted(version(kA)), std::string(a2.data)));
  EXPECT_EQ(writer->next(), wroteMsg(1, "show/a.json", a2.v));
  EXPECT_EQ(other->next(), changedMsg("show/a.json", &a2));
  rewriteInTheSameSecond("show/a.json", std::string(a3.data));
  refresh();
  expectAnnounced(a3);

  put("show/a.json", std::string(a4.data));
  writer->send(writeReq(2, "show/a.json", quoted(version(kA)), "{}"));
  EXPECT_EQ(writer->next(), conflictMsg(2, "show/a.json", &a4));
  EXPECT_EQ(other->next(), changedMsg("show/a.json", &a4));
  rewriteInTheSameSecond("show/a.json", std::string(a5.data));
  refresh();
  expectAnnounced(a5);
  expectNothingMore(*share_, {writer.get(), other.get()});
}

// A link to a folder, anywhere on the way to the profile, is never followed: not to
// read the version, nor to create, replace, delete or prune. Only the writer hears why.
TEST_F(ProfileWriteTest, AWriteNeverGoesThroughALinkedFolder) {
  makeOutside();
  fs::create_directory_symlink(outside_, root_ / "evil");
  fs::create_directory_symlink(outside_, root_ / "show/evil");
  std::ofstream(root_ / "show/notdir") << "{}";
  auto writer = syncPanel(), other = syncPanel();
  const auto before = snapshot(outside_);
  const std::string linked = "open " + (root_ / "evil").string() + ": is a symbolic link";
  struct Case {
    const char* name;
    std::string path, base, data, error;
  } cases[] = {
      {"read with a stale base", "evil/secret.json", quoted("0123456789abcdef"), "{}", linked},
      {"update with the right version", "evil/secret.json", quoted(version(kOutside.at("secret.json"))),
       "[1]", linked},
      {"create", "evil/new.json", "", "{}", linked},
      {"create in a new folder", "evil/User2/new.json", "", "{}", linked},
      {"create in an existing folder", "evil/User/new.json", "", "{}", linked},
      {"delete", "evil/User/old.json", quoted(version(kOutside.at("User/old.json"))), "null", linked},
      {"delete and prune", "evil/scenes/x.json", quoted(version("1")), "", linked},
      {"a linked folder one level down", "show/evil/secret.json", "", "{}",
       "open " + (root_ / "show/evil").string() + ": is a symbolic link"},
      {"a file where a folder should be", "show/notdir/x.json", "", "{}",
       "open " + (root_ / "show/notdir").string() + ": not a directory"},
  };
  int id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writer->send(writeReq(++id, c.path, c.base, c.data));
    EXPECT_EQ(writer->next(), errorMsg(id, c.path, c.error));
    EXPECT_EQ(snapshot(outside_), before);
  }
  EXPECT_TRUE(hiddenFiles().empty());
  expectNothingMore(*share_, {writer.get(), other.get()});
}

// A profiles root that is a link holds no profiles for the scan, and no write goes through it.
TEST_F(ProfileWriteTest, AWriteNeverGoesThroughALinkedProfilesRoot) {
  makeOutside();
  fs::remove_all(root_);
  fs::create_directory_symlink(outside_, root_);
  TestPanel writer(*share_);
  const auto before = snapshot(outside_);
  const std::string linked = "open " + root_.string() + ": is a symbolic link";
  struct Case {
    std::string path, base, data;
  } cases[] = {
      {"User/old.json", quoted("0123456789abcdef"), "{}"},
      {"User/old.json", quoted(version(kOutside.at("User/old.json"))), "[1]"},
      {"User/new.json", "", "{}"},
      {"new/deeper/x.json", "", "{}"},
      {"scenes/x.json", quoted(version("1")), "null"},
  };
  int id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.data);
    writer.send(writeReq(++id, c.path, c.base, c.data));
    EXPECT_EQ(writer.next(), errorMsg(id, c.path, linked));
    EXPECT_EQ(snapshot(outside_), before);
  }
}

// A link at the profile's own path is read only when it leads to a file beneath the
// profiles root; one that leads elsewhere counts as no file, so its content is never
// told. A write replaces the link itself, never its target.
TEST_F(ProfileWriteTest, ALinkAtTheProfilePathIsReadOnlyWhenItLeadsBeneathTheRoot) {
  makeOutside();
  const std::string b = R"({"b":1})";
  put("other/b.json", b);
  fs::create_symlink(outside_ / "secret.json", root_ / "show/out.json");
  fs::create_symlink("../other/b.json", root_ / "show/in.json");
  TestPanel writer(*share_);
  const auto before = snapshot(outside_);
  const diskFile bFile = fileOf(b);
  struct Case {
    const char* name;
    std::string path, base, data;
    bool conflicts;
    const diskFile* current;  // what a conflict tells
  } cases[] = {
      {"outside, with the outside file's version", "show/out.json",
       quoted(version(kOutside.at("secret.json"))), "{}", true, nullptr},
      {"outside, as a new file", "show/out.json", "", "[1]", false, nullptr},
      {"inside, as a new file", "show/in.json", "", "{}", true, &bFile},
      {"inside, with its version", "show/in.json", quoted(version(b)), "[2]", false, nullptr},
  };
  int id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writer.send(writeReq(++id, c.path, c.base, c.data));
    if (c.conflicts) {
      EXPECT_EQ(writer.next(), conflictMsg(id, c.path, c.current));
    } else {
      EXPECT_EQ(writer.next(), wroteMsg(id, c.path, version(c.data)));
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(root_ / c.path))) << "the link itself is replaced";
      EXPECT_EQ(content(c.path), c.data);
    }
  }
  EXPECT_EQ(snapshot(outside_), before);
  EXPECT_EQ(content("other/b.json"), b);
}

// What is no regular file within the size limit is no profile: a write treats it as
// no file (it is never read whole, and a FIFO never holds the worker up) and
// replaces it.
TEST_F(ProfileWriteTest, WhatIsNoProfileAtThePathCountsAsNoFile) {
  const fs::path odd = root_ / "show/odd.json";
  struct Case {
    const char* name;
    std::function<void()> make;
  } cases[] = {
      {"a sparse file of 1 TiB",
       [&] {
         int fd = ::open(odd.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(::ftruncate(fd, off_t{1} << 40), 0);
         ::close(fd);
       }},
      {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", odd); }},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(odd.c_str(), 0644), 0); }},
  };
  TestPanel writer(*share_);
  int id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(odd);
    c.make();
    writer.send(writeReq(++id, "show/odd.json", quoted("0123456789abcdef"), "{}"));
    EXPECT_EQ(writer.next(), conflictMsg(id, "show/odd.json", nullptr));
    writer.send(writeReq(++id, "show/odd.json", "", "[]"));
    EXPECT_EQ(writer.next(), wroteMsg(id, "show/odd.json", version("[]")));
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(odd)));  // before reading: a FIFO would block
    EXPECT_EQ(content("show/odd.json"), "[]");
  }
}

}  // namespace
}  // namespace zel

namespace zel {
namespace {

// A large write costs about its message's bytes and no more, whether it creates the
// file or replaces one as large that the cache holds, up to the poll after it: the
// file on disk is hashed as it is read for the version check rather than held, the
// cache and the "changed" announcement take a share of the message's bytes rather
// than a copy, and the poll that reads the fresh file again (its time is too recent
// to trust) hashes it without holding it. (Holding a file read or copying the data
// costs one to three more times the data.)
TEST(ProfileWriteMemory, ALargeWriteCostsAboutItsMessage) {
  constexpr size_t kSize = 32 << 20;
  const std::string data = '"' + std::string(kSize - 2, 'b') + '"';
  for (bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "replacing a file as large" : "creating the file");
    long growth = testkit::peakGrowthKiB([&](const std::function<void()>& mark) {
#if defined(__GLIBC__)
      // Every large buffer mapped afresh and unmapped when freed, so that no copy can
      // hide in memory that an earlier one left resident.
      ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
      testkit::TempDir dir{"zel-write-memory-"};
      const fs::path file = dir / "ZEL Overlay Profiles" / "show" / "big.json";
      std::string base;
      if (replace) {
        std::string old = data;
        old[1] = 'c';
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << old;
        base = quoted(version(old));
      }
      auto share = NewShare(dir.string(), {kNoPolling});
      sharetest::refreshOnWorker(*share);  // the cache holds the file to be replaced
      TestPanel writer(*share);
      const std::string frame = testkit::clientFrame(0x81, writeReq(1, "show/big.json", base, data));
      const std::string wrote = wroteMsg(1, "show/big.json", version(data));
      mark();
      writer.sendRaw(frame);
      const bool answered = writer.next() == wrote;
      sharetest::WorkerGate{*share};  // the write's job has ended, its announcement made
      sharetest::refreshOnWorker(*share);  // reads the file again: its time is that of the write
      return answered;
    });
    ASSERT_GE(growth, 0) << "the write was not answered \"wrote\"";
    EXPECT_LE(growth, static_cast<long>(kSize / 1024 * 5 / 4) + testkit::kSanitizerSlackKiB);
  }
}

}  // namespace
}  // namespace zel
