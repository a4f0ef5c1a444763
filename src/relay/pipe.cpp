// pipe: two copy threads, zero-copy through a kernel pipe where the system offers it
// (spliceSome), else through a buffer.
#include "relay/pipe.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "core/mutex.h"
#include "core/system_calls.h"

namespace zel {
namespace {

constexpr size_t kChunk = 64 * 1024;  // per read; the default capacity of a kernel pipe

// Counts the copies that have ended.
class Finished {
 public:
  void post() EXCLUDES(mu_) {
    MutexLock lock(mu_);
    ++count_;
    changed_.signalAll();
  }
  void waitFor(int n) EXCLUDES(mu_) {
    MutexLock lock(mu_);
    while (count_ < n) changed_.wait();
  }

 private:
  Mutex mu_;
  CondVar changed_{mu_};
  int count_ GUARDED_BY(mu_) = 0;
};

// Sends what the reader already holds: bytes that arrived behind a handshake head.
Error sendBuffered(BufReader& from, Conn& to) {
  std::string_view held = from.buffered();
  if (held.empty()) return {};
  Error err = to.write(held.data(), held.size());
  from.consume(held.size());
  return err;
}

void copyPlain(BufReader& from, Conn& to) {
  std::vector<char> buf(kChunk);
  for (;;) {
    auto got = from.read(buf.data(), buf.size());
    if (!got || to.write(buf.data(), *got)) return;
  }
}

enum class Spliced { ended, unsupported };

// Moves n bytes out of the kernel pipe into `to`; false when `to` fails.
bool drainPipe(int pipeOut, Conn& to, size_t n) {
  while (n > 0) {
    ssize_t out = spliceSome(pipeOut, to.fd(), n);
    if (out > 0) {
      n -= static_cast<size_t>(out);
    } else if (out < 0 && errno == EINTR) {
      continue;
    } else if (out < 0 && errno == EAGAIN) {
      if (to.waitWritable()) return false;
    } else {
      return false;
    }
  }
  return true;
}

// Copies socket to socket through a kernel pipe. `unsupported` when the system
// refuses splice on these sockets before any byte has moved.
Spliced copySpliced(Conn& from, Conn& to) {
  int p[2];
  if (makePipe(p, true) < 0) return Spliced::unsupported;
  bool moved = false;
  Spliced result = Spliced::ended;
  for (;;) {
    ssize_t in = spliceSome(from.fd(), p[1], kChunk);
    if (in > 0) {
      moved = true;
      if (!drainPipe(p[0], to, static_cast<size_t>(in))) break;
    } else if (in < 0 && errno == EINTR) {
      continue;
    } else if (in < 0 && errno == EAGAIN) {
      if (from.waitReadable()) break;
    } else {
      if (in < 0 && !moved && (errno == EINVAL || errno == ENOSYS)) result = Spliced::unsupported;
      break;  // end of stream, or an error
    }
  }
  ::close(p[0]);
  ::close(p[1]);
  return result;
}

// One direction, until the source ends or either side fails.
void copy(BufReader& from, Conn& to) {
  if (sendBuffered(from, to)) return;
  if constexpr (kSplice) {
    // splice into a socket whose peer has gone raises SIGPIPE; on this thread it
    // only stays pending, and the write fails with EPIPE instead.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    if (copySpliced(from.conn(), to) == Spliced::ended) return;
  }
  copyPlain(from, to);
}

}  // namespace

void pipe(Conn& page, BufReader& pageReader, Conn& obs, BufReader& obsReader) {
  Finished finished;
  std::thread toObs;
  std::thread toPage;
  try {
    toObs = std::thread([&] {
      copy(pageReader, obs);
      finished.post();
    });
    toPage = std::thread([&] {
      copy(obsReader, page);
      finished.post();
    });
  } catch (const std::system_error&) {
    page.close();
    obs.close();
    if (toObs.joinable()) toObs.join();
    return;
  }
  finished.waitFor(1);
  // No half-closed relays: the first direction to end ends both.
  page.close();
  obs.close();
  toObs.join();
  toPage.join();
}

}  // namespace zel
