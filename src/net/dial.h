// Connecting to one TCP address before a deadline, and the wait behind it, which can
// also give up as soon as another socket (the client that asked for the connection)
// hangs up. Name resolution, and which addresses may be tried, are the caller's.
#pragma once

#include <sys/socket.h>

#include <memory>
#include <string_view>

#include "core/error.h"
#include "net/conn.h"
#include "net/deadline.h"

namespace zel {

// Waits until `fd` reports one of `events`, or fails with Errc::timeout once
// `deadline` has passed. With a `watchFd` other than -1, fails with Errc::canceled as
// soon as that socket hangs up.
Error waitFor(int fd, short events, Deadline deadline, int watchFd = -1);

// Connects a new close-on-exec socket to `addr`, giving up as waitFor() does. Errors
// read "connect NAME: reason" ("socket for connect NAME: reason" when no socket can be
// made). The connection's own deadlines are left unset.
Result<std::shared_ptr<Conn>> dialAddress(const sockaddr* addr, socklen_t len, Deadline deadline,
                                          std::string_view name, int watchFd = -1);

}  // namespace zel
