// The share service's registered clients: registration, the per-client flags, and
// the operations that send one message to many.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "share/messages.h"
#include "share/share.h"

namespace zel {

// try_emplace leaves the flags of a client already registered as they are; a new client starts
// with neither sync nor ready set.
void Share::addClient(const std::shared_ptr<shareClient>& client) {
  MutexLock lock(mu_);
  clients_.try_emplace(client);
}

void Share::removeClient(const std::shared_ptr<shareClient>& client) {
  {
    MutexLock lock(mu_);
    clients_.erase(client);
  }
  // The outbox is closed only after mu_ is released, so no lock is held while the writer ends;
  // whatever the client still had queued is not written.
  client->outbox_.close();
}

size_t Share::clientCount() {
  MutexLock lock(mu_);
  return clients_.size();
}

// The set is copied under mu_ so that callers can send to every client after the lock is released.
std::vector<std::shared_ptr<shareClient>> Share::registered() {
  std::vector<std::shared_ptr<shareClient>> out;
  MutexLock lock(mu_);
  for (const auto& [client, flags] : clients_) out.push_back(client);
  return out;
}

std::vector<std::shared_ptr<shareClient>> Share::syncing(bool readyOnly) {
  std::vector<std::shared_ptr<shareClient>> out;
  MutexLock lock(mu_);
  for (const auto& [client, flags] : clients_) {
    if (flags.sync && (!readyOnly || flags.ready)) out.push_back(client);
  }
  return out;
}

void Share::setSync(const std::shared_ptr<shareClient>& client) {
  MutexLock lock(mu_);
  // A client that was removed meanwhile is not found and so is not registered again.
  if (auto it = clients_.find(client); it != clients_.end()) it->second.sync = true;
}

void Share::setReady(const std::shared_ptr<shareClient>& client) {
  MutexLock lock(mu_);
  if (auto it = clients_.find(client); it != clients_.end()) it->second.ready = true;
}

void Share::toSyncing(std::string msg, const shareClient* origin) { toSyncing(PiecedMsg(std::move(msg)), origin); }

void Share::toSyncing(PiecedMsg msg, const shareClient* origin) {
  // The message is built once and shared by every recipient, not copied per client.
  auto shared = std::make_shared<const PiecedMsg>(std::move(msg));
  for (const auto& c : syncing(true)) {
    // The origin is matched by address; a null origin matches no client. A failed send is ignored
    // here because that client is then dropped and its reading thread unregisters it.
    if (c.get() != origin) (void)c->send(shared);
  }
}

void Share::toAll(std::string msg) {
  auto shared = std::make_shared<const PiecedMsg>(std::move(msg));
  for (const auto& c : registered()) (void)c->send(shared);
}

}  // namespace zel
