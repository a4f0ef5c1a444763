// pipe: the shared splice loops where the system has them (splice_loop.h), else two
// copy threads of the relay's own, through a buffer.
#include "relay/pipe.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/mutex.h"
#include "relay/splice_loop.h"

namespace zel {
namespace {

constexpr size_t kChunk = 64 * 1024;  // per read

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

// One direction, until the source ends or either side fails.
void copy(BufReader& from, Conn& to) {
  if (sendBuffered(from, to)) return;
  copyPlain(from, to);
}

// Small messages leave at once, without waiting for the peer to acknowledge earlier ones.
void sendWithoutDelay(const Conn& conn) {
  int on = 1;
  ::setsockopt(conn.fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

}  // namespace

bool pipe(Conn& page, BufReader& pageReader, Conn& obs, BufReader& obsReader, std::function<void()> done) {
  sendWithoutDelay(page);
  sendWithoutDelay(obs);
  if (spliceRelay(page, pageReader, obs, obsReader, std::move(done))) return true;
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
    return false;
  }
  finished.waitFor(1);
  // No half-closed relays: the first direction to end ends both.
  page.close();
  obs.close();
  toObs.join();
  toPage.join();
  return false;
}

}  // namespace zel
