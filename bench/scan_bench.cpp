// Folder scan benchmarks: the polling scan of a tree of 10,000 unchanged profiles
// next to `find` listing the same tree's times and sizes; the first scan of a tree
// (every profile new) next to opening, reading and closing each of its files, for
// 10,000 small profiles and for 1,000 of 100 KiB; the system calls either scan of the
// small tree cannot do without, alone; the watch of local changes taking up that tree;
// and validating plus hashing one 48 MiB profile.
//
// The trees live in $ZEL_SCAN_BENCH_DIR, else $TMPDIR, else /tmp, and are removed at
// exit. Times of the tree benchmarks are wall-clock, since find runs in a child process.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/eintr.h"
#include "share/folder_watch.h"
#include "share/json_valid.h"
#include "share/profile_scan.h"
#include "share/version.h"

extern char** environ;

namespace zel {
namespace {

namespace fs = std::filesystem;

constexpr int kFilesPerFolder = 100;

// A profile of `bytes` bytes (at least 64) of the usual shape: a few settings and a
// list of scene items.
std::string profileOf(int n, size_t bytes) {
  std::string s =
      "{\"name\":\"profile " + std::to_string(n) + "\",\"scale\":1.25,\"visible\":true,\"items\":[";
  for (int i = 0; s.size() + 40 < bytes; i++) {
    s += "{\"id\":" + std::to_string(i) + ",\"x\":" + std::to_string(i * 17 % 1920) + ",\"label\":\"item\"},";
  }
  s += "{}]}";
  s.resize(bytes - 1, ' ');  // whitespace after the value keeps it valid
  return s + "\n";
}

// A tree of `files` profiles of `bytes` bytes, 100 to a folder, made on first use.
// Their times are an hour old, as for profiles nobody touched lately: a file changed
// in the last seconds before a scan is read again by the next scans, which is not
// what a poll of an unchanged folder costs.
class Tree {
 public:
  Tree(int files, size_t bytes) : files_(files) {
    const char* dir = std::getenv("ZEL_SCAN_BENCH_DIR");
    if (dir == nullptr) dir = std::getenv("TMPDIR");
    std::string tmpl = std::string(dir != nullptr ? dir : "/tmp") + "/zel-scan-bench-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    root_ = tmpl;
    for (int n = 0; n < files; n++) {
      std::string folder = root_ + "/folder" + std::to_string(n / kFilesPerFolder);
      if (n % kFilesPerFolder == 0) fs::create_directory(folder);
      std::string file = folder + "/profile" + std::to_string(n % kFilesPerFolder) + ".json";
      paths_.push_back(file);
      std::ofstream(file) << profileOf(n, bytes);
      fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(1));
    }
  }
  ~Tree() { fs::remove_all(root_); }
  const std::string& root() const { return root_; }
  size_t files() const { return static_cast<size_t>(files_); }
  const std::vector<std::string>& paths() const { return paths_; }

