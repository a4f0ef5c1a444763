// The /files connection loop: a panel's messages read one by one and its requests
// handed to the worker or to a folder choice.
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/scope_exit.h"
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
    if (msg.Op == "sync" || msg.Sync) setSync(client);
    addJob([this, client] { greet(client); });
  } else if (msg.Op == "write") {
    auto request = std::make_shared<const shareMsg>(std::move(msg));
    addJob([this, client, request] {
      watch_->ownChangeBegins(request->Path);  // the write tells the panels itself
      ScopeExit ended{[this] { watch_->ownChangeEnded(); }};
      write(client, *request);
    });
  } else if (msg.Op == "choose") {
    startChoose();
  }
}

}  // namespace zel
