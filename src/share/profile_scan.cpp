// The folder scan. One pass walks the profiles root depth first, names in byte
// order, at most two folder levels deep; it never follows a link to a folder, and
// it reads only files whose modification time or size moved since the cache saw them,
// or whose time was too recent then for an unmoved time to prove them unchanged.
// Large contents are hashed on a second thread while the pass reads on. A pass over
// an empty cache, which reads every profile, is split in two that run at once, on
// this thread and another: the root's sub-folders are shared out between them by a
// hash of their names, and each hashes and checks its small contents itself.
// Folders and files are opened relative to their parent folder's descriptor, so
// each path is resolved once; a link to a file is read only when it leads to a file
// beneath the root.
#include "share/profile_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <exception>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>

#include "core/descriptor_reserve.h"
#include "core/scope_exit.h"
#include "core/unique_fd.h"
#include "share/confined_dir.h"
#include "share/content_arena.h"
#include "share/json_valid.h"
#include "share/profile_path.h"
#include "share/profile_read.h"
#include "share/version.h"
#include "share/version_queue.h"

namespace zel {
namespace {

// Hidden left-over temporary files older than this are deleted.
constexpr auto kStaleTempAge = std::chrono::seconds(600);
// The root's sub-folders are level 1, theirs level 2; deeper folders are not walked.
constexpr int kMaxFolderLevel = 2;
// Contents from this size are hashed on a second thread; smaller ones cost less to
// hash than to hand over.
constexpr size_t kHashAside = 64 * 1024;
// Bytes of contents read ahead of their versions, at most (and one content more).
constexpr size_t kWaitingLimit = 16 * 1024 * 1024;

struct Entry {
  std::string name;
  unsigned char type;  // DT_DIR, DT_REG, DT_LNK, ... as readdir reported it
};

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

std::string join(const std::string& parent, const std::string& name) {
  return parent.empty() ? name : parent + "/" + name;
}

// The folder's entries other than "." and "..", in byte order of their names.
// Returns 0 or the errno of the failed read.
int readEntries(DIR* dir, std::vector<Entry>* out) {
  for (;;) {
    errno = 0;
    const dirent* d = readdir(dir);
    if (d == nullptr) break;
    std::string_view name = d->d_name;
    if (name != "." && name != "..") out->push_back({std::string(name), d->d_type});
  }
  if (errno != 0) return errno;
  std::sort(out->begin(), out->end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return 0;
}

// For file systems whose folder listings carry no entry types.
unsigned char lstatType(int dirFd, const std::string& name) {
  struct stat st;
  if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return DT_UNKNOWN;
  return IFTODT(st.st_mode);
}

// Whether profile path `a` comes before `b` in walk order: by their folders' and
// then their own names, which is byte order with the separator below every other byte.
bool walksBefore(const std::string& a, const std::string& b) {
  auto key = [](char c) { return c == '/' ? 0 : static_cast<unsigned char>(c) + 1; };
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [&](char x, char y) { return key(x) < key(y); });
}

// Which of the root's sub-folders a pass walks: those whose name hashes to `part`
// of `parts`. Only part 0 looks at the root's other entries.
struct Part {
  size_t part = 0;
  size_t parts = 1;
};

// One pass over the tree below a root, updating the cache as it goes.
class Walk {
 public:
  Walk(std::map<std::string, diskFile>& files, const std::string& root, FileTime now, ContentArena* arena,
       Part part = {})
      : files_(files), root_(root), now_(now), arena_(arena), part_(part), wasEmpty_(files.empty()) {
    seen_.reserve(files.size());
  }

  Error run();
  std::vector<std::string> finish();

