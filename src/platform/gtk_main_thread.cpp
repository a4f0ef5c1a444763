// GTK set-up and the hand-over of work to the GTK main thread.
//
// Work from other threads travels as an idle source of the default main context.
// g_main_context_invoke is not used: while no loop runs, it lets the calling thread
// acquire the context and run the work itself, off the main thread.
#include "platform/gtk_main_thread.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "core/mutex.h"

namespace zel {
namespace {

// One piece of work handed to the main loop; the caller waits until it has run or
// has been released unrun.
struct Call {
  const std::function<void()>* fn = nullptr;  // the caller's; valid while it waits
  bool ran = false;                           // guarded by Dispatch::mu
  bool released = false;                      // guarded by Dispatch::mu
};

struct Dispatch {
  Mutex mu;
  CondVar finished{mu};  // some call has run or been released
  std::optional<bool> initialised GUARDED_BY(mu);  // gtk_init_check's answer, once asked
  std::thread::id mainThread GUARDED_BY(mu);
  bool closed GUARDED_BY(mu) = false;
  std::vector<std::shared_ptr<Call>> queued GUARDED_BY(mu);  // handed over, not yet started
};

Dispatch& dispatch() {
  static Dispatch* d = new Dispatch;  // never destroyed: threads may still wait at exit
  return *d;
}

// Takes `call` off the queue; false when it is no longer there (released by closing).
bool takeQueued(Dispatch& d, const std::shared_ptr<Call>& call) EXCLUDES(d.mu) {
  MutexLock lock(d.mu);
  auto it = std::find(d.queued.begin(), d.queued.end(), call);
  if (it == d.queued.end()) return false;
  d.queued.erase(it);
  return true;
}

gboolean runQueued(gpointer data) {
  Dispatch& d = dispatch();
  const auto& call = *static_cast<std::shared_ptr<Call>*>(data);
  if (!takeQueued(d, call)) return G_SOURCE_REMOVE;
  (*call->fn)();
  MutexLock lock(d.mu);
  call->ran = true;
  d.finished.signalAll();
  return G_SOURCE_REMOVE;
}

void freeQueued(gpointer data) { delete static_cast<std::shared_ptr<Call>*>(data); }

}  // namespace

bool initGtkMainThread() {
  Dispatch& d = dispatch();
  MutexLock lock(d.mu);
  if (!d.initialised) {
    d.initialised = gtk_init_check(nullptr, nullptr) != FALSE;
    if (*d.initialised) d.mainThread = std::this_thread::get_id();
  }
  return *d.initialised;
}

bool gtkReady() {
  Dispatch& d = dispatch();
  MutexLock lock(d.mu);
  return d.initialised.value_or(false);
}

bool onGtkMainThread() {
  Dispatch& d = dispatch();
  MutexLock lock(d.mu);
  return d.initialised.value_or(false) && d.mainThread == std::this_thread::get_id();
}

bool runOnGtkMain(const std::function<void()>& fn) {
  Dispatch& d = dispatch();
  auto call = std::make_shared<Call>();
  call->fn = &fn;
  {
    MutexLock lock(d.mu);
    if (!d.initialised.value_or(false)) return false;
    if (d.mainThread == std::this_thread::get_id()) {
      call.reset();
    } else {
      if (d.closed) return false;
      d.queued.push_back(call);
    }
  }
  if (!call) {
    fn();
    return true;
  }
  g_idle_add_full(G_PRIORITY_DEFAULT, runQueued, new std::shared_ptr<Call>(call), freeQueued);
  MutexLock lock(d.mu);
  while (!call->ran && !call->released) d.finished.wait();
  return call->ran;
}

void openGtkMainWork() {
  Dispatch& d = dispatch();
  MutexLock lock(d.mu);
  d.closed = false;
}

void closeGtkMainWork() {
  Dispatch& d = dispatch();
  MutexLock lock(d.mu);
  d.closed = true;
  for (auto& call : d.queued) call->released = true;
  d.queued.clear();
  d.finished.signalAll();
}

}  // namespace zel
