// Tests of scanning the profiles folder.
#include "share/profile_scan.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#if defined(__linux__)
#include <linux/capability.h>
#include <sys/syscall.h>
#endif

#include "share/messages.h"
#include "share/version.h"
#include "support/descriptor_drought.h"
#include "support/temp_dir.h"

namespace zel {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::UnorderedElementsAre;
using testing::UnorderedElementsAreArray;

const FileTime kNow{seconds(1'700'000'000)};

timespec toTimespec(FileTime t) {
  auto ns = t.time_since_epoch().count();
  return timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

// Lets permission bits apply to this thread even when it runs as root, by dropping
// the capabilities that override them; restores them on destruction.
class PermissionBitsApply {
 public:
  PermissionBitsApply() {
#if defined(__linux__)
    if (syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
    lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    dropped_ = syscall(SYS_capset, &header_, lowered) == 0;
#endif
  }
  ~PermissionBitsApply() {
#if defined(__linux__)
    if (dropped_) syscall(SYS_capset, &header_, saved_);
#endif
  }
  // True when the folder `unreadable`, whose bits forbid reading, can be read all the same.
  bool ignored(const std::string& unreadable) const {
    int fd = open(unreadable.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) close(fd);
    return fd >= 0;
  }

 private:
#if defined(__linux__)
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
  bool dropped_ = false;
#endif
};

// A profiles root in a fresh temporary folder. Every write gets its own
// modification time, one second after the previous one, so that change checks
// never depend on the file system's clock granularity.
class ProfileScanTest : public testing::Test {
 protected:
  void SetUp() override {
    root_ = base_ + "/profiles";
    fs::create_directory(root_);
  }

  std::string path(const std::string& rel) const { return root_ + "/" + rel; }

  void put(const std::string& rel, const std::string& content) {
    fs::create_directories(fs::path(path(rel)).parent_path());
    std::ofstream(path(rel), std::ios::binary | std::ios::trunc) << content;
    setTime(rel, next_ += seconds(1));
  }
  void link(const std::string& rel, const std::string& target) {
    fs::create_directories(fs::path(path(rel)).parent_path());
    ASSERT_EQ(symlink(target.c_str(), path(rel).c_str()), 0) << rel;
    setTime(rel, next_ += seconds(1));
  }
  // Sets the entry's own modification time (a link's, not its target's).
  void setTime(const std::string& rel, FileTime t) {
    timespec times[2] = {toTimespec(t), toTimespec(t)};
    ASSERT_EQ(utimensat(AT_FDCWD, path(rel).c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << rel;
  }
  FileTime lastTime() const { return next_; }

  std::vector<std::string> scan() {
    Result<std::vector<std::string>> got = cache_.scan(root_);
    EXPECT_TRUE(got.ok()) << got.error().message();
    return got.ok() ? got.value() : std::vector<std::string>{};
  }
  std::vector<std::string> cachedPaths() const {
    std::vector<std::string> out;
    for (const auto& [p, f] : cache_.files) out.push_back(p);
    return out;
  }
  std::string cached(const std::string& rel) const {
    auto it = cache_.files.find(rel);
    return it == cache_.files.end() ? "<none>" : std::string(it->second.data.view());
  }

  testkit::TempDir tmp_{"zel-scan-"};
  std::string base_ = tmp_.string();
  std::string root_;
  FileTime next_ = kNow - seconds(100'000);
  FileTime now_ = kNow;  // the scans' clock
  ProfileCache cache_{[this] { return now_; }};
};

TEST_F(ProfileScanTest, WalksInNameOrderTwoLevelsDeep) {
  put("intro.json", "{}");  // directly in the root: never a profile
  put("show/b.json", "{\"b\":1}");
  put("show/a.json", "{\"a\":1}");
  put("show/a-b.json", "[]");
  put("show/Z.json", "\"z\"");
  put("show/a/z.json", "{}");  // a folder's content comes right after the folder
  put("show/scenes/x.json", "1");
  FileTime xTime = lastTime();
  put("show/scenes/deeper/y.json", "{}");  // third folder level: not walked
  put("show/notes.txt", "{}");
  put("show/con.json", "{}");
  put("show/.hidden.json", "{}");
  put(".hidden/x.json", "{}");
  put("talk/one.json", "null");

  EXPECT_THAT(scan(), ElementsAre("show/Z.json", "show/a/z.json", "show/a-b.json", "show/a.json",
                                  "show/b.json", "show/scenes/x.json", "talk/one.json"));
  const diskFile& a = cache_.files.at("show/a.json");
  EXPECT_EQ(a.data.view(), "{\"a\":1}");
  EXPECT_EQ(a.v, version("{\"a\":1}"));
  EXPECT_EQ(a.size, 7);
  EXPECT_EQ(cache_.files.at("show/scenes/x.json").mod, xTime);

  EXPECT_THAT(scan(), IsEmpty());
}

// A first scan shares the root's folders out between two passes; what they find
// comes back whole and in walk order, whose folder order is not the paths' byte
// order ("a-b/x.json" sorts before "a/x.json", but "a" is walked first).
TEST_F(ProfileScanTest, FirstScanOfManyFoldersKeepsTheWalkOrder) {
  std::vector<std::string> folders = {"a", "a-b", "b"};
  for (int i = 0; i < 30; ++i) folders.push_back("f" + std::to_string(i));
  std::sort(folders.begin(), folders.end());
  std::vector<std::string> want;
  for (const std::string& f : folders) {
    for (const char* name : {"1.json", "2.json"}) {
      put(f + "/" + name, "\"" + f + "\"");
      want.push_back(f + "/" + name);
    }
  }
  put("f0/1/x.json", "{}");  // a second level: walked before "f0/1.json"
  want.insert(std::find(want.begin(), want.end(), "f0/1.json"), "f0/1/x.json");
  EXPECT_EQ(scan(), want);
  EXPECT_EQ(cachedPaths().size(), want.size());
  EXPECT_EQ(cached("a-b/2.json"), "\"a-b\"");
  EXPECT_THAT(scan(), IsEmpty());
}

TEST_F(ProfileScanTest, ReportsChangesThenRemovals) {
  put("show/a.json", "{\"v\":1}");
  put("show/b.json", "{\"v\":1}");
  put("show/c.json", "{\"v\":1}");
  scan();

  put("show/c.json", "{\"v\":2}");
  put("show/new.json", "[]");
  fs::remove(path("show/a.json"));
  EXPECT_THAT(scan(), ElementsAre("show/c.json", "show/new.json", "show/a.json"));
  EXPECT_EQ(cached("show/c.json"), "{\"v\":2}");
  EXPECT_THAT(cachedPaths(), ElementsAre("show/b.json", "show/c.json", "show/new.json"));

  // Only the time moved: the content is read again but not reported; the new time is kept.
  put("show/b.json", "{\"v\":1}");
  EXPECT_THAT(scan(), IsEmpty());
  EXPECT_EQ(cache_.files.at("show/b.json").mod, lastTime());

  // Same time and size: the file is taken as unchanged and not read at all.
  FileTime kept = cache_.files.at("show/b.json").mod;
  put("show/b.json", "{\"v\":9}");
  setTime("show/b.json", kept);
  EXPECT_THAT(scan(), IsEmpty());
  EXPECT_EQ(cached("show/b.json"), "{\"v\":1}");
}

// Times may be as coarse as 2 s, so a file changed less than 2 s before a scan looked
// at it may change again, size and all, with its time standing still (another computer
// rewriting it within the same second). Such a file is read again by the next scans;
// an older one is taken as unchanged and not read.
TEST_F(ProfileScanTest, AFileChangedJustBeforeAScanIsReadAgain) {
  const struct {
    const char* rel;
    std::chrono::nanoseconds age;  // of its time when first scanned
    bool readAgain;
  } cases[] = {
      {"show/now.json", seconds(0), true},
      {"show/one-second.json", seconds(1), true},
      {"show/almost-two.json", seconds(2) - std::chrono::nanoseconds(1), true},
      {"show/two-seconds.json", seconds(2), false},
      {"show/old.json", seconds(3600), false},
      {"show/future.json", -seconds(5), true},  // a clock ahead of ours
  };
  for (const auto& c : cases) {
    put(c.rel, "{\"v\":1}");
    setTime(c.rel, kNow - c.age);
  }
  scan();
  std::vector<std::string> readAgain;
  for (const auto& c : cases) {
    put(c.rel, "{\"v\":2}");
    setTime(c.rel, kNow - c.age);
    if (c.readAgain) readAgain.push_back(c.rel);
  }
  EXPECT_THAT(scan(), UnorderedElementsAreArray(readAgain));
  for (const auto& c : cases) EXPECT_EQ(cached(c.rel), c.readAgain ? "{\"v\":2}" : "{\"v\":1}") << c.rel;
}

// The file is read at every scan until one starts safely after its time; a read that
// finds the cached content again is no news. From then on it counts as unchanged.
TEST_F(ProfileScanTest, ARecentFileIsReadUntilItsTimeIsSafelyPast) {
  const FileTime written = kNow - seconds(1);
  put("show/a.json", "{\"v\":1}");
  setTime("show/a.json", written);
  EXPECT_THAT(scan(), ElementsAre("show/a.json"));

  now_ = kNow + seconds(1);  // the time written + 2 s: read again, and settled now
  EXPECT_THAT(scan(), IsEmpty());
  EXPECT_EQ(cache_.files.at("show/a.json").lookedAt, now_) << "not read again";

  now_ = kNow + seconds(2);
  put("show/a.json", "{\"v\":2}");
  setTime("show/a.json", written);
  EXPECT_THAT(scan(), IsEmpty());
  EXPECT_EQ(cached("show/a.json"), "{\"v\":1}") << "read although safely old";
}

TEST_F(ProfileScanTest, InvalidJsonKeepsTheLastGoodContent) {
  put("show/a.json", "{\"v\":1}");
  put("show/scalar.json", "42");
  put("show/broken.json", "{\"v\":");
  EXPECT_THAT(scan(), ElementsAre("show/a.json", "show/scalar.json"));

  for (const char* bad : {"{\"v\":", "{} x", "", "{\"v\":1}\xff"}) {
    put("show/a.json", bad);
    EXPECT_THAT(scan(), IsEmpty()) << bad;
    EXPECT_EQ(cached("show/a.json"), "{\"v\":1}") << bad;
  }

  put("show/a.json", "{\"v\":1}");  // the cached content again: nothing to report
  EXPECT_THAT(scan(), IsEmpty());
  put("show/a.json", "{\"v\":\"bad");
  scan();
  put("show/a.json", "{\"v\":2}");
  EXPECT_THAT(scan(), ElementsAre("show/a.json"));
  EXPECT_EQ(cached("show/a.json"), "{\"v\":2}");
  EXPECT_EQ(cached("show/broken.json"), "<none>");
}

TEST_F(ProfileScanTest, SizeLimit) {
  put("show/exact.json", "1");
  put("show/over.json", "{}");
  scan();

  // Valid JSON documents of exactly the limit and of one byte more.
  std::string exact = "\"" + std::string(kProfileSizeLimit - 2, 'a') + "\"";
  put("show/exact.json", exact);
  put("show/over.json", exact + " ");
  link("show/link.json", "over.json");  // a small link to a file above the limit
  EXPECT_THAT(scan(), ElementsAre("show/exact.json"));
  EXPECT_EQ(cache_.files.at("show/exact.json").size, kProfileSizeLimit);
  EXPECT_EQ(cache_.files.at("show/exact.json").v, version(exact));
  EXPECT_EQ(cached("show/over.json"), "{}");
  EXPECT_EQ(cached("show/link.json"), "<none>");
}

// Contents of every size, small ones sharing memory and large ones alone, are read
// exactly; a message built from them keeps them whole after their cache is gone.
TEST_F(ProfileScanTest, ContentsStayExactInMessagesThatOutliveTheCache) {
  std::map<std::string, std::string> want;
  for (int i = 0; i < 40; i++) {
    const size_t size = i % 10 == 9 ? 1'500'000 + static_cast<size_t>(i) : 100 * 1024 + static_cast<size_t>(i);
    std::string content = "\"" + std::string(size - 2, static_cast<char>('a' + i % 26)) + "\"";
    std::string rel = "show/p" + std::to_string(i) + ".json";
    put(rel, content);
    want[rel] = content;
  }
  PiecedMsg all;
  {
    ProfileCache cache{[this] { return now_; }};
    ASSERT_TRUE(cache.scan(root_).ok());
    ASSERT_EQ(cache.files.size(), want.size());
    for (const auto& [rel, content] : want) EXPECT_TRUE(cache.files.at(rel).data.view() == content) << rel;
    all = allMsg(cache.files);
  }
  std::string expected = R"({"op":"all","files":{)";
  for (const auto& [rel, content] : want) {
    if (expected.back() != '{') expected += ',';
    expected += "\"" + rel + "\":{\"v\":\"" + version(content) + "\",\"data\":" + content + "}";
  }
  EXPECT_TRUE(all.str() == expected + "}}");
}

// Large contents, whose versions are worked out beside the walk, follow the same
// rules and the same order as small ones.
TEST_F(ProfileScanTest, LargeContentsKeepTheWalkOrderAndTheRules) {
  auto big = [](char c) { return "\"" + std::string(200 * 1024, c) + "\""; };
  put("show/a.json", big('a'));
  put("show/b.json", big('b'));
  put("show/bb.json", "{\"v\":");          // small, not JSON
  put("show/c.json", "{}");
  put("show/cc.json", big('c') + "x");      // large, not JSON
  put("show/d.json", big('d'));
  EXPECT_THAT(scan(), ElementsAre("show/a.json", "show/b.json", "show/c.json", "show/d.json"));
  EXPECT_EQ(cached("show/bb.json"), "<none>");
  EXPECT_EQ(cached("show/cc.json"), "<none>");
  EXPECT_EQ(cache_.files.at("show/d.json").v, version(big('d')));

  put("show/a.json", big('a'));               // only its time moved: not reported
  put("show/b.json", big('B'));               // changed
  put("show/d.json", big('d') + big('d'));    // no longer JSON: keeps its last good content
  put("show/e.json", "[" + big('e') + "]");  // new
  EXPECT_THAT(scan(), ElementsAre("show/b.json", "show/e.json"));
  EXPECT_TRUE(cached("show/b.json") == big('B'));
  EXPECT_EQ(cache_.files.at("show/b.json").v, version(big('B')));
  EXPECT_TRUE(cached("show/d.json") == big('d'));
  EXPECT_EQ(cache_.files.at("show/a.json").mod, cache_.files.at("show/b.json").mod - seconds(1));
}

TEST_F(ProfileScanTest, DeletesStaleHiddenTempFiles) {
  const struct {
    std::string rel;
    seconds age;
    bool deleted;
  } cases[] = {
      {".a.tmp", seconds(601), true},
      {".b.tmp", seconds(600), false},
      {".tmp", seconds(601), true},
      {"show/.c.tmp", seconds(601), true},
      {"show/sub/.d.tmp", seconds(601), true},
      {"x.tmp", seconds(100'000), false},
      {"show/x.tmp", seconds(100'000), false},
      {".e.tmpx", seconds(100'000), false},
      {".hidden/.f.tmp", seconds(100'000), false},
      {"a/b/c/.g.tmp", seconds(100'000), false},
  };
  for (const auto& c : cases) {
    put(c.rel, "{}");
    setTime(c.rel, kNow - c.age);
  }
  fs::create_directory(path(".dir.tmp"));
  setTime(".dir.tmp", kNow - seconds(100'000));

  EXPECT_THAT(scan(), IsEmpty());
  for (const auto& c : cases) {
    EXPECT_EQ(fs::exists(path(c.rel)), !c.deleted) << c.rel;
  }
  EXPECT_TRUE(fs::exists(path(".dir.tmp")));
}

TEST_F(ProfileScanTest, SymbolicLinks) {
  put("target.txt", "{\"t\":1}");
  put("show/a.json", "{}");
  link("show/file.json", "../target.txt");
  link("show/folder.json", "../show");
  link("show/dangling.json", "../nowhere.json");
  link("linked", "show");
  ASSERT_EQ(mkfifo(path("show/fifo.json").c_str(), 0644), 0);

  EXPECT_THAT(scan(), ElementsAre("show/a.json", "show/file.json"));
  EXPECT_EQ(cached("show/file.json"), "{\"t\":1}");

  // The change check looks at the link itself, not at its target.
  put("target.txt", "{\"t\":22}");
  EXPECT_THAT(scan(), IsEmpty());
  EXPECT_EQ(cached("show/file.json"), "{\"t\":1}");
  setTime("show/file.json", next_ += seconds(1));
  EXPECT_THAT(scan(), ElementsAre("show/file.json"));
  EXPECT_EQ(cached("show/file.json"), "{\"t\":22}");
}

// A link is read only when it leads to a file beneath the profiles root, however it
// gets there; one that leads elsewhere is no profile, so its content never reaches a panel.
TEST_F(ProfileScanTest, ALinkIsReadOnlyWhenItLeadsBeneathTheRoot) {
  put("show/a.json", "{\"a\":1}");
  put("other/b.txt", "{\"b\":1}");
  std::ofstream(base_ + "/secret.json") << "{\"secret\":1}";
  fs::create_directory(base_ + "/away");
  std::ofstream(base_ + "/away/x.json") << "{\"away\":1}";
  link("inside", "show");
  link("outside", base_ + "/away");
  const struct {
    std::string rel, target;
    std::string read;  // the content read through the link; empty: none
  } cases[] = {
      {"links/relative.json", "../other/b.txt", "{\"b\":1}"},
      {"links/absolute.json", root_ + "/other/b.txt", "{\"b\":1}"},
      {"links/chain.json", "relative.json", "{\"b\":1}"},
      {"links/via-inside.json", "../inside/a.json", "{\"a\":1}"},
      {"links/climbing-back.json", "../../profiles/show/a.json", "{\"a\":1}"},
      {"links/absolute-outside.json", base_ + "/secret.json", ""},
      {"links/relative-outside.json", "../../secret.json", ""},
      {"links/via-outside.json", "../outside/x.json", ""},
      {"links/chain-outside.json", "absolute-outside.json", ""},
      {"links/device.json", "/dev/zero", ""},
  };
  for (const auto& c : cases) link(c.rel, c.target);
  scan();
  for (const auto& c : cases) EXPECT_EQ(cached(c.rel), c.read.empty() ? "<none>" : c.read) << c.rel;
}

// What is no regular file within the size limit is no profile, is never read whole,
// and never holds the scan up.
TEST_F(ProfileScanTest, WhatIsNoRegularFileWithinTheLimitIsNoProfile) {
  put("show/a.json", "{}");
  const struct {
    const char* rel;
    void (*make)(const std::string& path);
  } cases[] = {
      {"show/sparse.json",
       [](const std::string& p) {
         int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(ftruncate(fd, off_t{1} << 40), 0);
         close(fd);
       }},
      {"show/zero.json", [](const std::string& p) { ASSERT_EQ(symlink("/dev/zero", p.c_str()), 0); }},
      {"show/fifo.json", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }},
      {"show/folder.json", [](const std::string& p) { fs::create_directory(p); }},
  };
  for (const auto& c : cases) c.make(path(c.rel));
  EXPECT_THAT(scan(), ElementsAre("show/a.json"));
}

TEST_F(ProfileScanTest, RootWithoutFolderHoldsNoProfiles) {
  const struct {
    const char* name;
    void (*make)(const std::string& root, const std::string& elsewhere);
  } cases[] = {
      {"missing", [](const std::string&, const std::string&) {}},
      {"plain file", [](const std::string& root, const std::string&) { std::ofstream(root) << "{}"; }},
      {"link to a folder",
       [](const std::string& root, const std::string& elsewhere) {
         ASSERT_EQ(symlink(elsewhere.c_str(), root.c_str()), 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    fs::remove_all(base_ + "/elsewhere");
    put("show/a.json", "{}");
    put("show/b.json", "{}");
    scan();
    fs::rename(root_, base_ + "/elsewhere");
    c.make(root_, base_ + "/elsewhere");
    EXPECT_THAT(scan(), UnorderedElementsAre("show/a.json", "show/b.json"));
    EXPECT_THAT(cache_.files, IsEmpty());
  }
}

TEST_F(ProfileScanTest, UnreadableRootIsAnError) {
  put("show/a.json", "{}");
  scan();
  chmod(root_.c_str(), 0);
  PermissionBitsApply bits;
  if (bits.ignored(root_)) GTEST_SKIP() << "this process reads folders whatever their permission bits";
  Result<std::vector<std::string>> got = cache_.scan(root_);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "open " + root_ + ": permission denied");
  EXPECT_THAT(cachedPaths(), ElementsAre("show/a.json"));
}

TEST_F(ProfileScanTest, UnreadableEntriesAreSkipped) {
  put("a/gone.json", "{}");           // below a folder that cannot be listed: reported removed
  put("b/kept.json", "{}");           // its information cannot be read: kept as cached
  put("c/locked.json", "{\"v\":1}");  // cannot be opened after a change: kept as cached
  put("d/later.json", "{}");
  scan();
  put("c/locked.json", "{\"v\":2}");
  put("c/new.json", "{}");
  put("d/added.json", "{}");
  chmod(path("c/locked.json").c_str(), 0);
  chmod(path("c/new.json").c_str(), 0);
  chmod(path("a").c_str(), 0);
  chmod(path("b").c_str(), 0444);  // listable, but its entries cannot be looked up

  PermissionBitsApply bits;
  if (bits.ignored(path("a"))) GTEST_SKIP() << "this process reads folders whatever their permission bits";
  EXPECT_THAT(scan(), ElementsAre("d/added.json", "a/gone.json"));
  EXPECT_THAT(cachedPaths(), ElementsAre("b/kept.json", "c/locked.json", "d/added.json", "d/later.json"));
  EXPECT_EQ(cached("c/locked.json"), "{\"v\":1}");
}

// Running short of descriptors is no news: the profiles below a folder that could
// not be opened for want of one stay as cached, and the next pass finds the change.
TEST_F(ProfileScanTest, FoldersOpenedWithoutDescriptorsKeepTheirProfiles) {
  put("a/x.json", "1");
  put("b/y.json", "2");
  scan();
  put("b/y.json", "3");
  Result<std::vector<std::string>> scanned = std::vector<std::string>{};
  {
    testkit::DescriptorDrought drought(1);  // the root opens, no folder below it
    scanned = cache_.scan(root_);
  }
  // Checked once descriptors are back: the sanitizers' checks may need one.
  ASSERT_TRUE(scanned.ok()) << scanned.error().message();
  EXPECT_THAT(*scanned, IsEmpty());
  EXPECT_THAT(cachedPaths(), ElementsAre("a/x.json", "b/y.json"));
  EXPECT_EQ(cached("b/y.json"), "2");
  EXPECT_THAT(scan(), ElementsAre("b/y.json"));
}

}  // namespace
}  // namespace zel
