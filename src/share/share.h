// The share service behind /files: one chosen folder of profile files kept in step
// with every connected panel. A single worker thread runs every job (refreshes,
// greetings, writes) in order from a bounded queue, so the profile cache needs no
// lock; a ticker queues a polling refresh every 1.5 seconds while any panel is
// connected, and a watch of the folder queues the same refresh at once after a
// change made on this computer. Panels are served by serve() on their connection's
// thread; what is sent to a panel is queued for that panel's own writer, so no job
// waits on a socket.
// The operations only the worker may run check that they do, and abort otherwise.
//
// Lock rule: mu_ is never held while a hook runs, a message is sent or a job is
// queued. Code that needs both copies what it needs under the lock and acts after.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/folder_pick.h"
#include "core/mutex.h"
#include "core/task_group.h"
#include "net/http_server.h"
#include "share/client_outbox.h"
#include "share/folder_watch.h"
#include "share/job_queue.h"
#include "share/messages.h"
#include "share/profile_scan.h"
#include "share/share_client.h"
#include "share/share_msg.h"
#include "ws/message_budget.h"

namespace zel {

// Folder states as stored by a refresh; the empty text before the first one.
inline constexpr std::string_view kStateNone = "none";
inline constexpr std::string_view kStateMissing = "missing";
inline constexpr std::string_view kStateOk = "ok";

// How often the folder is polled while panels are connected.
inline constexpr std::chrono::milliseconds kPollPeriod{1500};

// Bytes of incoming messages that all /files connections may hold at once, from a
// frame's header until the message is done with (see MessageBudget).
inline constexpr size_t kMessageBudget = 256 * 1024 * 1024;

// The result of the folder check: the state and, when it is "ok", the profiles root.
struct FolderCheck {
  std::string state;
  std::string root;
};

struct ShareOptions {
  std::chrono::milliseconds pollPeriod = kPollPeriod;  // shorter in tests
  size_t outboxLimit = kOutboxLimit;                   // smaller in tests
  size_t messageBudget = kMessageBudget;               // smaller in tests
  // Makes the watch that queues a poll at once after local changes (none in tests
  // that run every refresh themselves).
  std::function<std::unique_ptr<FolderWatch>(std::function<void()> changed)> watch =
      [](std::function<void()> changed) { return watchFolders(std::move(changed)); };
};

class Share {
 public:
  // Shows the folder picker, given the current folder. Absent in headless mode.
  // Set once before serving starts; read-only afterwards.
  std::function<FolderPick(const std::string& current)> Pick;
  // Records and displays a newly chosen folder. Absent in headless mode. As Pick.
  std::function<void(const std::string& folder)> Saved;
  // Tells of a job that failed unexpectedly and was skipped, in one line for the
  // log. Set in headless mode only. As Pick.
  std::function<void(const std::string& line)> Failed;

  Share(const Share&) = delete;
  Share& operator=(const Share&) = delete;
  // Stops the worker and the ticker (see stop()).
  ~Share();

  // The chosen folder exactly as given; empty when none is chosen.
  std::string Dir() EXCLUDES(mu_);
  // Makes `folder` the chosen folder: clears every client's ready flag, tells Saved,
  // and queues a forced refresh. Setting the same folder again does all of it too.
  void SetDir(const std::string& folder) EXCLUDES(mu_);
  // Runs one folder choice to its end (blocks while the picker is open). One
  // picker at a time; without Pick, or while one is open, it only repeats the
  // folder message.
  void choose() EXCLUDES(mu_);

  // Serves one /files connection on the calling thread until it ends.
  void serve(ResponseWriter& w, std::string_view key) EXCLUDES(mu_);

  // Ends the ticker and the worker (after the job it runs) and waits for them and
  // for running folder choices; jobs still queued are dropped. Then ends the writer
  // of every client still registered (their queued messages are dropped). For
  // tests: the program never stops its share service.
  void stop() EXCLUDES(mu_);

 private:
  friend std::unique_ptr<Share> NewShare(std::string folder, ShareOptions options);
  friend class ShareTestPeer;  // share_test_peer.h
  Share(std::string folder, ShareOptions options);

  // The flags of one registered client.
  struct clientFlags {
    bool sync = false;   // asked for file sync; never cleared
    bool ready = false;  // holds the current full set and is sent changes
  };
  // Held, for clang's lock checks, by code that runs on the worker thread.
  struct CAPABILITY("thread") workerThread {};

