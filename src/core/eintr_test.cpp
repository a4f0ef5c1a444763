// Tests for the EINTR helpers. Each call is made to block for real (an empty pipe, a
// listener whose queue of pending connections is full); once /proc shows the thread
// asleep in that system call, a signal whose handler does not restart system calls
// interrupts it. The helper must then wait again instead of failing, and end with the
// call's real result once the test lets it.
#include "core/eintr.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <thread>

#include "support/loopback_tcp.h"

namespace zel {
namespace {

using namespace std::chrono_literals;

std::atomic<int> signalsHandled{0};
void countSignal(int) { signalsHandled.fetch_add(1); }

// SIGUSR1 with a handler that does not restart system calls, for the test's length.
class NoRestartSignal {
 public:
  NoRestartSignal() {
    struct sigaction sa {};
    sa.sa_handler = countSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: a blocked call fails with EINTR
    sigaction(SIGUSR1, &sa, &old_);
  }
  ~NoRestartSignal() { sigaction(SIGUSR1, &old_, nullptr); }

 private:
  struct sigaction old_ {};
};

const std::set<long> kPollCalls = {
#ifdef SYS_poll
    SYS_poll,
#endif
    SYS_ppoll};

// The system call thread `tid` of this process sleeps in, or -1 when it is running
// or in none.
long blockedIn(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  std::string first;
  in >> first;
  if (first.empty() || first == "running") return -1;
  return std::stol(first);
}

struct Outcome {
  long result;
  int error;  // errno when result is -1
};

// Runs `call` on a thread of its own. Once that thread sleeps in one of `before`,
// signals it; then expects it to sleep again in one of `after` (the helper waiting
// on; not checked when empty) rather than return, runs `release`, and returns what
// the call returned.
Outcome interrupted(const std::function<long()>& call, const std::set<long>& before, const std::set<long>& after,
                    const std::function<void()>& release) {
  NoRestartSignal handler;
  std::atomic<pid_t> tid{0};
  std::packaged_task<Outcome()> task([&] {
    tid = static_cast<pid_t>(::syscall(SYS_gettid));
    long r = call();
    return Outcome{r, r == -1 ? errno : 0};
  });
  auto done = task.get_future();
  std::thread worker(std::move(task));
  auto waitUntilIn = [&](const std::set<long>& calls) {
    for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
      if (tid != 0 && calls.count(blockedIn(tid)) > 0) return true;
      if (done.wait_for(1ms) == std::future_status::ready) return false;
    }
    return false;
  };
  EXPECT_TRUE(waitUntilIn(before)) << "the call never blocked";
  int handledBefore = signalsHandled.load();
  pthread_kill(worker.native_handle(), SIGUSR1);
  while (signalsHandled.load() == handledBefore && done.wait_for(1ms) != std::future_status::ready) {
  }
  EXPECT_GT(signalsHandled.load(), handledBefore);
  if (!after.empty()) {
    EXPECT_TRUE(waitUntilIn(after)) << "the call ended when the signal came";
  }
  release();
  worker.join();
  return done.get();
}

TEST(EintrTest, RetriedReadWaitsForTheData) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  char byte = 0;
  Outcome got = interrupted([&] { return retryEintr([&] { return ::read(fds[0], &byte, 1); }); }, {SYS_read},
                            {SYS_read}, [&] { ASSERT_EQ(::write(fds[1], "x", 1), 1); });
  EXPECT_EQ(got.result, 1) << std::strerror(got.error);
  EXPECT_EQ(byte, 'x');
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(EintrTest, PollKeepsWaitingForTheEvent) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pollfd p{fds[0], POLLIN, 0};
  Outcome got = interrupted([&] { return pollRetry(&p, 1, 60000); }, kPollCalls, kPollCalls,
                            [&] { ASSERT_EQ(::write(fds[1], "x", 1), 1); });
  EXPECT_EQ(got.result, 1) << std::strerror(got.error);
  EXPECT_TRUE(p.revents & POLLIN);
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(EintrTest, PollStillTimesOutAfterAnInterruption) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pollfd p{fds[0], POLLIN, 0};
  auto start = std::chrono::steady_clock::now();
  Outcome got = interrupted([&] { return pollRetry(&p, 1, 2000); }, kPollCalls, {}, [] {});
  EXPECT_EQ(got.result, 0) << std::strerror(got.error);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 2000ms);
  ::close(fds[0]);
  ::close(fds[1]);
}

// A listener that takes one pending connection at most, that place taken: a further
// connect() sleeps until the test accepts the first. After the signal, a TCP
// connect's handshake goes on (the helper waits in poll); a Unix one is dropped (the
// helper connects again).
struct Listening {
  int listener;
  sockaddr_storage address;
  socklen_t len;
};

Listening listenTCPFull() {
  auto [fd, sa] = testkit::listenLoopback();
  EXPECT_GE(fd, 0);
  Listening l{fd, {}, sizeof(sockaddr_in)};
  std::memcpy(&l.address, &sa, sizeof sa);
  return l;
}

Listening listenUnixFull() {
  Listening l{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0), {}, sizeof(sockaddr_storage)};
  sa_family_t family = AF_UNIX;  // no name: the kernel picks a free abstract one
  EXPECT_EQ(::bind(l.listener, reinterpret_cast<sockaddr*>(&family), sizeof family), 0);
  EXPECT_EQ(::getsockname(l.listener, reinterpret_cast<sockaddr*>(&l.address), &l.len), 0);
  return l;
}

TEST(EintrTest, ConnectEndsConnectedAfterAnInterruption) {
  struct Case {
    const char* name;
    Listening (*listen)();
    std::set<long> waitingAfter;
  };
  const Case cases[] = {{"tcp", listenTCPFull, kPollCalls}, {"unix", listenUnixFull, {SYS_connect}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Listening l = c.listen();
    ASSERT_EQ(::listen(l.listener, 0), 0);
    auto* to = reinterpret_cast<sockaddr*>(&l.address);
    int first = ::socket(l.address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(connectRetry(first, to, l.len), 0) << std::strerror(errno);
    int fd = ::socket(l.address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int accepted = -1;
    Outcome got = interrupted([&] { return connectRetry(fd, to, l.len); }, {SYS_connect}, c.waitingAfter,
                              [&] { accepted = retryEintr([&] { return ::accept(l.listener, nullptr, nullptr); }); });
    EXPECT_EQ(got.result, 0) << std::strerror(got.error);
    EXPECT_EQ(retryEintr([&] { return ::write(fd, "x", 1); }), 1) << "not connected";
    pollfd pending{l.listener, POLLIN, 0};
    ASSERT_EQ(pollRetry(&pending, 1, 10000), 1) << "no second connection";
    int second = retryEintr([&] { return ::accept(l.listener, nullptr, nullptr); });
    char byte = 0;
    EXPECT_EQ(retryEintr([&] { return ::read(second, &byte, 1); }), 1);
    for (int open : {fd, first, accepted, second, l.listener}) ::close(open);
  }
}

}  // namespace
}  // namespace zel
