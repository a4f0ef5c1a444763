// spliceRelay: the two shared epoll loops, and the state of one direction of a relay
// that they drive.
#include "relay/splice_loop.h"

#include "core/system_calls.h"

#if ZEL_LINUX_CALLS
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "core/eintr.h"
#include "core/mutex.h"
#endif

namespace zel {

#if ZEL_LINUX_CALLS
namespace {

constexpr size_t kChunk = 64 * 1024;  // per splice in; the default capacity of a kernel pipe
constexpr int kEventsPerWait = 64;
// How a direction watches its source: level-triggered while it may read, so that
// bytes left in the socket are reported again without a read that finds none;
// edge-triggered while its destination is full, so that bytes or an end arriving
// then do not report again and again.
constexpr uint32_t kSourceReading = EPOLLIN | EPOLLRDHUP;
constexpr uint32_t kSourceHeld = EPOLLIN | EPOLLRDHUP | EPOLLET;

struct SplicedRelay;

// One direction of one relay: from -> kernel pipe -> to. Once added to its loop, only
// that loop's thread touches it, until it has ended and been reported.
struct Direction {
  Conn* from = nullptr;
  Conn* to = nullptr;
  std::string_view held;  // what the reader already held: sent before any splice
  int pipe[2] = {-1, -1};
  size_t inPipe = 0;  // spliced in from `from`, not yet out to `to`
  bool ended = false;
  bool held_up = false;  // the destination is full: the source is watched edge-triggered
  SplicedRelay* relay = nullptr;

  void closePipe() {
    for (int& fd : pipe) {
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
  }
};

// A relay's two directions, and what is to happen once both have let go of the
// connections. Made by spliceRelay, deleted by the loop thread that reports the
// second direction's end.
struct SplicedRelay {
  Conn* page;
  Conn* obs;
  Direction dirs[2];  // [0]: page -> OBS, [1]: OBS -> page
  std::atomic<bool> closing{false};
  std::atomic<int> ended{0};  // directions that have let go of the connections
  std::function<void()> done;

  SplicedRelay(Conn& p, Conn& o, std::function<void()> whenDone) : page(&p), obs(&o), done(std::move(whenDone)) {}

  // No half-closed relays: the first direction to end ends both connections, the
  // page's first.
  void closeBoth() {
    if (closing.exchange(true)) return;
    page->close();
    obs->close();
  }
};

// Reports that d has let go of the connections; after the second report the relay
// is gone and its owner told.
void post(Direction& d) {
  SplicedRelay* relay = d.relay;
  if (relay->ended.fetch_add(1) + 1 < 2) return;
  std::function<void()> done = std::move(relay->done);
  delete relay;
  done();
}

// Watches d's source level- or edge-triggered (kSourceReading or kSourceHeld).
bool watchSource(int epfd, Direction& d, uint32_t events) {
  epoll_event ev{};
  ev.events = events;
  ev.data.ptr = &d;
  return ::epoll_ctl(epfd, EPOLL_CTL_MOD, d.from->fd(), &ev) == 0;
}

bool wouldBlock(ssize_t n) { return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK); }

// Sends the held bytes and empties the pipe into the destination. Returns 1 when all
// is out, 0 when the destination is full, -1 when it has failed.
int flush(Direction& d) {
  while (!d.held.empty() || d.inPipe > 0) {
    ssize_t n = d.held.empty() ? spliceSome(d.pipe[0], d.to->fd(), d.inPipe)
                               : ::send(d.to->fd(), d.held.data(), d.held.size(), kSendFlags | MSG_DONTWAIT);
    if (n > 0 && d.held.empty()) {
      d.inPipe -= static_cast<size_t>(n);
    } else if (n > 0) {
      d.held.remove_prefix(static_cast<size_t>(n));
    } else if (!(n < 0 && errno == EINTR)) {
      return wouldBlock(n) ? 0 : -1;
    }
  }
  return 1;
}

// Moves what it can: the held bytes and what is in the pipe, then one read from the
// source and out again; more is left to the next report of the level-triggered
// source. False when the source has ended or a side has failed.
bool pump(int epfd, Direction& d) {
  for (bool read = false;;) {
    int out = flush(d);
    if (out < 0) return false;
    if (out == 0) {
      // Full: wait for room (the destination is edge-triggered), and meanwhile let
      // the source report only what is new.
      if (!d.held_up && !watchSource(epfd, d, kSourceHeld)) return false;
      d.held_up = true;
      return true;
    }
    if (d.held_up) {
      if (!watchSource(epfd, d, kSourceReading)) return false;
      d.held_up = false;
    }
    if (read) return true;
    ssize_t n = spliceSome(d.from->fd(), d.pipe[1], kChunk);
    if (n > 0) {
      d.inPipe = static_cast<size_t>(n);
      read = true;
    } else if (!(n < 0 && errno == EINTR)) {
      return wouldBlock(n);
    }
  }
}

// One loop thread over one epoll set, for one direction of every relay.
class SpliceLoop {
 public:
  // Makes the epoll set and its wake-up and starts the thread, which runs for the
  // rest of the program; false when any of them cannot be had.
  bool start() {
    epfd_ = ::epoll_create1(EPOLL_CLOEXEC);
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (epfd_ < 0 || wake_ < 0) return false;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = nullptr;  // the wake-up
    if (::epoll_ctl(epfd_, EPOLL_CTL_ADD, wake_, &ev) != 0) return false;
    try {
      std::thread([this] { run(); }).detach();
    } catch (const std::system_error&) {
      return false;
    }
    return true;
  }

