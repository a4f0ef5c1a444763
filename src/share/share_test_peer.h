// For tests: reaches the parts of a Share that only the service itself calls.
// What the worker alone may run aborts elsewhere, so tests queue it as a job.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "share/share.h"

namespace zel {

class ShareTestPeer {
 public:
  explicit ShareTestPeer(Share& share) : share_(share) {}

  FolderCheck check() { return share_.check(); }
  std::string stateNow() { return share_.stateNow(); }
  size_t clientCount() { return share_.clientCount(); }
  std::vector<std::shared_ptr<shareClient>> syncing(bool readyOnly) { return share_.syncing(readyOnly); }
  void toAll(std::string msg) { share_.toAll(std::move(msg)); }
  void addJob(JobQueue::Job job) { share_.addJob(std::move(job)); }
  // Jobs waiting for the worker (not counting the one it runs).
  size_t pendingJobs() { return share_.jobs_.size(); }
  // The budget of incoming message bytes that every connection's reader takes from.
  MessageBudget& messageBudget() { return share_.budget_; }

  // Worker only.
  void refresh(bool force) { share_.refresh(force); }
  void greet(const std::shared_ptr<shareClient>& client) { share_.greet(client); }
  void write(const std::shared_ptr<shareClient>& client, const shareMsg& msg) { share_.write(client, msg); }
  PiecedMsg allMsg() { return share_.allMsg(); }
  void answerFailure(const std::shared_ptr<shareClient>& client, const shareMsg& msg,
                     const std::function<void()>& job) {
    share_.answerFailure(client, msg, job);
  }

 private:
  Share& share_;
};

}  // namespace zel
