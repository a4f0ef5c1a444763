// Profile writes: a panel's "write" request, carried out on the worker.
//
// The file on disk is read first and must still be the version the panel based
// its change on; otherwise the panel is told what is there now (a conflict). Then
// the file is deleted or replaced, the profile cache takes what is now on disk
// (with the file's time and size, so the next scan finds nothing to announce), the
// writer gets its answer and every other ready sync client is told. Whenever the
// cache changes, the other panels hear of it, so that every view matches the cache.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "share/json_valid.h"
#include "share/messages.h"
#include "share/profile_path.h"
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

Result<std::string> readAll(int fd, const std::string& path) {
  struct stat st;
  size_t hint = ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
  std::string data(hint + 1, '\0');  // room for the whole file and for noticing its end
  size_t got = 0;
  for (;;) {
    if (got == data.size()) data.resize(data.size() * 2);
    ssize_t n = ::read(fd, data.data() + got, data.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      return Error::fromErrno("read " + path, err);
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  data.resize(got);
  return data;
}

// The whole file at `path` (through a link); none when it does not exist.
Result<std::optional<std::string>> readCurrent(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);  // a FIFO must not block
  if (fd < 0) {
    int err = errno;
    if (err == ENOENT) return std::optional<std::string>();
    return Error::fromErrno("open " + path, err);
  }
  Result<std::string> data = readAll(fd, path);
  ::close(fd);
  if (!data) return data.error();
  return std::optional<std::string>(std::move(*data));
}

Error removeFile(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return {};
  int err = errno;
  return Error::fromErrno("remove " + path, err);
}

// Takes the file's modification time and size into `file`, when they can be looked up.
void stamp(const std::string& path, diskFile& file) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return;
  file.mod = modTime(st);
  file.size = st.st_size;
}

// One "write" request on its way through the checks.
class WriteJob {
 public:
  WriteJob(Share& share, Cache& cache, const std::shared_ptr<shareClient>& client, const shareMsg& msg)
      : share_(share), cache_(cache), client_(client), msg_(msg) {}

  void run();

 private:
  void reply(const std::string& text) { (void)client_->send(text); }
  void fail(std::string_view text) { reply(errorMsg(msg_.ID, msg_.Path, text)); }
  // Tells every other ready sync client what the cache now holds for the path.
  void announce(const diskFile* file) { share_.toSyncing(changedMsg(msg_.Path, file), client_.get()); }
  void conflict(std::optional<std::string> current, std::string v);
  void remove(bool exists);
  void replace();

  Share& share_;
  Cache& cache_;
  const std::shared_ptr<shareClient>& client_;
  const shareMsg& msg_;
  std::string root_;  // the profiles root, cleaned
  std::string full_;  // the profile's path on disk
};

void WriteJob::run() {
  FolderCheck folder = share_.check();
  if (folder.state != kStateOk) return fail(kUnreachable);
  if (!validPath(msg_.Path)) return fail(kNotProfile);
  if (msg_.Data.size() > static_cast<size_t>(kProfileSizeLimit)) return fail(kTooBig);
  root_ = cleanPath(folder.root);
  full_ = cleanPath(root_ + "/" + msg_.Path);

  Result<std::optional<std::string>> current = readCurrent(full_);
  if (!current) return fail(current.error().message());
  std::string v = *current ? version(**current) : "";
  if (v != msg_.Base.value_or("")) return conflict(std::move(*current), std::move(v));
  if (msg_.Data.empty() || msg_.Data == "null") return remove(current->has_value());
  if (!validJson(msg_.Data)) return fail(kNotJson);
  replace();
}

// The panel gets what is on disk now (nothing for content that is not JSON, whose
// version it must never learn). The cache takes it too.
void WriteJob::conflict(std::optional<std::string> current, std::string v) {
  if (!current) {
    bool dropped = cache_.erase(msg_.Path) > 0;
    reply(conflictMsg(msg_.ID, msg_.Path, nullptr));
    if (dropped) announce(nullptr);
    return;
  }
  if (!validJson(*current)) return reply(conflictMsg(msg_.ID, msg_.Path, nullptr));  // cache unchanged
  diskFile file{{}, 0, std::move(v), std::move(*current)};
  stamp(full_, file);
  auto [entry, added] = cache_.try_emplace(msg_.Path);
  bool news = added || entry->second.v != file.v;
  entry->second = std::move(file);
  reply(conflictMsg(msg_.ID, msg_.Path, &entry->second));
  if (news) announce(&entry->second);
}

// A file that vanished meanwhile counts as deleted.
void WriteJob::remove(bool exists) {
  if (exists) {
    Error err = retry([this] { return removeFile(full_); });
    if (err && !notExist(err)) return fail(err.message());
    pruneDirs(full_.substr(0, full_.rfind('/')), root_);
  }
  cache_.erase(msg_.Path);
  reply(wroteMsg(msg_.ID, msg_.Path, ""));
  announce(nullptr);
}

void WriteJob::replace() {
  // The disk gets the message's own bytes; the cache makes its copy once they are written.
  if (Error err = writeAtomic(full_, msg_.Data)) return fail(err.message());
  diskFile file{{}, 0, version(msg_.Data), std::string(msg_.Data)};
  stamp(full_, file);
  const diskFile& stored = cache_[msg_.Path] = std::move(file);
  reply(wroteMsg(msg_.ID, msg_.Path, stored.v));
  announce(&stored);
}

}  // namespace

void Share::write(const std::shared_ptr<shareClient>& client, const shareMsg& msg) {
  WriteJob(*this, files_.files, client, msg).run();
}

}  // namespace zel
