// Tests for the calls that differ between Linux and macOS, in whichever form this
// build takes (the Linux build and the portable build run the same tests): new
// descriptors close-on-exec, pipes non-blocking when asked, sends to a peer that has
// gone failing without a signal, splice present or refused, and the sync that falls
// back to fsync where a full sync is refused.
#include "core/system_calls.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/unique_fd.h"
#include "support/loopback_tcp.h"
#include "support/temp_dir.h"

namespace zel {
namespace {

bool closeOnExec(int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }
bool nonBlocking(int fd) { return (::fcntl(fd, F_GETFL) & O_NONBLOCK) != 0; }

// Whether the socket is set to send without SIGPIPE where the system has that
// setting (macOS); true elsewhere.
bool noSigPipeWhereSettable(int fd) {
#ifdef SO_NOSIGPIPE
  int on = 0;
  socklen_t len = sizeof on;
  if (::getsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, &len) != 0 || on == 0) return false;
#else
  (void)fd;
#endif
  return true;
}

TEST(SystemCallsTest, ShowsWhichFormsThisBuildTakes) {
  RecordProperty("calls", kLinuxCalls ? "linux" : "portable");
  EXPECT_EQ(kSplice, kLinuxCalls);
  EXPECT_EQ(kSendFlags == 0, !kLinuxCalls);
#if defined(__linux__) && defined(ZEL_PORTABLE_CORE)
  EXPECT_FALSE(kLinuxCalls) << "the portable build makes no Linux-only calls";
  EXPECT_EQ(kOpenSearchOnly, 0) << "Linux has no O_SEARCH";
#elif defined(__linux__)
  EXPECT_TRUE(kLinuxCalls);
  EXPECT_EQ(kOpenSearchOnly, O_PATH);
#endif
}

TEST(SystemCallsTest, NewSocketsAreCloseOnExecAndSendWithoutSignal) {
  for (int family : {AF_INET, AF_INET6, AF_UNIX}) {
    UniqueFd fd(streamSocket(family));
    if (fd.get() < 0 && family == AF_INET6 && errno == EAFNOSUPPORT) continue;
    ASSERT_GE(fd.get(), 0) << "family " << family << ": " << std::strerror(errno);
    EXPECT_TRUE(closeOnExec(fd.get())) << "family " << family;
    EXPECT_TRUE(noSigPipeWhereSettable(fd.get())) << "family " << family;
  }
}

TEST(SystemCallsTest, AcceptedSocketsAreCloseOnExec) {
  auto [listener, address] = testkit::listenLoopback();
  ASSERT_GE(listener, 0);
  UniqueFd listening(listener);
  UniqueFd client(testkit::dialTCP(address));
  ASSERT_GE(client.get(), 0);
  UniqueFd accepted(acceptSocket(listening.get()));
  ASSERT_GE(accepted.get(), 0) << std::strerror(errno);
  EXPECT_TRUE(closeOnExec(accepted.get()));
  EXPECT_TRUE(noSigPipeWhereSettable(accepted.get()));
}

// With this build's send flags (and, where they are 0, SIGPIPE ignored as the
// program and the test binaries do) the send fails instead of ending the process.
TEST(SystemCallsTest, ASendToAPeerThatHasGoneFailsWithEpipe) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  UniqueFd mine(pair[0]);
  ::close(pair[1]);
  EXPECT_EQ(::send(mine.get(), "x", 1, kSendFlags), -1);
  EXPECT_EQ(errno, EPIPE);
}

TEST(SystemCallsTest, PipesAreCloseOnExecAndNonBlockingWhenAsked) {
  for (bool wantNonBlocking : {false, true}) {
    int fds[2] = {-1, -1};
    ASSERT_EQ(makePipe(fds, wantNonBlocking), 0) << std::strerror(errno);
    UniqueFd in(fds[0]), out(fds[1]);
    for (int fd : fds) {
      EXPECT_TRUE(closeOnExec(fd)) << "non-blocking asked: " << wantNonBlocking;
      EXPECT_EQ(nonBlocking(fd), wantNonBlocking);
    }
    ASSERT_EQ(::write(out.get(), "ab", 2), 2);
    char got[2] = {};
    ASSERT_EQ(::read(in.get(), got, 2), 2);
    EXPECT_EQ(std::string(got, 2), "ab");
  }
}

