// Folder watching on macOS with FSEvents: one stream over the profiles root reports
// each folder below it in which something changed, so folders that come and go need
// no bookkeeping and no descriptor is held per folder. The stream's callbacks run on
// a serial queue of the watch's own; the system itself gathers a burst into one
// callback per latency period. A stream reports the tree by its paths: a link in it
// is not followed.
#include <CoreServices/CoreServices.h>
#include <dispatch/dispatch.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <string_view>
#include <utility>

#include "core/mutex.h"
#include "share/folder_watch.h"

namespace zel {
namespace {

// How long the system gathers events after the first one before it calls again.
constexpr CFTimeInterval kLatencySeconds = 0.05;
// The root is level 0, its sub-folders level 1, theirs level 2; deeper ones hold no profiles.
constexpr int kMaxLevel = 2;

// Whether a change in the folder `path` (as the stream reports it: the real path,
// with a trailing "/") may concern a profile below the real root `root`.
bool concerns(std::string_view path, const std::string& root) {
  if (!path.starts_with(root)) return true;  // not a path it can place: look anyway
  path.remove_prefix(root.size());
  int level = 0;
  while (!path.empty()) {
    if (path.front() == '/') {
      path.remove_prefix(1);
      continue;
    }
    if (path.front() == '.') return false;  // a hidden folder, or below one
    if (++level > kMaxLevel) return false;
    size_t slash = path.find('/');
    path.remove_prefix(slash == std::string_view::npos ? path.size() : slash);
  }
  return true;
}

class FsEventsWatch final : public FolderWatch {
 public:
  explicit FsEventsWatch(std::function<void()> changed)
      : changed_(std::move(changed)), queue_(dispatch_queue_create("folder watch", DISPATCH_QUEUE_SERIAL)) {}

  ~FsEventsWatch() override {
    {
      MutexLock lock(mu_);
      stopStream();
    }
    dispatch_sync_f(queue_, nullptr, [](void*) {});  // a callback still running ends first
    dispatch_release(queue_);
  }

  bool follow(const std::string& root) override EXCLUDES(mu_) {
    MutexLock lock(mu_);
    if (root == root_ && (stream_ != nullptr || root.empty())) return true;
    stopStream();
    root_ = root;
    return root.empty() || startStream();
  }

 private:
  // Starts the stream over root_ when it is a folder and not a link. Whether it runs.
  bool startStream() REQUIRES(mu_) {
    struct stat st;
    if (::lstat(root_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    char* real = ::realpath(root_.c_str(), nullptr);
    if (real == nullptr) return false;
    real_ = std::string(real) + "/";
    ::free(real);

    CFStringRef path = CFStringCreateWithFileSystemRepresentation(kCFAllocatorDefault, real_.c_str());
    if (path == nullptr) return false;
    const void* paths[] = {path};
    CFArrayRef list = CFArrayCreate(kCFAllocatorDefault, paths, 1, &kCFTypeArrayCallBacks);
    CFRelease(path);
    if (list == nullptr) return false;
    FSEventStreamContext context = {0, this, nullptr, nullptr, nullptr};
    stream_ = FSEventStreamCreate(kCFAllocatorDefault, &FsEventsWatch::called, &context, list,
                                  kFSEventStreamEventIdSinceNow, kLatencySeconds,
                                  kFSEventStreamCreateFlagNoDefer | kFSEventStreamCreateFlagWatchRoot);
    CFRelease(list);
    if (stream_ == nullptr) return false;
    FSEventStreamSetDispatchQueue(stream_, queue_);
    if (!FSEventStreamStart(stream_)) {
      stopStream();
      return false;
    }
    return true;
  }

  void stopStream() REQUIRES(mu_) {
    if (stream_ == nullptr) return;
    FSEventStreamStop(stream_);
    FSEventStreamInvalidate(stream_);
    FSEventStreamRelease(stream_);
    stream_ = nullptr;
  }

  static void called(ConstFSEventStreamRef stream, void* info, size_t count, void* paths,
                     const FSEventStreamEventFlags flags[], const FSEventStreamEventId[]) {
    static_cast<FsEventsWatch*>(info)->tell(stream, count, static_cast<char**>(paths), flags);
  }

  // On the queue: tells of the changes when one may concern a profile and the stream
  // is still the current one.
  void tell(ConstFSEventStreamRef stream, size_t count, char** paths, const FSEventStreamEventFlags flags[])
      EXCLUDES(mu_) {
    bool relevant = false;
    {
      MutexLock lock(mu_);
      if (stream != stream_) return;  // stopped since: a callback already on its way
      constexpr FSEventStreamEventFlags kLost =
          kFSEventStreamEventFlagMustScanSubDirs | kFSEventStreamEventFlagRootChanged;
      for (size_t i = 0; i < count && !relevant; ++i) {
        relevant = (flags[i] & kLost) != 0 || concerns(paths[i], real_);
      }
    }
    if (relevant) changed_();
  }

  const std::function<void()> changed_;
  const dispatch_queue_t queue_;
  Mutex mu_;
  std::string root_ GUARDED_BY(mu_);
  std::string real_ GUARDED_BY(mu_);  // the root's real path and "/", as the stream reports it
  FSEventStreamRef stream_ GUARDED_BY(mu_) = nullptr;
};

}  // namespace

// The system keeps no count of folders for a stream: `maxFolders` has nothing to bound.
std::unique_ptr<FolderWatch> watchFolders(std::function<void()> changed, size_t) {
  return std::make_unique<FsEventsWatch>(std::move(changed));
}

}  // namespace zel
