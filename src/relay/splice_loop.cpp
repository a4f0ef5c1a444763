// spliceRelay: the two shared epoll loops, and the state of one direction of a relay
// that they drive.
#include "relay/splice_loop.h"

#include "core/system_calls.h"

#if ZEL_LINUX_CALLS
#include <signal.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "core/mutex.h"
#endif

namespace zel {

#if ZEL_LINUX_CALLS
namespace {

constexpr size_t kChunk = 64 * 1024;  // per splice in; the default capacity of a kernel pipe
constexpr size_t kTurn = 256 * 1024;  // moved by one direction before the others get a turn
constexpr int kEventsPerWait = 64;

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
  bool queued = false;  // waits in the loop's list of directions to go on with
  SplicedRelay* relay = nullptr;

  void closePipe() {
    for (int& fd : pipe) {
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
  }
};

// A relay's two directions, and the wait of the thread that asked for the relay.
struct SplicedRelay {
  Conn* page;
  Conn* obs;
  Direction dirs[2];  // [0]: page -> OBS, [1]: OBS -> page
  std::atomic<bool> closing{false};
  Mutex mu;
  CondVar changed{mu};
  int ended GUARDED_BY(mu) = 0;  // directions that have let go of the connections

  SplicedRelay(Conn& p, Conn& o) : page(&p), obs(&o) {}

  // No half-closed relays: the first direction to end ends both connections, the
  // page's first.
  void closeBoth() {
    if (closing.exchange(true)) return;
    page->close();
    obs->close();
  }
  void post() EXCLUDES(mu) {
    MutexLock lock(mu);
    ++ended;
    changed.signalAll();
  }
  void waitFor(int n) EXCLUDES(mu) {
    MutexLock lock(mu);
    while (ended < n) changed.wait();
  }
};

enum class Pump { wait, again, ended };

// Moves what it can: the held bytes, then what is in the pipe, then more from the
// source, until a call would block (wait for epoll), the turn is used up (again), or
// the source ends or a side fails (ended).
Pump pump(Direction& d) {
  for (size_t moved = 0; moved < kTurn;) {
    ssize_t n = 0;
    if (!d.held.empty()) {
      n = ::send(d.to->fd(), d.held.data(), d.held.size(), kSendFlags | MSG_DONTWAIT);
      if (n > 0) d.held.remove_prefix(static_cast<size_t>(n));
    } else if (d.inPipe > 0) {
      n = spliceSome(d.pipe[0], d.to->fd(), d.inPipe);
      if (n > 0) d.inPipe -= static_cast<size_t>(n);
    } else {
      n = spliceSome(d.from->fd(), d.pipe[1], kChunk);
      if (n > 0) d.inPipe = static_cast<size_t>(n);
    }
    if (n > 0) {
      moved += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? Pump::wait : Pump::ended;
    }
  }
  return Pump::again;
}

// One loop thread over one epoll set, for one direction of every relay.
class SpliceLoop {
 public:
  // Makes the epoll set and starts the thread, which runs for the rest of the
  // program; false when either cannot be had.
  bool start() {
    epfd_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (epfd_ < 0) return false;
    try {
      std::thread([epfd = epfd_] { run(epfd); }).detach();
    } catch (const std::system_error&) {
      return false;
    }
    return true;
  }

  // Watches d's source for bytes and end, and its destination for room, edge-triggered.
  // Returns how many of the two were registered: from 1 on, d is the loop's.
  int add(Direction& d) const {
    epoll_event in{};
    in.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
    in.data.ptr = &d;
    if (::epoll_ctl(epfd_, EPOLL_CTL_ADD, d.from->fd(), &in) != 0) return 0;
    epoll_event out{};
    out.events = EPOLLOUT | EPOLLET;
    out.data.ptr = &d;
    return ::epoll_ctl(epfd_, EPOLL_CTL_ADD, d.to->fd(), &out) == 0 ? 2 : 1;
  }

 private:
  // Waits for events; goes on with the directions they name and with those whose turn
  // ran out; reports directions that ended once none of this round's events can name
  // them any more.
  static void run(int epfd) {
    // splice into a socket whose peer has gone raises SIGPIPE; on this thread it only
    // stays pending, and the splice fails with EPIPE instead.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    std::vector<Direction*> ready;
    std::vector<Direction*> again;
    std::vector<Direction*> ended;
    epoll_event events[kEventsPerWait];
    for (;;) {
      int n = ::epoll_wait(epfd, events, kEventsPerWait, again.empty() ? -1 : 0);
      ready.swap(again);
      again.clear();
      for (Direction* d : ready) d->queued = false;
      for (int i = 0; i < n; ++i) ready.push_back(static_cast<Direction*>(events[i].data.ptr));
      for (Direction* d : ready) {
        if (d->ended) continue;
        Pump result = pump(*d);
        if (result == Pump::again && !d->queued) {
          d->queued = true;
          again.push_back(d);
        } else if (result == Pump::ended) {
          finish(epfd, *d);
          ended.push_back(d);
        }
      }
      ready.clear();
      std::erase_if(again, [](const Direction* d) { return d->ended; });
      for (Direction* d : ended) d->relay->post();  // from here on d may be gone
      ended.clear();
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
};

// The two loops, started on first use and kept for the rest of the program.
struct Loops {
  SpliceLoop loop[2];  // [0] runs every page -> OBS direction, [1] every OBS -> page
  bool running = loop[0].start() && loop[1].start();
};

const Loops& sharedLoops() {
  static const Loops* loops = new Loops;
  return *loops;
}

}  // namespace

bool spliceRelay(Conn& page, BufReader& pageReader, Conn& obs, BufReader& obsReader) {
  const Loops& loops = sharedLoops();
  if (!loops.running) return false;
  SplicedRelay relay(page, obs);
  relay.dirs[0] = Direction{&page, &obs, pageReader.buffered()};
  relay.dirs[1] = Direction{&obs, &page, obsReader.buffered()};
  for (Direction& d : relay.dirs) {
    d.relay = &relay;
    if (makePipe(d.pipe, true) < 0) {
      for (Direction& made : relay.dirs) made.closePipe();
      return false;
    }
  }
  int reported = 2;  // directions that reach their loop, which reports their end
  for (int i = 0; i < 2; ++i) {
    int added = loops.loop[i].add(relay.dirs[i]);
    if (added == 2) continue;
    // Not watched as it should be: end the relay. A direction with its source
    // registered sees the end and is reported; one with nothing registered is not.
    relay.closeBoth();
    if (added == 0) {
      relay.dirs[i].closePipe();
      --reported;
    }
  }
  relay.waitFor(reported);
  return true;
}

#else

bool spliceRelay(Conn&, BufReader&, Conn&, BufReader&) { return false; }

#endif

}  // namespace zel
