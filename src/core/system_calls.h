// The system calls whose form differs between Linux and macOS, each behind one name
// here, so that the rest of the program is written once. Linux builds take the Linux
// forms (single calls, zero copy); a build with ZEL_PORTABLE_CORE takes, on Linux
// too, the forms macOS takes wherever those are plain POSIX, so that they run and
// are tested here. Only the calls macOS alone has stay behind Apple's own names.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <climits>
#include <cstddef>
#include <ctime>
#include <functional>

#if defined(__linux__) && !defined(ZEL_PORTABLE_CORE)
#define ZEL_LINUX_CALLS 1
#else
#define ZEL_LINUX_CALLS 0
#endif

namespace zel {

// Whether this build makes the Linux-only calls: accept4, pipe2, socket flags,
// MSG_NOSIGNAL, splice, madvise(MADV_HUGEPAGE) and open(O_PATH).
inline constexpr bool kLinuxCalls = ZEL_LINUX_CALLS;

// The flags of every send on a socket. A send to a peer that has gone must fail with
// EPIPE rather than raise SIGPIPE: MSG_NOSIGNAL says so per call on Linux; otherwise
// the socket says so (SO_NOSIGPIPE, set by streamSocket and acceptSocket where the
// system has it) or the process ignores SIGPIPE (as main() does).
#if ZEL_LINUX_CALLS
inline constexpr int kSendFlags = MSG_NOSIGNAL;
#else
inline constexpr int kSendFlags = 0;
#endif

// The poll() events that report a peer which has closed its end of a socket, even
// only for writing: POLLRDHUP with POLLHUP on Linux, where POLLHUP alone waits for
// both directions to close; macOS reports that first close as POLLHUP.
#ifdef POLLRDHUP
inline constexpr short kPollPeerClosed = POLLRDHUP | POLLHUP;
#else
inline constexpr short kPollPeerClosed = POLLHUP;
#endif

// A new stream socket of `family`, close-on-exec (and SO_NOSIGPIPE where the system
// has it). -1 with errno set on failure.
int streamSocket(int family);

// The next connection waiting on `listenFd`, close-on-exec (and SO_NOSIGPIPE where
// the system has it). -1 with errno set as accept() sets it.
int acceptSocket(int listenFd);

// A new pipe in fds[0] (read end) and fds[1] (write end), both close-on-exec and,
// with `nonBlocking`, both non-blocking. 0, or -1 with errno set and nothing open.
int makePipe(int fds[2], bool nonBlocking);

// Whether spliceSome() moves bytes in this build; when not, callers copy through a
// buffer of their own.
inline constexpr bool kSplice = kLinuxCalls;

// Moves up to n bytes from `from` to `to` (one of them a pipe) inside the kernel,
// without blocking. As splice(2) returns; -1 with ENOSYS where kSplice is false.
ssize_t spliceSome(int from, int to, size_t n);

// Asks that the memory [addr, addr + n) be backed by huge pages where the system
// takes such a hint; a hint only, so nothing is reported.
void adviseHugePages(void* addr, size_t n);

// The open() flag that opens a folder which may be searched and written but not
// listed, for making files in it: Linux's O_PATH; else POSIX's O_SEARCH where the
// system has it (macOS 13 and later); else 0, and such a folder cannot be opened.
#if ZEL_LINUX_CALLS && defined(O_PATH)
inline constexpr int kOpenSearchOnly = O_PATH;
#elif defined(O_SEARCH)
inline constexpr int kOpenSearchOnly = O_SEARCH;
#else
inline constexpr int kOpenSearchOnly = 0;
#endif

// The modification time of a stat() result.
inline const timespec& modTimeOf(const struct stat& st) {
#if defined(__APPLE__)
  return st.st_mtimespec;
#else
  return st.st_mtim;
#endif
}

// The highest soft limit on open descriptors the system takes under an unlimited
// hard limit: OPEN_MAX where it is defined (macOS); otherwise no such bound.
#ifdef OPEN_MAX
inline constexpr rlim_t kOpenMax = OPEN_MAX;
#else
inline constexpr rlim_t kOpenMax = RLIM_INFINITY;
#endif

// The calls a sync to stable storage is made of: a full sync, which also empties
// the drive's own cache, where the system has one (macOS's fcntl F_FULLFSYNC, since
// its fsync stops at the drive), and fsync.
// Each returns 0, or -1 with errno set.
struct SyncCalls {
  std::function<int(int fd)> full;  // empty: fsync is the sync
  std::function<int(int fd)> plain;
};

// This system's sync calls.
SyncCalls systemSyncCalls();

// Syncs `fd` with `calls`: the full sync, else fsync where the full sync is missing or
// refused by the file system (network shares refuse it); each retried while a
// signal interrupts it. 0, or -1 with errno set.
int syncWith(int fd, const SyncCalls& calls);

// Puts what was written to `fd` (a file or a folder) on stable storage:
// syncWith(fd, systemSyncCalls()).
int syncToStorage(int fd);

}  // namespace zel