 private:
  std::string pathOf(const std::string& rel) const { return rel.empty() ? root_ : root_ + "/" + rel; }
  // Over an empty cache, every profile in it at the end was put in by this pass.
  void markSeen(std::map<std::string, diskFile>::iterator it) {
    if (!wasEmpty_ && it != files_.end()) seen_.insert(&it->first);
  }
  std::map<std::string, diskFile>::iterator cachedAt(const std::string& rel) {
    return wasEmpty_ ? files_.end() : files_.find(rel);
  }
  Error folder(UniqueFd fd, const std::string& rel, int level);
  bool ours(int dirFd, Entry& entry) const;
  void visit(int dirFd, const std::string& parentRel, const std::string& dirPath, int level, Entry& entry);
  void enter(int dirFd, const std::string& name, const std::string& rel, int level);
  void keepBelow(const std::string& rel);
  void removeIfStaleTemp(int dirFd, const std::string& name);
  void profile(int dirFd, const std::string& dirPath, const Entry& entry, std::string rel);
  void admit(std::map<std::string, diskFile>::iterator cached, std::string rel, FileTime mod, int64_t size,
             ProfileRead& read);
  void settle(size_t limit);
  void store(std::map<std::string, diskFile>::iterator cached, std::string rel, diskFile fresh);

  std::map<std::string, diskFile>& files_;
  const std::string& root_;
  FileTime now_;
  ContentArena* arena_;  // null: contents are read into memory of their own size
  const Part part_;
  const bool wasEmpty_;  // the cache held nothing when the pass began
  std::unordered_set<const std::string*> seen_;  // cached paths met on this pass (keys of files_)
  std::vector<std::string> changed_;             // new and changed profiles, in walk order

