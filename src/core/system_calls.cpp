// The Linux forms of the calls that differ, and the forms macOS and the portable
// build take instead.
#include "core/system_calls.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "core/eintr.h"

namespace zel {
namespace {

#if !ZEL_LINUX_CALLS
// Adds `flag` to the descriptor flags (F_GETFD/F_SETFD) or status flags
// (F_GETFL/F_SETFL) of fd.
bool addFlag(int fd, int getCmd, int setCmd, int flag) {
  int flags = ::fcntl(fd, getCmd);
  return flags >= 0 && ::fcntl(fd, setCmd, flags | flag) == 0;
}

// Closes fd, keeping errno; returns -1.
int closeFailed(int fd) {
  int err = errno;
  ::close(fd);
  errno = err;
  return -1;
}

// Makes a new socket close-on-exec and, where the system has it, SO_NOSIGPIPE;
// closes it on failure. The socket, or -1 with errno set.
int newSocket(int fd) {
  if (fd < 0) return fd;
  if (!addFlag(fd, F_GETFD, F_SETFD, FD_CLOEXEC)) return closeFailed(fd);
#ifdef SO_NOSIGPIPE
  int on = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on) != 0) return closeFailed(fd);
#endif
  return fd;
}
#endif

#ifdef F_FULLFSYNC
int fullSync(int fd) { return ::fcntl(fd, F_FULLFSYNC); }
#endif

// Whether a failed full sync means the file system cannot do one, not that the data
// failed to reach the disk.
bool fullSyncRefused(int err) { return err == ENOTSUP || err == EOPNOTSUPP || err == EINVAL || err == ENOTTY; }

}  // namespace

int streamSocket(int family) {
#if ZEL_LINUX_CALLS
  return ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
#else
  return newSocket(::socket(family, SOCK_STREAM, 0));
#endif
}

int acceptSocket(int listenFd) {
#if ZEL_LINUX_CALLS
  return ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
#else
  return newSocket(::accept(listenFd, nullptr, nullptr));
#endif
}

int makePipe(int fds[2], bool nonBlocking) {
#if ZEL_LINUX_CALLS
  return ::pipe2(fds, O_CLOEXEC | (nonBlocking ? O_NONBLOCK : 0));
#else
  int p[2];
  if (::pipe(p) < 0) return -1;
  for (int fd : p) {
    if (!addFlag(fd, F_GETFD, F_SETFD, FD_CLOEXEC) || (nonBlocking && !addFlag(fd, F_GETFL, F_SETFL, O_NONBLOCK))) {
      int err = errno;
      ::close(p[0]);
      ::close(p[1]);
      errno = err;
      return -1;
    }
  }
  fds[0] = p[0];
  fds[1] = p[1];
  return 0;
#endif
}

ssize_t spliceSome(int from, int to, size_t n) {
#if ZEL_LINUX_CALLS
  return ::splice(from, nullptr, to, nullptr, n, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
#else
  (void)from, (void)to, (void)n;
  errno = ENOSYS;
  return -1;
#endif
}

void adviseHugePages(void* addr, size_t n) {
#if ZEL_LINUX_CALLS && defined(MADV_HUGEPAGE)
  (void)::madvise(addr, n, MADV_HUGEPAGE);
#else
  (void)addr, (void)n;
#endif
}

SyncCalls systemSyncCalls() {
#ifdef F_FULLFSYNC
  return {fullSync, ::fsync};
#else
  return {nullptr, ::fsync};
#endif
}

int syncWith(int fd, const SyncCalls& calls) {
  if (calls.full) {
    if (retryEintr([&] { return calls.full(fd); }) == 0) return 0;
    if (!fullSyncRefused(errno)) return -1;
  }
  return retryEintr([&] { return calls.plain(fd); });
}

int syncToStorage(int fd) { return syncWith(fd, systemSyncCalls()); }

}  // namespace zel