 private:
  int files_;
  std::string root_;
  std::vector<std::string> paths_;
};

// 10,000 profiles of 300 bytes, and 1,000 of 100 KiB.
const Tree& tree(int which) {
  static const Tree small(10'000, 300);
  if (which == 0) return small;
  static const Tree large(1'000, 100 * 1024);
  return large;
}

void BM_ScanUnchanged(benchmark::State& state) {
  const Tree& t = tree(0);
  ProfileCache cache;
  if (!cache.scan(t.root()).ok() || cache.files.size() != t.files()) {
    state.SkipWithError("the first scan did not find every profile");
    return;
  }
  for (auto _ : state) {
    auto changed = cache.scan(t.root());
    if (!changed.ok() || !changed->empty()) state.SkipWithError("an unchanged tree reported changes");
  }
  state.counters["files"] = static_cast<double>(cache.files.size());
}

// The first scan of tree(range(0)): every profile read, validated and hashed.
void BM_ScanCold(benchmark::State& state) {
  const Tree& t = tree(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    ProfileCache cache;
    auto changed = cache.scan(t.root());
    if (!changed.ok() || changed->size() != t.files()) state.SkipWithError("profiles missing");
  }
}

// Its baseline: open, read and close each file of the same tree, by its whole path.
void BM_ReadEach(benchmark::State& state) {
  const Tree& t = tree(static_cast<int>(state.range(0)));
  std::vector<char> buf(256 * 1024);
  for (auto _ : state) {
    size_t total = 0;
    for (const std::string& path : t.paths()) {
      int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      ssize_t n;
      while (fd >= 0 && (n = ::read(fd, buf.data(), buf.size())) > 0) total += static_cast<size_t>(n);
      if (fd < 0) state.SkipWithError("open failed");
      ::close(fd);
    }
    benchmark::DoNotOptimize(total);
  }
}

// The system calls a scan of tree(range(0)) cannot do without, and nothing else: each
// folder opened and listed; then each profile opened from its folder, looked at with
// fstat and read with one pread of a byte more than its size (range(1) == 1, as a first
// scan does), or only looked at with lstat (range(1) == 0, as an unchanged scan does).
void BM_SystemCallsAlone(benchmark::State& state) {
  const Tree& t = tree(static_cast<int>(state.range(0)));
  const bool read = state.range(1) == 1;
  std::vector<char> buf(256 * 1024);
  for (auto _ : state) {
    size_t seen = 0;
    DIR* top = ::opendir(t.root().c_str());
    while (const dirent* d = top != nullptr ? ::readdir(top) : nullptr) {
      if (d->d_name[0] == '.') continue;
      int folderFd = ::openat(dirfd(top), d->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      DIR* folder = folderFd < 0 ? nullptr : ::fdopendir(folderFd);
      while (const dirent* f = folder != nullptr ? ::readdir(folder) : nullptr) {
        if (f->d_name[0] == '.') continue;
        struct stat st;
        if (!read) {
          seen += ::fstatat(dirfd(folder), f->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 ? 1 : 0;
          continue;
        }
        int fd = ::openat(dirfd(folder), f->d_name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW);
        if (fd >= 0 && ::fstat(fd, &st) == 0 &&
            ::pread(fd, buf.data(), std::min(buf.size(), static_cast<size_t>(st.st_size) + 1), 0) >= 0) {
          seen++;
        }
        if (fd >= 0) ::close(fd);
      }
      if (folder != nullptr) ::closedir(folder);
    }
    if (top != nullptr) ::closedir(top);
    if (seen != t.files()) state.SkipWithError("files missing");
  }
}

// The watch of local changes taking up the tree of 10,000 profiles, as the first refresh
// after a start has it do before its scan: every folder listed and watched.
void BM_WatchFollow(benchmark::State& state) {
  const Tree& t = tree(0);
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<FolderWatch> watch = watchFolders([] {});
    state.ResumeTiming();
    if (!watch->follow(t.root())) state.SkipWithError("not every folder could be watched");
    state.PauseTiming();
    watch.reset();
    state.ResumeTiming();
  }
}

// find ROOT -maxdepth 3 -printf '%T@ %s\n' > /dev/null
void BM_FindTree(benchmark::State& state) {
  std::string root = tree(0).root();
  const char* argv[] = {"find", root.c_str(), "-maxdepth", "3", "-printf", "%T@ %s\n", nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  for (auto _ : state) {
    pid_t pid;
    int status = 0;
    if (posix_spawnp(&pid, "find", &actions, nullptr, const_cast<char**>(argv), environ) != 0 ||
        zel::retryEintr([&] { return ::waitpid(pid, &status, 0); }) != pid || status != 0) {
      state.SkipWithError("find failed");
      break;
    }
  }
  posix_spawn_file_actions_destroy(&actions);
}

// A 48 MiB profile: scene items, each with an embedded picture as a long string.
std::string bigProfile() {
  std::string s = "{\"name\":\"big\",\"items\":[";
  std::string picture = "data:image/png;base64," + std::string(2048, 'Q');
  for (int i = 0; s.size() < static_cast<size_t>(kProfileSizeLimit) - 4096; i++) {
    s += "{\"id\":" + std::to_string(i) + ",\"x\":" + std::to_string(i % 1920) +
         ".5,\"visible\":true,\"picture\":\"" + picture + "\"},";
  }
  s += "{}]}";
  s.resize(kProfileSizeLimit, ' ');
  return s;
}

void BM_ValidateAndHash48MiB(benchmark::State& state) {
  std::string profile = bigProfile();
  for (auto _ : state) {
    if (!validJson(profile)) state.SkipWithError("the profile is not valid JSON");
    benchmark::DoNotOptimize(version(profile));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kProfileSizeLimit);
}

BENCHMARK(BM_ScanUnchanged)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FindTree)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScanCold)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadEach)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SystemCallsAlone)->Args({0, 1})->Args({0, 0})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WatchFollow)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ValidateAndHash48MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace zel

BENCHMARK_MAIN();
