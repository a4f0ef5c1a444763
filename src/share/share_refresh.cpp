// The worker's jobs that keep panels up to date: the refresh that turns the folder
// state and the scan into messages, and the greeting that answers a panel's hello.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/descriptor_reserve.h"
#include "share/messages.h"
#include "share/share.h"

namespace zel {

void Share::greet(const std::shared_ptr<shareClient>& client) {
  assertOnWorker("greet");
  refresh(false);
  (void)client->send(folderMsg());
  bool wantsAll = false;
  {
    MutexLock lock(mu_);
    auto it = clients_.find(client);
    wantsAll = it != clients_.end() && it->second.sync && !it->second.ready && state_ == kStateOk;
  }
  if (!wantsAll) return;
  // Queued before any later message to this client, so it never hears of a change
  // before it holds the full set.
  if (!client->send(std::make_shared<const PiecedMsg>(allMsg()))) setReady(client);
}

void Share::refresh(bool force) {
  assertOnWorker("refresh");
  force = std::exchange(forceNext_, false) || force;
  FolderCheck now = check();
  (void)watch_->follow(now.root);  // empty unless the folder is "ok"
  std::vector<std::string> changed;
  if (now.state == kStateOk) {
    if (!force && stateNow() != kStateOk) force = true;  // the folder just became "ok": a full refresh
    if (force) files_.files.clear();
    Result<std::vector<std::string>> scanned = files_.scan(now.root);
    if (scanned) {
      changed = std::move(*scanned);
    } else if (descriptorsRanShort(scanned.error())) {
      // Out of descriptors for now, not a missing folder: the state, the cache and the
      // panels stay as they are, and the next poll tries again (forced, if this was).
      forceNext_ = force;
      return;
    } else {
      now.state = kStateMissing;
    }
  }
  std::string previous;
  {
    MutexLock lock(mu_);
    previous = std::exchange(state_, now.state);
  }
  if (now.state != kStateOk) files_.files.clear();
  if (now.state != previous || force) toAll(folderMsg());
  if (now.state != kStateOk) return;  // profiles that vanish with the folder are not announced

  if (force || previous != kStateOk) {
    auto all = std::make_shared<const PiecedMsg>(allMsg());  // built once for every sync client
    for (const auto& c : syncing(false)) {
      if (!c->send(all)) setReady(c);
    }
    return;
  }
  for (const std::string& path : changed) {
    auto it = files_.files.find(path);
    toSyncing(changedMsg(path, it == files_.files.end() ? nullptr : &it->second), nullptr);
  }
}

PiecedMsg Share::allMsg() {
  assertOnWorker("allMsg");
  return zel::allMsg(files_.files);
}

}  // namespace zel
