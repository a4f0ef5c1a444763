// The share service behind /files: one chosen folder of profile files kept in step
// with every connected panel. A single worker thread runs every job (refreshes,
// greetings, writes) in order from a bounded queue, so the profile cache needs no
// lock; a ticker queues a polling refresh every 1.5 seconds while any panel is
// connected. Panels are served by serve() on their connection's thread; what is sent
// to a panel is queued for that panel's own writer, so no job waits on a socket.
//
// Lock rule: mu_ is never held while a hook runs, a message is sent or a job is
// queued. Code that needs both copies what it needs under the lock and acts after.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/folder_pick.h"
#include "core/mutex.h"
#include "core/task_group.h"
#include "net/http_server.h"
#include "share/client_outbox.h"
#include "share/job_queue.h"
#include "share/messages.h"
#include "share/profile_scan.h"
#include "share/share_msg.h"
#include "ws/message_budget.h"
#include "ws/ws_conn.h"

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

// One registered /files connection.
class shareClient {
 public:
  // Starts the client's writer (see ClientOutbox), which lets at most `outboxLimit`
  // bytes of messages wait behind the one it writes.
  explicit shareClient(std::shared_ptr<wsConn> conn, size_t outboxLimit = kOutboxLimit)
      : ws(std::move(conn)), outbox_(ws, outboxLimit) {}

  const std::shared_ptr<wsConn> ws;  // where messages to this client go

  // Queues one message, to be written as a text frame after every message queued
  // before it; never waits on the panel. Fails once the client is dropped: a write
  // failed (the stream is cut inside a frame, or the panel is gone) or too much
  // waited. Its connection is then closed at once, without a further write, and its
  // reading thread ends and unregisters it.
  Error send(std::string msg);
  // The same for a message built once for several clients.
  Error send(std::shared_ptr<const PiecedMsg> msg);

 private:
  friend class Share;

  ClientOutbox outbox_;
  // Guarded by mu_ of the Share that registered the client. Only Share's accessors,
  // which require that lock, touch them (the lock lives in another object, so the
  // fields cannot name it themselves).
  bool sync_ = false;   // asked for file sync; never cleared
  bool ready_ = false;  // holds the current full set and is sent changes
};

struct ShareOptions {
  std::chrono::milliseconds pollPeriod = kPollPeriod;  // shorter in tests
  size_t outboxLimit = kOutboxLimit;                   // smaller in tests
  size_t messageBudget = kMessageBudget;               // smaller in tests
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
  // The state of the chosen folder now: "none", "missing" or "ok" with its root.
  FolderCheck check() EXCLUDES(mu_);
  // The state stored by the last refresh.
  std::string stateNow() EXCLUDES(mu_);
  // Runs one folder choice to its end (blocks while the picker is open). One
  // picker at a time; without Pick, or while one is open, it only repeats the
  // folder message.
  void choose() EXCLUDES(mu_);

  // Every sync client, or with `readyOnly` every ready sync client; in no fixed order.
  std::vector<std::shared_ptr<shareClient>> syncing(bool readyOnly) EXCLUDES(mu_);
  void setReady(const std::shared_ptr<shareClient>& client) EXCLUDES(mu_);
  // Sends `msg` to every ready sync client except `origin` (may be null).
  void toSyncing(std::string msg, const shareClient* origin) EXCLUDES(mu_);
  // Sends `msg` to every registered client.
  void toAll(std::string msg) EXCLUDES(mu_);
  size_t clientCount() EXCLUDES(mu_);

  // Queues a job for the worker, waiting while the queue is full.
  void addJob(JobQueue::Job job);
  // Jobs waiting for the worker (not counting the one it runs).
  size_t pendingJobs() { return jobs_.size(); }
  // The budget of incoming message bytes that every connection's reader takes from.
  MessageBudget& messageBudget() { return budget_; }

  // Serves one /files connection on the calling thread until it ends.
  void serve(ResponseWriter& w, std::string_view key) EXCLUDES(mu_);
  // Worker only: answers a hello or sync.
  void greet(const std::shared_ptr<shareClient>& client) EXCLUDES(mu_);
  // Worker only: brings the folder state and the profile cache up to date and
  // sends what changed; `force` rebuilds the cache and sends the full set.
  void refresh(bool force) EXCLUDES(mu_);
  // Worker only: carries out a panel's "write" request and answers it.
  void write(const std::shared_ptr<shareClient>& client, const shareMsg& msg);
  // Worker only: runs `job`, the carrying out of `client`'s request `msg`. Should it
  // throw, the client is answered with an "error" for the request, and the exception
  // goes on to the worker, which tells of it and takes the next job.
  void answerFailure(const std::shared_ptr<shareClient>& client, const shareMsg& msg,
                     const std::function<void()>& job);

  // The "folder" message; any thread.
  std::string folderMsg() EXCLUDES(mu_);
  // The "all" message from the profile cache; worker only.
  PiecedMsg allMsg();

  // Ends the ticker and the worker (after the job it runs) and waits for them and
  // for running folder choices; jobs still queued are dropped. Then ends the writer
  // of every client still registered (their queued messages are dropped). For
  // tests: the program never stops its share service.
  void stop() EXCLUDES(mu_);

 private:
  friend std::unique_ptr<Share> NewShare(std::string folder, ShareOptions options);
  Share(std::string folder, ShareOptions options);

  void worker();
  // Tells `Failed` of the exception that ended a job.
  void jobFailed(std::exception_ptr e) noexcept;
  void ticker();
  void tick();
  // Serving one connection: registration and one request.
  void addClient(const std::shared_ptr<shareClient>& client) EXCLUDES(mu_);
  void removeClient(const std::shared_ptr<shareClient>& client) EXCLUDES(mu_);
  void handle(const std::shared_ptr<shareClient>& client, shareMsg msg) EXCLUDES(mu_);
  void startChoose();
  // Waits for the next tick; false once stopping.
  bool sleepUntil(Clock::time_point t) EXCLUDES(stopMu_);

  // The client flags, which mu_ guards.
  bool& syncOf(shareClient& c) REQUIRES(mu_) { return c.sync_; }
  bool& readyOf(shareClient& c) REQUIRES(mu_) { return c.ready_; }

  Mutex mu_;
  std::string dir_ GUARDED_BY(mu_);    // the chosen folder; empty means none
  std::string state_ GUARDED_BY(mu_);  // written only by refresh, on the worker
  bool picking_ GUARDED_BY(mu_) = false;
  std::set<std::shared_ptr<shareClient>> clients_ GUARDED_BY(mu_);

  MessageBudget budget_;  // safe from any thread; outlives the jobs, which hold some of it
  JobQueue jobs_;         // safe from any thread
  std::atomic<bool> queued_{false};  // a polling job waits in jobs_
  ProfileCache files_;               // no lock: the worker's alone
  bool forceNext_ = false;           // a forced refresh ran out of descriptors; worker only

  const std::chrono::milliseconds pollPeriod_;
  const size_t outboxLimit_;
  Mutex stopMu_;
  CondVar stopped_{stopMu_};  // signalled on stop
  bool stopping_ GUARDED_BY(stopMu_) = false;
  TaskGroup choices_;  // folder choices running; closed on stop
  std::thread worker_;
  std::thread ticker_;
};

// Creates the share service with `folder` as the chosen folder (may be empty) and
// starts its worker and then its ticker. Both hooks are absent.
std::unique_ptr<Share> NewShare(std::string folder, ShareOptions options = {});

}  // namespace zel
