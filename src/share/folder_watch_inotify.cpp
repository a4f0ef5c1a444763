// Folder watching on Linux with inotify: one inotify descriptor for the whole tree and
// one watch per folder (the profiles root, its sub-folders and theirs). Each folder is
// opened from its parent without following a link, and the watch is put on that open
// folder (through /proc/self/fd), so a link planted in the tree never leads a watch
// outside it. A thread reads the events; when folders come or go it brings the
// watches in line with the tree, then tells of the change, and pauses briefly before
// reading again, so a burst of events costs a few rounds, not one per event. Events
// of a profile that the share service writes itself tell of nothing: the write has
// told the panels already.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/eintr.h"
#include "core/mutex.h"
#include "core/system_calls.h"
#include "core/unique_fd.h"
#include "share/confined_dir.h"
#include "share/folder_watch.h"

namespace zel {
namespace {

// What a folder's watch reports: entries made, removed, renamed, written and closed,
// or given new attributes, and the folder itself going away. Not each write (a copy
// in progress would be read again and again): a file is seen once its writer closes
// it; the poll finds what is written and left open.
constexpr uint32_t kEvents = IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                             IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
constexpr uint32_t kWatchFlags = kEvents | IN_ONLYDIR | IN_EXCL_UNLINK;
// The root is level 0, its sub-folders level 1, theirs level 2; deeper ones hold no profiles.
constexpr int kMaxLevel = 2;
// The least time between two rounds of events.
constexpr int kPauseMs = 50;
// Reads per round at most, so a flood of events cannot keep a round from ending.
constexpr int kMaxReads = 16;
// Ended own changes kept at most while no round of events settles them.
constexpr size_t kMaxOwnChanges = 64;
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;

bool hidden(std::string_view name) { return !name.empty() && name.front() == '.'; }

std::string join(const std::string& rel, const std::string& name) { return rel.empty() ? name : rel + "/" + name; }

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

// A watched folder: its path below the root, and its level.
struct Folder {
  std::string rel;
  int level = 0;
};
using Watches = std::map<int, Folder>;  // by watch descriptor

class InotifyWatch final : public FolderWatch {
 public:
  InotifyWatch(UniqueFd inotify, UniqueFd wakeRead, UniqueFd wakeWrite, std::function<void()> changed,
               size_t maxFolders)
      : inotify_(std::move(inotify)),
        wakeRead_(std::move(wakeRead)),
        wakeWrite_(std::move(wakeWrite)),
        changed_(std::move(changed)),
        maxFolders_(maxFolders) {
    thread_ = std::thread([this] { run(); });
  }

  ~InotifyWatch() override {
    const char stop = 0;
    (void)retryEintr([&] { return ::write(wakeWrite_.get(), &stop, 1); });
    thread_.join();
  }

  bool follow(const std::string& root) override EXCLUDES(mu_) {
    MutexLock lock(mu_);
    if (root != root_) {
      root_ = root;
      complete_ = false;
    }
    if (!complete_) rewatch();
    return complete_;
  }

  void ownChangeBegins(const std::string& path) override EXCLUDES(mu_) {
    MutexLock lock(mu_);
    // Ended changes wait for a round of events to settle them; without events (nothing
    // watched) none comes, so they are let go here.
    if (own_.size() >= kMaxOwnChanges) std::erase_if(own_, [](const auto& change) { return change.second; });
    own_[path] = false;
    ownNow_ = path;
  }

  void ownChangeEnded() override EXCLUDES(mu_) {
    MutexLock lock(mu_);
    auto it = own_.find(ownNow_);
    if (it != own_.end()) it->second = true;
  }

 private:
  void run() EXCLUDES(mu_) {
    for (;;) {
      pollfd fds[2] = {{inotify_.get(), POLLIN, 0}, {wakeRead_.get(), POLLIN, 0}};
      if (pollRetry(fds, 2, -1) < 0 && !pause()) return;
      if (fds[1].revents != 0) return;
      bool tree = false;
      bool relevant = false;
      {
        MutexLock lock(mu_);
        // A change that ended before this round made all its events by now: this
        // round reads them, and the change is settled after it.
        std::vector<std::string> settled;
        for (const auto& [path, ended] : own_) {
          if (ended) settled.push_back(path);
        }
        relevant = readEvents(&tree);
        for (const std::string& path : settled) own_.erase(path);
        if (tree) rewatch();  // before the refresh, so nothing made after its scan is missed
      }
      if (relevant) changed_();
      if (!pause()) return;
    }
  }

