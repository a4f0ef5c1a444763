// The share service's threads: starting and stopping them, the worker that runs
// every job, the ticker and the folder watch that queue the polls, and the
// folder-choice threads.
#include "share/share.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>
#include <thread>
#include <utility>

#include "share/messages.h"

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
      outboxLimit_(options.outboxLimit),
      watch_(options.watch([this] { tick(); })) {}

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
  for (const auto& c : registered()) c->outbox_.close();
}

// ---- threads

// No job ends the worker: one that throws is told of and skipped.
void Share::worker() {
  workerId_.store(std::this_thread::get_id());
  while (std::optional<JobQueue::Job> job = jobs_.pop()) {
    try {
      (*job)();
    } catch (...) {
      jobFailed(std::current_exception());
    }
  }
}

void Share::assertOnWorker(const char* operation) const {
  if (workerId_.load() == std::this_thread::get_id()) return;
  std::fprintf(stderr, "share: %s called off the worker thread\n", operation);
  std::abort();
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
  assertOnWorker("answerFailure");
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

// Once stopping, or when no thread can be had, the choice is dropped.
void Share::startChoose() { (void)choices_.start([this] { choose(); }); }

}  // namespace zel
