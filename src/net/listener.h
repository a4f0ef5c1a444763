// Binding the listening socket. Address reuse is on (so a just-ended holder's
// address can be bound again at once) and port sharing is off, so while one
// process listens a second bind fails: that failure is the single-instance signal.
#pragma once

#include <string>

#include "core/error.h"

namespace zel {

// Listens on "ip:port" (IPv4); port 0 picks a free one. Returns the socket.
Result<int> listenTCP(const std::string& address);
// The "ip:port" a listening socket is bound to.
std::string boundAddress(int fd);

}  // namespace zel