  // Hands d to the loop, which watches it from then on. The loop's own thread
  // registers it, so that no event can end d before both its sockets are watched.
  void add(Direction& d) EXCLUDES(mu_) {
    {
      MutexLock lock(mu_);
      added_.push_back(&d);
    }
    uint64_t one = 1;
    (void)!retryEintr([&] { return ::write(wake_, &one, sizeof one); });
  }

 private:
  // Waits for events, goes on with the directions they name, and reports directions
  // that ended once none of this round's events can name them any more.
  void run() {
    // splice into a socket whose peer has gone raises SIGPIPE; on this thread it only
    // stays pending, and the splice fails with EPIPE instead.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    std::vector<Direction*> ended;
    epoll_event events[kEventsPerWait];
    for (;;) {
      int n = ::epoll_wait(epfd_, events, kEventsPerWait, -1);
      for (int i = 0; i < n; ++i) {
        auto* d = static_cast<Direction*>(events[i].data.ptr);
        if (d == nullptr) {
          watchAdded(ended);
        } else if (!d->ended && !pump(epfd_, *d)) {
          finish(epfd_, *d);
          ended.push_back(d);
        }
      }
      for (Direction* d : ended) post(*d);  // from here on d may be gone
      ended.clear();
    }
  }

  // Watches each direction handed over since the last wake-up: its source
  // level-triggered, its destination for room edge-triggered. One that cannot be
  // watched ends at once.
  void watchAdded(std::vector<Direction*>& ended) EXCLUDES(mu_) {
    uint64_t count = 0;
    (void)!retryEintr([&] { return ::read(wake_, &count, sizeof count); });
    std::vector<Direction*> added;
    {
      MutexLock lock(mu_);
      added.swap(added_);
    }
    for (Direction* d : added) {
      epoll_event in{};
      in.events = kSourceReading;
      in.data.ptr = d;
      epoll_event out{};
      out.events = EPOLLOUT | EPOLLET;
      out.data.ptr = d;
      if (::epoll_ctl(epfd_, EPOLL_CTL_ADD, d->from->fd(), &in) != 0 ||
          ::epoll_ctl(epfd_, EPOLL_CTL_ADD, d->to->fd(), &out) != 0) {
        finish(epfd_, *d);
        ended.push_back(d);
      }
    }
  }

  static void finish(int epfd, Direction& d) {
    ::epoll_ctl(epfd, EPOLL_CTL_DEL, d.from->fd(), nullptr);
    ::epoll_ctl(epfd, EPOLL_CTL_DEL, d.to->fd(), nullptr);
    d.relay->closeBoth();
    d.closePipe();
    d.ended = true;
  }

  int epfd_ = -1;
  int wake_ = -1;  // an eventfd: add() counts it up to wake the loop
  Mutex mu_;
  std::vector<Direction*> added_ GUARDED_BY(mu_);  // handed over, not yet watched
};

// The two loops, started on first use and kept for the rest of the program.
struct Loops {
  SpliceLoop loop[2];  // [0] runs every page -> OBS direction, [1] every OBS -> page
  bool running = loop[0].start() && loop[1].start();
};

Loops& sharedLoops() {
  static Loops* loops = new Loops;
  return *loops;
}

}  // namespace

void startSpliceLoops() { sharedLoops(); }

bool spliceRelay(Conn& page, BufReader& pageReader, Conn& obs, BufReader& obsReader,
                 std::function<void()> done) {
  Loops& loops = sharedLoops();
  if (!loops.running) return false;
  auto relay = std::make_unique<SplicedRelay>(page, obs, std::move(done));
  relay->dirs[0] = Direction{&page, &obs, pageReader.buffered()};
  relay->dirs[1] = Direction{&obs, &page, obsReader.buffered()};
  for (Direction& d : relay->dirs) {
    d.relay = relay.get();
    if (makePipe(d.pipe, true) < 0) {
      for (Direction& made : relay->dirs) made.closePipe();
      return false;
    }
  }
  SplicedRelay* owned = relay.release();  // the loops' from here on
  for (int i = 0; i < 2; ++i) loops.loop[i].add(owned->dirs[i]);
  return true;
}

#else

void startSpliceLoops() {}

bool spliceRelay(Conn&, BufReader&, Conn&, BufReader&, std::function<void()>) { return false; }

#endif

}  // namespace zel
