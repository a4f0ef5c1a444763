// The open relays' byte copy where the system can splice (Linux): two event-loop
// threads shared by every relay, one for the page -> OBS direction of all of them and
// one for OBS -> page. Each direction moves its bytes through a kernel pipe of its own
// whenever epoll says its source has bytes or its destination has room, so a relay
// costs no thread of its own, and many busy relays cost one wake-up per batch of
// messages rather than one per message.
#pragma once

#include "net/buf_reader.h"
#include "net/conn.h"

namespace zel {

// Copies page -> OBS and OBS -> page on the shared loops, what either reader already
// holds first, until either direction ends; then closes the page connection and then
// OBS's, and returns once both directions have let go of them. False, with nothing
// done, where the loops cannot run (a build without splice, or no epoll, pipe or
// thread to be had); the caller then copies another way.
bool spliceRelay(Conn& page, BufReader& pageReader, Conn& obs, BufReader& obsReader);

// Starts the shared loops now rather than at the first relay, so that the threads and
// descriptors they keep for the rest of the program are there from the start (a
// program that holds more of them after some relays than before looks like a leak).
void startSpliceLoops();

}  // namespace zel