  // A content read and not yet stored, in walk order.
  struct Pending {
    std::map<std::string, diskFile>::iterator cached;
    std::string rel;
    diskFile fresh;    // its version still unknown while hashed aside
    bool hashedAside;  // its version (and, when small, whether it is JSON) comes from versions_
    bool keep;         // it is JSON, as far as known
  };
  std::deque<Pending> pending_;
  size_t waiting_ = 0;    // bytes of the pending contents
  VersionQueue versions_;  // after pending_, so it is done with their contents before they go
};

Error Walk::run() {
  struct stat st;
  if (lstat(root_.c_str(), &st) != 0) {
    int err = errno;
    return err == ENOENT ? Error() : Error::fromErrno("lstat " + root_, err);
  }
  if (!S_ISDIR(st.st_mode)) return {};  // a plain file, or a link to a folder: nothing below it
  UniqueFd fd(openAt(AT_FDCWD, root_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    int err = errno;
    return err == ENOENT ? Error() : Error::fromErrno("open " + root_, err);
  }
  return folder(std::move(fd), "", 0);
}

// Walks the open folder `fd`, `level` folders below the root.
Error Walk::folder(UniqueFd fd, const std::string& rel, int level) {
  DirPtr dir(fdopendir(fd.get()));
  if (!dir) {
    int err = errno;
    return Error::fromErrno("open " + pathOf(rel), err);
  }
  (void)fd.release();  // the listing owns it now
  std::vector<Entry> entries;
  const std::string dirPath = pathOf(rel);
  if (int err = readEntries(dir.get(), &entries)) return Error::fromErrno("readdir " + dirPath, err);
  const int dirFd = dirfd(dir.get());
  for (Entry& entry : entries) {
    if (level > 0 || ours(dirFd, entry)) visit(dirFd, rel, dirPath, level, entry);
  }
  return {};
}

bool Walk::ours(int dirFd, Entry& entry) const {
  if (part_.parts == 1) return true;
  if (entry.type == DT_UNKNOWN) entry.type = lstatType(dirFd, entry.name);
  if (entry.type != DT_DIR) return part_.part == 0;
  return std::hash<std::string>{}(entry.name) % part_.parts == part_.part;
}

// `dirPath` is the path of the folder `dirFd`, for messages.
void Walk::visit(int dirFd, const std::string& parentRel, const std::string& dirPath, int level, Entry& entry) {
  if (entry.name[0] == '.') {
    // Hidden: never a profile, and a hidden folder is not walked.
    if (entry.name.ends_with(".tmp")) removeIfStaleTemp(dirFd, entry.name);
    return;
  }
  if (entry.type == DT_UNKNOWN) entry.type = lstatType(dirFd, entry.name);
  std::string rel = join(parentRel, entry.name);
  if (entry.type == DT_DIR) {
    if (level < kMaxFolderLevel) enter(dirFd, entry.name, rel, level + 1);
    return;
  }
  if (validPath(rel)) profile(dirFd, dirPath, entry, std::move(rel));
}

// A sub-folder that cannot be listed counts as seen; what lies below it is not,
// unless the walk only ran short of descriptors: then its profiles stay as cached,
// and the next pass looks again.
void Walk::enter(int dirFd, const std::string& name, const std::string& rel, int level) {
  UniqueFd fd(openAt(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  Error err = fd.get() < 0 ? Error::fromErrno("open " + pathOf(rel), errno) : folder(std::move(fd), rel, level);
  if (!err) return;
  markSeen(cachedAt(rel));
  if (descriptorsRanShort(err)) keepBelow(rel);
}

void Walk::keepBelow(const std::string& rel) {
  const std::string prefix = rel + "/";
  for (auto it = files_.lower_bound(prefix); it != files_.end() && it->first.starts_with(prefix); ++it) markSeen(it);
}

// Left-overs of interrupted writes. A failed delete is tried again next pass.
void Walk::removeIfStaleTemp(int dirFd, const std::string& name) {
  struct stat st;
  if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode)) return;
  if (now_ - modTime(st) > kStaleTempAge) unlinkat(dirFd, name.c_str(), 0);
}

void Walk::profile(int dirFd, const std::string& dirPath, const Entry& entry, std::string rel) {
  auto cached = cachedAt(rel);
  markSeen(cached);
  if (cached == files_.end() && entry.type == DT_REG) {
    // New, and listed as a plain file: opened and looked at in one go. Anything
    // else it turns out to be is looked at below like every other entry.
    Result<ProfileRead> read = readListedFile(dirFd, dirPath, entry.name, arena_);
    if (!read) return;
    if (read->kind == ProfileRead::Kind::content)
      return admit(cached, std::move(rel), read->mod, read->size, *read);
  }
  struct stat st;  // of the entry itself: a link's own time and size
  if (fstatat(dirFd, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  FileTime mod = modTime(st);
  int64_t size = st.st_size;
  const bool unmoved = cached != files_.end() && cached->second.mod == mod && cached->second.size == size;
  if (unmoved && !racy(cached->second)) return;
  if (size > kProfileSizeLimit) return;
  // A racy record whose time and size did not move (a file just written, say) most
  // often still holds its content: its version is checked first, without holding the
  // file, and the content read whole only when it differs.
  if (unmoved) {
    Result<ProfileRead> check = readProfile(root_, dirFd, dirPath, entry.name, Keep::version);
    if (check && check->kind == ProfileRead::Kind::content && check->v == cached->second.v) {
      cached->second.lookedAt = now_;
      return;
    }
  }
  Result<ProfileRead> read = readProfile(root_, dirFd, dirPath, entry.name, Keep::content, arena_);
  if (read && read->kind == ProfileRead::Kind::content) admit(cached, std::move(rel), mod, size, *read);
}

// Takes the content just read into the cache when it is JSON. A large content is
// hashed on the second thread while this one checks it and reads on; over an empty
// cache, a small one is both hashed and checked there. Contents reach the cache in
// walk order all the same.
void Walk::admit(std::map<std::string, diskFile>::iterator cached, std::string rel, FileTime mod, int64_t size,
                 ProfileRead& read) {
  Pending p{cached, std::move(rel), diskFile{mod, size, {}, std::move(read.data), now_}, false, true};
  const std::string_view content = p.fresh.data.view();
  const bool large = content.size() >= kHashAside;
  p.hashedAside = large || (wasEmpty_ && part_.parts == 1);
  if (p.hashedAside) versions_.add(content, !large);
  if (!p.hashedAside || large) p.keep = validJson(content);
  if (!p.hashedAside && !p.keep) return;
  if (!p.hashedAside) p.fresh.v = version(content);
  waiting_ += content.size();
  pending_.push_back(std::move(p));
  settle(kWaitingLimit);
}

// Stores waiting contents, oldest first, as far as their versions are known, and
// waits for them while more than `limit` bytes wait.
void Walk::settle(size_t limit) {
  while (!pending_.empty()) {
    Pending& p = pending_.front();
    if (p.hashedAside) {
      std::optional<VersionQueue::Worked> w = versions_.take(waiting_ > limit);
      if (!w) return;
      p.fresh.v = std::move(w->v);
      p.keep = p.keep && w->valid;
    }
    waiting_ -= p.fresh.data.size();
    if (p.keep) store(p.cached, std::move(p.rel), std::move(p.fresh));
    pending_.pop_front();
  }
}

// Puts a freshly read profile into the cache; reports it unless only its time or
// size moved, or nothing did (a racy record read again).
// A new one goes in with the end as the hint, where a walk over an empty cache mostly
// puts it.
void Walk::store(std::map<std::string, diskFile>::iterator cached, std::string rel, diskFile fresh) {
  if (cached == files_.end()) {
    changed_.push_back(rel);
    markSeen(files_.emplace_hint(files_.end(), std::move(rel), std::move(fresh)));
    return;
  }
  if (cached->second.v == fresh.v) {
    cached->second.mod = fresh.mod;
    cached->second.size = fresh.size;
    cached->second.lookedAt = fresh.lookedAt;
    return;
  }
  cached->second = std::move(fresh);
  changed_.push_back(std::move(rel));
}

// Drops every cached profile this pass did not see and lists it after the changes.
std::vector<std::string> Walk::finish() {
  settle(0);
  if (wasEmpty_) return std::move(changed_);
  for (auto it = files_.begin(); it != files_.end();) {
    if (seen_.contains(&it->first)) {
      ++it;
      continue;
    }
    changed_.push_back(it->first);
    it = files_.erase(it);
  }
  return std::move(changed_);
}

}  // namespace

ProfileCache::ProfileCache(NowFn now) : now_(std::move(now)) {}

FileTime ProfileCache::systemNow() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

Result<std::vector<std::string>> ProfileCache::scan(const std::string& root) {
  if (files.empty()) return firstScan(root);
  Walk walk(files, root, now_(), nullptr);
  if (Error err = walk.run()) return err;
  return walk.finish();
}

// Contents read over an empty cache share huge-page blocks, each unmapped when the
// last content in it is replaced. Later scans read only what changed, into memory
// of its own size, so that a profile that changes alone never keeps a whole block
// mapped.
Result<std::vector<std::string>> ProfileCache::firstScan(const std::string& root) {
  struct Half {
    std::map<std::string, diskFile> files;
    ContentArena arena;
    Result<std::vector<std::string>> changed{std::vector<std::string>{}};
  };
  const FileTime now = now_();
  auto walkHalf = [&](Half& h, size_t part) {
    Walk walk(h.files, root, now, &h.arena, Part{part, 2});
    Error err = walk.run();
    h.changed = err ? Result<std::vector<std::string>>(err) : walk.finish();
  };
  Half first;
  Half second;
  std::exception_ptr thrown;  // by the second half's thread
  {
    std::thread other;
    try {
      other = std::thread([&] {
        try {
          walkHalf(second, 1);
        } catch (...) {
          thrown = std::current_exception();
        }
      });
    } catch (const std::system_error&) {
      walkHalf(second, 1);  // no second thread: one half after the other
    }
    ScopeExit joined{[&] {
      if (other.joinable()) other.join();
    }};
    walkHalf(first, 0);
  }
  if (thrown) std::rethrow_exception(thrown);
  if (!first.changed) return first.changed.error();
  if (!second.changed) return second.changed.error();
  files = std::move(first.files);
  files.merge(second.files);  // a folder both halves met (renamed mid-way) stays as the first found it
  std::vector<std::string> changed;
  changed.reserve(first.changed->size() + second.changed->size());
  std::merge(first.changed->begin(), first.changed->end(), second.changed->begin(), second.changed->end(),
             std::back_inserter(changed), walksBefore);
  changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
  return changed;
}

}  // namespace zel
