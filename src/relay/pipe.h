// The open relay: bytes copied both ways between the page and OBS until either
// side ends, then both connections closed.
#pragma once

#include <functional>

#include "net/buf_reader.h"
#include "net/conn.h"

namespace zel {

// Copies page -> OBS and OBS -> page, whatever either reader already holds first. When
// one direction ends, the page connection and then the OBS connection are closed,
// which ends the other. On the shared splice loops, where the system has them, it
// returns true at once, and `done` runs on a loop thread once both directions have
// ended (spliceRelay says what it may do). Elsewhere it copies on two threads of its
// own and returns false once both directions have ended, `done` unrun.
bool pipe(Conn& page, BufReader& pageReader, Conn& obs, BufReader& obsReader, std::function<void()> done);

}  // namespace zel