// Where splice is taken it moves bytes from a pipe into a socket; elsewhere it is
// refused with ENOSYS before anything moves, and the relay copies through a buffer.
TEST(SystemCallsTest, SpliceMovesBytesOrIsRefused) {
  int fds[2];
  ASSERT_EQ(makePipe(fds, true), 0);
  UniqueFd in(fds[0]), out(fds[1]);
  auto [client, server] = testkit::tcpPair();
  ASSERT_GE(client, 0);
  UniqueFd from(client), to(server);
  ASSERT_EQ(::write(out.get(), "spliced", 7), 7);
  ssize_t moved = spliceSome(in.get(), from.get(), 7);
  if (!kSplice) {
    EXPECT_EQ(moved, -1);
    EXPECT_EQ(errno, ENOSYS);
    return;
  }
  ASSERT_EQ(moved, 7) << std::strerror(errno);
  char got[7] = {};
  ASSERT_EQ(::recv(to.get(), got, sizeof got, MSG_WAITALL), 7);
  EXPECT_EQ(std::string(got, 7), "spliced");
}

TEST(SystemCallsTest, ModTimeIsTheStatTime) {
  testkit::TempDir dir("zel-calls-");
  std::string path = dir / "f";
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_GE(fd.get(), 0);
  const timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 123456789}};
  ASSERT_EQ(::futimens(fd.get(), times), 0);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(modTimeOf(st).tv_sec, 1700000000);
  EXPECT_EQ(modTimeOf(st).tv_nsec, 123456789);
}

// Sync calls that fail as a script says and record what was called.
struct ScriptedSync {
  ScriptedSync(std::vector<int> full, std::vector<int> plain) : fullErrs(std::move(full)), plainErrs(std::move(plain)) {}

  std::vector<int> fullErrs, plainErrs;  // errno of each call in turn (0: success); past the end, success
  std::vector<std::string> made;  // "full" and "fsync", in the order called

  // The next scripted outcome of `errs`, the call's `n`th.
  static int outcome(const std::vector<int>& errs, size_t& n) {
    int err = n < errs.size() ? errs[n] : 0;
    n++;
    if (err == 0) return 0;
    errno = err;
    return -1;
  }
  SyncCalls calls(bool withFull) {
    SyncCalls c;
    if (withFull) {
      c.full = [this](int) {
        made.push_back("full");
        return outcome(fullErrs, fullMade);
      };
    }
    c.plain = [this](int) {
      made.push_back("fsync");
      return outcome(plainErrs, plainMade);
    };
    return c;
  }

  size_t fullMade = 0, plainMade = 0;
};

TEST(SystemCallsTest, SyncFallsBackToFsyncWhereAFullSyncIsRefused) {
  struct Case {
    const char* name;
    bool hasFull;
    std::vector<int> fullErrs, plainErrs;
    std::vector<std::string> calls;
    int err;  // errno of the outcome; 0: synced
  } cases[] = {
      {"no full sync", false, {}, {}, {"fsync"}, 0},
      {"full sync done", true, {}, {}, {"full"}, 0},
      {"refused: not supported", true, {ENOTSUP}, {}, {"full", "fsync"}, 0},
      {"refused: invalid", true, {EINVAL}, {}, {"full", "fsync"}, 0},
      {"refused: no such control", true, {ENOTTY}, {}, {"full", "fsync"}, 0},
      {"refused, fsync fails", true, {ENOTSUP}, {EIO}, {"full", "fsync"}, EIO},
      {"full sync fails", true, {EIO}, {}, {"full"}, EIO},
      {"full sync interrupted", true, {EINTR, EINTR}, {}, {"full", "full", "full"}, 0},
      {"fsync interrupted", false, {}, {EINTR}, {"fsync", "fsync"}, 0},
      {"refused, fsync interrupted", true, {EINVAL}, {EINTR}, {"full", "fsync", "fsync"}, 0},
  };
  for (const Case& c : cases) {
    ScriptedSync sync(c.fullErrs, c.plainErrs);
    errno = 0;
    int rc = syncWith(3, sync.calls(c.hasFull));
    EXPECT_EQ(sync.made, c.calls) << c.name;
    EXPECT_EQ(rc, c.err == 0 ? 0 : -1) << c.name;
    if (c.err != 0) {
      EXPECT_EQ(errno, c.err) << c.name;
    }
  }
}

TEST(SystemCallsTest, SyncsARealFileAndFolder) {
  testkit::TempDir dir("zel-calls-");
  std::string path = dir / "f";
  UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_GE(file.get(), 0);
  ASSERT_EQ(::write(file.get(), "x", 1), 1);
  EXPECT_EQ(syncToStorage(file.get()), 0) << std::strerror(errno);
  UniqueFd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_GE(folder.get(), 0);
  EXPECT_EQ(syncToStorage(folder.get()), 0) << std::strerror(errno);
  EXPECT_EQ(syncToStorage(-1), -1);
  EXPECT_EQ(errno, EBADF);
}

}  // namespace
}  // namespace zel