  // ---- threads (share.cpp)
  void worker();
  // Aborts, naming `operation`, unless called on the worker thread.
  void assertOnWorker(const char* operation) const ASSERT_CAPABILITY(onWorker_);
  // Tells `Failed` of the exception that ended a job.
  void jobFailed(std::exception_ptr e) noexcept;
  // Worker only: runs `job`, the carrying out of `client`'s request `msg`. Should it
  // throw, the client is answered with an "error" for the request, and the exception
  // goes on to the worker, which tells of it and takes the next job.
  void answerFailure(const std::shared_ptr<shareClient>& client, const shareMsg& msg,
                     const std::function<void()>& job);
  void ticker();
  void tick();
  // Waits for the next tick; false once stopping.
  bool sleepUntil(Clock::time_point t) EXCLUDES(stopMu_);
  // Queues a job for the worker, waiting while the queue is full.
  void addJob(JobQueue::Job job);
  void startChoose();

  // ---- the folder (share_folder.cpp)
  // The state of the chosen folder now: "none", "missing" or "ok" with its root.
  FolderCheck check() EXCLUDES(mu_);
  // The state stored by the last refresh.
  std::string stateNow() EXCLUDES(mu_);
  // The "folder" message; any thread.
  std::string folderMsg() EXCLUDES(mu_);

  // ---- the registered clients (share_clients.cpp)
  void addClient(const std::shared_ptr<shareClient>& client) EXCLUDES(mu_);
  void removeClient(const std::shared_ptr<shareClient>& client) EXCLUDES(mu_);
  size_t clientCount() EXCLUDES(mu_);
  // Every registered client, in no fixed order.
  std::vector<std::shared_ptr<shareClient>> registered() EXCLUDES(mu_);
  // Every sync client, or with `readyOnly` every ready sync client; in no fixed order.
  std::vector<std::shared_ptr<shareClient>> syncing(bool readyOnly) EXCLUDES(mu_);
  // Marks `client` as a sync client, or as ready, if it is still registered.
  void setSync(const std::shared_ptr<shareClient>& client) EXCLUDES(mu_);
  void setReady(const std::shared_ptr<shareClient>& client) EXCLUDES(mu_);
  // Sends `msg` to every ready sync client except `origin` (may be null).
  void toSyncing(std::string msg, const shareClient* origin) EXCLUDES(mu_);
  void toSyncing(PiecedMsg msg, const shareClient* origin) EXCLUDES(mu_);
  // Sends `msg` to every registered client.
  void toAll(std::string msg) EXCLUDES(mu_);

  // ---- one connection's requests (serve.cpp)
  void handle(const std::shared_ptr<shareClient>& client, shareMsg msg) EXCLUDES(mu_);

  // ---- the worker's jobs (share_refresh.cpp; write in profile_write.cpp)
  // Worker only: answers a hello or sync.
  void greet(const std::shared_ptr<shareClient>& client) EXCLUDES(mu_);
  // Worker only: brings the folder state and the profile cache up to date and
  // sends what changed; `force` rebuilds the cache and sends the full set.
  void refresh(bool force) EXCLUDES(mu_);
  // Worker only: carries out a panel's "write" request and answers it.
  void write(const std::shared_ptr<shareClient>& client, const shareMsg& msg);
  // Worker only: the "all" message from the profile cache.
  PiecedMsg allMsg();

  Mutex mu_;
  std::string dir_ GUARDED_BY(mu_);    // the chosen folder; empty means none
  std::string state_ GUARDED_BY(mu_);  // written only by refresh, on the worker
  bool picking_ GUARDED_BY(mu_) = false;
  std::map<std::shared_ptr<shareClient>, clientFlags> clients_ GUARDED_BY(mu_);  // the registered

  MessageBudget budget_;  // safe from any thread; outlives the jobs, which hold some of it
  JobQueue jobs_;         // safe from any thread
  std::atomic<bool> queued_{false};  // a polling job waits in jobs_
  workerThread onWorker_;
  std::atomic<std::thread::id> workerId_;         // set by the worker as it starts
  ProfileCache files_ GUARDED_BY(onWorker_);      // no lock: the worker's alone
  bool forceNext_ GUARDED_BY(onWorker_) = false;  // a forced refresh ran out of descriptors

  const std::chrono::milliseconds pollPeriod_;
  const size_t outboxLimit_;
  Mutex stopMu_;
  CondVar stopped_{stopMu_};  // signalled on stop
  bool stopping_ GUARDED_BY(stopMu_) = false;
  TaskGroup choices_;  // folder choices running; closed on stop
  std::thread worker_;
  std::thread ticker_;
  // Queues a poll (as a tick does) after local changes; follows the root at every
  // refresh. Last, so its thread ends first, while what tick() uses is still there.
  const std::unique_ptr<FolderWatch> watch_;
};

// Creates the share service with `folder` as the chosen folder (may be empty) and
// starts its worker and then its ticker. Both hooks are absent.
std::unique_ptr<Share> NewShare(std::string folder, ShareOptions options = {});

}  // namespace zel
