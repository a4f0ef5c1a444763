// The open relays' byte copy where the system can splice (Linux): two event-loop
// threads shared by every relay, one for the page -> OBS direction of all of them and
// one for OBS -> page. Each direction moves its bytes through a kernel pipe of its own
// whenever epoll says its source has bytes or its destination has room, so a relay
// costs no thread of its own, and many busy relays cost one wake-up per batch of
// messages rather than one per message.
#pragma once

#include <functional>

#include "net/buf_reader.h"
#include "net/conn.h"

namespace zel {

// Starts copying page -> OBS and OBS -> page on the shared loops, what either reader
// already holds first, and returns at once. When either direction ends, the loops
// close the page connection and then OBS's; once both directions have let go of
// them, `done` runs on a loop thread, and must not wait for anything. Until then the
// connections and readers must stay. False, with nothing done and `done` dropped,
// where the loops cannot run (a build without splice, or no epoll, pipe or thread to
// be had); the caller then copies another way.
bool spliceRelay(Conn& page, BufReader& pageReader, Conn& obs, BufReader& obsReader, std::function<void()> done);

// Starts the shared loops now rather than at the first relay, so that the threads and
// descriptors they keep for the rest of the program are there from the start (a
// program that holds more of them after some relays than before looks like a leak).
void startSpliceLoops();

}  // namespace zel
