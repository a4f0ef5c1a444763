// Folder scan benchmarks: the polling scan of a tree of 10,000 unchanged profiles
// next to `find` listing the same tree's times and sizes, the first scan of that tree
// (every profile new), and validating plus hashing one 48 MiB profile.
//
// The tree lives in $ZEL_SCAN_BENCH_DIR, else $TMPDIR, else /tmp, and is removed at exit.
// Times of the tree benchmarks are wall-clock, since find runs in a child process.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/eintr.h"
#include "share/json_valid.h"
#include "share/profile_scan.h"
#include "share/version.h"

extern char** environ;

namespace zel {
namespace {

namespace fs = std::filesystem;

constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 100;
constexpr size_t kProfileBytes = 1024;

// A 1 KiB profile of the usual shape: a few settings and a list of scene items.
std::string smallProfile(int n) {
  std::string s =
      "{\"name\":\"profile " + std::to_string(n) + "\",\"scale\":1.25,\"visible\":true,\"items\":[";
  for (int i = 0; s.size() < kProfileBytes - 80; i++) {
    s += "{\"id\":" + std::to_string(i) + ",\"x\":" + std::to_string(i * 17 % 1920) + ",\"label\":\"item\"},";
  }
  s += "{}]}";
  s.resize(kProfileBytes - 1, ' ');  // whitespace after the value keeps it valid
  return s + "\n";
}

// The tree of kFolders x kFilesPerFolder profiles, made on first use. Their times are
// an hour old, as for profiles nobody touched lately: a file changed in the last
// seconds before a scan is read again by the next scans, which is not what a poll of
// an unchanged folder costs.
class Tree {
 public:
  Tree() {
    const char* dir = std::getenv("ZEL_SCAN_BENCH_DIR");
    if (dir == nullptr) dir = std::getenv("TMPDIR");
    std::string tmpl = std::string(dir != nullptr ? dir : "/tmp") + "/zel-scan-bench-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    root_ = tmpl;
    for (int f = 0; f < kFolders; f++) {
      std::string folder = root_ + "/folder" + std::to_string(f);
      fs::create_directory(folder);
      for (int i = 0; i < kFilesPerFolder; i++) {
        std::string file = folder + "/profile" + std::to_string(i) + ".json";
        std::ofstream(file) << smallProfile(f * kFilesPerFolder + i);
        fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(1));
      }
    }
  }
  ~Tree() { fs::remove_all(root_); }
  const std::string& root() const { return root_; }

 private:
  std::string root_;
};

const Tree& tree() {
  static const Tree t;
  return t;
}

void BM_ScanUnchanged(benchmark::State& state) {
  ProfileCache cache;
  if (!cache.scan(tree().root()).ok() || cache.files.size() != kFolders * kFilesPerFolder) {
    state.SkipWithError("the first scan did not find every profile");
    return;
  }
  for (auto _ : state) {
    auto changed = cache.scan(tree().root());
    if (!changed.ok() || !changed->empty()) state.SkipWithError("an unchanged tree reported changes");
  }
  state.counters["files"] = static_cast<double>(cache.files.size());
}

void BM_ScanCold(benchmark::State& state) {
  for (auto _ : state) {
    ProfileCache cache;
    auto changed = cache.scan(tree().root());
    if (!changed.ok() || changed->size() != kFolders * kFilesPerFolder)
      state.SkipWithError("profiles missing");
  }
}

// find ROOT -maxdepth 3 -printf '%T@ %s\n' > /dev/null
void BM_FindTree(benchmark::State& state) {
  std::string root = tree().root();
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
BENCHMARK(BM_ScanCold)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ValidateAndHash48MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace zel

BENCHMARK_MAIN();
