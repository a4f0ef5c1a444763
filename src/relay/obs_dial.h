// Connecting to OBS: name resolution and the connection attempts share one time
// limit, every address is vetted just before it is tried (a refused address gets no
// packet), and the attempt is abandoned when the page that asked for it hangs up.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include "core/error.h"
#include "net/conn.h"

namespace zel {

struct DialOptions {
  std::chrono::nanoseconds limit{0};           // the whole attempt, name resolution included
  std::function<bool(const sockaddr*)> allow;  // may this address be connected to?
  int watchFd = -1;  // give up when this socket hangs up (the page's connection); -1 for none
};

// Connects to "host:port" or "[v6host]:port". Each resolved address is tried in turn;
// when all fail, the error wraps the first address's failure (Errc::notLocal when
// `allow` refused it or the address could not be read).
Result<std::shared_ptr<Conn>> dial(std::string_view address, const DialOptions& options);

}  // namespace zel
