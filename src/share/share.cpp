// The share service's core: its threads, the folder state and choice, and the
// registry of clients with the operations that send one message to many.
#include "share/share.h"

#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <string_view>
#include <utility>

#include "share/messages.h"
#include "share/profiles_root.h"

namespace zel {
namespace {

// The answer to a request whose job failed unexpectedly.
constexpr std::string_view kRequestFailed = "Something went wrong while writing this profile";

}  // namespace

std::unique_ptr<Share> NewShare(std::string folder, ShareOptions options) {
  std::unique_ptr<Share> s(new Share(std::move(folder), options));
  s->worker_ = std::thread([p = s.get()] { p->worker(); });
  s->ticker_ = std::thread([p = s.get()] { p->ticker(); });
  return s;
}

Share::Share(std::string folder, ShareOptions options)
    : dir_(std::move(folder)),
      budget_(options.messageBudget),
      pollPeriod_(options.pollPeriod),
      outboxLimit_(options.outboxLimit) {}

Share::~Share() { stop(); }

void Share::stop() {
  {
    MutexLock lock(stopMu_);
    stopping_ = true;
  }
  choices_.close();
  choices_.wait();
  stopped_.signalAll();
  jobs_.close();
  if (ticker_.joinable()) ticker_.join();
  if (worker_.joinable()) worker_.join();
  std::vector<std::shared_ptr<shareClient>> all;
  {
    MutexLock lock(mu_);
    all.assign(clients_.begin(), clients_.end());
  }
  for (const auto& c : all) c->outbox_.close();
}

// ---- threads

// No job ends the worker: one that throws is told of and skipped.
void Share::worker() {
  while (std::optional<JobQueue::Job> job = jobs_.pop()) {
    try {
      (*job)();
    } catch (...) {
      jobFailed(std::current_exception());
    }
  }
}

void Share::jobFailed(std::exception_ptr e) noexcept {
  if (!Failed) return;
  try {
    std::string why = "unknown exception";
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& known) {
      why = known.what();
    } catch (...) {
    }
    Failed("shared folder: a job failed and was skipped: " + why);
  } catch (...) {  // out of memory even for the line: nothing more to be done
  }
}

void Share::answerFailure(const std::shared_ptr<shareClient>& client, const shareMsg& msg,
                          const std::function<void()>& job) {
  try {
    job();
  } catch (...) {
    (void)client->send(errorMsg(msg.ID, msg.Path, kRequestFailed));
    throw;
  }
}

void Share::ticker() {
  Clock::time_point next = Clock::now() + pollPeriod_;
  while (sleepUntil(next)) {
    tick();
    // Ticks that fell due while tick() waited for room in the queue are not made up.
    next = std::max(next + pollPeriod_, Clock::now());
  }
}

bool Share::sleepUntil(Clock::time_point t) {
  MutexLock lock(stopMu_);
  while (!stopping_ && Clock::now() < t) stopped_.waitUntil(t);
  return !stopping_;
}

void Share::tick() {
  if (clientCount() == 0) return;
  bool idle = false;
  if (!queued_.compare_exchange_strong(idle, true)) return;  // a polling job still waits
  addJob([this] {
    queued_.store(false);
    refresh(false);
  });
}

void Share::addJob(JobQueue::Job job) { jobs_.push(std::move(job)); }

// ---- the folder

std::string Share::Dir() {
  MutexLock lock(mu_);
  return dir_;
}

std::string Share::stateNow() {
  MutexLock lock(mu_);
  return state_;
}

FolderCheck Share::check() {
  std::string dir = Dir();
  if (dir.empty()) return {std::string(kStateNone), ""};
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {std::string(kStateMissing), ""};
  return {std::string(kStateOk), profilesRoot(dir)};
}

void Share::SetDir(const std::string& folder) {
  {
    MutexLock lock(mu_);
    dir_ = folder;
    for (const auto& c : clients_) readyOf(*c) = false;
  }
  if (Saved) Saved(folder);
  addJob([this] { refresh(true); });
}

void Share::choose() {
  std::string current;
  bool picks = false;
  {
    MutexLock lock(mu_);
    picks = Pick && !picking_;
    if (picks) {
      picking_ = true;
      current = dir_;
    }
  }
  toAll(folderMsg());  // now tells of the running choice, or repeats the state
  if (!picks) return;
  FolderPick pick = Pick(current);
  {
    MutexLock lock(mu_);
    picking_ = false;
  }
  if (pick.chosen && !pick.path.empty()) {
    SetDir(pick.path);  // its forced refresh sends the next folder message
  } else {
    toAll(folderMsg());
  }
}

// Once stopping, or when no thread can be had, the choice is dropped.
void Share::startChoose() { (void)choices_.start([this] { choose(); }); }

// ---- clients

Error shareClient::send(std::string msg) { return send(std::make_shared<const PiecedMsg>(std::move(msg))); }

Error shareClient::send(std::shared_ptr<const PiecedMsg> msg) { return outbox_.push(std::move(msg)); }

void Share::addClient(const std::shared_ptr<shareClient>& client) {
  MutexLock lock(mu_);
  clients_.insert(client);
}

void Share::removeClient(const std::shared_ptr<shareClient>& client) {
  {
    MutexLock lock(mu_);
    clients_.erase(client);
  }
  client->outbox_.close();
}

size_t Share::clientCount() {
  MutexLock lock(mu_);
  return clients_.size();
}

std::vector<std::shared_ptr<shareClient>> Share::syncing(bool readyOnly) {
  std::vector<std::shared_ptr<shareClient>> out;
  MutexLock lock(mu_);
  for (const auto& c : clients_) {
    if (syncOf(*c) && (!readyOnly || readyOf(*c))) out.push_back(c);
  }
  return out;
}

void Share::setReady(const std::shared_ptr<shareClient>& client) {
  MutexLock lock(mu_);
  readyOf(*client) = true;
}

void Share::toSyncing(std::string msg, const shareClient* origin) {
  auto shared = std::make_shared<const PiecedMsg>(std::move(msg));
  for (const auto& c : syncing(true)) {
    if (c.get() != origin) (void)c->send(shared);
  }
}

void Share::toAll(std::string msg) {
  std::vector<std::shared_ptr<shareClient>> all;
  {
    MutexLock lock(mu_);
    all.assign(clients_.begin(), clients_.end());
  }
  auto shared = std::make_shared<const PiecedMsg>(std::move(msg));
  for (const auto& c : all) (void)c->send(shared);
}

}  // namespace zel