  // Reads the events that wait. Whether any may concern a profile; *tree is set
  // when folders came or went (or events were lost), so the watches need a look.
  bool readEvents(bool* tree) REQUIRES(mu_) {
    alignas(inotify_event) char buf[64 * 1024];
    bool relevant = false;
    for (int i = 0; i < kMaxReads; ++i) {
      ssize_t n = retryEintr([&] { return ::read(inotify_.get(), buf, sizeof buf); });
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
        relevant = concerns(*e, tree) || relevant;
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
    return relevant;
  }

  bool concerns(const inotify_event& e, bool* tree) REQUIRES(mu_) {
    if (e.mask & IN_Q_OVERFLOW) {
      *tree = true;
      return true;
    }
    auto it = watched_.find(e.wd);
    if (it == watched_.end()) return false;  // a watch already given up
    if (e.mask & IN_IGNORED) {  // the folder is gone or unmounted (those we drop are no longer here)
      watched_.erase(it);
      *tree = true;
      return false;
    }
    if (e.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
      *tree = true;
      return true;
    }
    const int level = it->second.level;
    if (e.len > 0 && hidden(e.name)) return false;
    if (e.mask & IN_ISDIR) {
      if (level == kMaxLevel) return false;  // a folder too deep to hold profiles
      *tree = true;
      return true;
    }
    if (level == 0) return false;  // files in the root itself are never profiles
    return e.len == 0 || own_.find(join(it->second.rel, e.name)) == own_.end();
  }

  // Watches every folder now in the tree below root_ and drops the watches of
  // folders no longer in it; complete_ tells whether all could be watched.
  void rewatch() REQUIRES(mu_) {
    Watches now;
    complete_ = true;
    if (!root_.empty()) {
      UniqueFd root(openAt(AT_FDCWD, root_.c_str(), kFolderFlags));
      if (root.get() < 0) {
        complete_ = false;  // missing, a link, or unreadable: tried again at the next refresh
      } else {
        watchTree(root.get(), "", 0, &now);
      }
    }
    for (const auto& [wd, folder] : watched_) {
      if (now.find(wd) == now.end()) (void)inotify_rm_watch(inotify_.get(), wd);
    }
    watched_ = std::move(now);
  }

  // Watches the open folder `fd` and, above the deepest level, its sub-folders.
  void watchTree(int fd, const std::string& rel, int level, Watches* now) REQUIRES(mu_) {
    if (now->size() >= maxFolders_) {
      complete_ = false;
      return;
    }
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    int wd = inotify_add_watch(inotify_.get(), self.c_str(), kWatchFlags);
    if (wd < 0) {
      complete_ = false;  // the watch limit, or a file system without notification
      return;
    }
    (*now)[wd] = {rel, level};
    if (level == kMaxLevel) return;
    int listFd = openAt(fd, ".", kFolderFlags);
    std::unique_ptr<DIR, DirCloser> dir(listFd < 0 ? nullptr : ::fdopendir(listFd));
    if (!dir) {
      if (listFd >= 0) ::close(listFd);
      complete_ = false;
      return;
    }
    while (const dirent* d = ::readdir(dir.get())) {
      const std::string name = d->d_name;
      if (name == "." || name == ".." || hidden(name)) continue;
      if (d->d_type != DT_DIR && d->d_type != DT_UNKNOWN) continue;
      UniqueFd sub(openAt(fd, name.c_str(), kFolderFlags));
      if (sub.get() < 0) {
        // Gone, or not a folder (a link, a file): nothing to watch. Else unreadable.
        if (errno != ENOENT && errno != ENOTDIR && errno != ELOOP) complete_ = false;
        continue;
      }
      watchTree(sub.get(), join(rel, name), level + 1, now);
    }
  }

  // Waits the pause between rounds; false once stopping.
  bool pause() {
    pollfd wake = {wakeRead_.get(), POLLIN, 0};
    return pollRetry(&wake, 1, kPauseMs) == 0;
  }

  const UniqueFd inotify_;
  const UniqueFd wakeRead_;   // readable once the watch stops
  const UniqueFd wakeWrite_;
  const std::function<void()> changed_;
  const size_t maxFolders_;  // more are left to the poll
  Mutex mu_;
  std::string root_ GUARDED_BY(mu_);
  Watches watched_ GUARDED_BY(mu_);
  bool complete_ GUARDED_BY(mu_) = true;  // every folder below root_ is watched
  // The caller's own changes, by profile path: whether the change has ended.
  std::map<std::string, bool> own_ GUARDED_BY(mu_);
  std::string ownNow_ GUARDED_BY(mu_);  // the one going on, or the last
  std::thread thread_;
};

}  // namespace

std::unique_ptr<FolderWatch> watchFolders(std::function<void()> changed, size_t maxFolders) {
  UniqueFd inotify(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  int wake[2];
  if (inotify.get() < 0 || makePipe(wake, true) < 0) return watchNothing();
  return std::make_unique<InotifyWatch>(std::move(inotify), UniqueFd(wake[0]), UniqueFd(wake[1]),
                                        std::move(changed), maxFolders);
}

}  // namespace zel
