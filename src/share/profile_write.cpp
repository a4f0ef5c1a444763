// Profile writes: a panel's "write" request, carried out on the worker.
//
// The file on disk is read first and must still be the version the panel based
// its change on; otherwise the panel is told what is there now (a conflict). Then
// the file is deleted or replaced, the profile cache takes what is now on disk
// (with the file's time and size, so the next scan finds nothing to announce, and
// stamped with the write's start, so that the next scans read the fresh file again
// until its time is safely past, as for the files they read themselves), the
// writer gets its answer and every other ready sync client is told. Whenever the
// cache changes, the other panels hear of it, so that every view matches the cache.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "core/make_folders.h"
#include "core/scope_exit.h"
#include "share/confined_dir.h"
#include "share/json_valid.h"
#include "share/messages.h"
#include "share/profile_path.h"
#include "share/profile_read.h"
#include "share/profiles_root.h"
#include "share/share.h"
#include "share/version.h"
#include "share/write_atomic.h"

namespace zel {
namespace {

constexpr std::string_view kUnreachable = "The shared folder can't be reached";
constexpr std::string_view kNotProfile = "Not a profile file";
constexpr std::string_view kTooBig = "Too big for the shared folder";
constexpr std::string_view kNotJson = "Not valid JSON";

using Cache = std::map<std::string, diskFile>;

// Data at least this large is hashed on a thread of its own while it is written:
// hashing takes about as long as writing, and two cores can do both at once.
constexpr size_t kHashBeside = 1 << 20;

// Runs `work` and returns the version of `data`, hashed meanwhile on a second thread
// when the data is large and a thread can be started, else afterwards.
template <class Work>
std::string versionBeside(std::string_view data, Work work) {
  std::string v;
  std::thread hasher;
  if (data.size() >= kHashBeside) {
    try {
      hasher = std::thread([&v, data] { v = version(data); });
    } catch (const std::system_error&) {
    }
  }
  ScopeExit joined{[&] {
    if (hasher.joinable()) hasher.join();
  }};
  work();
  if (!hasher.joinable()) return version(data);
  hasher.join();
  return v;
}

// What lies at the profile path `rel` beneath `root`, read within bounds, with its
// version; a missing folder on the way means a missing file. With Keep::version the
// content is hashed as it is read and not kept.
Result<ProfileRead> readCurrent(const std::string& root, const std::string& rel, Keep keep) {
  auto [folder, name] = splitLast(rel);
  Result<ConfinedDir> dir = ConfinedDir::open(root, folder);
  if (!dir && notExist(dir.error())) return ProfileRead();
  if (!dir) return dir.error();
  Result<ProfileRead> read = readProfile(root, dir->fd(), dir->path(), std::string(name), keep);
  if (read && keep == Keep::content && read->kind == ProfileRead::Kind::content) read->v = version(read->data);
  return read;
}

// Removes the file at `rel` beneath `root` (a link there itself, not its target).
Error removeFile(const std::string& root, const std::string& rel) {
  auto [folder, name] = splitLast(rel);
  Result<ConfinedDir> dir = ConfinedDir::open(root, folder);
  if (!dir) return dir.error();
  if (::unlinkat(dir->fd(), std::string(name).c_str(), 0) == 0) return {};
  int err = errno;
  return Error::fromErrno("remove " + dir->pathOf(name), err);
}

// Takes the time and size of the file at `rel` beneath `root` into `file`, when
// they can be looked up.
void stamp(const std::string& root, const std::string& rel, diskFile& file) {
  auto [folder, name] = splitLast(rel);
  Result<ConfinedDir> dir = ConfinedDir::open(root, folder);
  struct stat st;
  if (!dir || ::fstatat(dir->fd(), std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  file.mod = modTime(st);
  file.size = st.st_size;
}

// Sends a message to every ready sync client but the writer.
using ToOthers = std::function<void(PiecedMsg msg)>;

// One "write" request on its way through the checks, in the folder as `folder` found it.
class WriteJob {
 public:
  WriteJob(FolderCheck folder, ToOthers toOthers, Cache& cache, FileTime start,
           const std::shared_ptr<shareClient>& client, const shareMsg& msg)
      : folder_(std::move(folder)), toOthers_(std::move(toOthers)), cache_(cache), start_(start), client_(client),
        msg_(msg) {}

  void run();

 private:
  void reply(std::string text) { (void)client_->send(std::move(text)); }
  void fail(std::string_view text) { reply(errorMsg(msg_.ID, msg_.Path, text)); }
  // Tells every other ready sync client what the cache now holds for the path.
  // The message shares the content with the cache, so a large profile is not copied for it.
  void announce(const diskFile* file) { toOthers_(changedPieces(msg_.Path, file)); }
  void conflict(ProfileRead current, std::string v);
  void remove(bool exists);
  void replace();
  // The profile's path on disk (the path is valid, so joining needs no cleaning).
  std::string fullPath() const { return root_ + "/" + msg_.Path; }

  const FolderCheck folder_;
  const ToOthers toOthers_;
  Cache& cache_;
  FileTime start_;  // before anything was read or written: the cache's records' lookedAt
  const std::shared_ptr<shareClient>& client_;
  const shareMsg& msg_;
  std::string root_;  // the profiles root, cleaned
};

void WriteJob::run() {
  if (folder_.state != kStateOk) return fail(kUnreachable);
  if (!validPath(msg_.Path)) return fail(kNotProfile);
  if (msg_.Data.size() > static_cast<size_t>(kProfileSizeLimit)) return fail(kTooBig);
  root_ = cleanPath(folder_.root);

  // Anything at the path that is no profile counts as no file, since the panels
  // never see it; only a folder there cannot be replaced. Only the version is kept
  // at first, so that a large profile is never held twice; the content is read
  // whole, and judged again, only when a conflict's answer needs it.
  const std::string base = msg_.Base.value_or("");
  Result<ProfileRead> current = readCurrent(root_, msg_.Path, Keep::version);
  if (current && current->kind == ProfileRead::Kind::content && current->v != base) {
    current = readCurrent(root_, msg_.Path, Keep::content);
  }
  if (!current) return fail(current.error().message());
  if (current->kind == ProfileRead::Kind::folder) {
    return fail(Error::fromErrno("read " + fullPath(), EISDIR).message());
  }
  bool exists = current->kind == ProfileRead::Kind::content;
  std::string v = exists ? current->v : "";
  if (v != base) return conflict(std::move(*current), std::move(v));
  if (msg_.Data.empty() || msg_.Data == "null") return remove(exists);
  if (!msg_.checked && !validJson(msg_.Data)) return fail(kNotJson);
  replace();
}

// The panel gets what is on disk now (nothing for content that is not JSON, whose
// version it must never learn). The cache takes it too.
void WriteJob::conflict(ProfileRead current, std::string v) {
  if (current.kind != ProfileRead::Kind::content) {
    bool dropped = cache_.erase(msg_.Path) > 0;
    reply(conflictMsg(msg_.ID, msg_.Path, nullptr));
    if (dropped) announce(nullptr);
    return;
  }
  if (!validJson(current.data)) return reply(conflictMsg(msg_.ID, msg_.Path, nullptr));  // cache unchanged
  diskFile file{current.mod, current.size, std::move(v), std::move(current.data), start_};
  auto [entry, added] = cache_.try_emplace(msg_.Path);
  bool news = added || entry->second.v != file.v;
  entry->second = std::move(file);
  reply(conflictMsg(msg_.ID, msg_.Path, &entry->second));
  if (news) announce(&entry->second);
}

// A file that vanished meanwhile counts as deleted.
void WriteJob::remove(bool exists) {
  if (exists) {
    Error err = retry([this] { return removeFile(root_, msg_.Path); });
    if (err && !notExist(err)) return fail(err.message());
    pruneDirs(folderOf(fullPath()), root_);
  }
  cache_.erase(msg_.Path);
  reply(wroteMsg(msg_.ID, msg_.Path, ""));
  announce(nullptr);
}

void WriteJob::replace() {
  // The disk gets the message's own bytes, and the cache shares them once they are written.
  Error err;
  std::string v = versionBeside(msg_.Data, [&] { err = writeAtomic(root_, msg_.Path, msg_.Data); });
  if (err) return fail(err.message());
  diskFile file{{}, 0, std::move(v), msg_.content(), start_};
  stamp(root_, msg_.Path, file);
  const diskFile& stored = cache_[msg_.Path] = std::move(file);
  reply(wroteMsg(msg_.ID, msg_.Path, stored.v));
  announce(&stored);
}

}  // namespace

void Share::write(const std::shared_ptr<shareClient>& client, const shareMsg& msg) {
  assertOnWorker("write");
  answerFailure(client, msg, [&]() REQUIRES(onWorker_) {
    auto toOthers = [&](PiecedMsg text) { toSyncing(std::move(text), client.get()); };
    WriteJob(check(), toOthers, files_.files, files_.now(), client, msg).run();
  });
}

}  // namespace zel
