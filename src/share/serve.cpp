// The /files connection loop, the greeting that answers a panel's hello, and the
// refresh that turns the folder state and the scan into messages.
#include <utility>

#include "core/descriptor_reserve.h"
#include "core/scope_exit.h"
#include "share/messages.h"
#include "share/share.h"
#include "ws/accept_ws.h"

namespace zel {

void Share::serve(ResponseWriter& w, std::string_view key) {
  Result<std::shared_ptr<wsConn>> ws = acceptWS(w, key);
  if (!ws) return;
  auto client = std::make_shared<shareClient>(std::move(*ws), outboxLimit_);
  addClient(client);
  ScopeExit leave{[&] {
    removeClient(client);
    (void)client->ws->Close();
  }};
  for (;;) {
    // The message's bytes count against the budget from its first frame until it is
    // done with: dropped here, or its write job has run (or was dropped).
    MessageBudget::Lease held(budget_);
    Result<std::string> text = client->ws->read(held);
    if (!text) return;
    std::optional<shareMsg> msg = parseShareMsg(std::move(*text));
    if (!msg) continue;
    msg->held = std::move(held);
    handle(client, std::move(*msg));
  }
}

void Share::handle(const std::shared_ptr<shareClient>& client, shareMsg msg) {
  if (msg.Op == "hello" || msg.Op == "sync") {
    {
      MutexLock lock(mu_);
      bool& sync = syncOf(*client);
      sync = sync || msg.Op == "sync" || msg.Sync;
    }
    addJob([this, client] { greet(client); });
  } else if (msg.Op == "write") {
    auto request = std::make_shared<const shareMsg>(std::move(msg));
    addJob([this, client, request] { write(client, *request); });
  } else if (msg.Op == "choose") {
    startChoose();
  }
}

void Share::greet(const std::shared_ptr<shareClient>& client) {
  refresh(false);
  (void)client->send(folderMsg());
  bool wantsAll = false;
  {
    MutexLock lock(mu_);
    wantsAll = syncOf(*client) && !readyOf(*client) && state_ == kStateOk;
  }
  if (!wantsAll) return;
  // Queued before any later message to this client, so it never hears of a change
  // before it holds the full set.
  if (!client->send(std::make_shared<const PiecedMsg>(allMsg()))) setReady(client);
}

void Share::refresh(bool force) {
  force = std::exchange(forceNext_, false) || force;
  FolderCheck now = check();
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

std::string Share::folderMsg() {
  std::string dir, state;
  bool picking = false;
  {
    MutexLock lock(mu_);
    dir = dir_;
    state = state_;
    picking = picking_;
  }
  return zel::folderMsg(dir, static_cast<bool>(Pick), picking, state);
}

PiecedMsg Share::allMsg() { return zel::allMsg(files_.files); }

}  // namespace zel
